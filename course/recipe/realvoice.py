#!/usr/bin/python3
"""Measures a model set on real human speech: the English toy words of ktuberling-data
(/usr/share/ktuberling/sounds/en/*.ogg, one adult speaker, stored as Vorbis).

These recordings are for measuring only: nothing here is trained on them, and no
pronunciation is chosen to fit them.

1. Every recording whose word (the file name after its last "_": "egypt_camel" is "camel") is
   in the pronunciation dictionary is converted to 16 kHz mono 16-bit (sox -R), with 0.3 s of
   faint room tone before and after: pink noise, seeded per file, as loud as the quietest
   20 ms of the recording itself (as a microphone hears a room, never exact zeros).
2. The words, sorted, are shuffled with a seeded generator and cut into units of 4 phrases
   (the words left over after the last full unit are left out), and the units are built
   with `pelutiko-tool unit` from the model set under test.
3. `pelutiko-tool eval` scores every recording against every phrase of its unit, and against
   every phrase of the next unit (which does not hold it: out-of-unit speech).
4. pocketsphinx (its en-us model and the same dictionary) recognises every recording with a
   JSGF grammar of its unit's 4 phrases, for comparison.

Reported: accepted (own phrase scored above 0), rejected (another phrase of the unit scored
0), only its own phrase (accepted with its own phrase and rejected with every other),
out-of-unit rejected (scored 0 with a phrase of another unit), and pocketsphinx's share of
recordings recognised as their own phrase. Output goes to WORK (default course/work/realvoice):
the recordings, the units, eval's JSON and HTML reports, summary.json, and the table on stdout.
With --floor-* the script fails when a figure is below its floor (the CI check).
"""

import argparse
import hashlib
import json
import pathlib
import random
import re
import shutil
import subprocess
import sys

import numpy

import course_text
from synthesize import read_wav, write_wav

RECORDINGS = pathlib.Path("/usr/share/ktuberling/sounds/en")
POCKETSPHINX_MODEL = pathlib.Path("/usr/share/pocketsphinx/model/en-us/en-us")
PAD_SECONDS = 0.3
UNIT_SIZE = 4
KEY_SEED = 1  # the units are scrambled with their own key seed, given to unit and eval alike


def file_seed(seed, name):
    return int.from_bytes(hashlib.sha256(f"realvoice/{seed}/{name}".encode()).digest()[:8], "little")


def pink_noise(count, rng):
    white = rng.standard_normal(count)
    spectrum = numpy.fft.rfft(white)
    spectrum[1:] /= numpy.sqrt(numpy.arange(1, len(spectrum)))
    spectrum[0] = 0
    noise = numpy.fft.irfft(spectrum, count)
    return noise / numpy.sqrt(numpy.mean(noise ** 2))


def convert(source, out, seed):
    """16 kHz mono 16-bit with room tone before and after."""
    raw = out.with_suffix(".raw.wav")
    subprocess.run(["sox", "-R", "-V1", str(source), "-r", "16000", "-c", "1", "-b", "16", str(raw)], check=True)
    samples = read_wav(raw)
    raw.unlink()
    frame = 320
    levels = [numpy.sqrt(numpy.mean(samples[i:i + frame] ** 2)) for i in range(0, len(samples) - frame + 1, frame)]
    level = max(min(levels) if levels else 0.0, 2.0)
    pad = int(PAD_SECONDS * 16000)
    rng = numpy.random.default_rng(file_seed(seed, source.stem))
    tone = pink_noise(2 * pad, rng) * level
    padded = numpy.concatenate([tone[:pad], samples, tone[pad:]])
    write_wav(out, padded)


def word_of(path):
    return path.stem.split("_")[-1].lower()


def make_units(seed, dictionary):
    """[[(word, source path), ...] per unit], the words in a seeded shuffle, and the words left out."""
    found = sorted((word_of(p), p) for p in RECORDINGS.glob("*.ogg"))
    usable = [(w, p) for w, p in found if w in dictionary]
    missing = [w for w, _ in found if w not in dictionary]
    random.Random(seed).shuffle(usable)
    count = len(usable) // UNIT_SIZE
    units = [usable[i * UNIT_SIZE:(i + 1) * UNIT_SIZE] for i in range(count)]
    return units, missing, [w for w, _ in usable[count * UNIT_SIZE:]]


