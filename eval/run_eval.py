#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Voicing evaluation kit: generates the corpus, runs Kalvo's trackers (and
Praat and SPTK when installed), and prints the scores. See eval/README.md."""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
KALVO_TRACKERS = ["harvest", "harvest_refined", "dio", "dio_refined"]
PRAAT_SCRIPT = """form Pitch
  sentence wav
  sentence out
endform
s = Read from file: wav$
p = To Pitch (ac): 0.005, 71, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 800
n = Get number of frames
text$ = ""
for i to n
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  text$ = text$ + fixed$(t, 6) + " " + string$(f) + newline$
endfor
writeFile: out$, text$
"""
ESPEAK_TEXTS = [
    ("en", "The quick brown fox jumps over the lazy dog, then sleeps."),
    ("en+f3", "She sells sea shells by the sea shore in the summer."),
    ("de", "Fischers Fritz fischt frische Fische am Morgen."),
    ("fr", "Le petit chat est assis sur la chaise de la cuisine."),
    ("en+m3", "How much wood would a woodchuck chuck if it could."),
    ("es", "El perro corre por el parque con su pelota roja."),
]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=kw.pop("stdout", subprocess.DEVNULL),
                   stderr=subprocess.PIPE, **kw)


def read_contour(name):
    t, f = [], []
    with open(name) as f_in:
        for line in f_in:
            parts = line.split()
            if len(parts) < 2:
                continue
            t.append(float(parts[0]))
            f.append(float(parts[1]) if parts[1][0].isdigit() else 0.0)
    return np.array(t), np.array(f)


def read_wav_header_rate(name):
    with open(name, "rb") as f:
        head = f.read(64)
    return int.from_bytes(head[24:28], "little")


def run_praat(wav, out, script):
    run(["praat", "--run", script, wav, out])


def run_sptk(wav, out, fs):
    # RAPT on 16-bit sample values (x2x short -> float), a 5 ms hop.
    hop = round(fs * 0.005)
    raw = subprocess.run(["sox", wav, "-t", "raw", "-e", "signed", "-b", "16",
                          "-"], check=True, capture_output=True).stdout
    floats = subprocess.run(["sptk", "x2x", "+sf"], input=raw, check=True,
                            capture_output=True).stdout
    f0 = subprocess.run(["sptk", "pitch", "-a", "0", "-s", str(fs / 1000.0),
                         "-p", str(hop), "-L", "71", "-H", "800", "-o", "1"],
                        input=floats, check=True, capture_output=True).stdout
    values = np.frombuffer(f0, dtype=np.float32)
    with open(out, "w") as f:
        for i, v in enumerate(values):
            f.write("%.6f %.6f\n" % (i * hop / fs, v))


def on_grid(times, t, f0):
    """The contour's value at each time: its nearest frame within 2.5 ms."""
    if len(t) == 0:
        return np.zeros(len(times))
    idx = np.clip(np.searchsorted(t, times), 1, max(1, len(t) - 1))
    idx = np.where((idx > 0) & (np.abs(t[idx - 1] - times) <= np.abs(t[np.minimum(idx, len(t) - 1)] - times)), idx - 1, idx)
    idx = np.clip(idx, 0, len(t) - 1)
    out = f0[idx].copy()
    out[np.abs(t[idx] - times) > 0.0026] = 0.0
    return out


class Tally:
    def __init__(self):
        self.n = self.uv = self.v = self.false = self.missed = self.both = 0
        self.gross = 0
        self.cents = []

    def add(self, truth, est):
        tv = truth > 0
        ev = est > 0
        self.n += len(truth)
        self.v += int(tv.sum())
        self.uv += int((~tv).sum())
        self.false += int((~tv & ev).sum())
        self.missed += int((tv & ~ev).sum())
        both = tv & ev
        self.both += int(both.sum())
        ratio = est[both] / truth[both]
        gross = np.abs(ratio - 1.0) > 0.2
        self.gross += int(gross.sum())
        self.cents.extend(1200.0 * np.log2(ratio[~gross]))

    def row(self):
        pct = lambda a, b: 100.0 * a / b if b else float("nan")
        fpe = float(np.sqrt(np.mean(np.square(self.cents)))) if self.cents else float("nan")
        return [pct(self.false + self.missed, self.n), pct(self.false, self.uv),
                pct(self.missed, self.v), pct(self.gross, self.both), fpe,
                pct(self.gross + self.false + self.missed, self.n)]


