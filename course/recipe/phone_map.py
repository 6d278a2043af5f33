"""English phones said by festival's voices of other languages.

Each language has a declared table, phone-maps/<language>.tsv: every English phone of the
pronunciation dictionary with the language's phones that say it and how close they are
("close"; "near", a listed substitution of the kind a speaker of that language makes; "none").
A voice says an utterance only when the table maps all its phones and the voice has recorded
every diphone inside each word; between words a missing diphone becomes a short pause.
"""

import pathlib

import course_text

PHONE_MAPS = pathlib.Path(__file__).resolve().parent / "phone-maps"
FOREIGN_SILENCE = "#"
# Seconds of an English phone said by a voice of another language (split evenly when the table
# gives it several of the voice's phones), before each phone's and the utterance's own rate.
PHONE_SECONDS = {"long": 0.15, "short": 0.085, "stop": 0.075, "fricative": 0.095, "sonorant": 0.065}
PHONE_CLASSES = {
    "long": "AA AE AO AW AY ER EY IY OW OY UW", "short": "AH EH IH UH", "stop": "B CH D G JH K P T",
    "fricative": "DH F HH S SH TH V Z ZH", "sonorant": "L M N NG R W Y"}
PHONE_CLASS = {phone: kind for kind, phones in PHONE_CLASSES.items() for phone in phones.split()}


def read_phone_map(path, phones):
    """The table of `path`: English phone -> the voice's phones, None where it has no counterpart.
    Every one of `phones` must have exactly one line."""
    table = {}
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 3 or fields[2] not in ("close", "near", "none") or fields[0] in table or \
                (fields[2] == "none") != (fields[1] == "-") or not fields[1].split():
            raise ValueError(f"{path}:{number}: expected ENGLISH<TAB>PHONES<TAB>close|near|none "
                             "(- for none), each English phone once")
        table[fields[0]] = None if fields[2] == "none" else fields[1].split()
    if set(table) != set(phones):
        raise ValueError(f"{path}: the table must map exactly the dictionary's phones; missing "
                         f"{sorted(set(phones) - set(table))}, unknown {sorted(set(table) - set(phones))}")
    return table


def read_diphones(path):
    """The diphones ("a-b") recorded in a festival diphone index (its text head)."""
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    lines = head.split(b"\n")
    count = next(int(l.split()[1]) for l in lines if l.startswith(b"NumEntries"))
    start = next(i for i, l in enumerate(lines) if l.startswith(b"EST_Header_End")) + 1
    return {l.split()[0].decode("latin-1") for l in lines[start:start + count]}


def foreign_phones(text, prons, table, diphones):
    """`text` said with a voice of another language: `prons` gives each word's English phones
    (the first pronunciation, the one the trainer labels it with), `table` the voice's phones
    for each, `diphones` what the voice has recorded. Returns the voice's phones with the
    seconds each lasts at the normal rate, silences at both ends; None unless the table maps
    every phone and the voice has every diphone within a word. Between words a missing diphone
    becomes a short pause where the voice has those."""
    out = [(FOREIGN_SILENCE, 0.15)]
    for word in course_text.words_of(text):
        if word not in prons:
            return None
        spoken = []
        for phone in prons[word]:
            mapped = table[phone]
            if mapped is None:
                return None
            seconds = PHONE_SECONDS[PHONE_CLASS[phone]] / len(mapped)
            spoken += [(p, seconds) for p in mapped]
        if any(f"{a[0]}-{b[0]}" not in diphones for a, b in zip(spoken, spoken[1:])):
            return None
        if f"{out[-1][0]}-{spoken[0][0]}" not in diphones:
            if out[-1][0] == FOREIGN_SILENCE or f"{out[-1][0]}-{FOREIGN_SILENCE}" not in diphones or \
                    f"{FOREIGN_SILENCE}-{spoken[0][0]}" not in diphones:
                return None
            out.append((FOREIGN_SILENCE, 0.08))
        out += spoken
    if len(out) == 1 or f"{out[-1][0]}-{FOREIGN_SILENCE}" not in diphones:
        return None
    return out + [(FOREIGN_SILENCE, 0.15)]
