#!/usr/bin/python3
"""The recipe's speech of festival's voices of other languages: the phone tables, the diphone
index, the phone strings an utterance becomes, the manifest that gets them added, and one
utterance said for real by the Czech boy's voice.
  phone_map_test.py PROJECT_ROOT"""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "course" / "recipe"))

import course_text  # noqa: E402
import phone_map  # noqa: E402
import synthesize  # noqa: E402

PHONES = ["AH", "B", "HH", "L", "OW", "TH"]
DICTIONARY = course_text.load_dictionary()
DICTIONARY_PHONES = {p for entries in DICTIONARY.values() for pron in entries for p in pron}
TABLE_HEAD = "# english\tvoice\tkind\n"


class PhoneTableTest(unittest.TestCase):
    def read(self, text, phones=PHONES):
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "xx.tsv"
            path.write_text(TABLE_HEAD + text, encoding="utf-8")
            return phone_map.read_phone_map(path, phones)

    def test_reads_several_phones_and_none(self):
        table = self.read("AH\ta\tclose\nB\tb\tclose\nHH\t-\tnone\nL\tl\tclose\nOW\to u\tclose\nTH\tt\tnear\n")
        self.assertEqual(table, {"AH": ["a"], "B": ["b"], "HH": None, "L": ["l"], "OW": ["o", "u"], "TH": ["t"]})

    def test_refuses_a_table_that_does_not_say_each_phone_once(self):
        good = {"AH": "AH\ta\tclose", "B": "B\tb\tclose", "HH": "HH\th\tclose", "L": "L\tl\tclose",
                "OW": "OW\to u\tclose", "TH": "TH\tt\tnear"}
        cases = {
            "a phone left out": dict(good, TH=""),
            "a phone twice": dict(good, TH="TH\tt\tnear\nTH\tf\tnear"),
            "a phone the dictionary lacks": dict(good, TH="TH\tt\tnear\nDX\td\tnear"),
            "an unknown kind": dict(good, TH="TH\tt\tfar"),
            "none with phones": dict(good, TH="TH\tt\tnone"),
            "a dash that is not none": dict(good, TH="TH\t-\tnear"),
            "no phones": dict(good, TH="TH\t\tclose"),
            "spaces for tabs": dict(good, TH="TH t near"),
        }
        for name, lines in cases.items():
            with self.subTest(name), self.assertRaises(ValueError):
                self.read("\n".join(line for line in lines.values() if line) + "\n")

    def test_committed_tables_map_the_dictionary(self):
        languages = {language for _, language, *_ in synthesize.FOREIGN_VOICES}
        for language in sorted(languages):
            with self.subTest(language):
                table = phone_map.read_phone_map(phone_map.PHONE_MAPS / f"{language}.tsv", DICTIONARY_PHONES)
                self.assertTrue(all(p in phone_map.PHONE_CLASS for p in table))


class DiphoneIndexTest(unittest.TestCase):
    def test_reads_the_named_entries_only(self):
        head = (b"EST_File index\nDataType ascii\nNumEntries 3\nIndexName xx\nEST_Header_End\n"
                b"#-# 0 10 5\na-b 10 20 15\nb-# 20 30 25\n")
        # the binary tail may hold bytes that look like one more entry
        tail = b"\x00\x01\xff\nc-d 1 2 3\n\x00"
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "xx.group"
            path.write_bytes(head + tail)
            self.assertEqual(phone_map.read_diphones(path), {"#-#", "a-b", "b-#"})


