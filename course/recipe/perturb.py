#!/usr/bin/python3
"""Speed-perturbed copies of the training speech: other vocal tracts and speaking rates.

The training voices are a handful of synthetic speakers; real speakers, and children most of
all (shorter vocal tracts, higher formants), differ in vocal-tract length and speaking rate.
This step takes a seeded share of the recordings of a training manifest and adds one copy of
each, played faster or slower with `sox speed F`: tempo, pitch and every formant move together
by the factor F, as with a speaker of a vocal tract 1/F as long who speaks F times as fast.
A copy keeps its recording's transcript.

The manifest is not changed: the output manifest is a copy of it (same lines, same order) with
the new lines appended, so that training on it sees every earlier recording as before. Paths in
the output manifest are relative to its own folder, as the trainer reads them.

    perturb.py --manifest course/work/train.tsv --out course/work/train-perturbed.tsv \
      [--share 0.5] [--factors 0.9,1.1] [--seed 1] [--jobs 2]

Copies go to the folder "perturbed" beside the output manifest, named after the recording and
its factor (train/t0001_03.wav at 1.1 becomes perturbed/t0001_03_s1.100.wav). The same manifest,
share, factors and seed give the same lines and the same files.
"""

import argparse
import multiprocessing
import os
import pathlib
import random
import subprocess
import sys


def parse_factors(text):
    """"0.9,1.1" as [0.9, 1.1]; every factor must be a positive number other than 1."""
    factors = []
    for part in text.split(","):
        try:
            factor = float(part)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {part!r}") from None
        if not 0.5 <= factor <= 2.0 or factor == 1.0:
            raise argparse.ArgumentTypeError(f"a speed factor must lie in 0.5..2 and not be 1: {part}")
        factors.append(factor)
    return factors


def read_manifest(path):
    """The manifest's recordings as (absolute path, transcript, line) in order; blank lines and
    comments are kept as lines but not returned as recordings."""
    folder = path.parent
    lines, recordings = [], []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        lines.append(line)
        if not line or line.startswith("#"):
            continue
        wav, tab, transcript = line.partition("\t")
        if not tab or not wav:
            raise ValueError(f"{path}:{number}: expected PATH<TAB>transcript")
        recordings.append((pathlib.Path(wav) if os.path.isabs(wav) else folder / wav, transcript))
    return lines, recordings


def choose(recordings, share, factors, seed):
    """The seeded choice: (recording, factor) for about `share` of the recordings. One draw per
    recording whether it is chosen or not, so a recording's choice does not depend on others."""
    rng = random.Random(seed)
    chosen = []
    for wav, transcript in recordings:
        pick = rng.random() < share
        factor = rng.choice(factors)
        if pick:
            chosen.append((wav, transcript, factor))
    return chosen


def copy_name(wav, factor):
    return f"{wav.stem}_s{factor:.3f}.wav"


def perturb_one(job):
    source, target, factor = job
    subprocess.run(["sox", "-R", "-V1", str(source), "-r", "16000", "-c", "1", "-b", "16", str(target),
                    "speed", f"{factor:.4f}"], check=True)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--manifest", type=pathlib.Path, required=True, help="training manifest to copy")
    parser.add_argument("--out", type=pathlib.Path, required=True, help="the new manifest")
    parser.add_argument("--share", type=float, default=0.5, help="share of the recordings that get a copy")
    parser.add_argument("--factors", type=parse_factors, default=[0.9, 1.1],
                        help="speed factors, one drawn per copy (comma-separated)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    if not 0.0 <= args.share <= 1.0:
        parser.error("--share must lie in 0..1")
    if args.out.resolve() == args.manifest.resolve():
        parser.error("--out must not be the manifest itself")
    try:
        lines, recordings = read_manifest(args.manifest)
    except (OSError, ValueError) as e:
        print(f"perturb.py: {e}", file=sys.stderr)
        return 1
    chosen = choose(recordings, args.share, args.factors, args.seed)
    out_folder = args.out.parent
    copies = out_folder / "perturbed"
    copies.mkdir(parents=True, exist_ok=True)
    jobs = [(wav, copies / copy_name(wav, factor), factor) for wav, _, factor in chosen]
    if len({target for _, target, _ in jobs}) != len(jobs):
        print("perturb.py: two recordings of the manifest have the same file name", file=sys.stderr)
        return 1
    with multiprocessing.Pool(args.jobs) as pool:
        pool.map(perturb_one, jobs, chunksize=16)
    new_lines = []
    for line in lines:
        wav, tab, transcript = line.partition("\t")
        if tab and not os.path.isabs(wav):
            # the same recording, seen from the output manifest's folder
            line = os.path.relpath(args.manifest.parent / wav, out_folder) + "\t" + transcript
        new_lines.append(line)
    for (_, transcript, _), (_, target, _) in zip(chosen, jobs):
        new_lines.append(os.path.relpath(target, out_folder) + "\t" + transcript)
    args.out.write_text("\n".join(new_lines) + "\n", encoding="utf-8")
    print(f"perturbed {len(jobs)} of {len(recordings)} recordings "
          f"(share {args.share}, factors {','.join(str(f) for f in args.factors)}, seed {args.seed})",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