def run_eval(tool, pairs, report, title, threads, extra=()):
    args = [str(tool), "eval", "--seed", str(KEY_SEED), "--threads", str(threads), "--json", f"{report}.json",
            "--html", f"{report}.html", "--title", title, *extra]
    for unit, folder in pairs:
        args += [str(unit), str(folder)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return json.loads(pathlib.Path(f"{report}.json").read_text())


def pocketsphinx(units, work):
    """Per unit: {file stem: hypothesis} from a JSGF grammar of the unit's phrases."""
    hypotheses = {}
    for number, unit in enumerate(units, 1):
        folder = work / "ps" / f"unit{number}"
        folder.mkdir(parents=True, exist_ok=True)
        words = " | ".join(w for w, _ in unit)
        (folder / "unit.gram").write_text(f"#JSGF V1.0;\ngrammar unit;\npublic <phrase> = {words};\n")
        recordings = work / "recordings" / f"unit{number}"
        stems = sorted(p.stem for p in recordings.glob("*.wav"))
        (folder / "list.ctl").write_text("\n".join(stems) + "\n")
        with open(folder / "log.txt", "w") as log:
            subprocess.run(["pocketsphinx_batch", "-adcin", "yes", "-cepdir", str(recordings), "-cepext", ".wav",
                            "-ctl", str(folder / "list.ctl"), "-jsgf", str(folder / "unit.gram"),
                            "-hmm", str(POCKETSPHINX_MODEL), "-dict", str(course_text.DICTIONARY),
                            "-hyp", str(folder / "hyp.txt")], check=True, stdout=log, stderr=log)
        for line in (folder / "hyp.txt").read_text().splitlines():
            match = re.match(r"^(.*) \((\S+) -?\d+\)$", line)
            if match:
                hypotheses[match.group(2)] = match.group(1).strip()
    return hypotheses


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def cell(part, whole):
    return f"{percent(part, whole):.1f} % ({part}/{whole})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = course_text.COURSE.parent
    parser.add_argument("--tool", type=pathlib.Path, default=root / "build" / "pelutiko-tool")
    parser.add_argument("--models", type=pathlib.Path, default=course_text.COURSE / "models" / "demo.dll")
    parser.add_argument("--work", type=pathlib.Path, default=course_text.COURSE / "work" / "realvoice")
    parser.add_argument("--seed", type=int, default=1, help="seed of the shuffle and the room tone")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--label", default=None, help="first column of the table row (default: the model file)")
    parser.add_argument("--no-pocketsphinx", action="store_true")
    parser.add_argument("--all-phrases-compete", action="store_true",
                        help="score as the course setting allPhrasesCompete = 1 does")
    parser.add_argument("--background-competitor", type=float, default=None, metavar="PENALTY",
                        help="units carry the background competitor phrase with this penalty a frame "
                             "(unit sources' backgroundCompetitor) and every phrase competes")
    parser.add_argument("--phone-competitor", default=None, metavar="PHONES,PENALTY[,INSERTION]",
                        help="units carry the phone competitor phrase of up to PHONES phones at PENALTY a "
                             "frame (unit sources' phoneCompetitor) and every phrase competes")
    parser.add_argument("--background-model", default=None, metavar="COMPONENTS,OFFSET",
                        help="units carry the background model made of every phone state's COMPONENTS "
                             "heaviest components, weights times exp(OFFSET) (unit sources' backgroundModel)")
    for name in ("accepted", "rejected", "own", "outside"):
        parser.add_argument(f"--floor-{name}", type=float, default=None)
    args = parser.parse_args()

    dictionary = course_text.load_dictionary()
    units, missing, left = make_units(args.seed, dictionary)
    if not units:
        print(f"realvoice.py: no usable recordings in {RECORDINGS} (is ktuberling-data installed?)", file=sys.stderr)
        return 1
    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    for number, unit in enumerate(units, 1):
        folder = work / "recordings" / f"unit{number}"
        outside = work / "outside" / f"unit{number}"
        folder.mkdir(parents=True)
        outside.mkdir(parents=True)
        for index, (word, source) in enumerate(unit):
            convert(source, folder / f"{index}_{word}.wav", args.seed)
        (work / "sources").mkdir(exist_ok=True)
        (work / "units").mkdir(exist_ok=True)
        source = {"unit": number, "topic": "real voice",
                  "phrases": [{"text": w.capitalize(), "meaning": ""} for w, _ in unit]}
        if args.background_competitor is not None:
            source["backgroundCompetitor"] = {"models": 8, "penalty": args.background_competitor}
        if args.background_model is not None:
            source["backgroundModel"] = course_text.background_model_field(args.background_model)
        if args.phone_competitor is not None:
            phones, penalty, *insertion = args.phone_competitor.split(",")
            source["phoneCompetitor"] = {"phones": int(phones), "penalty": float(penalty)}
            if insertion:
                source["phoneCompetitor"]["insertion"] = float(insertion[0])
        path = work / "sources" / f"unit{number}.json"
        path.write_text(json.dumps(source, ensure_ascii=False, indent=1) + "\n")
        subprocess.run([str(args.tool), "unit", "--source", str(path), "--models", str(args.models.resolve()),
                        "--dictionary", str(course_text.DICTIONARY), "--out-dir", str(work / "units"),
                        "--seed", str(KEY_SEED)], check=True, stdout=subprocess.DEVNULL)
    # The out-of-unit folders hold the next unit's recordings; eval wants a phrase index in
    # each name, so they are all named 0_..., and every one of their scores should be 0.
    for number in range(1, len(units) + 1):
        following = number % len(units) + 1
        for wav in sorted((work / "recordings" / f"unit{following}").glob("*.wav")):
            shutil.copyfile(wav, work / "outside" / f"unit{number}" / f"0_{wav.name.split('_', 1)[1]}")

    reports = work / "reports"
    reports.mkdir()
    numbers = range(1, len(units) + 1)
    competitor = args.background_competitor is not None or args.phone_competitor is not None
    extra = ["--all-phrases-compete"] if args.all_phrases_compete or competitor else []
    own = run_eval(args.tool, [(work / "units" / f"unit{n}", work / "recordings" / f"unit{n}") for n in numbers],
                   reports / "units", "Real voices, own units", args.threads, extra)
    foreign = run_eval(args.tool, [(work / "units" / f"unit{n}", work / "outside" / f"unit{n}") for n in numbers],
                       reports / "outside", "Real voices, another unit", args.threads, extra)
    # Only the movie's phrases are ever expected; a competitor entry after them is not.
    for report in (own, foreign):
        for unit in report["units"]:
            unit["phrases"] = unit["phrases"][:UNIT_SIZE]
            for rec in unit["recordings"]:
                rec["scores"] = rec["scores"][:UNIT_SIZE]

    recordings = accepted = wrong = rejected = only_own = 0
    outside = outside_rejected = 0
    failures = []
    for unit in own["units"]:
        for rec in unit["recordings"]:
            scores = rec["scores"]
            mine = scores[rec["spoken"]] > 0
            others = [s for i, s in enumerate(scores) if i != rec["spoken"]]
            recordings += 1
            accepted += mine
            wrong += len(others)
            rejected += sum(s <= 0 for s in others)
            only_own += mine and all(s <= 0 for s in others)
            if not (mine and all(s <= 0 for s in others)):
                failures.append({"unit": unit["unit"], "file": pathlib.Path(rec["file"]).name,
                                 "phrases": unit["phrases"], "scores": scores})
    outside_failures = []
    for unit in foreign["units"]:
        for rec in unit["recordings"]:
            outside += len(rec["scores"])
            outside_rejected += sum(s <= 0 for s in rec["scores"])
            if any(s > 0 for s in rec["scores"]):
                outside_failures.append({"unit": unit["unit"], "file": pathlib.Path(rec["file"]).name,
                                         "phrases": unit["phrases"], "scores": rec["scores"]})

    ps_right = None
    if not args.no_pocketsphinx:
        hypotheses = pocketsphinx(units, work)
        ps_right = sum(hypotheses.get(f"{i}_{w}", "") == w for unit in units for i, (w, _) in enumerate(unit))

    summary = {"models": str(args.models), "seed": args.seed, "units": [[w for w, _ in u] for u in units],
               "notInDictionary": missing, "leftOver": left, "recordings": recordings, "accepted": accepted,
               "wrong": wrong, "rejected": rejected, "onlyOwn": only_own, "outside": outside,
               "outsideRejected": outside_rejected, "pocketsphinxRight": ps_right,
               "failures": failures, "outsideFailures": outside_failures}
    (work / "summary.json").write_text(json.dumps(summary, indent=1) + "\n")

    label = args.label or args.models.name
    print(f"{recordings} recordings in {len(units)} units of {UNIT_SIZE} "
          f"(seed {args.seed}); not in the dictionary: {', '.join(missing) or 'none'}; "
          f"left over: {', '.join(left) or 'none'}\n")
    print("| models | accepted | rejected | only its own phrase | out-of-unit rejected | pocketsphinx, own phrase |")
    print("|---|---|---|---|---|---|")
    ps = cell(ps_right, recordings) if ps_right is not None else "not run"
    print(f"| {label} | {cell(accepted, recordings)} | {cell(rejected, wrong)} | {cell(only_own, recordings)} | "
          f"{cell(outside_rejected, outside)} | {ps} |")
    if failures:
        print("\nFailed recordings (score with each phrase of the unit):")
        for f in failures:
            pairs = ", ".join(f"{p} {s:.0f}" for p, s in zip(f["phrases"], f["scores"]))
            print(f"- {f['unit']} {f['file']}: {pairs}")
    if outside_failures:
        print("\nOut-of-unit recordings accepted:")
        for f in outside_failures:
            pairs = ", ".join(f"{p} {s:.0f}" for p, s in zip(f["phrases"], f["scores"]) if s > 0)
            print(f"- {f['unit']} {f['file']}: {pairs}")

    status = 0
    for name, value in (("accepted", percent(accepted, recordings)), ("rejected", percent(rejected, wrong)),
                        ("own", percent(only_own, recordings)), ("outside", percent(outside_rejected, outside))):
        floor = getattr(args, f"floor_{name}")
        if floor is not None and value < floor:
            print(f"realvoice.py: {name} {value:.1f} % is below its floor {floor} %", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
