#!/usr/bin/python3
"""Synthesises the demo course's training and evaluation speech.

Training: the training sentences and the course phrases, spoken by the training espeak-ng
base voices with their variants and by festival's kdlpc16k voice, with speed and pitch
variation, raised-pitch versions standing in for children and some background noise.
Evaluation: the phrases of every unit spoken by the held-out espeak-ng base voices (never
used in training) in three conditions: normal, raised pitch, 20 dB white noise.

Everything is 16 kHz mono 16-bit WAV, resampled with sox -R; noise comes from numpy
generators seeded per file, so the same seed gives the same files.
Output (git-ignored): OUT/train/*.wav with OUT/train.tsv (path TAB transcript), and
OUT/eval/<condition>/<unit>/<phrase index>_<name>.wav.
"""

import argparse
import hashlib
import multiprocessing
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import wave

import numpy

import course_text

TRAIN_VOICES = ["en-us", "en", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029"]
HELD_OUT_VOICES = ["en-us-nyc", "en-gb-x-rp"]
# Variants that do not sound like a person (whispers, robots, effects) are left out of both sets.
EXCLUDED_VARIANTS = {"whisper", "whisperf", "croak", "Demonic", "announcer", "UniRobot", "anikaRobot",
                     "robosoft", "robosoft2", "robosoft3", "robosoft4", "robosoft5", "robosoft6",
                     "robosoft7", "robosoft8", "Storm", "fast", "Mr"}
FESTIVAL_VOICE = "(voice_ked_diphone)"
CHILD_CENTS = (400, 700)
EVAL_CHILD_CENTS = 550
EVAL_NOISE_DB = 20.0
PAD_SECONDS = 0.3


def variants():
    out = subprocess.run(["espeak-ng", "--voices=variant"], capture_output=True, text=True, check=True).stdout
    names = [line.split()[4].split("/")[-1] for line in out.splitlines()[1:] if len(line.split()) >= 5]
    return sorted(n for n in names if n not in EXCLUDED_VARIANTS)


def file_seed(seed, name):
    return int.from_bytes(hashlib.sha256(f"{seed}/{name}".encode()).digest()[:8], "little")


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        return numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(numpy.float64)


def write_wav(path, samples):
    data = numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(data.tobytes())


def add_noise(samples, snr_db, colour, rng):
    noise = rng.standard_normal(len(samples))
    if colour == "pink":
        spectrum = numpy.fft.rfft(noise)
        spectrum[1:] /= numpy.sqrt(numpy.arange(1, len(spectrum)))
        noise = numpy.fft.irfft(spectrum, len(samples))
    signal_power = numpy.mean(samples ** 2)
    noise *= numpy.sqrt(signal_power / (10 ** (snr_db / 10)) / numpy.mean(noise ** 2))
    return samples + noise


def finish(raw, out, job):
    """Resamples `raw` to 16 kHz mono with the job's pitch and tempo, pads it with silence and
    adds the job's noise."""
    effects = []
    if job.get("cents"):
        effects += ["pitch", str(job["cents"])]
    if job.get("tempo"):
        effects += ["tempo", "-s", f"{job['tempo']:.3f}"]
    effects += ["pad", str(PAD_SECONDS), str(PAD_SECONDS)]
    with tempfile.NamedTemporaryFile(suffix=".wav", dir=out.parent) as tmp:
        subprocess.run(["sox", "-R", "-V1", str(raw), "-r", "16000", "-c", "1", "-b", "16", tmp.name] + effects,
                       check=True)
        samples = read_wav(tmp.name)
    peak = numpy.max(numpy.abs(samples)) if len(samples) else 0
    if peak > 0:
        samples *= job.get("gain", 0.5) * 32767 / peak
    if job.get("snr") is not None:
        samples = add_noise(samples, job["snr"], job.get("colour", "white"), numpy.random.default_rng(job["seed"]))
    write_wav(out, samples)


def espeak_job(job):
    out = pathlib.Path(job["out"])
    with tempfile.NamedTemporaryFile(suffix=".wav", dir=out.parent) as raw:
        subprocess.run(["espeak-ng", "-v", f"{job['voice']}+{job['variant']}", "-s", str(job["speed"]),
                        "-p", str(job["pitch"]), "-w", raw.name, job["text"]], check=True)
        finish(raw.name, out, job)
    return str(out)


def festival_jobs(jobs, workdir):
    """One festival run for all its jobs (start-up is slow), then sox per file.

    The script names its files relative to the work folder: festival's output for an utterance
    can change with the text of the script before it (a longer file path gave different samples
    for one utterance in 395), so the script must read the same wherever the work folder is."""
    if not jobs:
        return
    names = [f"festival_{i}.wav" for i in range(len(jobs))]
    script = [FESTIVAL_VOICE]
    for job, name in zip(jobs, names):
        text = job["text"].replace('"', "")
        script.append(f'(set! u (Utterance Text "{text}")) (utt.synth u) (utt.save.wave u "{name}" (quote riff))')
    (workdir / "festival.scm").write_text("\n".join(script) + "\n")
    subprocess.run(["festival", "-b", "festival.scm"], cwd=workdir, check=True)
    raws = [workdir / name for name in names]
    for job, raw in zip(jobs, raws):
        finish(raw, pathlib.Path(job["out"]), job)
        raw.unlink()


def training_jobs(args, variant_names, rng):
    texts = [(t, args.sentence_copies) for t in course_text.training_sentences()]
    texts += [(t, args.phrase_copies) for t in course_text.course_phrases()]
    jobs = []
    for text_index, (text, copies) in enumerate(texts):
        for copy in range(copies):
            name = f"t{text_index:04d}_{copy:02d}"
            job = {"text": text, "out": str(args.out / "train" / f"{name}.wav"), "seed": file_seed(args.seed, name),
                   "tempo": rng.uniform(0.85, 1.2), "gain": rng.uniform(0.2, 0.9)}
            if rng.random() < args.festival_share:
                job["engine"] = "festival"
                job["cents"] = rng.choice([0, 0, 0, 200, -200])
            else:
                job.update(engine="espeak", voice=rng.choice(TRAIN_VOICES), variant=rng.choice(variant_names),
                           speed=rng.randint(130, 200), pitch=rng.randint(25, 75))
            if rng.random() < args.child_share:
                job["cents"] = rng.randint(*CHILD_CENTS)
            if rng.random() < args.noise_share:
                job["snr"] = rng.uniform(12.0, 30.0)
                job["colour"] = rng.choice(["white", "pink"])
            jobs.append(job)
    return jobs


def evaluation_jobs(args, variant_names, rng):
    jobs = []
    conditions = {"normal": {}, "child": {"cents": EVAL_CHILD_CENTS}, "noise20": {"snr": EVAL_NOISE_DB}}
    conditions = {k: v for k, v in conditions.items() if k in args.conditions.split(",")}
    sources = course_text.unit_sources() + course_text.measure_sources()
    for path, source in sources:
        unit = path.stem
        count = len(source["phrases"])
        per_phrase = -(-args.eval_per_cell // count)
        for index, phrase in enumerate(source["phrases"]):
            for n in range(per_phrase):
                voice = HELD_OUT_VOICES[n % len(HELD_OUT_VOICES)]
                variant = variant_names[(n // len(HELD_OUT_VOICES) + index) % len(variant_names)]
                speed = rng.randint(135, 185)
                pitch = rng.randint(30, 70)
                for condition, extra in conditions.items():
                    name = f"{index}_{voice}_{variant}_{n:02d}"
                    out = args.out / "eval" / condition / unit / f"{name}.wav"
                    job = {"engine": "espeak", "text": phrase["text"], "out": str(out), "voice": voice,
                           "variant": variant, "speed": speed, "pitch": pitch, "gain": 0.6,
                           "seed": file_seed(args.seed, f"{condition}/{unit}/{name}")}
                    job.update(extra)
                    jobs.append(job)
    return jobs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, default=course_text.COURSE / "work")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--sentence-copies", type=int, default=10)
    parser.add_argument("--phrase-copies", type=int, default=40)
    parser.add_argument("--festival-share", type=float, default=0.1)
    parser.add_argument("--child-share", type=float, default=0.35)
    parser.add_argument("--noise-share", type=float, default=0.3)
    parser.add_argument("--eval-per-cell", type=int, default=200, help="recordings per unit and condition")
    parser.add_argument("--conditions", default="normal,child,noise20", help="evaluation conditions to make")
    parser.add_argument("--only", choices=["train", "eval"], help="make only one of the two sets")
    args = parser.parse_args()
    variant_names = variants()
    jobs = []
    if args.only != "eval":
        jobs += training_jobs(args, variant_names, random.Random(args.seed))
    if args.only != "train":
        jobs += evaluation_jobs(args, variant_names, random.Random(args.seed + 1))
    for job in jobs:
        pathlib.Path(job["out"]).parent.mkdir(parents=True, exist_ok=True)
    espeak = [j for j in jobs if j["engine"] == "espeak"]
    festival = [j for j in jobs if j["engine"] == "festival"]
    with multiprocessing.Pool(args.jobs) as pool:
        pending = pool.map_async(espeak_job, espeak, chunksize=16)
        festival_jobs(festival, args.out)
        done = pending.get()
    print(f"synthesised {len(done)} espeak-ng and {len(festival)} festival recordings", file=sys.stderr)
    if args.only != "eval":
        with open(args.out / "train.tsv", "w", encoding="utf-8") as f:
            for job in jobs:
                if "/train/" in job["out"]:
                    f.write(f"{os.path.relpath(job['out'], args.out)}\t{job['text']}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