class ForeignPhonesTest(unittest.TestCase):
    TABLE = {"HH": ["h"], "AH": ["a"], "L": ["l"], "OW": ["o", "u"], "B": ["b"], "TH": None}
    PRONS = {"hello": ["HH", "AH", "L", "OW"], "low": ["L", "OW"], "bow": ["B", "OW"], "oh": ["OW"],
             "both": ["B", "OW", "TH"]}
    DIPHONES = {"#-h", "h-a", "a-l", "l-o", "o-u", "u-#", "#-l", "u-l", "#-b", "b-o", "#-o"}

    def phones(self, text, diphones=DIPHONES):
        said = phone_map.foreign_phones(text, self.PRONS, self.TABLE, diphones)
        return None if said is None else [p for p, _ in said]

    def test_which_utterances_a_voice_can_say(self):
        cases = [
            ("hello", ["#", "h", "a", "l", "o", "u", "#"]),
            ("hello low", ["#", "h", "a", "l", "o", "u", "l", "o", "u", "#"]),  # u-l joins the words
            ("low bow", ["#", "l", "o", "u", "#", "b", "o", "u", "#"]),  # no u-b: a pause between
            ("both", None),  # TH has no counterpart
            ("hello yellow", None),  # not in the dictionary
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(self.phones(text), expected)

    def test_a_missing_diphone_refuses_where_no_pause_can_stand(self):
        cases = [
            ("hello", "a-l", "inside a word"),
            ("low bow", "#-b", "no pause before the next word"),
            ("low bow", "u-#", "no pause after the word (nor an end)"),
            ("low", "#-l", "at the start"),
            ("hello", "u-#", "at the end"),
        ]
        for text, missing, name in cases:
            with self.subTest(name):
                self.assertIsNone(self.phones(text, self.DIPHONES - {missing}))

    def test_a_phone_said_with_two_keeps_its_length(self):
        said = phone_map.foreign_phones("oh", self.PRONS, self.TABLE, self.DIPHONES)
        seconds = dict(said[1:3])
        self.assertAlmostEqual(seconds["o"] + seconds["u"], phone_map.PHONE_SECONDS["long"])

    def test_every_phone_has_a_length(self):
        self.assertEqual(set(phone_map.PHONE_CLASS), DICTIONARY_PHONES)


class ManifestTest(unittest.TestCase):
    def test_writing_leaves_a_hard_linked_copy_alone(self):
        # a work folder is often a hard-linked copy of a cached one, which must not change
        with tempfile.TemporaryDirectory() as tmp:
            cached, mine = pathlib.Path(tmp) / "cached.tsv", pathlib.Path(tmp) / "train.tsv"
            cached.write_text("train/t0000_00.wav\thello\n", encoding="utf-8")
            os.link(cached, mine)
            synthesize.write_manifest(mine, ["train/t0000_00.wav\thello\n", "train/f0000_00.wav\thello\n"])
            self.assertEqual(cached.read_text(encoding="utf-8"), "train/t0000_00.wav\thello\n")
            self.assertEqual(len(mine.read_text(encoding="utf-8").splitlines()), 2)


class FestivalTest(unittest.TestCase):
    def test_the_boys_voice_says_a_phrase(self):
        voices, prons = synthesize.foreign_voices()
        boy = next(v for v in voices if v["name"] == "czech_krb")
        with tempfile.TemporaryDirectory() as tmp:
            work = pathlib.Path(tmp)
            job = {"engine": "foreign", "voice": "czech_krb", "text": "hello", "gain": 0.5, "seed": 1,
                   "phones": phone_map.foreign_phones("hello", prons, boy["table"], boy["diphones"]),
                   "f0": (280.0, 230.0), "out": str(work / "out.wav")}
            self.assertIsNotNone(job["phones"])
            synthesize.foreign_festival_jobs([job], work)
            samples = synthesize.read_wav(job["out"])
        expected = sum(d for _, d in job["phones"]) + 2 * synthesize.PAD_SECONDS
        self.assertAlmostEqual(len(samples) / 16000, expected, delta=0.1)
        # speech, not silence: the loudest tenth of a second well above the quietest
        frames = samples[:len(samples) // 1600 * 1600].reshape(-1, 1600)
        power = (frames ** 2).mean(axis=1)
        self.assertGreater(power.max(), 1000 * (power.min() + 1))
        self.assertFalse(job.get("failed"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