def print_table(title, groups, trackers, tallies):
    print("\n## " + title)
    print("%-16s %-18s %6s %6s %6s %6s %7s %6s" % ("group", "tracker", "VDE%", "FA%",
                                                 "MISS%", "GPE%", "FPEc", "FFE%"))
    for g in groups:
        for tr in trackers:
            if (g, tr) not in tallies:
                continue
            r = tallies[(g, tr)].row()
            print("%-16s %-18s %6.2f %6.2f %6.2f %6.2f %7.2f %6.2f" % ((g, tr) + tuple(r)))


def power_below(wav_name, limit=4000.0):
    import wave
    with wave.open(wav_name) as w:
        fs = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(float)
    power = np.abs(np.fft.rfft(x)) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / fs)
    return power[freqs < limit].sum() / power.sum()


def read_wav(name):
    import wave
    with wave.open(name) as w:
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(float) / 32768.0


def log_spectral_distance(x, y, fs, frames):
    """Mean over the given 5 ms frames of the RMS dB difference of 1024-point
    Hann-windowed spectra (40 ms at most), bins below 4 kHz."""
    n = 1024
    length = min(n, int(0.04 * fs))
    win = np.hanning(length)
    freqs = np.fft.rfftfreq(n, 1.0 / fs)
    keep = freqs < 4000
    d = []
    for i in frames:
        c = int(round(i * 0.005 * fs))
        a, b = c - length // 2, c - length // 2 + length
        if a < 0 or b > min(len(x), len(y)):
            continue
        sx = np.abs(np.fft.rfft(x[a:b] * win, n))[keep] ** 2 + 1e-12
        sy = np.abs(np.fft.rfft(y[a:b] * win, n))[keep] ** 2 + 1e-12
        d.append(np.sqrt(np.mean((10 * np.log10(sx / sy)) ** 2)))
    return float(np.mean(d)) if d else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--out", default=None, help="work directory (default BUILD/eval_out)")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1,
                    help="first seed of the corpus (another value gives a held-out corpus)")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--skip-resynth", action="store_true")
    ap.add_argument("--skip-crosscheck", action="store_true")
    args = ap.parse_args()
    driver = os.path.join(args.build, "eval", "kalvo_eval")
    out = args.out or os.path.join(args.build, "eval_out")
    os.makedirs(out, exist_ok=True)
    run([driver, "gen", out, str(args.seed)])
    files = [line.split() for line in open(os.path.join(out, "list.txt"))]
    have_praat = shutil.which("praat") is not None and not args.no_peers
    have_sptk = shutil.which("sptk") is not None and shutil.which("sox") is not None and not args.no_peers
    script = os.path.join(out, "pitch.praat")
    with open(script, "w") as f:
        f.write(PRAAT_SCRIPT)

    def track(entry):
        name, fs = entry[0], int(entry[1])
        base = os.path.join(out, name)
        run([driver, "track", base + ".wav", base])
        if have_praat:
            run_praat(base + ".wav", base + ".praat", script)
        if have_sptk:
            run_sptk(base + ".wav", base + ".sptk", fs)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(track, files))

    trackers = list(KALVO_TRACKERS)
    if have_praat:
        trackers.append("praat")
    if have_sptk:
        trackers.append("sptk")
    print("# Voicing evaluation: %d files (seed %d), %s" % (len(files), args.seed, ", ".join(trackers)))
    if not have_praat or not have_sptk:
        print("(peers missing: %s)" % ", ".join(p for p, h in (("praat", have_praat), ("sptk", have_sptk)) if not h))

    tallies = {}
    for name, fs, rng, snr in files:
        tt, tf = [], []
        for line in open(os.path.join(out, name + ".truth")):
            a, b, _ = line.split()
            tt.append(float(a))
            tf.append(float(b))
        tt, tf = np.array(tt), np.array(tf)
        for tr in trackers:
            t, f = read_contour(os.path.join(out, name + "." + tr))
            est = on_grid(tt, t, f)
            for g in ("all", "snr=" + snr, "f0=" + rng, "fs=" + fs):
                tallies.setdefault((g, tr), Tally()).add(tf, est)
    groups = ["all"] + ["snr=" + s for s in ("clean", "20dB", "10dB", "5dB")] + \
             ["f0=" + r for r in ("low", "mid", "high")] + \
             ["fs=" + r for r in ("16000", "22050", "44100", "48000")]
    print("VDE = voicing errors / frames; FA = unvoiced frames called voiced; MISS = voiced frames missed;")
    print("GPE = >20 % errors among frames voiced in both; FPEc = RMS error in cents without them; FFE = (gross + voicing errors) / frames")
    print_table("Known truth (5 ms frames)", groups, trackers, tallies)

    shares = [power_below(os.path.join(out, e[0] + ".wav")) for e in files if e[3] == "clean"]
    print("\nPower below 4 kHz in the clean files: min %.1f %%, median %.1f %%" %
          (100 * min(shares), 100 * float(np.median(shares))))

    if not args.skip_resynth:
        resynth(driver, out, files)
    if not args.skip_crosscheck:
        crosscheck(driver, out, have_praat, have_sptk, script)


