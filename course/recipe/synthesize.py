#!/usr/bin/python3
"""Synthesises the demo course's training and evaluation speech.

Training: the training sentences and the course phrases, spoken by the training espeak-ng
base voices with their variants and by festival's kdlpc16k voice, with speed and pitch
variation, raised-pitch versions standing in for children and some background noise.
With --foreign-share, festival's voices of other languages (real speakers' diphones, a
Czech boy among them) speak a share of the training copies as phone strings: each English
phone of the dictionary's first pronunciation becomes the voice's closest phone by the
language's declared table (phone-maps/<language>.tsv), and the recording is labelled with the
English text, whose first pronunciation the trainer uses. An utterance goes only to a voice
whose table maps all its phones and whose recorded diphones join them (docs/authoring.md).
Evaluation: the phrases of every unit spoken by the held-out espeak-ng base voices (never
used in training) in three conditions: normal, raised pitch, 20 dB white noise.

Training copies are also made to sound like what a real microphone delivers (the shares are
in AUGMENT and docs/authoring.md): speed perturbation (sox speed, which moves the formants
like another vocal tract length), microphone and room (band limits, tilted and notched
responses, automatic gain and compression, reverberation), levels from quiet to clipped, room
tone instead of exact digital silence, noises that are not white (pink, brown, babble made of
other training utterances, mains hum) and lossy codec round trips (Vorbis, MP3). The held-out
evaluation speech gets none of this.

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
import phone_map

TRAIN_VOICES = ["en-us", "en", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029"]
HELD_OUT_VOICES = ["en-us-nyc", "en-gb-x-rp"]
# Variants that do not sound like a person (whispers, robots, effects) are left out of both sets.
EXCLUDED_VARIANTS = {"whisper", "whisperf", "croak", "Demonic", "announcer", "UniRobot", "anikaRobot",
                     "robosoft", "robosoft2", "robosoft3", "robosoft4", "robosoft5", "robosoft6",
                     "robosoft7", "robosoft8", "Storm", "fast", "Mr"}
FESTIVAL_VOICE = "(voice_ked_diphone)"
FESTIVAL_VOICES = pathlib.Path("/usr/share/festival/voices")
# festival's voices of other languages: name, language of its phone map, diphone index, mean
# F0 in Hz (the voice's own figure where it declares one), whether it is a child's voice, and
# its weight among the voices that can say an utterance.
FOREIGN_VOICES = [
    ("czech_krb", "cs", "czech/czech_krb/group/krb.group", 258, True, 3),
    ("czech_dita", "cs", "czech/czech_dita/group/dita.group", 222, False, 1),
    ("czech_machac", "cs", "czech/czech_machac/group/machac.group", 100, False, 1),
    ("czech_ph", "cs", "czech/czech_ph/group/ph.group", 136, False, 1),
    ("lp_diphone", "it", "italian/lp_diphone/group/lp_diphone.group", 200, False, 1),
    ("pc_diphone", "it", "italian/pc_diphone/group/pc_diphone.group", 115, False, 1),
]
CHILD_CENTS = (400, 700)
EVAL_CHILD_CENTS = 550
EVAL_NOISE_DB = 20.0
PAD_SECONDS = 0.3
# Shares of the training copies that get each treatment, drawn independently per copy.
AUGMENT = {
    "speed": 0.4,       # sox speed 0.88-1.12: tempo, pitch and formants together
    "microphone": 0.6,  # band limits and a tilt, some with a notch, reverberation, compression
    "codec": 0.25,      # a Vorbis or MP3 round trip at a low to middle bit rate
    "clipped": 0.05,    # driven into clipping
    "roomtone": 0.7,    # faint pink noise throughout instead of exact digital silence
    "noise": 0.45,      # a noise at 5-30 dB below the speech
}
NOISE_COLOURS = [("white", 0.15), ("pink", 0.25), ("brown", 0.2), ("babble", 0.25), ("hum", 0.15)]
BABBLE_POOL = 40  # training sentences spoken by training voices, mixed 3-6 at a time into babble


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


_babble_pool = None


def babble_pool(folder):
    global _babble_pool
    if _babble_pool is None:
        _babble_pool = [read_wav(p) for p in sorted(pathlib.Path(folder).glob("*.wav"))]
    return _babble_pool


def coloured_noise(count, colour, rng, babble_folder=None):
    if colour == "babble":
        pool = babble_pool(babble_folder)
        noise = numpy.zeros(count)
        for _ in range(rng.integers(3, 7)):
            voice = pool[rng.integers(len(pool))]
            voice = numpy.tile(voice, -(-count // len(voice)) + 1)
            start = rng.integers(0, len(voice) - count + 1)
            part = voice[start:start + count]
            noise += part / (numpy.sqrt(numpy.mean(part ** 2)) + 1e-9)
        return noise
    if colour == "hum":
        t = numpy.arange(count) / 16000.0
        mains = rng.choice([50.0, 60.0]) * rng.uniform(0.995, 1.005)
        noise = sum(rng.uniform(0.2, 1.0) / k * numpy.sin(2 * numpy.pi * k * mains * t + rng.uniform(0, 2 * numpy.pi))
                    for k in range(1, 8))
        return noise + 0.05 * rng.standard_normal(count)
    noise = rng.standard_normal(count)
    if colour in ("pink", "brown"):
        spectrum = numpy.fft.rfft(noise)
        f = numpy.arange(1, len(spectrum))
        spectrum[1:] /= numpy.sqrt(f) if colour == "pink" else f
        spectrum[0] = 0
        noise = numpy.fft.irfft(spectrum, count)
    return noise


def add_noise(samples, snr_db, colour, rng, babble_folder=None):
    noise = coloured_noise(len(samples), colour, rng, babble_folder)
    signal_power = numpy.mean(samples ** 2)
    noise *= numpy.sqrt(signal_power / (10 ** (snr_db / 10)) / numpy.mean(noise ** 2))
    return samples + noise


def codec_round_trip(samples, codec, folder):
    """`samples` encoded and decoded again: ("vorbis", quality) or ("mp3", kbit/s)."""
    kind, setting = codec
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        clean, coded, back = (pathlib.Path(tmp) / n for n in ("in.wav", "coded", "out.wav"))
        write_wav(clean, samples)
        if kind == "vorbis":
            coded = coded.with_suffix(".ogg")
            subprocess.run(["sox", "-V1", str(clean), "-C", str(setting), str(coded)], check=True)
            decoded = coded
        else:
            coded = coded.with_suffix(".mp3")
            decoded = pathlib.Path(tmp) / "decoded.wav"
            subprocess.run(["lame", "--quiet", "-m", "m", "-b", str(setting), str(clean), str(coded)], check=True)
            subprocess.run(["lame", "--quiet", "--decode", str(coded), str(decoded)], check=True)
        subprocess.run(["sox", "-R", "-V1", str(decoded), "-r", "16000", "-c", "1", "-b", "16", str(back)], check=True)
        return read_wav(back)


def finish(raw, out, job):
    """Resamples `raw` to 16 kHz mono with the job's pitch, speed, tempo and microphone, pads it
    with silence, sets its level and adds the job's room tone, noise, clipping and codec."""
    effects = []
    if job.get("cents"):
        effects += ["pitch", str(job["cents"])]
    if job.get("speed_factor"):
        effects += ["speed", f"{job['speed_factor']:.4f}"]
    if job.get("tempo"):
        effects += ["tempo", "-s", f"{job['tempo']:.3f}"]
    if job.get("microphone"):
        # at the output rate: pitch and speed change the rate inside the chain
        effects += ["rate", "16000"] + job["microphone"]
    effects += ["pad", str(PAD_SECONDS), str(PAD_SECONDS)]
    with tempfile.NamedTemporaryFile(suffix=".wav", dir=out.parent) as tmp:
        subprocess.run(["sox", "-R", "-V1", str(raw), "-r", "16000", "-c", "1", "-b", "16", tmp.name] + effects,
                       check=True)
        samples = read_wav(tmp.name)
    peak = numpy.max(numpy.abs(samples)) if len(samples) else 0
    if peak > 0:
        samples *= job.get("gain", 0.5) * 32767 / peak
    if job.get("roomtone") is not None:
        tone = coloured_noise(len(samples), "pink", numpy.random.default_rng(job["seed"] + 1))
        level = job.get("gain", 0.5) * 32767 * 10 ** (-job["roomtone"] / 20)
        samples = samples + tone * level / numpy.sqrt(numpy.mean(tone ** 2))
    if job.get("snr") is not None:
        samples = add_noise(samples, job["snr"], job.get("colour", "white"), numpy.random.default_rng(job["seed"]),
                            job.get("babble"))
    if job.get("drive"):
        samples = numpy.clip(samples * job["drive"], -32768, 32767)
    if job.get("codec"):
        samples = codec_round_trip(samples, job["codec"], out.parent)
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


