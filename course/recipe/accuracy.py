#!/usr/bin/python3
"""Scores the held-out evaluation recordings with `pelutiko-tool eval` for every unit and
condition and prints the accuracy tables (Markdown) of docs/accuracy.md.

Reports (JSON and HTML per condition) go to WORK/reports/."""

import argparse
import json
import pathlib
import subprocess
import sys

import course_text

CONDITIONS = [("normal", "normal voice"), ("child", "raised pitch"), ("noise20", "20 dB white noise")]


def run_eval(tool, pairs, report, title, extra=()):
    args = [str(tool), "eval", "--json", f"{report}.json", "--html", f"{report}.html", "--title", title, *extra]
    for unit, folder in pairs:
        args += [str(unit), str(folder)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, cwd=course_text.COURSE.parent)
    return json.loads(pathlib.Path(f"{report}.json").read_text())



def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", type=pathlib.Path, default=course_text.COURSE.parent / "build" / "pelutiko-tool")
    parser.add_argument("--work", type=pathlib.Path, default=course_text.COURSE / "work")
    parser.add_argument("--units", type=pathlib.Path, default=course_text.COURSE.parent / "Resource")
    parser.add_argument("--measure-units", type=pathlib.Path, help="folder of the built measuring units")
    parser.add_argument("--all-phrases-compete", action="store_true",
                        help="score the course units as the course setting allPhrasesCompete = 1 does")
    parser.add_argument("--course-only", action="store_true", help="leave out the measuring units")
    parser.add_argument("--only-units", help="only these course units (unit9,unit10,...), as synthesize.py --only-units made")
    args = parser.parse_args()
    reports = args.work / "reports"
    reports.mkdir(parents=True, exist_ok=True)
    measure_units = args.measure_units or args.work / "units"
    results = {}
    for condition, _ in CONDITIONS:
        chosen = set(args.only_units.split(",")) if args.only_units else None
        pairs = [(args.units / p.stem, args.work / "eval" / condition / p.stem) for p, _ in course_text.unit_sources()
                 if chosen is None or p.stem in chosen]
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
