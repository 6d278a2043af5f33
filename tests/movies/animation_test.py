"""The movies' style sheets animate nothing smoothly without end.

Without a graphics card the web engine draws every frame of the window in software (tens of
milliseconds of processor a frame, docs/performance.md, "Animations"): an endless animation that
changes every frame takes all the processor there is while it runs, which was while the child
spoke. An endless animation changes in steps, a few times a second.
Usage: animation_test.py <source folder>
"""
import os
import re
import sys
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
RESOURCE = os.path.join(ROOT, 'Resource')


def style_sheets():
    for folder, _, files in os.walk(RESOURCE):
        for name in files:
            if name.endswith('.css'):
                yield os.path.join(folder, name)


def smooth_endless(css):
    """The animation declarations (shorthand or iteration count) that run without end, not in steps."""
    found = []
    for rule in re.finditer(r'([^{}]+)\{([^{}]*)\}', re.sub(r'/\*.*?\*/', '', css, flags=re.S)):
        body = rule.group(2)
        endless = re.search(r'animation(-iteration-count)?\s*:[^;]*\binfinite\b', body)
        stepped = re.search(r'animation(-timing-function)?\s*:[^;]*\bsteps\(', body)
        if endless and not stepped:
            found.append(rule.group(1).strip())
    return found


class EndlessAnimations(unittest.TestCase):
    def test_the_rule_itself(self):
        cases = [
            ('.a { animation: x 1s ease-in-out infinite alternate; }', ['.a']),
            ('.a { animation: x 1s steps(1, end) infinite; }', []),
            ('.a { animation: x 1s infinite; animation-timing-function: steps(2); }', []),
            ('.a { animation: x 1s; animation-iteration-count: infinite; }', ['.a']),
            ('.a { animation: x 1s ease 3; }', []),
            ('/* .a { animation: x 1s infinite; } */ .b { color: red; }', []),
        ]
        for css, wanted in cases:
            with self.subTest(css=css):
                self.assertEqual(smooth_endless(css), wanted)

    def test_the_movies_style_sheets(self):
        sheets = list(style_sheets())
        self.assertTrue(sheets, 'no style sheet under ' + RESOURCE)
        for sheet in sheets:
            with self.subTest(sheet=os.path.relpath(sheet, ROOT)):
                with open(sheet, encoding='utf-8') as file:
                    self.assertEqual(smooth_endless(file.read()), [])


if __name__ == '__main__':
    unittest.main()