def foreign_script(jobs, names):
    """A festival script that says each job's phones with its durations and a falling pitch."""
    script = ["(define (set-ends u seconds) (let ((t 0)) (mapcar (lambda (s d) (set! t (+ t d)) "
              "(item.set_feat s \"end\" t)) (utt.relation.items u 'Segment) seconds)))"]
    for job, name in zip(jobs, names):
        phones = " ".join(p for p, _ in job["phones"])
        seconds = " ".join(f"{d:.4f}" for _, d in job["phones"])
        script.append(f"(set! u (Utterance Phones ({phones}))) (Initialize u) (set-ends u '({seconds})) "
                      f"(set! duffint_params '((start {job['f0'][0]:.1f}) (end {job['f0'][1]:.1f}))) "
                      f"(Int_Targets_Default u) (Wave_Synth u) (utt.save.wave u \"{name}\" 'riff)")
    return script


def foreign_festival_jobs(jobs, workdir, batch=40):
    """Festival runs per voice of another language, `batch` utterances each, named relative to
    the work folder as festival_jobs does, then sox per file. These voices' festival can crash
    part way through a long script (an utterance it failed on was said alone): the run goes
    on from the first utterance not said, and an utterance that fails at the start of a run
    is left out (the job gets "failed")."""
    for voice in sorted({job["voice"] for job in jobs}):
        pending = [job for job in jobs if job["voice"] == voice]
        while pending:
            chunk = pending[:batch]
            names = [f"foreign_{voice}_{i}.wav" for i in range(len(chunk))]
            script = [f"(voice_{voice})"] + foreign_script(chunk, names)
            (workdir / f"foreign_{voice}.scm").write_text("\n".join(script) + "\n")
            run = subprocess.run(["festival", "-b", f"foreign_{voice}.scm"], cwd=workdir,
                                 stderr=subprocess.DEVNULL)
            said = 0
            while said < len(chunk) and (workdir / names[said]).exists():
                said += 1
            if run.returncode != 0 and said == 0:
                chunk[0]["failed"] = True
                print(f"festival failed on {chunk[0]['out']} ({voice}); left out", file=sys.stderr)
                said = 1
            elif run.returncode == 0 and said < len(chunk):
                raise RuntimeError(f"festival said nothing for {chunk[said]['out']} ({voice})")
            for job, name in zip(chunk[:said], names[:said]):
                raw = workdir / name
                if not job.get("failed"):
                    finish(raw, pathlib.Path(job["out"]), job)
            for name in names:
                (workdir / name).unlink(missing_ok=True)
            pending = pending[said:]


