#!/usr/bin/python3
"""Scores the held-out evaluation recordings with `pelutiko-tool eval` for every unit and
condition and prints the accuracy tables (Markdown) of docs/accuracy.md.

Reports (JSON and HTML per condition) go to WORK/reports/."""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys

import course_text

CONDITIONS = [("normal", "normal voice"), ("child", "raised pitch"), ("noise20", "20 dB white noise")]
# Per-cell targets in percent: accepted with the normal voice, raised pitch and in noise; rejected in every condition.
TARGETS = {"correctAccepted": {"normal": 97.0, "child": 97.0, "noise20": 90.0},
           "wrongRejected": {"normal": 99.0, "child": 99.0, "noise20": 99.0}}
COLUMNS = {"correctAccepted": "accepted", "wrongRejected": "rejected"}


def run_eval(tool, pairs, report, title, extra=()):
    args = [str(tool), "eval", "--json", f"{report}.json", "--html", f"{report}.html", "--title", title, *extra]
    for unit, folder in pairs:
        args += [str(unit), str(folder)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, cwd=course_text.COURSE.parent)
    return json.loads(pathlib.Path(f"{report}.json").read_text())



def short_cells(results):
    """The cells of the course table under their per-cell targets, as "unit3 accepted, normal
    voice 94.50 % (189/200, target 97 %)"; the totals are not cells."""
    short = []
    for i, unit in enumerate(results["normal"]["units"]):
        for key, targets in TARGETS.items():
            for condition, label in CONDITIONS:
                totals = results[condition]["units"][i]["totals"]
                if totals[key + "Percent"] < targets[condition]:
                    count = totals["correct" if key == "correctAccepted" else "wrong"]
                    short.append(f"{unit['unit']} {COLUMNS[key]}, {label} {totals[key + 'Percent']:.2f} % "
                                 f"({totals[key]}/{count}, target {targets[condition]:g} %)")
    return short


def difference_table(results, other):
    """Each cell of this run's course table less the same cell of `other` (the JSON reports of
    an earlier run, e.g. another seed), in percentage points, for the units both runs scored;
    the totals too if both scored the same units."""
    out = ["| unit | " + " | ".join(f"{COLUMNS[key]}, {label}" for key in TARGETS for _, label in CONDITIONS) + " |",
           "|---" * (1 + 2 * len(CONDITIONS)) + "|"]
    theirs = {c: {u["unit"]: u["totals"] for u in other[c]["units"]} for c, _ in CONDITIONS}
    names = [u["unit"] for u in results["normal"]["units"] if all(u["unit"] in theirs[c] for c, _ in CONDITIONS)]
    ours = {c: {u["unit"]: u["totals"] for u in results[c]["units"]} for c, _ in CONDITIONS}
    for name in names:
        cells = []
        for key in TARGETS:
            for condition, _ in CONDITIONS:
                a, b = ours[condition][name], theirs[condition][name]
                cells.append(f"{a[key + 'Percent'] - b[key + 'Percent']:+.2f}")
        out.append(f"| {name} | " + " | ".join(cells) + " |")
    if all(set(ours[c]) == set(theirs[c]) for c, _ in CONDITIONS):  # the totals compare only over the same units
        cells = [f"{results[c]['totals'][key + 'Percent'] - other[c]['totals'][key + 'Percent']:+.2f}"
                 for key in TARGETS for c, _ in CONDITIONS]
        out.append("| **total** | " + " | ".join(cells) + " |")
    return "\n".join(out)


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


