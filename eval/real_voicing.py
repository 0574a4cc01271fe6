#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Voicing on real recorded speech: a leave-one-out consensus of Praat ac,
Praat cc, SPTK RAPT and SPTK SWIPE' as the reference, Kalvo's CLI scored beside
Praat ac on identical frames, clean and in white, pink and babble noise, plus
pure tones and glides. See eval/README.md."""
import argparse
import concurrent.futures
import csv
import json
import os
import shlex
import subprocess
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_corpus as sc  # noqa: E402

HOP = 0.005
FLOOR, CEIL = 71.0, 800.0
SNR_DB = 10.0
CONDITIONS = ["clean", "white", "pink", "babble"]
HELD_OUT_NOISES = ("pink",)
PEERS = ["praat_ac", "praat_cc", "rapt", "swipe"]
# Kalvo variants: name -> extra CLI arguments.
VARIANTS = {
    "default": [],
    "estimator": ["--voicing", "estimator"],
    "dio": ["--f0", "dio"],
    "dio_estimator": ["--f0", "dio", "--voicing", "estimator"],
}
REF_TAG = "r%g-%g_h%g" % (FLOOR, CEIL, HOP * 1000)
PRAAT_SCRIPT = """form Pitch
  sentence wav
  sentence out_ac
  sentence out_cc
  real floor
  real ceil
endform
s = Read from file: wav$
for k to 2
  selectObject: s
  if k = 1
    p = To Pitch (ac): 0.005, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceil
    out$ = out_ac$
  else
    p = To Pitch (cc): 0.005, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceil
    out$ = out_cc$
  endif
  n = Get number of frames
  deleteFile: out$
  for i to n
    t = Get time from frame number: i
    f = Get value in frame: i, "Hertz"
    appendFileLine: out$, fixed$(t, 6), " ", f
  endfor
  removeObject: p
endfor
"""


# ---------------------------------------------------------------- trackers

def atomic_text(path, text):
    tmp = sc.tmp_name(path)
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def run_praat(wav, out_ac, out_cc, script):
    tmp_ac, tmp_cc = sc.tmp_name(out_ac), sc.tmp_name(out_cc)
    subprocess.run(["praat", "--run", script, wav, tmp_ac, tmp_cc, str(FLOOR),
                    str(CEIL)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
    os.replace(tmp_ac, out_ac)
    os.replace(tmp_cc, out_cc)


def sptk_pitch(x, fs, algorithm):
    hop = int(round(fs * HOP))
    if abs(hop - fs * HOP) > 1e-9:
        raise ValueError("SPTK needs an integer hop; rate %g" % fs)
    floats = (x * 32768.0).astype(np.float32).tobytes()
    out = subprocess.run([sc_pitch(), "-a", str(algorithm), "-s",
                          str(fs / 1000.0), "-p", str(hop), "-L", str(FLOOR),
                          "-H", str(CEIL), "-o", "1"], input=floats,
                         check=True, capture_output=True).stdout
    f = np.frombuffer(out, dtype=np.float32).astype(np.float64)
    return np.arange(len(f)) * HOP, f


def sc_pitch():
    for p in ("/usr/libexec/sptk/bin/pitch", "/usr/lib/SPTK/bin/pitch"):
        if os.path.exists(p):
            return p
    return "pitch"


def write_contour(path, t, f):
    atomic_text(path, "".join("%.6f %.6f\n" % (a, b) for a, b in zip(t, f)))


def read_contour(path):
    t, f = [], []
    with open(path) as fh:
        for line in fh:
            parts = line.split()
            if len(parts) < 2:
                continue
            t.append(float(parts[0]))
            try:
                v = float(parts[1])
            except ValueError:
                v = 0.0
            f.append(v if np.isfinite(v) and v > 0 else 0.0)
    return np.array(t), np.array(f)


def read_kalvo_csv(path):
    """time and f0 columns by name; any further column (a strength) ignored."""
    t, f = [], []
    with open(path) as fh:
        rows = csv.reader(fh)
        head = [h.strip().lower() for h in next(rows)]
        it = head.index("time") if "time" in head else 0
        jf = head.index("f0") if "f0" in head else 1
        for r in rows:
            if len(r) > max(it, jf):
                t.append(float(r[it]))
                f.append(max(0.0, float(r[jf])))
    return np.array(t), np.array(f)


def run_kalvo(kalvo, wav, out, args):
    tmp = sc.tmp_name(out, ".csv")
    subprocess.run([kalvo, "f0", wav, "--format", "csv", "-q", "-j", "1",
                    "--f0-floor", "%g" % FLOOR, "--f0-ceil", "%g" % CEIL,
                    "-o", tmp] + args, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
    os.replace(tmp, out)


def on_grid(t, f, n, lag=0.0):
    """Nearest frame within 2.6 ms of each grid time k*HOP (k < n), the
    contour's times shifted by `lag` seconds; none there is unvoiced."""
    g = np.zeros(n)
    if len(t) == 0:
        return g
    grid = np.arange(n) * HOP
    tt = t + lag
    idx = np.clip(np.searchsorted(tt, grid), 1, len(tt) - 1) if len(tt) > 1 \
        else np.zeros(n, dtype=int)
    if len(tt) > 1:
        left = idx - 1
        pick = np.where(np.abs(tt[left] - grid) <= np.abs(tt[idx] - grid),
                        left, idx)
    else:
        pick = idx
    ok = np.abs(tt[pick] - grid) <= 0.0026
    g[ok] = f[pick[ok]]
    return g