def resynth(driver, out, files):
    print("\n## Resynthesis with Harvest's contour (estimator) and the refined one")
    print("%-22s %10s %10s %12s %12s" % ("file", "LSDv est", "LSDv ref", "perUV% est", "perUV% ref"))
    rows = []
    chosen = [e for e in files if e[1] in ("16000", "44100") and e[2] == "mid"]
    for name, fs, rng, snr in chosen:
        base = os.path.join(out, name)
        res = subprocess.run([driver, "resynth", base + ".wav", base + ".truth", base],
                             check=True, capture_output=True, text=True).stdout.split()
        labels = np.array([int(line.split()[2]) for line in open(base + ".truth")])
        voiced = np.nonzero(labels == 1)[0]
        fs_x, x = read_wav(base + ".wav")
        _, ye = read_wav(base + ".est.wav")
        _, yr = read_wav(base + ".ref.wav")
        row = (log_spectral_distance(x, ye, fs_x, voiced), log_spectral_distance(x, yr, fs_x, voiced),
               100 * float(res[0]), 100 * float(res[1]))
        rows.append(row)
        print("%-22s %10.2f %10.2f %12.2f %12.2f" % ((name,) + row))
    m = np.mean(np.array(rows), axis=0)
    print("%-22s %10.2f %10.2f %12.2f %12.2f" % (("mean",) + tuple(m)))
    print("LSDv: log-spectral distance (dB) to the original on truly voiced frames; perUV: share of the")
    print("envelope energy of truly unvoiced frames given a periodic excitation.")


def crosscheck(driver, out, have_praat, have_sptk, script):
    if shutil.which("espeak-ng") is None or not (have_praat or have_sptk):
        print("\n(cross-check skipped: espeak-ng or peers missing)")
        return
    print("\n## Cross-check on espeak-ng speech (no truth): voiced share and agreement")
    peers = [p for p, h in (("praat", have_praat), ("sptk", have_sptk)) if h]
    trackers = KALVO_TRACKERS + peers
    agree = {}
    voiced_share = {tr: [] for tr in trackers}
    for k, (voice, text) in enumerate(ESPEAK_TEXTS):
        base = os.path.join(out, "espeak%d" % k)
        run(["espeak-ng", "-v", voice, "-w", base + ".wav", text])
        fs = read_wav_header_rate(base + ".wav")
        run([driver, "track", base + ".wav", base])
        if have_praat:
            run_praat(base + ".wav", base + ".praat", script)
        if have_sptk:
            run_sptk(base + ".wav", base + ".sptk", fs)
        t_ref, _ = read_contour(base + ".harvest")
        c = {tr: on_grid(t_ref, *read_contour(base + "." + tr)) for tr in trackers}
        for tr in trackers:
            voiced_share[tr].append((c[tr] > 0).mean())
            for p in peers:
                if p == tr:
                    continue
                a = agree.setdefault((tr, p), [0, 0, 0, 0])
                a[0] += int(((c[tr] > 0) == (c[p] > 0)).sum())
                a[1] += len(t_ref)
                both = (c[tr] > 0) & (c[p] > 0)
                a[2] += int((np.abs(c[tr][both] / c[p][both] - 1) > 0.2).sum())
                a[3] += int(both.sum())
    print("%-18s %8s" % ("tracker", "voiced%") + "".join(" %14s %12s" % ("V/UV agree " + p, "GPE vs " + p) for p in peers))
    for tr in trackers:
        line = "%-18s %8.1f" % (tr, 100 * np.mean(voiced_share[tr]))
        for p in peers:
            if (tr, p) in agree:
                a = agree[(tr, p)]
                line += " %14.1f %12.2f" % (100.0 * a[0] / a[1], 100.0 * a[2] / max(1, a[3]))
            else:
                line += " %14s %12s" % ("-", "-")
        print(line)


if __name__ == "__main__":
    sys.exit(main())
