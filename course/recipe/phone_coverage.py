#!/usr/bin/python3
"""Reports how often each phone of the dictionary's phone set occurs in the training
transcripts (training sentences and course phrases, first pronunciation of each word).
Exits 1 when a word is missing from the dictionary or a phone occurs fewer than
--minimum times."""

import argparse
import collections
import sys

import course_text


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--minimum", type=int, default=20)
    args = parser.parse_args()
    dictionary = course_text.load_dictionary()
    phone_set = sorted({p for prons in dictionary.values() for pron in prons for p in pron})
    counts = collections.Counter({p: 0 for p in phone_set})
    texts = course_text.training_sentences() + course_text.course_phrases()
    try:
        for text in texts:
            for word in course_text.words_of(text):
                counts.update(course_text.pronounce(word, dictionary)[0])
    except course_text.MissingWord as error:
        print(f"phone_coverage: {error}", file=sys.stderr)
        return 1
    short = [p for p in phone_set if counts[p] < args.minimum]
    print(f"{len(texts)} transcripts, {len(phone_set)} phones")
    for phone, count in sorted(counts.items(), key=lambda item: item[1]):
        print(f"{phone:3} {count:5}{'  < ' + str(args.minimum) if count < args.minimum else ''}")
    if short:
        print(f"phone_coverage: fewer than {args.minimum}: {' '.join(short)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