def foreign_voices():
    """The voices of other languages with their phone tables and diphones, and the dictionary."""
    dictionary = course_text.load_dictionary()
    prons = {word: entries[0] for word, entries in dictionary.items()}
    phones = {p for entries in dictionary.values() for pron in entries for p in pron}
    tables = {}
    voices = []
    for name, language, index, f0, child, weight in FOREIGN_VOICES:
        if language not in tables:
            tables[language] = phone_map.read_phone_map(phone_map.PHONE_MAPS / f"{language}.tsv", phones)
        voices.append({"name": name, "table": tables[language], "f0": f0, "child": child, "weight": weight,
                       "diphones": phone_map.read_diphones(FESTIVAL_VOICES / index)})
    return voices, prons


def foreign_jobs(args, recordings, rng):
    """Extra training copies by festival's voices of other languages: for a share of the
    training recordings (name, text), one more of the same text, named f... for t...; drawn
    from their own generator, so that the other copies stay as they were and these can be
    added to a finished set."""
    if args.foreign_share <= 0:
        return []
    voices, prons = foreign_voices()
    said_by = {}
    jobs = []
    for name, text in recordings:
        if text not in said_by:
            said = [(v, phone_map.foreign_phones(text, prons, v["table"], v["diphones"])) for v in voices]
            said_by[text] = [(v, phones) for v, phones in said if phones is not None]
        said = said_by[text]
        if rng.random() >= args.foreign_share or not said:
            continue
        voice, phones = rng.choices(said, [v["weight"] for v, _ in said])[0]
        rate = rng.uniform(0.85, 1.2)
        name = "f" + name[1:]
        job = {"engine": "foreign", "voice": voice["name"], "text": text,
               "phones": [(p, d * rate * rng.uniform(0.85, 1.15)) for p, d in phones],
               "f0": (voice["f0"] * rng.uniform(1.05, 1.25), voice["f0"] * rng.uniform(0.75, 0.92)),
               "out": str(args.out / "train" / f"{name}.wav"), "seed": file_seed(args.seed, name),
               "gain": rng.uniform(0.2, 0.9)}
        if not voice["child"] and rng.random() < args.child_share:
            job["cents"] = rng.randint(*CHILD_CENTS)
        if args.augment:
            augment(job, rng, args.out / "babble")
        jobs.append(job)
    return jobs