# ---------------------------------------------------------------- material

def make_noise(kind, n, fs, seed, babble_sources):
    rng = np.random.default_rng(seed)
    if kind == "white":
        return rng.standard_normal(n)
    if kind == "pink":
        w = rng.standard_normal(n)
        bins = np.fft.rfft(w)
        fr = np.fft.rfftfreq(n, 1.0 / fs)
        shape = np.zeros_like(fr)
        shape[1:] = 1.0 / np.sqrt(np.maximum(fr[1:], 20.0))
        return np.fft.irfft(bins * shape, n)
    # babble: 6 other prompts, each at its own active level, looped from a
    # random start.
    out = np.zeros(n)
    for x in babble_sources:
        x = x / np.sqrt(max(sc.active_power(x, fs), 1e-20))
        start = int(rng.integers(0, len(x)))
        reps = int(np.ceil((n + start) / len(x))) + 1
        out += np.tile(x, reps)[start:start + n]
    return out


def noise_seed(name, cond, base):
    return (sc.name_hash(name + "/" + cond) + 7919 * base) % (2 ** 32)


def prepare(item, cache, cond, pool, base_seed):
    voice, name, src = item
    clean = os.path.join(cache, "wav", "clean", voice, name + ".wav")
    sc.decode(src, clean)
    if cond == "clean":
        return clean
    suffix = "" if base_seed == 0 else "_s%d" % base_seed
    path = os.path.join(cache, "wav", cond + suffix, voice, name + ".wav")
    if os.path.exists(path):
        return path
    x, fs = sc.read_wav(clean)
    seed = noise_seed(voice + "/" + name, cond, base_seed)
    sources = []
    if cond == "babble":
        others = [it for it in pool if it[0] == voice and it[1] != name]
        rng = np.random.default_rng(seed + 1)
        for k in rng.choice(len(others), size=min(6, len(others)),
                            replace=False):
            o = others[int(k)]
            op = os.path.join(cache, "wav", "clean", o[0], o[1] + ".wav")
            sc.decode(o[2], op)
            sources.append(sc.read_wav(op)[0])
    noise = make_noise(cond, len(x), fs, seed, sources)
    p_s = sc.active_power(x, fs)
    p_n = float(np.mean(noise ** 2))
    y = x + noise * np.sqrt(p_s / max(p_n, 1e-30) / 10 ** (SNR_DB / 10))
    peak = float(np.max(np.abs(y)))
    if peak > 0.99:
        y *= 0.99 / peak
    sc.write_wav(path, y, fs)
    return path


