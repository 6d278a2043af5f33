"""The picture library's keyword index: the committed index is what the pinned icon set and the
installed CLDR names give, and the builder finds each icon's words as a parent would search them.

    icon_index_test.py <repository root> <installed icon set>
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ICON_SET = sys.argv.pop(2) if len(sys.argv) > 2 else ''
ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
BUILD = os.path.join(ROOT, 'course', 'icons', 'build_index.py')
CLDR = '/usr/share/unicode/cldr/common'


def run_build(icon_set, cldr, out):
    return subprocess.run(['/usr/bin/python3', BUILD, icon_set, cldr, out], capture_output=True, text=True)


class CommittedIndex(unittest.TestCase):
    def test_index_is_what_the_pinned_set_gives(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, 'index.json')
            result = run_build(ICON_SET, CLDR, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding='utf-8') as made, \
                    open(os.path.join(ROOT, 'course', 'icons', 'index.json'), encoding='utf-8') as committed:
                self.assertTrue(made.read() == committed.read(),
                                'run course/icons/build_index.py on the pinned set and commit course/icons/index.json')


class Keywords(unittest.TestCase):
    # A set of four icons and the CLDR names of three emoji, one of them written with the
    # variation selector the icon set leaves out.
    ICONS = {'icons': {'red-apple': {'body': ''}, 'sun': {'body': ''}, 'cat-face': {'body': ''},
                       'own-logo': {'body': ''}}}
    CHARS = {'1f34e': 'red-apple', '2600-fe0f': 'sun', '2600': 'sun', '1f431': 'cat-face'}
    EN = '''<ldml><annotations>
<annotation cp="🍎">apple | fruit | red</annotation><annotation cp="🍎" type="tts">red apple</annotation>
<annotation cp="☀">bright | sun</annotation><annotation cp="☀" type="tts">sun</annotation>
<annotation cp="🐱">cat | face</annotation><annotation cp="🐱" type="tts">cat face</annotation>
</annotations></ldml>'''
    ZH = '''<ldml><annotations>
<annotation cp="🍎">水果 | 苹果</annotation><annotation cp="🍎" type="tts">红苹果</annotation>
<annotation cp="☀️">太阳 | 晴天</annotation>
</annotations></ldml>'''

    def test_each_icon_gets_its_words(self):
        with tempfile.TemporaryDirectory() as scratch:
            icon_set = os.path.join(scratch, 'set')
            cldr = os.path.join(scratch, 'cldr', 'annotations')
            os.makedirs(icon_set)
            os.makedirs(cldr)
            for name, content in (('icons.json', self.ICONS), ('chars.json', self.CHARS),
                                  ('package.json', {'name': 'icons', 'version': '1.0.0', 'license': 'MIT'})):
                with open(os.path.join(icon_set, name), 'w', encoding='utf-8') as file:
                    json.dump(content, file)
            for language, text in (('en', self.EN), ('zh', self.ZH)):
                with open(os.path.join(cldr, language + '.xml'), 'w', encoding='utf-8') as file:
                    file.write(text)
            out = os.path.join(scratch, 'index.json')
            result = run_build(icon_set, os.path.dirname(cldr), out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding='utf-8') as file:
                index = json.load(file)
        self.assertEqual((index['iconSet'], index['version'], index['license']), ('icons', '1.0.0', 'MIT'))
        found = {icon['name']: icon for icon in index['icons']}
        cases = [
            # name, emoji, English (spoken name first, then keywords, then the name's own words), Chinese
            ('red-apple', '🍎', ['red apple', 'apple', 'fruit', 'red'], ['红苹果', '水果', '苹果']),
            ('sun', '☀', ['sun', 'bright'], ['太阳', '晴天']),
            ('cat-face', '🐱', ['cat face', 'cat', 'face'], []),
            ('own-logo', '', ['own logo', 'own', 'logo'], []),
        ]
        self.assertEqual(sorted(found), sorted(case[0] for case in cases))
        for name, emoji, en, zh in cases:
            with self.subTest(name):
                self.assertEqual((found[name]['emoji'], found[name]['en'], found[name]['zh']), (emoji, en, zh))

    def test_missing_names_are_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            result = run_build(ICON_SET or scratch, scratch, os.path.join(scratch, 'index.json'))
            self.assertNotEqual(result.returncode, 0)


if __name__ == '__main__':
    unittest.main()