def write_manifest(path, lines):
    """Writes the manifest as a new file renamed into place: the old one may be a hard link into
    a cached work folder, which must stay as it was."""
    fresh = path.with_suffix(".tsv.new")
    with open(fresh, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.replace(fresh, path)


def microphone_effects(rng):
    """sox effects of a microphone in a room: band limits and a tilt, sometimes a notch (a
    resonance of the housing), reverberation of a small to large room, automatic gain and
    compression. Headroom first; the level is set afterwards."""
    effects = ["gain", "-8", "highpass", str(rng.randint(60, 300)), "lowpass", str(rng.randint(3000, 7500)),
               "bass", f"{rng.uniform(-6, 6):.1f}", "treble", f"{rng.uniform(-9, 6):.1f}"]
    if rng.random() < 0.3:
        effects += ["equalizer", str(rng.randint(500, 4000)), "1q", f"{-rng.uniform(6, 15):.1f}"]
    if rng.random() < 0.35:
        effects += ["reverb", str(rng.randint(10, 70)), "50", str(rng.randint(15, 100)), "channels", "1"]
    if rng.random() < 0.3:
        effects += ["compand", "0.01,0.25", "6:-70,-60,-45,-25,-20,-12,0,-8", "-4", "-80", "0.05"]
    return effects


def augment(job, rng, babble_folder):
    """Draws the job's microphone-like treatments with the shares of AUGMENT."""
    if rng.random() < AUGMENT["speed"]:
        job["speed_factor"] = rng.uniform(0.88, 1.12)
    if rng.random() < AUGMENT["microphone"]:
        job["microphone"] = microphone_effects(rng)
    job["gain"] = 10 ** rng.uniform(-1.5, -0.05)  # peak from -30 to -0.5 dB of full scale
    if rng.random() < AUGMENT["clipped"]:
        job["drive"] = rng.uniform(1.5, 4.0) / job["gain"]
    if rng.random() < AUGMENT["roomtone"]:
        job["roomtone"] = rng.uniform(45.0, 75.0)
    if rng.random() < AUGMENT["noise"]:
        job["snr"] = rng.uniform(5.0, 30.0)
        job["colour"] = rng.choices([c for c, _ in NOISE_COLOURS], [w for _, w in NOISE_COLOURS])[0]
        if job["colour"] == "babble":
            job["babble"] = str(babble_folder)
    if rng.random() < AUGMENT["codec"]:
        job["codec"] = rng.choice([("vorbis", rng.choice([-1, 0, 1, 2, 3])),
                                   ("mp3", rng.choice([24, 32, 40, 48, 64]))])


def babble_jobs(args, variant_names, rng):
    """Utterances of training sentences by training voices, the material of babble noise."""
    sentences = course_text.training_sentences()
    jobs = []
    for n in range(BABBLE_POOL):
        jobs.append({"engine": "espeak", "text": rng.choice(sentences), "out": str(args.out / "babble" / f"b{n:02d}.wav"),
                     "voice": rng.choice(TRAIN_VOICES), "variant": rng.choice(variant_names),
                     "speed": rng.randint(130, 200), "pitch": rng.randint(25, 75), "gain": 0.5,
                     "seed": file_seed(args.seed, f"babble{n}")})
    return jobs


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
            if args.augment:
                augment(job, rng, args.out / "babble")
            elif rng.random() < args.noise_share:
                job["snr"] = rng.uniform(12.0, 30.0)
                job["colour"] = rng.choice(["white", "pink"])
            jobs.append(job)
    return jobs


def evaluation_jobs(args, variant_names, rng):
    jobs = []
    conditions = {"normal": {}, "child": {"cents": EVAL_CHILD_CENTS}, "noise20": {"snr": EVAL_NOISE_DB}}
    conditions = {k: v for k, v in conditions.items() if k in args.conditions.split(",")}
    sources = course_text.unit_sources() + course_text.measure_sources()
    only_units = set(args.only_units.split(",")) if args.only_units else None
    for path, source in sources:
        unit = path.stem
        count = len(source["phrases"])
        per_phrase = -(-args.eval_per_cell // count)
        for index, phrase in enumerate(source["phrases"]):
            for n in range(per_phrase):
                voice = HELD_OUT_VOICES[n % len(HELD_OUT_VOICES)]
                variant = variant_names[(n // len(HELD_OUT_VOICES) + index + args.variant_offset) % len(variant_names)]
                speed = rng.randint(135, 185)
                pitch = rng.randint(30, 70)
                for condition, extra in conditions.items():
                    if only_units is not None and unit not in only_units:
                        continue  # drawn all the same, so that the other units' speech stays as it was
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
    parser.add_argument("--foreign-share", type=float, default=0.0,
                        help="share of the training copies said once more by festival's voices of other languages")
    parser.add_argument("--child-share", type=float, default=0.35)
    parser.add_argument("--noise-share", type=float, default=0.3, help="noisy share without --augment")
    parser.add_argument("--augment", action=argparse.BooleanOptionalAction, default=True,
                        help="make training copies sound like real microphones (AUGMENT's shares)")
    parser.add_argument("--eval-per-cell", type=int, default=200, help="recordings per unit and condition")
    parser.add_argument("--variant-offset", type=int, default=0,
                        help="start the held-out voices' variants this many places further on (the seed does not "
                             "change which variant speaks a recording, only its speed, pitch and noise)")
    parser.add_argument("--conditions", default="normal,child,noise20", help="evaluation conditions to make")
    parser.add_argument("--only", choices=["train", "eval", "foreign"],
                        help="make only one of the two sets; foreign: only the copies of --foreign-share, added "
                             "to OUT/train.tsv of a finished set (in place of any made before)")
    parser.add_argument("--only-units", help="evaluation speech of these units only (unit9,unit10,...)")
    args = parser.parse_args()
    variant_names = variants()
    jobs = []
    if args.only == "foreign":
        return add_foreign(args)
    if args.only != "eval" and args.augment:
        # the babble material first: the training copies mix it in
        babble = babble_jobs(args, variant_names, random.Random(args.seed + 2))
        (args.out / "babble").mkdir(parents=True, exist_ok=True)
        with multiprocessing.Pool(args.jobs) as pool:
            pool.map(espeak_job, babble)
    if args.only != "eval":
        jobs += training_jobs(args, variant_names, random.Random(args.seed))
        recordings = [(pathlib.Path(job["out"]).stem, job["text"]) for job in jobs]
        jobs += foreign_jobs(args, recordings, random.Random(args.seed + 3))
    if args.only != "train":
        jobs += evaluation_jobs(args, variant_names, random.Random(args.seed + 1))
    for job in jobs:
        pathlib.Path(job["out"]).parent.mkdir(parents=True, exist_ok=True)
    espeak = [j for j in jobs if j["engine"] == "espeak"]
    festival = [j for j in jobs if j["engine"] == "festival"]
    foreign = [j for j in jobs if j["engine"] == "foreign"]
    with multiprocessing.Pool(args.jobs) as pool:
        pending = pool.map_async(espeak_job, espeak, chunksize=16)
        festival_jobs(festival, args.out)
        foreign_festival_jobs(foreign, args.out)
        done = pending.get()
    print(f"synthesised {len(done)} espeak-ng, {len(festival)} festival and {len(foreign)} other-language "
          "recordings", file=sys.stderr)
    if args.only != "eval":
        write_manifest(args.out / "train.tsv", [manifest_line(args, job) for job in jobs
                                                if "/train/" in job["out"] and not job.get("failed")])
    return 0


def manifest_line(args, job):
    return f"{os.path.relpath(job['out'], args.out)}\t{job['text']}\n"


def add_foreign(args):
    """Synthesises only the copies of --foreign-share and adds them to the finished set's
    manifest, dropping copies of an earlier share."""
    manifest = args.out / "train.tsv"
    kept = [line for line in manifest.read_text(encoding="utf-8").splitlines(keepends=True)
            if not line.startswith("train/f")]
    recordings = [(pathlib.Path(line.split("\t")[0]).stem, line.rstrip("\n").split("\t")[1]) for line in kept]
    jobs = foreign_jobs(args, recordings, random.Random(args.seed + 3))
    for old in (args.out / "train").glob("f*.wav"):
        old.unlink()
    foreign_festival_jobs(jobs, args.out)
    jobs = [job for job in jobs if not job.get("failed")]
    write_manifest(manifest, kept + [manifest_line(args, job) for job in jobs])
    voices = {}
    for job in jobs:
        voices[job["voice"]] = voices.get(job["voice"], 0) + 1
    print(f"synthesised {len(jobs)} other-language recordings: {voices}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