def peer_paths(cache, cond_dir, voice, name):
    base = os.path.join(cache, "peers", REF_TAG, cond_dir, voice, name)
    return {p: base + "." + p for p in PEERS}


def run_peers(wav, paths, script):
    os.makedirs(os.path.dirname(paths["rapt"]), exist_ok=True)
    if not (os.path.exists(paths["praat_ac"]) and
            os.path.exists(paths["praat_cc"])):
        run_praat(wav, paths["praat_ac"], paths["praat_cc"], script)
    x = None
    for peer, alg in (("rapt", 0), ("swipe", 1)):
        if not os.path.exists(paths[peer]):
            if x is None:
                x, fs = sc.read_wav(wav)
            write_contour(paths[peer], *sptk_pitch(x, fs, alg))


# ---------------------------------------------------------------- reference

def consensus(cols, need):
    """cols: voters x frames (0 unvoiced). Returns (label, ref): label 1
    voiced (at least `need` voiced within 3 % of the median of the voiced
    ones; ref = median of those), 0 unvoiced (all unvoiced), -1 left out."""
    cols = np.asarray(cols)
    voiced = cols > 0
    nv = voiced.sum(axis=0)
    masked = np.where(voiced, cols, np.nan)
    with np.errstate(all="ignore"):
        med = np.nanmedian(masked, axis=0) if cols.shape[1] else np.zeros(0)
        agree = voiced & (np.abs(cols / med - 1.0) <= 0.03)
        ref = np.nanmedian(np.where(agree, cols, np.nan), axis=0)
    label = np.full(cols.shape[1], -1)
    label[nv == 0] = 0
    label[agree.sum(axis=0) >= need] = 1
    ref = np.where(label == 1, ref, 0.0)
    return label, ref


FIELDS = ["nv", "nu", "fa", "miss", "gross", "both", "fine", "cents",
          "late", "early", "bridge", "isolated", "d20", "d50", "deep",
          "deep_hf"]


def high_share(x, fs, n):
    """Share of each grid frame's energy above 2 kHz (25 ms Hann window
    centred on the frame) in the clean file."""
    win = int(round(0.025 * fs))
    pad = np.concatenate([np.zeros(win), x, np.zeros(win)])
    starts = np.round(np.arange(n) * HOP * fs).astype(int) + win - win // 2
    frames = pad[starts[:, None] + np.arange(win)[None, :]] * np.hanning(win)
    p = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    hf = np.fft.rfftfreq(win, 1.0 / fs) >= 2000.0
    return p[:, hf].sum(axis=1) / np.maximum(p.sum(axis=1), 1e-30)


def score(label, ref, f, hf_share):
    """Per-file counts of one tracker's contour f against a reference;
    hf_share says which frames of the clean file are fricative-like."""
    s = dict.fromkeys(FIELDS, 0.0)
    rv, ru = label == 1, label == 0
    v = f > 0
    s["nv"], s["nu"] = rv.sum(), ru.sum()
    s["fa"] = (ru & v).sum()
    s["miss"] = (rv & ~v).sum()
    both = rv & v
    s["both"] = both.sum()
    ratio = np.where(both, f / np.where(ref > 0, ref, 1.0), 1.0)
    gross = both & (np.abs(ratio - 1.0) > 0.2)
    s["gross"] = gross.sum()
    fine = both & ~gross
    s["fine"] = fine.sum()
    s["cents"] = float(np.sum(np.abs(1200.0 * np.log2(ratio[fine]))))
    # Where the false voicing sits: within each voiced run of f, relative to
    # the reference's voiced frames inside that run; and its distance to the
    # nearest reference-voiced frame.
    fa = ru & v
    if fa.any():
        n = len(f)
        idx = np.arange(n)
        starts = np.concatenate([[True], v[1:] != v[:-1]])
        lo = np.maximum.accumulate(np.where(starts, idx, 0))
        ends = np.concatenate([v[1:] != v[:-1], [True]])
        hi = np.minimum.accumulate(np.where(ends, idx, n - 1)[::-1])[::-1]
        cum = np.concatenate([[0], np.cumsum(rv)])
        left = cum[idx] - cum[lo] > 0
        right = cum[hi + 1] - cum[idx + 1] > 0
        s["bridge"] = (fa & left & right).sum()
        s["late"] = (fa & left & ~right).sum()
        s["early"] = (fa & ~left & right).sum()
        s["isolated"] = (fa & ~left & ~right).sum()
        big = 10 ** 9
        last = np.maximum.accumulate(np.where(rv, idx, -big))
        nxt = np.minimum.accumulate(np.where(rv, idx, 2 * big)[::-1])[::-1]
        d = np.minimum(idx - last, nxt - idx) * HOP
        s["d20"] = (fa & (d <= 0.0201)).sum()
        s["d50"] = (fa & (d > 0.0201) & (d <= 0.0501)).sum()
        s["deep"] = (fa & (d > 0.0501)).sum()
        s["deep_hf"] = (fa & (d > 0.0201) & (hf_share > 0.5)).sum()
    return s


