"""The course movie generator: the committed movies are what the phrase sources make, and broken
sources are refused with a message naming what is wrong.

    build_test.py <repository root>
"""
import filecmp
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
BUILD = os.path.join(ROOT, 'course', 'movies', 'build.py')
RESOURCE = os.path.join(ROOT, 'Resource')


def run_build(sources, resource, *settings):
    return subprocess.run(['/usr/bin/python3', BUILD, sources, resource, *settings], capture_output=True, text=True)


def generated_files(folder):
    found = set()
    for base, _, files in os.walk(folder):
        for name in files:
            relative = os.path.relpath(os.path.join(base, name), folder)
            top = relative.split(os.sep)[0]
            if top in ('pictures', 'icons', 'sounds') or name == 'main.html' or \
                    (name.endswith('.html') and name.startswith(('unit', 'practice'))):
                found.add(relative)
    return found


class CommittedMovies(unittest.TestCase):
    # Guards against movies edited by hand or left behind after a phrase source changed: the
    # phrase index a practice sends must be the phrase's place in the source the unit is built from.
    def test_resource_holds_exactly_what_the_sources_make(self):
        with tempfile.TemporaryDirectory() as scratch:
            result = run_build(os.path.join(ROOT, 'course', 'units'), scratch)
            self.assertEqual(result.returncode, 0, result.stderr)
            made = generated_files(scratch)
            committed = generated_files(RESOURCE)
            self.assertEqual(sorted(committed - made), [], 'in Resource/ but made by no phrase source')
            self.assertEqual(sorted(made - committed), [], 'made from the sources but not committed')
            differing = [name for name in sorted(made)
                         if not filecmp.cmp(os.path.join(scratch, name), os.path.join(RESOURCE, name), shallow=False)]
            self.assertEqual(differing, [], 'run bash course/movies/build.sh and commit Resource/')


class BrokenSources(unittest.TestCase):
    GOOD = {'unit': 1, 'topic': 'animals', 'phrases': [{'text': 'Cat', 'meaning': '猫'}]}

    def refused(self, files, settings=None):
        with tempfile.TemporaryDirectory() as sources, tempfile.TemporaryDirectory() as resource:
            for name, content in files.items():
                with open(os.path.join(sources, name), 'w', encoding='utf-8') as file:
                    file.write(content if isinstance(content, str) else json.dumps(content, ensure_ascii=False))
            extra = []
            if settings is not None:
                extra = [os.path.join(sources, 'settings.json')]
                with open(extra[0], 'w', encoding='utf-8') as file:
                    json.dump(settings, file)
            result = run_build(sources, resource, *extra)
            self.assertEqual(os.listdir(resource), [], 'nothing is written from broken sources')
            return result

    def test_each_fault_is_named(self):
        cases = [
            ('no sources', {}, 'holds no unit<N>.json'),
            ('number differs from the file name', {'unit2.json': self.GOOD}, '"unit" must be 2'),
            ('unknown topic', {'unit1.json': {**self.GOOD, 'topic': 'fruit'}}, "unknown topic 'fruit'"),
            ('five phrases', {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Cat', 'meaning': '猫'}] * 5}},
             'a unit has 1 to 4 phrases'),
            ('no meaning', {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Cat'}]}}, 'needs "text" and "meaning"'),
            ('no picture', {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Apple', 'meaning': '苹果'}]}},
             'no picture for "Apple"'),
            # The card would show words the unit's phrase data does not hold.
            ('shown with other words',
             {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Cat', 'shown': 'Cats!', 'meaning': '猫'}]}},
             '"shown" of "Cat" must have the same words as "text"'),
        ]
        for name, files, message in cases:
            with self.subTest(name):
                result = self.refused(files)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)

    def test_each_bad_setting_is_named(self):
        cases = [
            ('unknown setting', {'quietSecond': 12}, 'unknown setting quietSecond'),
            ('quiet while too short', {'quietSeconds': 1}, '"quietSeconds" is a number of seconds from 3 to 60'),
            ('quiet while as text', {'quietSeconds': '12'}, '"quietSeconds" is a number of seconds from 3 to 60'),
            ('spoken instructions as text', {'spokenInstructions': 'yes'}, '"spokenInstructions" is true or false'),
        ]
        for name, settings, message in cases:
            with self.subTest(name):
                result = self.refused({'unit1.json': self.GOOD}, settings)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)


class CourseSettings(unittest.TestCase):
    # The quiet while reaches the practice; spoken instructions are made and offered only when asked.
    def test_settings_reach_the_movies(self):
        unit = {'unit': 1, 'topic': 'animals',
                'phrases': [{'text': 'Cat', 'meaning': '猫'}, {'text': 'Dog', 'meaning': '狗'}]}
        for spoken in (True, False):
            with self.subTest(spokenInstructions=spoken), tempfile.TemporaryDirectory() as sources, \
                    tempfile.TemporaryDirectory() as resource:
                with open(os.path.join(sources, 'unit1.json'), 'w', encoding='utf-8') as file:
                    json.dump(unit, file)
                settings = os.path.join(sources, 'settings.json')
                with open(settings, 'w', encoding='utf-8') as file:
                    json.dump({'quietSeconds': 7, 'spokenInstructions': spoken}, file)
                result = run_build(sources, resource, settings)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(resource, 'practice1.html'), encoding='utf-8') as file:
                    practice = file.read()
                self.assertIn('<body class="practice" data-quiet-seconds="7">', practice)
                self.assertEqual('data-prompt="unheard"' in practice, spoken)
                self.assertEqual(os.path.exists(os.path.join(resource, 'sounds', 'prompts', 'unheard.wav')), spoken)


if __name__ == '__main__':
    unittest.main()
