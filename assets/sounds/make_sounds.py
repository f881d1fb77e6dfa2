#!/usr/bin/env python3
"""Synthesises the three notification sounds of the program.

Each is a RIFF WAVE file, PCM, one channel, 44,100 samples per second,
16 bits per sample, written beside this script:

  staplebops-02.wav  a soft two-partial "bop" (17,408 samples)
  bip-bop-05.wav     a rising "bip" then a lower "bop" (16,384 samples)
  soft-send.wav      a 120 ms pop (5,292 samples)

The output is deterministic: running the script again gives the same bytes.
Run it with the system interpreter: /usr/bin/python3 make_sounds.py
"""
import math
import os
import struct

RATE = 44100


def tone(freq_start, freq_end, count, attack, decay, level):
    """A sine sweep with a short attack and an exponential decay."""
    out = []
    phase = 0.0
    for i in range(count):
        t = i / RATE
        f = freq_start + (freq_end - freq_start) * i / max(count - 1, 1)
        phase += 2.0 * math.pi * f / RATE
        env = min(1.0, t / attack) * math.exp(-t / decay)
        out.append(level * env * (math.sin(phase) + 0.25 * math.sin(2.0 * phase)))
    return out


def fade_out(samples, count):
    n = len(samples)
    for i in range(max(n - count, 0), n):
        samples[i] *= (n - i) / count
    return samples


def mix_at(base, part, offset):
    for i, v in enumerate(part):
        if offset + i < len(base):
            base[offset + i] += v
    return base


def bop():
    n = 17408
    s = tone(520.0, 440.0, n, 0.004, 0.09, 0.45)
    return fade_out(s, 512)


def bip_bop():
    n = 16384
    s = [0.0] * n
    mix_at(s, tone(880.0, 940.0, 6000, 0.003, 0.05, 0.4), 0)
    mix_at(s, tone(620.0, 560.0, n - 7000, 0.003, 0.08, 0.4), 7000)
    return fade_out(s, 512)


def pop():
    n = 5292  # 120 ms
    s = tone(300.0, 180.0, n, 0.002, 0.025, 0.5)
    return fade_out(s, 256)


def write_wav(path, samples):
    data = b"".join(struct.pack("<h", max(-32768, min(32767, int(round(v * 32767))))) for v in samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_wav(os.path.join(here, "staplebops-02.wav"), bop())
    write_wav(os.path.join(here, "bip-bop-05.wav"), bip_bop())
    write_wav(os.path.join(here, "soft-send.wav"), pop())


if __name__ == "__main__":
    main()
