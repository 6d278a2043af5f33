"""The course movie generator: the committed movies are what the phrase sources make (with the
pinned picture library), and broken sources are refused with a message naming what is wrong.

    build_test.py <repository root> [<installed icon set>]

Without an icon set, the one installed in course/icons/node_modules is used; the test is skipped
(exit 77) when there is none.
"""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
BUILD = os.path.join(ROOT, 'course', 'movies', 'build.py')
RESOURCE = os.path.join(ROOT, 'Resource')
ICON_SET = (sys.argv.pop(1) if len(sys.argv) > 1
            else os.path.join(ROOT, 'course', 'icons', 'node_modules', '@iconify-json', 'fluent-emoji-flat'))


def run_build(sources, resource, *settings):
    return subprocess.run(['/usr/bin/python3', BUILD, '--icons', ICON_SET, sources, resource, *settings],
                          capture_output=True, text=True)


def build_module():
    sys.path.insert(0, os.path.dirname(BUILD))
    import build  # noqa: E402
    return build


def unit_files(sources, units):
    for unit in units:
        with open(os.path.join(sources, f'unit{unit["unit"]}.json'), 'w', encoding='utf-8') as file:
            json.dump(unit, file, ensure_ascii=False)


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
            ('icon the set lacks',
             {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Apple', 'meaning': '苹果',
                                                       'picture': 'fluent-emoji-flat:no-such-icon'}]}},
             'the icon set has no icon "no-such-icon"'),
            # Only the pinned set's icons are copied; a path in the name must not reach the disk.
            ('icon of another set',
             {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Apple', 'meaning': '苹果', 'picture': 'noto:apple'}]}},
             '"picture" of "Apple" is "fluent-emoji-flat:<icon name>"'),
            ('icon name with a path',
             {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Apple', 'meaning': '苹果',
                                                       'picture': 'fluent-emoji-flat:../red-apple'}]}},
             '"picture" of "Apple" is "fluent-emoji-flat:<icon name>"'),
            # Pictures and sounds are named by the phrase: one phrase cannot have two pictures.
            ('one phrase, two pictures',
             {'unit1.json': {**self.GOOD, 'phrases': [{'text': 'Cat', 'meaning': '猫', 'picture': 'fluent-emoji-flat:cat'}]},
              'unit2.json': {**self.GOOD, 'unit': 2,
                             'phrases': [{'text': 'Cat', 'meaning': '猫', 'picture': 'fluent-emoji-flat:cat-face'}]}},
             '"Cat" appears twice with another "shown" or "picture"'),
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


class Pictures(unittest.TestCase):
    # A phrase's icon is copied from the pinned set into the course's round frame; an icon nobody
    # uses is not copied.
    def test_only_the_icons_used_are_copied_framed(self):
        unit = {'unit': 1, 'topic': 'animals',
                'phrases': [{'text': 'Cat', 'meaning': '猫', 'picture': 'fluent-emoji-flat:cat-face'},
                            {'text': 'Dog', 'meaning': '狗'}]}
        with open(os.path.join(ICON_SET, 'icons.json'), encoding='utf-8') as file:
            icons = json.load(file)['icons']
        with tempfile.TemporaryDirectory() as sources, tempfile.TemporaryDirectory() as resource:
            unit_files(sources, [unit])
            result = run_build(sources, resource)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(resource, 'pictures'))), ['cat.svg', 'dog.svg'])
            with open(os.path.join(resource, 'pictures', 'cat.svg'), encoding='utf-8') as file:
                cat = file.read()
            with open(os.path.join(resource, 'pictures', 'dog.svg'), encoding='utf-8') as file:
                dog = file.read()
        self.assertIn(icons['cat-face']['body'], cat)
        self.assertIn('viewBox="0 0 32 32"', cat)
        self.assertNotIn(icons['dog-face']['body'], dog, 'a phrase without "picture" is drawn')
        # Both in the course's frame: the same round tile behind the subject.
        self.assertIn('<circle cx="100" cy="100" r="96"', cat)
        self.assertIn('<circle cx="100" cy="100" r="96"', dog)

    def test_an_icon_set_of_another_version_is_refused(self):
        with tempfile.TemporaryDirectory() as other:
            shutil.copy(os.path.join(ICON_SET, 'icons.json'), other)
            with open(os.path.join(other, 'package.json'), 'w', encoding='utf-8') as file:
                json.dump({'name': '@iconify-json/fluent-emoji-flat', 'version': '0.0.1'}, file)
            with tempfile.TemporaryDirectory() as sources, tempfile.TemporaryDirectory() as resource:
                unit_files(sources, [{'unit': 1, 'topic': 'animals', 'phrases': [
                    {'text': 'Cat', 'meaning': '猫', 'picture': 'fluent-emoji-flat:cat-face'}]}])
                result = subprocess.run(['/usr/bin/python3', BUILD, '--icons', other, sources, resource],
                                        capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('holds @iconify-json/fluent-emoji-flat 0.0.1, the course pins', result.stderr)


class StartMovie(unittest.TestCase):
    # Topic tiles beyond a page are paged with arrows; a single page has none. Every unit stays
    # reachable: its card is on one of its topic's pages.
    def test_tiles_and_cards_are_paged(self):
        build = build_module()
        topics = list(build.TOPICS)
        cases = [('one topic, one unit', topics[:1], 1), ('every topic, three units each', topics, 3)]
        for name, its_topics, per_topic in cases:
            units = [{'unit': 1 + i * per_topic + j, 'topic': topic,
                      'phrases': [{'text': 'Cat', 'meaning': '猫'}]}
                     for i, topic in enumerate(its_topics) for j in range(per_topic)]
            with self.subTest(name):
                html = build.main_movie(units, '1.2.6')
                tile_pages = -(-len(its_topics) // build.TILES_A_PAGE)
                self.assertEqual(html.count('<div class="page tiles"'), tile_pages)
                self.assertEqual('<div class="turns">' in html.split('id="tiles"', 1)[1].split('id="family-tile"')[0],
                                 tile_pages > 1)
                card_pages = -(-per_topic // build.CARDS_A_PAGE)
                self.assertEqual(html.count('<div class="page unit-cards"'), card_pages * len(its_topics))
                for unit in units:
                    self.assertEqual(html.count(f'data-command="Unit" data-argument="{unit["unit"]}"'), 1)
                    self.assertEqual(html.count(f'data-command="Practice" data-argument="{unit["unit"]}"'), 1)
                self.assertIn('id="about"', html)

    def test_unit_names(self):
        build = build_module()
        for number, name in [(1, '第一单元'), (10, '第十单元'), (11, '第十一单元'), (19, '第十九单元'),
                             (20, '第二十单元'), (24, '第二十四单元'), (100, '第100单元')]:
            with self.subTest(number):
                self.assertEqual(build.unit_name(number), name)


if __name__ == '__main__':
    if not os.path.exists(os.path.join(ICON_SET, 'icons.json')):
        print(f'skipped: no icon set in {ICON_SET} (npm ci in course/icons)')
        sys.exit(77)
    unittest.main()