def build_units(tool, out, background_model, models):
    """The course units built from their sources and `models`, with "backgroundModel" set to
    COMPONENTS,OFFSET if given, into `out` (the key seed of Resource/course.ini, as build-units.sh
    builds them)."""
    sources = out / "sources"
    sources.mkdir(parents=True, exist_ok=True)
    for path, source in course_text.unit_sources():
        if background_model:
            source["backgroundModel"] = course_text.background_model_field(background_model)
        changed = sources / path.name
        changed.write_text(json.dumps(source, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
        subprocess.run([str(tool.resolve()), "unit", "--source", str(changed.resolve()),
                        "--models", str(models.resolve()),
                        "--dictionary", str(course_text.DICTIONARY), "--out-dir", str(out.resolve())],
                       check=True, stdout=subprocess.DEVNULL, cwd=course_text.COURSE.parent)


def scored_units(args):
    """The course units this run scores, in the order of their sources: all, or --only-units."""
    chosen = set(args.only_units.split(",")) if args.only_units else None
    return [p.stem for p, _ in course_text.unit_sources() if chosen is None or p.stem in chosen]


def outside_table(args, reports):
    """Speech from outside the unit: every recording of the next unit (in the order of the
    sources, the last followed by the first; with --only-units, the next of those units),
    scored against every phrase of the unit; each score should be 0. The recordings are linked
    into WORK/outside/<condition>/<unit> under names that give phrase 0, which eval wants and
    which is not used here."""
    units = scored_units(args)
    rows = []
    for condition, label in CONDITIONS:
        pairs = []
        for i, unit in enumerate(units):
            folder = args.work / "outside" / condition / unit
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir(parents=True)
            following = units[(i + 1) % len(units)]
            for wav in sorted((args.work / "eval" / condition / following).glob("*.wav")):
                link_or_copy(wav, folder / f"0_{following}_{wav.name}")
            pairs.append((args.units / unit, folder))
        data = run_eval(args.tool, pairs, reports / f"outside-{condition}", f"Demo course, another unit, {condition}",
                        ("--all-phrases-compete",) if args.all_phrases_compete else ())
        cells = []
        total = [0, 0]
        for unit in data["units"]:
            pairs_count = sum(len(r["scores"]) for r in unit["recordings"])
            rejected = sum(s <= 0 for r in unit["recordings"] for s in r["scores"])
            total[0] += pairs_count
            total[1] += rejected
            cells.append(f"{100.0 * rejected / pairs_count:.2f} % ({rejected}/{pairs_count})")
        rows.append((label, cells, f"{100.0 * total[1] / total[0]:.2f} % ({total[1]}/{total[0]})"))
    out = ["| out-of-unit rejected | " + " | ".join(units) + " | **total** |", "|---" * (len(units) + 2) + "|"]
    for label, cells, total in rows:
        out.append(f"| {label} | " + " | ".join(cells) + f" | {total} |")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", type=pathlib.Path, default=course_text.COURSE.parent / "build" / "pelutiko-tool")
    parser.add_argument("--work", type=pathlib.Path, default=course_text.COURSE / "work")
    parser.add_argument("--units", type=pathlib.Path, default=course_text.COURSE.parent / "Resource")
    parser.add_argument("--measure-units", type=pathlib.Path, help="folder of the built measuring units")
    parser.add_argument("--all-phrases-compete", action="store_true",
                        help="score the course units as the course setting allPhrasesCompete = 1 does")
    parser.add_argument("--course-only", action="store_true", help="leave out the measuring units")
    parser.add_argument("--against", type=pathlib.Path,
                        help="work folder of an earlier run (e.g. another seed): print each cell's difference to it")
    parser.add_argument("--no-outside", action="store_true",
                        help="leave out the out-of-unit table (each unit's recordings against the next unit)")
    parser.add_argument("--only-units", help="only these course units (unit9,unit10,...), as synthesize.py --only-units made")
    parser.add_argument("--background-model", metavar="COMPONENTS,OFFSET",
                        help="build the course units into WORK/units-background-COMPONENTS,OFFSET with the "
                             "phrase sources' \"backgroundModel\" set so, and score those")
    parser.add_argument("--models", type=pathlib.Path,
                        help="build the course units from these models (into WORK/units-models, or "
                             "WORK/units-background-COMPONENTS,OFFSET with --background-model) and score those")
    args = parser.parse_args()
    if args.background_model or args.models:
        name = f"units-background-{args.background_model}" if args.background_model else "units-models"
        args.units = args.work / name
        build_units(args.tool, args.units, args.background_model,
                    args.models or course_text.COURSE / "models" / "demo.dll")
    reports = args.work / "reports"
    reports.mkdir(parents=True, exist_ok=True)
    measure_units = args.measure_units or args.work / "units"
    if args.against:  # read first: with the same folder as --work this run writes over them
        other = {c: json.loads((args.against / "reports" / f"course-{c}.json").read_text()) for c, _ in CONDITIONS}
    results = {}
    for condition, _ in CONDITIONS:
        pairs = [(args.units / unit, args.work / "eval" / condition / unit) for unit in scored_units(args)]
        results[condition] = run_eval(args.tool, pairs, reports / f"course-{condition}", f"Demo course, {condition}",
                                      ("--all-phrases-compete",) if args.all_phrases_compete else ())
    out = []
    out.append("| unit | " + " | ".join(f"accepted, {label}" for _, label in CONDITIONS) + " | " +
               " | ".join(f"rejected, {label}" for _, label in CONDITIONS) + " |")
    out.append("|---" * (1 + 2 * len(CONDITIONS)) + "|")
    names = [u["unit"] for u in results["normal"]["units"]] + ["total"]
    for i, name in enumerate(names):
        cells = []
        for key in ("correctAccepted", "wrongRejected"):
            for condition, _ in CONDITIONS:
                data = results[condition]
                totals = data["totals"] if name == "total" else data["units"][i]["totals"]
                count = totals["correct" if key == "correctAccepted" else "wrong"]
                cells.append(f"{totals[key + 'Percent']:.2f} % ({totals[key]}/{count})")
        label = f"**{name}**" if name == "total" else name
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    print("\n".join(out))

    # the out-of-unit table pairs every unit with the next one scored
    if not args.no_outside:
        print()
        print(outside_table(args, reports))

    short = short_cells(results)
    print()
    print("Short of the per-cell targets: " + "; ".join(short) + "." if short else "Every cell meets its target.")

    if args.against:
        print(f"\nDifference to {args.against} in percentage points (this run less that one):\n")
        print(difference_table(results, other))

    for path, source in ([] if args.course_only else course_text.measure_sources()):
        stem = f"unit{source['unit']}"
        print(f"\n{path.name}: {len(source['phrases'])} phrases\n")
        print("| condition | setting | correct accepted | wrong rejected | wrong rejected, spoken phrase among the competitors | wrong rejected, spoken phrase outside them |")
        print("|---|---|---|---|---|---|")
        for condition, label in CONDITIONS:
            for setting, extra in (("default (next three compete)", ()), ("allPhrasesCompete = 1", ("--all-phrases-compete",))):
                try:
                    data = run_eval(args.tool, [(measure_units / stem, args.work / "eval" / condition / path.stem)],
                                    reports / f"{path.stem}-{condition}-{'all' if extra else 'default'}",
                                    f"{path.stem}, {condition}, {setting}", extra)
                except subprocess.CalledProcessError:
                    print(f"| {label} | {setting} | not available | | | |")
                    continue
                n = len(source["phrases"])
                inside = [0, 0]
                outside = [0, 0]
                for rec in data["units"][0]["recordings"]:
                    for expected, score in enumerate(rec["scores"]):
                        if expected == rec["spoken"]:
                            continue
                        window = [(expected + k) % n for k in range(4)]
                        bucket = inside if (extra or rec["spoken"] in window) else outside
                        bucket[0] += 1
                        bucket[1] += score <= 0
                t = data["totals"]
                fmt = lambda b: f"{100.0 * b[1] / b[0]:.2f} % ({b[1]}/{b[0]})" if b[0] else "–"
                print(f"| {label} | {setting} | {t['correctAcceptedPercent']:.2f} % ({t['correctAccepted']}/{t['correct']}) | "
                      f"{t['wrongRejectedPercent']:.2f} % ({t['wrongRejected']}/{t['wrong']}) | {fmt(inside)} | {fmt(outside)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
