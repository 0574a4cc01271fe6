# SPDX-License-Identifier: BSD-3-Clause
"""Real recorded speech for the evaluation kits: the asterisk prompt packages
and the alsa words, chosen deterministically, with the tuning/held-out split,
decoded into a cache. Shared by real_voicing.py and transform_kit.py."""
import hashlib
import os
import subprocess
import threading
import wave

import numpy as np

ASTERISK = "/usr/share/asterisk/sounds"
ALSA = "/usr/share/sounds/alsa"
# Voice name -> asterisk language directory (speaker in the comment).
ASTERISK_VOICES = [
    ("en", "en"),   # Allison, female, US English
    ("es", "es"),   # Allison, female, Mexican Spanish
    ("fr", "fr"),   # June, female, Canadian French
    ("it", "it"),   # Carlo, male, Italian
]
VOICES = [v for v, _ in ASTERISK_VOICES] + ["alsa"]
# The split. Held out: the whole fr voice, the whole alsa set (48 kHz), and a
# third of the files of every other voice (by the hash of their name).
HELD_OUT_VOICES = ("fr", "alsa")
G722_BYTES_PER_S = 8000
MIN_SECONDS, MAX_SECONDS = 1.0, 8.0


def name_hash(text):
    return int(hashlib.sha1(text.encode()).hexdigest()[:12], 16)


def is_held_out(voice, name):
    return voice in HELD_OUT_VOICES or name_hash(voice + "/" + name) % 3 == 0


def split_of(voice, name):
    return "heldout" if is_held_out(voice, name) else "tuning"


def select(per_voice):
    """[(voice, name, source path)] in a fixed order: per asterisk voice the
    `per_voice` prompts of 1 to 8 s with the smallest name hash; every alsa
    word but the noise."""
    chosen = []
    for voice, lang in ASTERISK_VOICES:
        root = os.path.join(ASTERISK, lang)
        files = []
        for dirpath, _, names in os.walk(root, followlinks=True):
            for n in names:
                if not n.endswith(".g722"):
                    continue
                path = os.path.join(dirpath, n)
                rel = os.path.relpath(path, root)[:-5]
                if rel.startswith("silence"):
                    continue
                seconds = os.path.getsize(path) / G722_BYTES_PER_S
                if MIN_SECONDS <= seconds <= MAX_SECONDS:
                    files.append((name_hash(voice + "/" + rel), rel, path))
        files.sort()
        for _, rel, path in files[:per_voice]:
            chosen.append((voice, rel.replace("/", "_"), path))
    if os.path.isdir(ALSA):
        for n in sorted(os.listdir(ALSA)):
            if n.endswith(".wav") and n != "Noise.wav":
                chosen.append(("alsa", n[:-4], os.path.join(ALSA, n)))
    return chosen


def tmp_name(path, ext=""):
    """A scratch name beside path, unique to this process and thread, for
    writing and then renaming (the cache may be shared by several runs)."""
    return "%s.%d.%d.tmp%s" % (path, os.getpid(), threading.get_ident(), ext)


def decode(src, dst, rate=None):
    """Decodes (G.722) or copies a source into a mono 16-bit WAV, optionally
    resampled; atomic, skipped when dst exists."""
    if os.path.exists(dst):
        return
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    tmp = tmp_name(dst, ".wav")
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
    if src.endswith(".g722"):
        cmd += ["-f", "g722"]
    cmd += ["-i", src, "-ac", "1", "-c:a", "pcm_s16le"]
    if src.endswith(".g722") or rate:
        cmd += ["-ar", str(rate or 16000)]
    subprocess.run(cmd + [tmp], check=True)
    os.replace(tmp, dst)


def read_wav(path):
    with wave.open(path, "rb") as w:
        fs = w.getframerate()
        n = w.getnframes()
        ch = w.getnchannels()
        width = w.getsampwidth()
        data = w.readframes(n)
    if width != 2:
        raise ValueError("%s: only 16-bit WAV is read here" % path)
    x = np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0
    if ch > 1:
        x = x.reshape(-1, ch).mean(axis=1)
    return x, fs


def write_wav(path, x, fs):
    """16-bit mono WAV, atomic."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    q = np.clip(np.round(np.asarray(x) * 32768.0), -32768, 32767).astype("<i2")
    tmp = tmp_name(path, ".wav")
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(fs))
        w.writeframes(q.tobytes())
    os.replace(tmp, path)


def active_power(x, fs):
    """Active speech power: the mean power of the 10 ms frames within 30 dB of
    the 99th-percentile frame."""
    hop = max(1, int(round(fs * 0.01)))
    n = len(x) // hop
    if n == 0:
        return float(np.mean(x * x)) if len(x) else 0.0
    p = np.mean(x[: n * hop].reshape(n, hop) ** 2, axis=1)
    top = np.percentile(p, 99)
    act = p[p >= top * 1e-3]
    return float(np.mean(act)) if len(act) else float(np.mean(p))


def add_common_args(ap, out_name, per_voice):
    """The options both kits share: the Kalvo binary, the cache, the output
    directory, jobs, files per voice and a JSON copy of the figures."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--kalvo", default=os.path.join(root, "build", "apps",
                                                    "kalvo"))
    ap.add_argument("--cache", default=os.environ.get(
        "KALVO_EVAL_CACHE", "/var/tmp/kalvo-eval-cache"))
    ap.add_argument("--out", default=os.path.join(root, "build", out_name))
    ap.add_argument("-j", "--jobs", type=int, default=8)
    ap.add_argument("--per-voice", type=int, default=per_voice)
    ap.add_argument("--json", help="write the figures here too")
