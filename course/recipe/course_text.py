"""Texts of the demo course: phrase sources, training sentences and the pronunciation
dictionary, read the same way by every recipe script."""

import json
import pathlib
import re

COURSE = pathlib.Path(__file__).resolve().parent.parent
DICTIONARY = pathlib.Path("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict")


class MissingWord(Exception):
    pass


def words_of(text):
    """Lower-case words of a text, punctuation other than apostrophes dropped."""
    return re.sub(r"[^a-z' ]", " ", text.lower()).split()


def load_dictionary(path=DICTIONARY):
    """word -> list of pronunciations (lists of phones), in dictionary order."""
    entries = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            word = re.sub(r"\(\d+\)$", "", parts[0])
            entries.setdefault(word, []).append(parts[1:])
    return entries


def pronounce(word, dictionary):
    if word not in dictionary:
        raise MissingWord(f"the pronunciation dictionary has no word '{word}'")
    return dictionary[word]


def training_sentences():
    path = COURSE / "training" / "sentences.txt"
    lines = path.read_text(encoding="utf-8").splitlines()
    return [l.strip() for l in lines if l.strip() and not l.startswith("#")]


def unit_sources():
    """(path, parsed JSON) of every unit's phrase source, in unit order."""
    paths = sorted((COURSE / "units").glob("unit*.json"), key=lambda p: int(re.sub(r"\D", "", p.stem)))
    return [(p, json.loads(p.read_text(encoding="utf-8"))) for p in paths]


def background_model_field(option):
    """A phrase source's "backgroundModel" from a script's COMPONENTS,OFFSET option."""
    components, offset = option.split(",")
    return {"components": int(components), "offset": float(offset)}


def measure_sources():
    return [(p, json.loads(p.read_text(encoding="utf-8"))) for p in sorted((COURSE / "measure").glob("*.json"))]


def course_phrases():
    """Every phrase text of the units, once each, in unit and phrase order."""
    seen = []
    for _, source in unit_sources() + measure_sources():
        for phrase in source["phrases"]:
            if phrase["text"] not in seen:
                seen.append(phrase["text"])
    return seen
