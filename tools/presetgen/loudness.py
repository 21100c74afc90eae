#!/usr/bin/env python3
"""Integrated loudness (ITU-R BS.1770-4: K-weighting, 400 ms blocks overlapping by 75 %, absolute gate
at -70 LUFS, relative gate 10 LU below) of the probe's renders, and what folding each to mono costs:
the loudness of (L + R) / 2 on both channels less the stereo loudness (0 dB for identical channels,
-3 dB for unrelated ones, far below for channels in opposite phase).

  build/tools/probe/veltrane-probe --presets FILE --out DIR --wav --case fp-...
  python3 tools/presetgen/loudness.py DIR [--from SECONDS]

The renders are 24-bit PCM WAV files at 48 kHz (the filter coefficients are the standard's for that
rate). Pure Python: a few seconds a render.
"""
import math
import struct
import sys
from pathlib import Path

# BS.1770 K-weighting at 48 kHz: the high shelf, then the high pass (b0, b1, b2, a1, a2).
SHELF = (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585)
HIGHPASS = (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621)


def read_wav(path):
    data = path.read_bytes()
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    kind, channels, rate, _, align, bits = fmt
    if kind != 1 or bits != 24 or channels != 2 or rate != 48000:
        raise SystemExit(f"{path}: not 24-bit stereo PCM at 48 kHz")
    left, right = [], []
    for i in range(0, len(frames) - align + 1, align):
        for c, out in ((0, left), (3, right)):
            v = frames[i + c] | frames[i + c + 1] << 8 | frames[i + c + 2] << 16
            out.append((v - (1 << 24) if v & 0x800000 else v) / 8388608.0)
    return left, right, rate


def biquad(x, c):
    b0, b1, b2, a1, a2 = c
    y, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for v in x:
        o = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, o
        y.append(o)
    return y


def loudness(channels, rate, start):
    weighted = [biquad(biquad(ch, SHELF), HIGHPASS)[start:] for ch in channels]
    block, hop = int(0.4 * rate), int(0.1 * rate)
    powers = []
    for s in range(0, len(weighted[0]) - block + 1, hop):
        powers.append(sum(sum(v * v for v in ch[s:s + block]) / block for ch in weighted))
    lufs = lambda p: -0.691 + 10 * math.log10(p) if p > 0 else -200.0
    gated = [p for p in powers if lufs(p) > -70]
    if not gated:
        return -200.0
    relative = lufs(sum(gated) / len(gated)) - 10
    gated = [p for p in gated if lufs(p) > relative]
    return lufs(sum(gated) / len(gated))


def main():
    folder = Path(sys.argv[1])
    start_seconds = float(sys.argv[sys.argv.index("--from") + 1]) if "--from" in sys.argv else 1.5
    print(f"{'case':36} {'LUFS':>7} {'mono':>7} {'fold dB':>8}")
    for wav in sorted(folder.glob("*.wav")):
        left, right, rate = read_wav(wav)
        start = int(start_seconds * rate)
        stereo = loudness([left, right], rate, start)
        mid = [(a + b) / 2 for a, b in zip(left, right)]
        mono = loudness([mid, mid], rate, start)
        print(f"{wav.stem:36} {stereo:7.1f} {mono:7.1f} {mono - stereo:8.1f}")


main()
