#!/usr/bin/python3
"""Reference MFCC features in numpy, written independently of the C++ front end.

    reference_features.py IN.wav [--no-mean]    print one line of 39 values per frame
    reference_features.py IN.wav --time REPEATS print the median time per run in ms

Single-precision values at each rounding point the model files depend on, double precision
where a compound value is rounded once, and numpy's double-precision FFT and matrix products
for the spectrum, filterbank and DCT, whole utterance at a time. Only the Python standard
library and numpy.
"""
import argparse
import math
import sys
import time
import wave

import numpy as np

F32 = np.float32
F64 = np.float64


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise SystemExit(f"{path}: need 16-bit mono PCM")
        rate = w.getframerate()
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return samples, rate


def frame_geometry(n_samples, fs):
    frames = math.ceil(((n_samples - 0.025 * fs) / float(F32(0.01))) / fs)
    length = int(0.5 + float(F32(0.025) * F32(fs)))
    shift = int(float(F32(fs) * F32(0.01)) + 0.5)
    fft_length = 2
    while fft_length < length:
        fft_length *= 2
    return frames, length, shift, fft_length


def hamming(length):
    phi = F32(2.0 * math.pi / (length - 1))
    angles = np.arange(length).astype(F32) * phi
    c = np.cos(angles.astype(F64)).astype(F32)
    return (0.54 - 0.46 * c.astype(F64)).astype(F32)


def mel_weights(fs, bins, filters=26):
    """Weight matrix (filters x bins) of the triangular mel filters."""
    nyquist = fs * 0.5
    mel_max = F32(1127.0 * math.log(1.0 + nyquist / 700.0))
    delta = F32(nyquist / bins)
    points = [F32(0.0)] + [F32(j * float(mel_max) / (filters + 1)) for j in range(1, filters + 1)]
    points.append(mel_max)

    def hz(mel):
        e = F32(math.exp(float(F32(float(mel) / 1127.0))))
        return F32(700.0 * (float(e) - 1.0))

    k = np.arange(bins)
    mel_of_bin = (1127.0 * np.log(1.0 + (k.astype(F32) * delta).astype(F64) / 700.0)).astype(F32)
    weights = np.zeros((filters, bins), dtype=F32)
    for i in range(filters):
        lo, mid, hi = points[i], points[i + 1], points[i + 2]
        first = 0 if lo == 0 else math.floor(float(hz(lo) / delta) + 1.0)
        last = min(math.floor(float(hz(hi) / delta)), bins - 1)
        rise = F32(1.0) / (mid - lo)
        fall = F32(1.0) / (mid - hi)
        for b in range(first, last + 1):
            m = mel_of_bin[b]
            weights[i, b] = (m - lo) * rise if m <= mid else F32(1.0) + (m - mid) * fall
    return weights


def deltas(x):
    padded = np.concatenate([x[:1], x[:1], x, x[-1:], x[-1:]])
    t = len(x)
    one = padded[3:3 + t] - padded[1:1 + t]
    two = padded[4:4 + t] - padded[0:t]
    return (one + F32(2.0) * two) / F32(10.0)


def features(samples, fs, mean_subtraction=True):
    frames, length, shift, n = frame_geometry(len(samples), fs)
    if frames < 1 or frames > 49999:
        return np.zeros((0, 39), dtype=F32)
    x = samples.astype(F32)
    y = x[1:] - F32(0.97) * x[:-1]

    # Frames of the pre-emphasised signal, zero past its end, windowed.
    index = np.arange(frames)[:, None] * shift + np.arange(length)[None, :]
    padded = np.zeros(max(index.max() + 1, len(y)), dtype=F32)
    padded[:len(y)] = y
    framed = hamming(length)[None, :] * padded[index]

    # Power spectrum in the packed convention: bin 0 holds DC and Nyquist together.
    spectrum = np.fft.rfft(framed.astype(F64), n)
    re = spectrum.real.astype(F32)
    im = spectrum.imag.astype(F32)
    bins = n // 2
    power = re[:, :bins] * re[:, :bins] + im[:, :bins] * im[:, :bins]
    power[:, 0] = re[:, 0] * re[:, 0] + re[:, bins] * re[:, bins]

    energies = (power.astype(F64) @ mel_weights(fs, bins).T.astype(F64)).astype(F32)
    log_energies = np.log(np.maximum(energies, F32(1.0)).astype(F64)).astype(F32)

    scale = F32(math.sqrt(2.0 / 26.0))
    theta = np.arange(1, 13).astype(F32) * F32(math.pi / 26.0)
    angles = (np.arange(26).astype(F64)[:, None] + 0.5) * theta[None, :].astype(F64)
    cepstra = scale * (log_energies.astype(F64) @ np.cos(angles)).astype(F32)
    c0 = scale * log_energies.astype(F64).sum(axis=1).astype(F32)

    lifter = (1.0 + 11.0 * np.sin((np.arange(1, 13).astype(F32) * F32(math.pi / 22.0))
                                  .astype(F64)).astype(F32).astype(F64)).astype(F32)
    statics = np.concatenate([cepstra * lifter[None, :], c0[:, None]], axis=1).astype(F32)
    if mean_subtraction:
        statics = statics - (statics.astype(F64).sum(axis=0) / frames).astype(F32)[None, :]
    d = deltas(statics)
    return np.concatenate([statics, d, deltas(d)], axis=1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("wav")
    parser.add_argument("--no-mean", action="store_true")
    parser.add_argument("--time", type=int, default=0, metavar="REPEATS")
    args = parser.parse_args()
    samples, fs = read_wav(args.wav)
    if args.time:
        times = []
        for _ in range(args.time):
            start = time.perf_counter()
            features(samples, fs, not args.no_mean)
            times.append(time.perf_counter() - start)
        print(f"{1000.0 * sorted(times)[len(times) // 2]:.3f} ms median of {args.time} runs, "
              f"{len(samples)} samples")
        return
    out = sys.stdout
    for row in features(samples, fs, not args.no_mean):
        out.write(" ".join("%.9g" % v for v in row) + "\n")


if __name__ == "__main__":
    main()