def add(a, b):
    for k in FIELDS:
        a[k] += b[k]
    return a


def summary(s):
    n = s["nv"] + s["nu"]
    pct = (lambda a, b: 100.0 * a / b if b else float("nan"))
    return {
        "FFE": pct(s["fa"] + s["miss"] + s["gross"], n),
        "VDE": pct(s["fa"] + s["miss"], n),
        "GPE": pct(s["gross"], s["both"]),
        "FPE": s["cents"] / s["fine"] if s["fine"] else float("nan"),
        "FV": pct(s["fa"], s["nu"]),
        "MISS": pct(s["miss"], s["nv"]),
        "frames": n,
    }


def bootstrap_diff(files_a, files_b, key, reps=2000, seed=1):
    """95 % interval over files of pooled metric(a) - metric(b)."""
    if not files_a:
        return float("nan"), float("nan")
    num = {"FFE": ("fa", "miss", "gross"), "FV": ("fa",)}[key]
    den = {"FFE": ("nv", "nu"), "FV": ("nu",)}[key]
    na = np.array([sum(s[k] for k in num) for s in files_a])
    nb = np.array([sum(s[k] for k in num) for s in files_b])
    d = np.array([sum(s[k] for k in den) for s in files_a])
    rng = np.random.default_rng(seed)
    idx = rng.integers(0, len(na), size=(reps, len(na)))
    dd = np.maximum(d[idx].sum(axis=1), 1)
    diff = 100.0 * (na[idx].sum(axis=1) - nb[idx].sum(axis=1)) / dd
    return float(np.percentile(diff, 2.5)), float(np.percentile(diff, 97.5))


# ---------------------------------------------------------------- tones

def tone_cases():
    cases = []
    for fs in (16000, 44100):
        for hz in (80, 100, 120, 150, 200, 250, 300, 400, 500, 600, 700):
            cases.append(("tone", fs, hz))
        cases.append(("glide", fs, 0))
    return cases


def tone_signal(kind, fs, hz):
    if kind == "tone":
        t = np.arange(int(fs * 1.0)) / fs
        return 0.5 * np.sin(2 * np.pi * hz * t), (lambda tt: np.full_like(tt, hz))
    dur = 2.0
    t = np.arange(int(fs * dur)) / fs
    k = np.log(7.0) / dur  # 100 to 700 Hz, exponential
    phase = 2 * np.pi * 100.0 * (np.exp(k * t) - 1.0) / k
    return 0.5 * np.sin(phase), (lambda tt: 100.0 * np.exp(k * tt))


def tone_score(t, f, truth, dur):
    inner = (t >= 0.05) & (t <= dur - 0.05)
    if not inner.any():
        return float("nan"), float("nan")
    ft, tr = f[inner], truth(t[inner])
    voiced = ft > 0
    with np.errstate(all="ignore"):
        cents = np.abs(1200 * np.log2(np.where(voiced, ft, 1.0) / tr))
    return (100.0 * voiced.mean(), 100.0 * (voiced & (cents <= 1.0)).mean())


# ---------------------------------------------------------------- driver

