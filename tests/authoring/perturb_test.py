#!/usr/bin/python3
"""course/recipe/perturb.py on a small manifest of tones: the copies are the recordings played
at the drawn speed (length and every frequency move together), labelled with their recording's
transcript and appended to a copy of the manifest that keeps every earlier line; the same seed
gives the same files; bad input changes nothing.

    perturb_test.py SOURCE-ROOT
"""

import pathlib
import subprocess
import sys
import tempfile
import wave

import numpy

ROOT = pathlib.Path(sys.argv[1]).resolve()
SCRIPT = ROOT / "course" / "recipe" / "perturb.py"
RATE = 16000
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def write_tone(path, hz, seconds):
    t = numpy.arange(int(RATE * seconds)) / RATE
    data = numpy.round(8000 * numpy.sin(2 * numpy.pi * hz * t)).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def read(path):
    with wave.open(str(path), "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(numpy.float64)


def peak_hz(samples):
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples))))
    return numpy.argmax(spectrum) * RATE / len(samples)


def run(*args):
    return subprocess.run(["/usr/bin/python3", str(SCRIPT), *map(str, args)], capture_output=True, text=True)


def fixture(folder):
    """train/ with 12 one-second tones of 400 to 1500 Hz, a manifest with a comment line and
    one absolute path; the output manifest goes to another folder than the manifest's."""
    (folder / "data" / "train").mkdir(parents=True)
    lines = ["# training speech"]
    tones = {}
    for n in range(12):
        wav = folder / "data" / "train" / f"r{n:02d}.wav"
        hz = 400 + 100 * n
        write_tone(wav, hz, 1.0)
        tones[wav.name] = hz
        path = str(wav) if n == 5 else f"train/{wav.name}"
        lines.append(f"{path}\tphrase number {n}")
    manifest = folder / "data" / "train.tsv"
    manifest.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return manifest, tones


def resolve(manifest, path):
    return pathlib.Path(path) if path.startswith("/") else manifest.parent / path


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        manifest, tones = fixture(tmp)
        original = manifest.read_text(encoding="utf-8").splitlines()
        out = tmp / "out" / "train-perturbed.tsv"

        # copies at each factor: length divided by it, frequencies multiplied by it
        result = run("--manifest", manifest, "--out", out, "--share", "0.6", "--factors", "0.85,1.2", "--seed", "7")
        check(result.returncode == 0, f"a plain run failed: {result.stderr}")
        lines = out.read_text(encoding="utf-8").splitlines()
        check(len(lines) > len(original), "no copies were made at share 0.6 of 12 recordings")
        head, appended = lines[:len(original)], lines[len(original):]
        check(head[0] == original[0], "the comment line was not kept")
        for before, after in zip(original[1:], head[1:]):
            old_path, _, old_text = before.partition("\t")
            new_path, _, new_text = after.partition("\t")
            check(old_text == new_text and resolve(manifest, old_path).resolve() == resolve(out, new_path).resolve(),
                  f"an earlier line changed its recording or text: {before!r} became {after!r}")
        seen_factors = set()
        for line in appended:
            path, _, text = line.partition("\t")
            copy = resolve(out, path)
            check(copy.exists(), f"{path} is listed but missing")
            if not copy.exists():
                continue
            source, factor = copy.stem.rsplit("_s", 1)
            factor = float(factor)
            seen_factors.add(factor)
            number = int(source[1:])
            check(text == f"phrase number {number}", f"{path} carries the text {text!r}")
            samples = read(copy)
            check(abs(len(samples) / RATE - 1.0 / factor) < 0.01,
                  f"{path}: {len(samples) / RATE:.3f} s at speed {factor}, expected {1.0 / factor:.3f} s")
            hz = peak_hz(samples)
            expected = tones[f"{source}.wav"] * factor
            check(abs(hz - expected) < 0.01 * expected, f"{path}: tone at {hz:.0f} Hz, expected {expected:.0f} Hz")
        check(seen_factors <= {0.85, 1.2} and len(seen_factors) == 2, f"factors drawn: {sorted(seen_factors)}")
        check(manifest.read_text(encoding="utf-8").splitlines() == original, "the input manifest was changed")

        # the same seed gives the same lines and bytes; another seed another choice
        first = {p.name: p.read_bytes() for p in (out.parent / "perturbed").iterdir()}
        again = tmp / "again" / "train-perturbed.tsv"
        run("--manifest", manifest, "--out", again, "--share", "0.6", "--factors", "0.85,1.2", "--seed", "7")
        check(again.read_text(encoding="utf-8") == out.read_text(encoding="utf-8"), "seed 7 twice: manifests differ")
        check({p.name: p.read_bytes() for p in (again.parent / "perturbed").iterdir()} == first,
              "seed 7 twice: copies differ")
        other = tmp / "other" / "train-perturbed.tsv"
        run("--manifest", manifest, "--out", other, "--share", "0.6", "--factors", "0.85,1.2", "--seed", "8")
        check(other.read_text(encoding="utf-8") != out.read_text(encoding="utf-8"), "seeds 7 and 8 chose alike")

        # shares at the ends: none and every recording
        for share, copies in (("0", 0), ("1", 12)):
            target = tmp / f"share{share}" / "train.tsv"
            result = run("--manifest", manifest, "--out", target, "--share", share)
            made = target.read_text(encoding="utf-8").splitlines() if target.exists() else []
            check(result.returncode == 0 and len(made) == len(original) + copies,
                  f"share {share}: {len(made) - len(original)} copies, expected {copies}")

        # bad input: an error, and neither manifest written
        bad_manifest = tmp / "data" / "bad.tsv"
        bad_manifest.write_text("train/r00.wav phrase without a tab\n", encoding="utf-8")
        cases = [
            ("a factor of 1", ["--manifest", manifest, "--factors", "0.9,1"]),
            ("a factor that is not a number", ["--manifest", manifest, "--factors", "0.9,fast"]),
            ("a share above 1", ["--manifest", manifest, "--share", "1.5"]),
            ("a line without a tab", ["--manifest", bad_manifest]),
            ("a missing manifest", ["--manifest", tmp / "data" / "missing.tsv"]),
        ]
        for name, args in cases:
            target = tmp / "bad" / "out.tsv"
            result = run(*args, "--out", target)
            check(result.returncode != 0 and not target.exists(), f"{name}: accepted (exit {result.returncode})")
        result = run("--manifest", manifest, "--out", manifest)
        check(result.returncode != 0 and manifest.read_text(encoding="utf-8").splitlines() == original,
              "the manifest as its own output: accepted or changed")

    for message in failures:
        print("FAIL:", message)
    print("perturb.py: " + ("all checks passed" if not failures else f"{len(failures)} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
