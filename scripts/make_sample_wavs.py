#!/usr/bin/env python3
"""Writes a few short sample WAV files for the reference host's player (no downloads).

Each is 8-bit mono PCM with a quiet tone and a LIST/INFO INAM title in UTF-8, one of them
Greek, so the player's tag reading and the plug-in's Unicode titles are exercised.
Usage: make_sample_wavs.py FOLDER [SECONDS]
"""
import math
import os
import struct
import sys

SAMPLES = [
    ("01 Morning Light.wav", "Morning Light", 440.0),
    ("02 Harbour.wav", "Harbour", 523.25),
    ("03 Kalimera.wav", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", 659.25),  # Greek
    ("04 Night Train.wav", "Night Train", 392.0),
]


def wav_bytes(seconds, title, frequency, rate=8000):
    count = int(rate * seconds)
    samples = bytes(128 + int(40 * math.sin(2 * math.pi * frequency * i / rate)) for i in range(count))
    if count % 2:
        samples += b"\0"
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8)
    name = title.encode("utf-8") + b"\0"
    inam = b"INAM" + struct.pack("<I", len(name)) + name + (b"\0" if len(name) % 2 else b"")
    info = b"LIST" + struct.pack("<I", 4 + len(inam)) + b"INFO" + inam
    data = b"data" + struct.pack("<I", count) + samples
    body = b"WAVE" + fmt + info + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    folder = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    os.makedirs(folder, exist_ok=True)
    for name, title, frequency in SAMPLES:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(wav_bytes(seconds, title, frequency))
        print(os.path.join(folder, name))


if __name__ == "__main__":
    main()