def fmt(v, w=6, d=2):
    return ("%*.*f" % (w, d, v)) if np.isfinite(v) else " " * (w - 1) + "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    sc.add_common_args(ap, "eval_voicing", 60)
    ap.add_argument("--variants", default="default,estimator,dio")
    ap.add_argument("--variant", action="append", default=[],
                    metavar="NAME=ARGS",
                    help="an extra Kalvo variant: NAME=\"--opt v ...\"")
    ap.add_argument("--conditions", default=",".join(CONDITIONS))
    ap.add_argument("--split", default="all", choices=["all", "tuning",
                                                       "heldout"],
                    help="which files to run (tables always show both)")
    ap.add_argument("--noise-seed", type=int, default=0,
                    help="0 is the tuning seed; others are held out")
    ap.add_argument("--no-tones", action="store_true")
    args = ap.parse_args()
    warnings.simplefilter("ignore", RuntimeWarning)

    variants = {}
    for v in args.variants.split(","):
        if v:
            variants[v] = VARIANTS[v]
    for given in args.variant:
        name, _, extra = given.partition("=")
        variants[name] = shlex.split(extra)
    conds = [c for c in args.conditions.split(",") if c]
    kalvo = os.path.abspath(args.kalvo)
    cache = os.path.join(args.cache, "v1")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    script = os.path.join(cache, "pitch_ac_cc.praat")
    atomic_text(script, PRAAT_SCRIPT)
    started = time.time()

    pool = sc.select(args.per_voice)
    items = [it for it in pool
             if args.split == "all" or sc.split_of(it[0], it[1]) == args.split]
    print("material: %d files (%s); conditions %s; variants %s" % (
        len(items), ", ".join("%s %d" % (v, sum(1 for i in items if i[0] == v))
                              for v in sc.VOICES), ",".join(conds),
        ",".join(variants)), flush=True)

    ex = concurrent.futures.ThreadPoolExecutor(args.jobs)
    # 1. material and peers (cached); every clean file first (babble reads
    # other prompts).
    for f in [ex.submit(sc.decode, it[2], os.path.join(
            cache, "wav", "clean", it[0], it[1] + ".wav")) for it in pool]:
        f.result()
    suffix = "" if args.noise_seed == 0 else "_s%d" % args.noise_seed
    jobs = {}
    # The offsets are measured on every third file of the whole material,
    # whatever the split, so that the reference never depends on it.
    lag_items = pool[::3]
    for cond in (["clean"] + [c for c in conds if c != "clean"]):
        for it in items + [i for i in lag_items if i not in items]:
            if cond != "clean" and it not in items:
                continue
            jobs[(cond, it[0], it[1])] = ex.submit(
                prep_and_peers, it, cache, cond, pool, args.noise_seed,
                script, suffix)
    wavs = {k: f.result() for k, f in jobs.items()}
    print("material and peers ready (%.0f s)" % (time.time() - started),
          flush=True)

    # 2. Kalvo, every run.
    kjobs = {}
    for name, extra in variants.items():
        for cond in conds:
            for it in items:
                wav = wavs[(cond, it[0], it[1])]
                out = os.path.join(args.out, name, cond + suffix, it[0],
                                   it[1] + ".csv")
                os.makedirs(os.path.dirname(out), exist_ok=True)
                kjobs[(name, cond, it[0], it[1])] = (
                    ex.submit(run_kalvo, kalvo, wav, out, extra), out)
    tjobs = {}
    if not args.no_tones:
        tdir = os.path.join(args.out, "tones")
        os.makedirs(tdir, exist_ok=True)
        for case in tone_cases():
            tjobs[case] = ex.submit(run_tone, case, tdir, kalvo, variants,
                                    script)
    for k, (f, _) in kjobs.items():
        try:
            f.result()
        except subprocess.CalledProcessError as e:
            sys.exit("kalvo failed on %s: %s" % (k, e.stderr.decode()[-500:]))
    print("kalvo done (%.0f s)" % (time.time() - started), flush=True)

    # 3. grids and lags.
    grids = {}
    for it in items + [i for i in lag_items if i not in items]:
        x_len = sc.read_wav(wavs[("clean", it[0], it[1])])
        n = int(len(x_len[0]) / x_len[1] / HOP) + 1
        for cond in (conds if it in items else ["clean"]):
            pp = peer_paths(cache, cond + (suffix if cond != "clean" else ""),
                            it[0], it[1])
            g = {p: read_contour(pp[p]) for p in PEERS}
            if it in items:
                for name in variants:
                    g[name] = read_kalvo_csv(
                        kjobs[(name, cond, it[0], it[1])][1])
            grids[(cond, it[0], it[1])] = (n, g)
    lags = scan_lags(lag_items, items[::3] or items, grids, list(variants))
    report = {"lags_ms": {k: v * 1000 for k, v in lags.items()}}
    print("\n## Constant time offsets (clean; the shift of each tracker's "
          "times that best matches the peers; applied to cc, RAPT, SWIPE' "
          "only)\n")
    print("| tracker | best lag | agreement at 0 | at best |")
    print("|---|---|---|---|")
    for k, (best, a0, ab) in lag_table(items, grids, list(variants)).items():
        print("| %s | %+.1f ms | %.2f %% | %.2f %% |" % (k, best * 1000, a0,
                                                       ab))
    applied = {p: lags[p] for p in PEERS}  # Kalvo is scored at lag 0

    # 4. scores per file.
    per = {}  # (cond, scored, refset) -> list of (voice, name, counts)
    for it in items:
        n, gc = grids[("clean", it[0], it[1])]
        hf = high_share(*sc.read_wav(wavs[("clean", it[0], it[1])]), n)
        clean = {p: on_grid(*gc[p], n, applied[p]) for p in PEERS}
        ref4 = consensus([clean[p] for p in PEERS], 3)
        loo = {p: consensus([clean[q] for q in PEERS if q != p], 3)
               for p in PEERS}
        for cond in conds:
            _, g = grids[(cond, it[0], it[1])]
            for p in PEERS:
                f = on_grid(*g[p], n, applied[p])
                per.setdefault((cond, p, "loo"), []).append(
                    (it, score(*loo[p], f, hf)))
            for name in variants:
                f = on_grid(*g[name], n, 0.0)
                per.setdefault((cond, name, "all4"), []).append(
                    (it, score(*ref4, f, hf)))
                per.setdefault((cond, name, "loo"), []).append(
                    (it, score(*loo["praat_ac"], f, hf)))
    report.update(print_tables(per, conds, list(variants)))

    if tjobs:
        report["tones"] = print_tones(tjobs, variants)
    print("\n(%.0f s in all)" % (time.time() - started))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1, default=float)


