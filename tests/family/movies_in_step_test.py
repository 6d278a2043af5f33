"""A family unit's lesson and practice are the course's pages: the same small unit rendered by the
course's generator (course/movies/build.py) and by the program (family/unit_movies.cc) gives the
same markup, apart from what rightly differs (the title, where pictures and sounds are found). A
change to the course's templates that the program's copy misses fails here, with the difference.

    movies_in_step_test.py <repository root> <family_movie_printer>
"""
import difflib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1)
PRINTER = sys.argv.pop(1)
sys.path.insert(0, os.path.join(ROOT, 'course', 'movies'))
import build  # noqa: E402

# Short and long phrases, punctuation, an apostrophe and text that must be escaped.
PHRASES = [
    {'text': 'Cat', 'meaning': '猫', 'picture': 'cat'},
    {'text': "I'm fine, thank you.", 'meaning': '我很好，谢谢。', 'picture': 'fluent-emoji-flat:red-apple'},
    {'text': 'Tom & Amy', 'meaning': '<汤姆>和艾米', 'picture': 'dog'},
]


def course_movie(kind):
    unit = {'unit': 7, 'topic': build.TOPIC_ORDER[0],
            'phrases': [{'text': p['text'], 'meaning': p['meaning']} for p in PHRASES]}
    settings = build.load_settings(os.path.join(ROOT, 'course', 'movies', 'settings.json'))
    if kind == 'lesson':
        return build.lesson_movie(unit, settings)
    return build.practice_movie(unit, False, settings)


def family_movie(kind):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'unit.json')
        with open(path, 'w', encoding='utf-8') as file:
            json.dump({'name': '第三周', 'phrases': PHRASES, 'extraPronunciations': {}}, file, ensure_ascii=False)
        return subprocess.run([PRINTER, path, kind], check=True, capture_output=True, text=True).stdout


def normalised(movie):
    """What may differ between a course unit and a family unit, made equal."""
    movie = re.sub(r'<title>[^<]*</title>', '<title>TITLE</title>', movie)
    movie = re.sub(r'<h1 class="movie-title">[^<]*</h1>', '<h1 class="movie-title">TITLE</h1>', movie)
    # A course unit's pictures and sounds are the course's; a family unit's are its own, beside
    # the movie (or one of the course's drawn pictures, for units made before the icon library).
    movie = re.sub(r'src="(course:)?pictures/[^"]+\.svg"', 'src="PICTURE"', movie)
    movie = re.sub(r'src="(course:)?sounds/(?!prompts/)[^"]+\.wav"', 'src="SOUND"', movie)
    # Both lessons end with a way on to their practice, a note the start movie acts on: a course
    # lesson names its unit's number, a family lesson takes its number from the host when it opens
    # (a unit's number is not known when its movies are made).
    movie = re.sub(r'data-then-practice="\d+"|data-then-family-practice=""', 'data-then-PRACTICE', movie)
    return movie


class MoviesInStep(unittest.TestCase):
    maxDiff = None

    def test_family_movies_are_the_courses(self):
        for kind in ('lesson', 'practice'):
            with self.subTest(kind):
                course = normalised(course_movie(kind))
                family = normalised(family_movie(kind))
                if course != family:
                    diff = ''.join(difflib.unified_diff(course.splitlines(True), family.splitlines(True),
                                                        'course/movies/build.py', 'family/unit_movies.cc'))
                    self.fail(f'the family {kind} differs from the course\'s; port the template change to '
                              f'family/unit_movies.cc:\n{diff}')


if __name__ == '__main__':
    unittest.main()
