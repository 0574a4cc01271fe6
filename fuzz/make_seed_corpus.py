#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Valid files of every accepted flavour and the hostile files the readers'
tests pin down. Other audio containers for the command-line input are made
with sox when it is installed. Crashers found by fuzzing are added by hand
(as crash-<name>) and are not touched here.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
# The four bytes that open an envelope file and an aperiodicity file.
ENVELOPE_TAG = b"SPEC"
APERIODICITY_TAG = b"AP  "


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def f64(v):
    return struct.pack("<d", v)


def chunk(cid, payload, pad=True):
    c = cid + le32(len(payload)) + payload
    if pad and len(payload) % 2:
        c += b"\0"
    return c


def fmt(fs, bits, tag=1, channels=1):
    block = channels * bits // 8
    return chunk(b"fmt ", le16(tag) + le16(channels) + le32(fs) + le32(fs * block) +
                 le16(block) + le16(bits))


def wave(body):
    return b"RIFF" + le32(4 + len(body)) + b"WAVE" + body


def samples(bits, count, channels=1):
    """A short sine in little-endian PCM of the given depth."""
    out = b""
    full = (1 << (bits - 1)) - 1
    for i in range(count):
        v = int(full * 0.6 * math.sin(2 * math.pi * i / 37.0))
        for _ in range(channels):
            if bits == 8:
                out += bytes([v + 128 & 0xFF])
            else:
                out += (v & ((1 << bits) - 1)).to_bytes(bits // 8, "little")
    return out


def wav_seeds():
    two = le16(16384) + le16(-16384)
    fmt16 = fmt(16000, 16)
    data = chunk(b"data", two)
    pcm = le32(16000) + le32(32000) + le16(2) + le16(16)
    seeds = {}
    for bits in (8, 16, 24, 32, 40, 64):
        seeds["valid-%dbit" % bits] = wave(fmt(16000, bits) + chunk(b"data", samples(bits, 48)))
    seeds["valid-44100"] = wave(fmt(44100, 16) + chunk(b"data", samples(16, 200)))
    seeds["list-holding-data"] = wave(fmt16 + chunk(b"LIST", b"INFOdata\x04\0\0\0zzzz") + data)
    seeds["odd-chunk-pad"] = wave(fmt16 + chunk(b"note", b"abc") + data)
    seeds["chunk-after-data"] = wave(fmt16 + data + chunk(b"LIST", b"INFO"))
    seeds["declared-longer"] = wave(fmt16 + b"data" + le32(1000) + two)
    seeds["streaming-size"] = wave(fmt16 + b"data" + le32(0xFFFFFFFF) + two)
    seeds["trailing-partial"] = wave(fmt16 + b"data" + le32(5) + two + b"\x01")
    seeds["declared-shorter"] = wave(fmt16 + b"data" + le32(3) + two)
    seeds["empty-data"] = wave(fmt16 + chunk(b"data", b""))
    seeds["bits-high-byte"] = wave(chunk(b"fmt ", le16(1) + le16(1) + le32(16000) + le32(32000) +
                                         le16(2) + le16(0x0110)) + data)
    seeds["reject-empty"] = b""
    seeds["reject-rifx"] = b"RIFX" + le32(36) + b"WAVE" + fmt16 + data
    seeds["reject-cut-after-riff"] = b"RIFF\x10\0"
    seeds["reject-avi"] = b"RIFF" + le32(36) + b"AVI " + fmt16 + data
    seeds["reject-list-first"] = wave(chunk(b"LIST", b"abcd") + fmt16 + data)
    seeds["reject-fmt18"] = wave(chunk(b"fmt ", le16(1) + le16(1) + pcm + le16(0)) + data)
    seeds["reject-extensible40"] = wave(chunk(b"fmt ", le16(0xFFFE) + le16(1) + pcm + bytes(24)) +
                                        data)
    seeds["reject-fmt-cut"] = wave(b"fmt " + le32(16) + le16(1) + le16(1) + le32(16000))
    seeds["reject-float"] = wave(fmt(16000, 32, 3) + data)
    seeds["reject-stereo"] = wave(fmt(16000, 16, 1, 2) + data)
    seeds["reject-no-channels"] = wave(fmt(16000, 16, 1, 0) + data)
    for bits in (0, 4, 12, 20):
        seeds["reject-%dbit" % bits] = wave(fmt(16000, bits) + data)
    seeds["nodata-nothing"] = wave(fmt16)
    seeds["nodata-inside-list"] = wave(fmt16 + chunk(b"LIST", b"xxdata\x04\0\0\0abcd"))
    seeds["nodata-size-beyond-end"] = wave(fmt16 + b"junk" + le32(0x7FFFFFF0) + data)
    seeds["nodata-largest-size"] = wave(fmt16 + b"junk" + le32(0xFFFFFFFF) + data)
    seeds["nodata-cut-header"] = wave(fmt16 + b"dat")
    seeds["nodata-cut-size"] = wave(fmt16 + b"data\x04\0")
    seeds["nodata-text"] = wave(fmt16 + b"garbage")
    valid = seeds["valid-24bit"]
    for n in (36, 43, 44, 47, 50):
        seeds["truncated-%d" % n] = valid[:n]
    return seeds


def f0_file(n, fp, values=None):
    values = values if values is not None else [100.0 + i for i in range(n)]
    return b"F0  NOF " + i32(n) + b"FP  " + f64(fp) + b"".join(f64(v) for v in values)


def matrix_header(tag, n, fp, fft, nod, fs):
    return (tag + b"NOF " + i32(n) + b"FP  " + f64(fp) + b"FFT " + i32(fft) + b"NOD " + i32(nod) +
            b"FS  " + i32(fs))


def awkward(count):
    pool = [0.0, -0.0, 1.0, 1e-300, 5e-324, 1.7976931348623157e308, float("inf"), float("-inf"),
            float("nan"), -2.5]
    return b"".join(f64(pool[i % len(pool)]) for i in range(count))


def f0_seeds():
    seeds = {
        "valid-3": f0_file(3, 5.0),
        "valid-0": f0_file(0, 5.0),
        "valid-period-tiny": f0_file(2, 5e-324),
        "text-variant": b"0.00000 100.00000\r\n0.00500 0.00000\r\n",
        "reject-empty": b"",
        "reject-type": b"F1  " + f0_file(2, 5.0)[4:],
        "reject-cut": f0_file(2, 5.0)[:15],
        "reject-nof-tag": b"F0  NOX " + i32(2) + b"FP  " + f64(5.0) + f64(1) + f64(2),
        "reject-fp-tag": b"F0  NOF " + i32(2) + b"FFT " + f64(5.0) + f64(1) + f64(2),
        "reject-negative": f0_file(-1, 5.0, []),
        "reject-nan-period": f0_file(2, float("nan")),
        "reject-zero-period": f0_file(2, 0.0),
        "reject-negative-period": f0_file(2, -5.0),
        "reject-inf-period": f0_file(2, float("inf")),
        "reject-short": f0_file(3, 5.0, [1.0, 2.0]),
        "reject-last-cut": f0_file(2, 5.0)[:24 + 15],
        "reject-trailing": f0_file(2, 5.0) + b"x",
        "reject-absurd": f0_file(0x7FFFFFFF, 5.0, [1.0, 2.0]),
        "envelope-file": matrix_header(ENVELOPE_TAG, 1, 5.0, 4, 0, 16000) + awkward(3),
        "valid-awkward": b"F0  NOF " + i32(10) + b"FP  " + f64(5.0) + awkward(10),
    }
    return seeds


def matrix_seeds(tag, other):
    two_rows = b"".join(f64(v) for v in (1, 2, 3, 4, 5, 6))
    sp = matrix_header(tag, 2, 5.0, 4, 0, 16000)
    seeds = {
        "valid-full": sp + two_rows,
        "valid-awkward": matrix_header(tag, 3, 5.0, 8, 0, 16000) + awkward(15),
        "valid-coded": matrix_header(tag, 3, 5.0, 1024, 2, 16000) + two_rows,
        "valid-no-frames": matrix_header(tag, 0, 5.0, 1024, 0, 16000),
        "wrong-type": matrix_header(other, 2, 5.0, 4, 0, 16000) + two_rows,
        "f0-file": f0_file(2, 5.0),
        "reject-empty": b"",
        "reject-cut": sp[:40],
        "reject-nod-tag": sp[:32] + b"NOX " + sp[36:] + two_rows,
        "reject-fs-tag": sp[:40] + b"FS ?" + sp[44:] + two_rows,
        "reject-negative-frames": matrix_header(tag, -2, 5.0, 4, 0, 16000),
        "reject-negative-nod": matrix_header(tag, 2, 5.0, 4, -3, 16000) + two_rows,
        "reject-zero-fft": matrix_header(tag, 2, 5.0, 0, 0, 16000),
        "reject-negative-fft": matrix_header(tag, 2, 5.0, -1024, 0, 16000),
        "reject-overflow": matrix_header(tag, 0x7FFFFFFF, 5.0, 4, 0x7FFFFFFF, 16000) + two_rows,
        "reject-huge-width": matrix_header(tag, 2, 5.0, 4, 0x7FFFFFFF, 16000) + two_rows,
        "reject-huge-fft": matrix_header(tag, 2, 5.0, 0x7FFFFFFF, 0, 16000) + two_rows,
        "reject-frames-lie": matrix_header(tag, 1000, 5.0, 4, 0, 16000) + two_rows,
        "reject-row-short": sp + two_rows[:40],
        "reject-trailing-row": sp + two_rows + f64(7) + f64(8) + f64(9),
    }
    for n in (4, 12, 47):
        seeds["truncated-%d" % n] = (sp + two_rows)[:n]
    return seeds


def envelope_seeds():
    return matrix_seeds(ENVELOPE_TAG, APERIODICITY_TAG)


def aperiodicity_seeds():
    return matrix_seeds(APERIODICITY_TAG, ENVELOPE_TAG)


def without_bare_tag(seeds):
    """Short headers are covered by the empty input and the 12- and 47-byte
    cuts; the 4-byte cut (the bare type tag) adds nothing."""
    return {k: v for k, v in seeds.items() if k != "truncated-4"}


def rowreader_seeds():
    """The matrix seeds behind the selector byte: bit 0 the type, the rest
    the block size less one."""
    seeds = {}
    for name, data in without_bare_tag(envelope_seeds()).items():
        seeds["sp-" + name] = bytes([0x02]) + data
    for name, data in without_bare_tag(aperiodicity_seeds()).items():
        seeds["ap-" + name] = bytes([0x01]) + data
    seeds["sp-one-block"] = bytes([0xFE]) + envelope_seeds()["valid-awkward"]
    return seeds


def header_seeds():
    seeds = {}
    for name, data in f0_seeds().items():
        seeds["f0-" + name] = data
    for name, data in envelope_seeds().items():
        seeds["sp-" + name] = data
    seeds["ap-valid"] = matrix_header(APERIODICITY_TAG, 2, 5.0, 4, 0, 16000)
    seeds["tag-beyond-13-words"] = bytes(52) + b"NOF " + i32(7)
    seeds["value-cut"] = ENVELOPE_TAG + b"NOF \x01\x00"
    seeds["fp-cut"] = b"F0  NOF " + i32(1) + b"FP  " + b"\0\0\0\0"
    seeds["tag-at-last-word"] = bytes(48) + b"FS  " + i32(8000)
    return seeds


def sox_seeds(wav_bytes):
    """Other containers and encodings, converted with sox when present."""
    seeds = {}
    if shutil.which("sox") is None:
        print("sox not found: no FLAC/AIFF/AU/... seeds", file=sys.stderr)
        return seeds
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.wav")
        with open(src, "wb") as f:
            f.write(wav_bytes)
        jobs = [
            ("flac-16bit", "out.flac", []),
            ("aiff-16bit", "out.aiff", []),
            ("aifc-float", "out.aifc", ["-e", "floating-point", "-b", "32"]),
            ("au-ulaw", "out.au", ["-e", "u-law"]),
            ("wav-float", "out.wav", ["-e", "floating-point", "-b", "32"]),
            ("wav-alaw", "out.wav", ["-e", "a-law"]),
            ("wav-ima-adpcm", "out.wav", ["-e", "ima-adpcm"]),
            ("wav-stereo", "out.wav", ["-c", "2"]),
            ("ogg-vorbis", "out.ogg", []),
            ("caf-16bit", "out.caf", []),
        ]
        for name, out, args in jobs:
            dst = os.path.join(tmp, out)
            r = subprocess.run(["sox", src] + args + [dst], capture_output=True)
            if r.returncode == 0 and os.path.getsize(dst) <= 16384:
                with open(dst, "rb") as f:
                    seeds[name] = f.read()
            if os.path.exists(dst):
                os.remove(dst)
    return seeds


def cli_audio_seeds():
    seeds = {"wav-" + k: v for k, v in wav_seeds().items()}
    seeds["wav-stereo-pcm"] = wave(fmt(16000, 16, 1, 2) + chunk(b"data", samples(16, 100, 2)))
    seeds["wav-1024-channels"] = wave(fmt(16000, 16, 1, 1024) + chunk(b"data", bytes(2048)))
    seeds["wav-fs-500"] = wave(fmt(500, 16) + chunk(b"data", samples(16, 50)))
    seeds["wav-fs-400000"] = wave(fmt(400000, 16) + chunk(b"data", samples(16, 50)))
    seeds["wav-float-nan"] = wave(fmt(16000, 32, 3) + chunk(b"data", struct.pack("<ff", float("nan"),
                                                                               float("inf"))))
    seeds["raw-garbage"] = bytes(range(256))
    seeds.update(sox_seeds(wave(fmt(16000, 16) + chunk(b"data", samples(16, 800)))))
    return seeds


def synth_set(f0, sp, ap):
    return b"".join(le32(len(part)) + part for part in (f0, sp, ap))


def rows(n, width, value, bad=None):
    values = [value] * (n * width)
    if bad is not None:
        values[width + 1] = bad
    return b"".join(f64(v) for v in values)


def envelope(n, frame_period, fft_size, dims, fs, value, bad=None):
    """An envelope file: n rows of value (one bin bad, see rows)."""
    width = dims or fft_size // 2 + 1
    return (matrix_header(ENVELOPE_TAG, n, frame_period, fft_size, dims, fs) +
            rows(n, width, value, bad))


def aperiodicity(n, frame_period, fft_size, fs, value, bad=None):
    return (matrix_header(APERIODICITY_TAG, n, frame_period, fft_size, 0, fs) +
            rows(n, fft_size // 2 + 1, value, bad))


def synth_set_seeds():
    n, fs = 6, 16000
    f0 = f0_file(n, 5.0, [120.0] * n)
    sp = envelope(n, 5.0, 64, 0, fs, 1e-4)
    ap = aperiodicity(n, 5.0, 64, fs, 0.5)
    long_f0 = f0_file(3000, 1000.0, [100.0] * 3000)
    return {
        "valid": synth_set(f0, sp, ap),
        "valid-coded": synth_set(f0, envelope(n, 5.0, 64, 8, fs, -1.0), ap),
        "valid-low-f0": synth_set(f0_file(n, 5.0, [0.5] * n), sp, ap),
        "nan-bin": synth_set(f0, envelope(n, 5.0, 64, 0, fs, 1e-4, float("nan")), ap),
        "zero-bin": synth_set(f0, envelope(n, 5.0, 64, 0, fs, 1e-4, 0.0), ap),
        "ap-above-one": synth_set(f0, sp, aperiodicity(n, 5.0, 64, fs, 0.5, 1.5)),
        "f0-nan": synth_set(f0_file(n, 5.0, [120.0, float("nan")] * 3), sp, ap),
        "f0-negative": synth_set(f0_file(n, 5.0, [120.0, -1.0] * 3), sp, ap),
        "coded-too-wide": synth_set(f0, envelope(n, 5.0, 64, 20, fs, -1.0), ap),
        "fft-2": synth_set(f0, envelope(n, 5.0, 2, 1, fs, -1.0),
                           aperiodicity(n, 5.0, 2, fs, 0.5)),
        "memory-guard": synth_set(long_f0, envelope(3000, 1000.0, 4, 1, 384000, -1.0),
                                  aperiodicity(3000, 1000.0, 4, 384000, 0.5)),
        "one-frame": synth_set(f0_file(1, 5.0, [100.0]), envelope(1, 5.0, 64, 0, fs, 1e-4),
                               aperiodicity(1, 5.0, 64, fs, 0.5)),
        "cut": synth_set(f0, sp, ap)[:100],
    }


def f0text_seeds():
    rows = "".join(f"{i * 0.005:.5f} {100 + i:.5f}\n" for i in range(20))
    return {
        "txt": rows.encode(),
        "crlf": rows.replace("\n", "\r\n").encode(),
        "csv": ("time,f0\n" + rows.replace(" ", ",")).encode(),
        "comments": ("# F0 file\n# time f0\n" + rows).encode(),
        "off-grid": b"0 100\n0.0051 100\n0.01 100\n",
        "one-line": b"0 100\n",
        "negative": b"0 100\n0.005 -1\n",
        "nan": b"0 nan\n0.005 100\n",
        "huge-period": b"0 0\n2000 0\n",
        "three-columns": b"0 100 7\n0.005 100 7\n",
        "binary-f0": b"F0  NOF " + bytes(16),
    }


def write(target, seeds):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    for name in os.listdir(d):
        if name.startswith("seed-"):
            os.remove(os.path.join(d, name))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(d, "seed-" + name), "wb") as f:
            f.write(data)


def main():
    write("wavread", wav_seeds())
    write("readf0", f0_seeds())
    write("readspectralenvelope", envelope_seeds())
    write("readaperiodicity", aperiodicity_seeds())
    write("rowreader", rowreader_seeds())
    write("getheaderinformation", header_seeds())
    write("parameterheader", {**{"f0-" + k: v for k, v in f0_seeds().items()},
                              **{"sp-" + k: v for k, v in
                                 without_bare_tag(envelope_seeds()).items()}})
    write("cli_audio", cli_audio_seeds())
    write("synth_set", synth_set_seeds())
    write("f0text", f0text_seeds())


if __name__ == "__main__":
    main()