def prep_and_peers(it, cache, cond, pool, seed, script, suffix):
    wav = prepare(it, cache, cond, pool, seed)
    cdir = cond + (suffix if cond != "clean" else "")
    run_peers(wav, peer_paths(cache, cdir, it[0], it[1]), script)
    return wav


def agreement(items, grids, who, lag, lags, leave_out):
    """% of known frames where `who` at `lag` matches the consensus of the
    peers not in leave_out (voiced within 3 %, or unvoiced)."""
    voters = [q for q in PEERS if q not in leave_out]
    hits = total = 0
    for it in items:
        n, g = grids[("clean", it[0], it[1])]
        label, ref = consensus([on_grid(*g[q], n, lags.get(q, 0.0))
                                for q in voters], len(voters))
        f = on_grid(*g[who], n, lag)
        known = label >= 0
        v = f > 0
        ok = np.where(label == 1, v & (np.abs(f / np.where(ref > 0, ref, 1) - 1)
                                       <= 0.03), ~v)
        hits += (ok & known).sum()
        total += known.sum()
    return 100.0 * hits / max(total, 1)


LAG_STEPS = np.arange(-10, 10.5, 1.0) / 1000.0
_lag_cache = {}


def best_lag(scores):
    """The highest agreement; among ties the smallest offset."""
    scores = np.asarray(scores)
    top = np.flatnonzero(scores >= scores.max() - 1e-9)
    k = top[np.argmin(np.abs(LAG_STEPS[top]))]
    return float(LAG_STEPS[k]), float(scores[LAG_STEPS == 0.0][0]), \
        float(scores[k])


def scan_lags(sub, kalvo_sub, grids, kalvo_names):
    """Praat ac (frame times at its window centres) is the anchor. The other
    peers are aligned to it, then each to the consensus of the rest; Praat
    ac's and Kalvo's offsets against the aligned peers are reported, not
    applied."""
    lags = {p: 0.0 for p in PEERS}
    for p in PEERS[1:]:
        only_ac = [q for q in PEERS if q not in (p, "praat_ac")]
        _lag_cache[p] = best_lag([agreement(sub, grids, p, L, {}, only_ac)
                                  for L in LAG_STEPS])
        lags[p] = _lag_cache[p][0]
    for p in PEERS[1:]:
        _lag_cache[p] = best_lag([agreement(sub, grids, p, L, lags, [p])
                                  for L in LAG_STEPS])
        lags[p] = _lag_cache[p][0]
    _lag_cache["praat_ac"] = best_lag([agreement(sub, grids, "praat_ac", L,
                                                 lags, ["praat_ac"])
                                       for L in LAG_STEPS])
    for k in kalvo_names:
        _lag_cache[k] = best_lag([agreement_kalvo(kalvo_sub, grids, k, L,
                                                  lags)
                                  for L in LAG_STEPS])
    return lags


def agreement_kalvo(items, grids, name, lag, lags):
    hits = total = 0
    for it in items:
        n, g = grids[("clean", it[0], it[1])]
        label, ref = consensus([on_grid(*g[q], n, lags[q]) for q in PEERS], 3)
        f = on_grid(*g[name], n, lag)
        v = f > 0
        ok = np.where(label == 1, v & (np.abs(f / np.where(ref > 0, ref, 1) - 1)
                                       <= 0.03), ~v)
        hits += (ok & (label >= 0)).sum()
        total += (label >= 0).sum()
    return 100.0 * hits / max(total, 1)


def lag_table(items, grids, names):
    return {k: _lag_cache[k] for k in PEERS + names}


def group(rows, voice=None, split=None):
    return [s for it, s in rows
            if (voice is None or it[0] == voice) and
            (split is None or sc.split_of(it[0], it[1]) == split)]


def pooled(lst):
    tot = dict.fromkeys(FIELDS, 0.0)
    for s in lst:
        add(tot, s)
    return tot


def print_tables(per, conds, names):
    out = {}
    groups = [("tuning", None, "tuning"), ("held-out", None, "heldout"),
              ("all", None, None)] + [(v, v, None) for v in sc.VOICES]
    print("\n## Leave-one-out (clean): each peer against the other three; "
          "Kalvo against all four (>= 3 of 4)\n")
    print("| tracker | FFE | VDE | GPE | FPE c | false voicing | misses |")
    print("|---|---|---|---|---|---|---|")
    for who, refset in [(p, "loo") for p in PEERS] + [(k, "all4")
                                                      for k in names]:
        m = summary(pooled(group(per[("clean", who, refset)])))
        print("| %s | %s | %s | %s | %s | %s | %s |" % (
            who, fmt(m["FFE"]), fmt(m["VDE"]), fmt(m["GPE"]), fmt(m["FPE"]),
            fmt(m["FV"]), fmt(m["MISS"])))
        out.setdefault("loo_clean", {})[who] = m
    print("\nHead to head, identical frames: reference = consensus of Praat cc, "
          "RAPT and SWIPE' on the clean file (all three voiced within 3 %, or "
          "all unvoiced); FFE and false voicing in %, diff = Kalvo - Praat ac "
          "with a 95 % bootstrap interval over files.")
    for cond in conds:
        noise_note = " (held-out noise)" if cond in HELD_OUT_NOISES else ""
        for k in names:
            rows_k = per[(cond, k, "loo")]
            rows_p = per[(cond, "praat_ac", "loo")]
            print("\n### %s%s, Kalvo %s vs Praat ac\n" % (cond, noise_note, k))
            print("| set | frames | FFE K | FFE P | diff [95 %] | FV K | FV P "
                  "| miss K | miss P | GPE K | GPE P | FPE K | FPE P |")
            print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
            for label, voice, split in groups:
                a, b = group(rows_k, voice, split), group(rows_p, voice, split)
                if not a:
                    continue
                mk, mp = summary(pooled(a)), summary(pooled(b))
                lo, hi = bootstrap_diff(a, b, "FFE")
                print("| %s | %d | %s | %s | %+.2f [%+.2f, %+.2f] | %s | %s | "
                      "%s | %s | %s | %s | %s | %s |" % (
                          label, mk["frames"], fmt(mk["FFE"]), fmt(mp["FFE"]),
                          mk["FFE"] - mp["FFE"], lo, hi, fmt(mk["FV"]),
                          fmt(mp["FV"]), fmt(mk["MISS"]), fmt(mp["MISS"]),
                          fmt(mk["GPE"]), fmt(mp["GPE"]), fmt(mk["FPE"], 5, 1),
                          fmt(mp["FPE"], 5, 1)))
                out.setdefault("h2h", {}).setdefault(cond, {}).setdefault(
                    k, {})[label] = {"kalvo": mk, "praat_ac": mp,
                                     "ffe_diff_ci": [lo, hi]}
    print("\n## Where false voicing sits (share of each tracker's false-voiced "
          "frames; reference as head to head)\n")
    print("| cond | set | tracker | FV frames | late offset | early onset | "
          "bridge | isolated | <=20 ms | 20-50 ms | >50 ms | >20 ms and "
          "fricative-like |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for cond in conds:
        for label, voice, split in groups:
            for who in names + ["praat_ac"]:
                s = pooled(group(per[(cond, who, "loo")], voice, split))
                if s["nv"] + s["nu"] == 0:
                    continue
                fa = max(s["fa"], 1)
                print("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s | %s "
                      "| %s |"
                      % (cond, label, who, s["fa"],
                         *(fmt(100 * s[c] / fa, 5, 1) for c in
                           ("late", "early", "bridge", "isolated", "d20",
                            "d50", "deep", "deep_hf"))))
                out.setdefault("fv_where", {}).setdefault(cond, {}).setdefault(
                    label, {})[who] = {c: s[c] for c in FIELDS}
    return out


def run_tone(case, tdir, kalvo, variants, script):
    kind, fs, hz = case
    x, truth = tone_signal(kind, fs, hz)
    wav = os.path.join(tdir, "%s_%d_%d.wav" % (kind, fs, hz))
    sc.write_wav(wav, x, fs)
    dur = len(x) / fs
    res = {}
    for name, extra in variants.items():
        out = wav[:-4] + "." + name + ".csv"
        run_kalvo(kalvo, wav, out, extra)
        res[name] = tone_score(*read_kalvo_csv(out), truth, dur)
    ac, cc = wav[:-4] + ".praat_ac", wav[:-4] + ".praat_cc"
    run_praat(wav, ac, cc, script)
    res["praat_ac"] = tone_score(*read_contour(ac), truth, dur)
    return res


def print_tones(tjobs, variants):
    names = list(variants) + ["praat_ac"]
    print("\n## Pure tones (1 s, 80-700 Hz) and a 100-700 Hz glide (2 s): "
          "% of interior frames voiced / voiced within 1 cent\n")
    print("| case | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    out = {}
    agg = {}
    for case, fut in tjobs.items():
        r = fut.result()
        kind, fs, hz = case
        label = "%s %g kHz %s" % (kind, fs / 1000, "%d Hz" % hz if hz
                                  else "100-700 Hz")
        print("| %s | " % label + " | ".join(
            "%.1f / %.1f" % r[n] for n in names) + " |")
        out[label] = r
        for n in names:
            agg.setdefault((kind, n), []).append(r[n])
    print("| tones, worst | " + " | ".join(
        "%.1f / %.1f" % tuple(np.min(np.array(agg[("tone", n)]), axis=0))
        for n in names) + " |")
    return out


if __name__ == "__main__":
    main()
