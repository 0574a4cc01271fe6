#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Pitch, formant and tempo transforms on real speech: `kalvo resynth` beside
rubberband (R3 and R2, formant preserving), Praat (PSOLA manipulation, Change
gender) and sox, in one interleaved run, with Praat's F0, formants and
harmonicity of input and output, an LPC cepstral distance, level and
single-thread CPU time. See eval/README.md."""
import argparse
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_corpus as sc  # noqa: E402

RATES = (16000, 48000)
MALE = "it"
# (label, semitones, formant ratio, speed): speed 2 is twice as fast.
TRANSFORMS = [
    ("identity", 0, 1.0, 1.0),
    ("pitch +3", 3, 1.0, 1.0),
    ("pitch -3", -3, 1.0, 1.0),
    ("pitch +7", 7, 1.0, 1.0),
    ("pitch -7", -7, 1.0, 1.0),
    ("formant 1.15", 0, 1.15, 1.0),
    ("speed 0.75", 0, 1.0, 0.75),
    ("speed 1.5", 0, 1.0, 1.5),
]
TOOLS = ["kalvo", "rb3", "rb2", "praat", "sox"]
LAGS = [k * 0.005 for k in range(-8, 9)]
PSOLA = """form t
  sentence in
  sentence out
  real ratio
  real speed
  real formant
endform
s = Read from file: in$
dur = Get total duration
if formant <> 1
  r = Change gender: 65, 800, formant, 0, 1, 1
else
  m = To Manipulation: 0.01, 65, 800
  if ratio <> 1
    pt = Extract pitch tier
    Multiply frequencies: 0, dur, ratio
    selectObject: m, pt
    Replace pitch tier
  endif
  if speed <> 1
    dt = Create DurationTier: "d", 0, dur
    Add point: 0, 1 / speed
    selectObject: m, dt
    Replace duration tier
  endif
  selectObject: m
  r = Get resynthesis (overlap-add)
endif
Save as WAV file: out$
"""
# Praat's start-up and file handling alone, subtracted in the "net" column.
NULL_SCRIPT = """form t
  sentence in
  sentence out
endform
s = Read from file: in$
Save as WAV file: out$
"""
ANALYSIS = """form a
  sentence wav
  sentence out
endform
s = Read from file: wav$
p = To Pitch (ac): 0.005, 50, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 800
n = Get number of frames
deleteFile: out$ + ".f0"
for i to n
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  appendFileLine: out$ + ".f0", fixed$(t, 6), " ", f
endfor
selectObject: s
fm = To Formant (burg): 0.01, 5, 5500, 0.025, 50
n = Get number of frames
deleteFile: out$ + ".fmt"
for i to n
  t = Get time from frame number: i
  f1 = Get value at time: 1, t, "hertz", "linear"
  f2 = Get value at time: 2, t, "hertz", "linear"
  f3 = Get value at time: 3, t, "hertz", "linear"
  appendFileLine: out$ + ".fmt", fixed$(t, 6), " ", f1, " ", f2, " ", f3
endfor
selectObject: s
h = To Harmonicity (cc): 0.01, 75, 0.1, 1.0
n = Get number of frames
deleteFile: out$ + ".hnr"
for i to n
  t = Get time from frame number: i
  v = Get value in frame: i
  appendFileLine: out$ + ".hnr", fixed$(t, 6), " ", v
endfor
"""


def tool_cmd(tool, transform, src, dst, kalvo, scripts):
    """The command line of one tool for one transform, or None where the tool
    has no such transform; kalvo maps "kalvo" (and "baseline") to a binary
    and its extra options ("kalvo_harvest" is "kalvo" with --f0 harvest)."""
    label, semis, formant, speed = transform
    if tool in ("kalvo", "baseline", "kalvo_harvest"):
        binary = kalvo["kalvo" if tool == "kalvo_harvest" else tool]
        cmd = [binary[0], "resynth", src, "-o", dst, "-q", "-j", "1"] + binary[1:]
        if tool == "kalvo_harvest":
            cmd += ["--f0", "harvest"]
        if semis:
            cmd += ["--pitch", "%g" % semis]
        if formant != 1:
            cmd += ["--formant", "%g" % formant]
        if speed != 1:
            cmd += ["--speed", "%g" % speed]
        return cmd
    if label == "identity" and tool != "praat":
        return None
    if tool in ("rb3", "rb2"):
        if formant != 1:
            return None
        cmd = ["rubberband", "-3" if tool == "rb3" else "-2", "-F", "-q"]
        if tool == "rb2":
            cmd.append("--no-threads")
        cmd += ["-p", "%g" % semis] if semis else ["-T", "%g" % speed]
        return cmd + [src, dst]
    if tool == "praat":
        return ["praat", "--run", scripts["psola"], src, dst,
                "%.17g" % 2 ** (semis / 12.0), "%g" % speed, "%g" % formant]
    if tool == "sox":
        if formant != 1:
            return None
        effect = ["pitch", "%g" % (100 * semis)] if semis else \
            ["tempo", "-s", "%g" % speed]
        return ["sox", src, dst] + effect
    raise ValueError(tool)


def timed(cmd):
    """Runs cmd; returns its user + system CPU seconds."""
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, ru = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            raise RuntimeError("%s: %s" % (" ".join(cmd),
                                           err.read().decode()[-400:]))
    return ru.ru_utime + ru.ru_stime


def analyse(wav, prefix, script):
    """Praat's F0 (5 ms), formants and harmonicity (10 ms) of wav, cached
    under prefix."""
    if not os.path.exists(prefix + ".hnr"):
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        tmp = sc.tmp_name(prefix)
        subprocess.run(["praat", "--run", script, wav, tmp], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for ext in (".f0", ".fmt", ".hnr"):
            os.replace(tmp + ext, prefix + ext)
    return {ext[1:]: read_table(prefix + ext) for ext in (".f0", ".fmt",
                                                          ".hnr")}


def read_table(path):
    rows = []
    with open(path) as f:
        for line in f:
            vals = []
            for tok in line.split():
                try:
                    v = float(tok)
                except ValueError:
                    v = np.nan
                vals.append(v)
            if vals:
                rows.append(vals)
    return np.array(rows, dtype=float).reshape(-1, len(rows[0]) if rows
                                               else 2)


def nearest(times, t):
    if len(times) == 0:
        return np.zeros(len(t), dtype=int), np.zeros(len(t), dtype=bool)
    i = np.clip(np.searchsorted(times, t), 1, max(1, len(times) - 1))
    i = np.minimum(i, len(times) - 1)
    left = np.maximum(i - 1, 0)
    pick = np.where(np.abs(times[left] - t) <= np.abs(times[i] - t), left, i)
    return pick, np.abs(times[pick] - t) <= 0.006


# ---------------------------------------------------------------- measures

def lpc_cepstra(x, fs, order=16, ncep=20):
    """LPC cepstra (c1..c20) of 25 ms Hamming frames every 10 ms of x at
    16 kHz after pre-emphasis 0.97, by autocorrelation and Levinson; frame
    centre times."""
    if fs != 16000:
        from scipy.signal import resample_poly
        x = resample_poly(x, 16000, fs)
        fs = 16000
    x = np.append(x[0], x[1:] - 0.97 * x[:-1])
    win, hop = 400, 160
    n = max(0, (len(x) - win) // hop + 1)
    if n == 0:
        return np.zeros(0), np.zeros((0, ncep)), np.zeros(0)
    idx = np.arange(win)[None, :] + hop * np.arange(n)[:, None]
    fr = x[idx] * np.hamming(win)
    energy = np.sum(fr * fr, axis=1)
    bins = np.fft.rfft(fr, 1024)
    r = np.fft.irfft(np.abs(bins) ** 2, 1024)[:, :order + 1]
    r[:, 0] = r[:, 0] * (1 + 1e-9) + 1e-12
    a = np.zeros((n, order + 1))
    a[:, 0] = 1.0
    err = r[:, 0].copy()
    for i in range(1, order + 1):
        acc = r[:, i] + np.sum(a[:, 1:i] * r[:, i - 1:0:-1], axis=1)
        k = -acc / err
        a[:, 1:i] = a[:, 1:i] + k[:, None] * a[:, i - 1:0:-1]
        a[:, i] = k
        err = err * (1 - k * k)
    # Cepstrum of 1/A(z).
    c = np.zeros((n, ncep + 1))
    for m in range(1, ncep + 1):
        s = -a[:, m] if m <= order else np.zeros(n)
        for k in range(1, m):
            if m - k <= order:
                s = s - (k / m) * c[:, k] * a[:, m - k]
        c[:, m] = s
    t = (win / 2 + hop * np.arange(n)) / fs
    return t, c[:, 1:], energy


def measure(src_an, out_an, src_wav, out_wav, transform):
    """Per-output figures: F0 errors (cents), cepstral distances (dB),
    formant ratios, HNR change, level."""
    label, semis, formant, speed = transform
    res = {}
    fi, fo = src_an["f0"], out_an["f0"]
    # Output time t maps to input time t * speed.
    pick, ok = nearest(fi[:, 0], fo[:, 0] * speed)
    vin = np.where(ok, np.nan_to_num(fi[pick, 1]), 0.0) > 0
    vout = np.nan_to_num(fo[:, 1]) > 0
    both = vin & vout
    cents = 1200 * np.log2(fo[both, 1] / fi[pick[both], 1]) - 100.0 * semis
    res["cents"] = cents
    # The same against constant offsets of the output's times.
    res["lagc"] = {}
    for lag in LAGS:
        pk, okl = nearest(fi[:, 0], (fo[:, 0] + lag) * speed)
        b = okl & (np.nan_to_num(fi[pk, 1]) > 0) & vout
        res["lagc"][lag] = np.abs(1200 * np.log2(fo[b, 1] / fi[pk[b], 1]) -
                                  100.0 * semis)
    res["uv_in"] = float((ok & ~vin).sum())
    res["uv_voiced"] = float((ok & ~vin & vout).sum())
    res["v_in"] = float((ok & vin).sum())
    res["v_lost"] = float((ok & vin & ~vout).sum())
    # Envelope: LPC cepstral distance on frames the input voices.
    x, fs_x = sc.read_wav(src_wav)
    y, fs_y = sc.read_wav(out_wav)
    ti, ci, ei = lpc_cepstra(x, fs_x)
    to, co, eo = lpc_cepstra(y, fs_y)
    pk, okk = nearest(ti, to * speed)
    pf, okf = nearest(fi[:, 0], to * speed)
    voiced_in = okf & (np.nan_to_num(fi[pf, 1]) > 0)
    sel = okk & voiced_in & (eo > 0) & (ei[pk] > 0)
    d = co[sel] - ci[pk[sel]]
    res["cd"] = (10.0 / np.log(10)) * np.sqrt(2.0 * np.sum(d * d, axis=1))
    # Formants on input-voiced frames, output against input.
    mi, mo = src_an["fmt"], out_an["fmt"]
    pm, okm = nearest(mi[:, 0], mo[:, 0] * speed)
    pv, okv = nearest(fi[:, 0], mo[:, 0] * speed)
    vsel = okm & okv & (np.nan_to_num(fi[pv, 1]) > 0)
    ratios = []
    for k in (1, 2, 3):
        r = mo[vsel, k] / mi[pm[vsel], k]
        ratios.append(r[np.isfinite(r) & (r > 0)])
    res["fmt"] = ratios
    # Harmonicity: mean over defined frames, output minus input.
    hi, ho = src_an["hnr"][:, 1], out_an["hnr"][:, 1]
    hi, ho = hi[np.isfinite(hi) & (hi > -199)], ho[np.isfinite(ho) & (ho > -199)]
    res["dhnr"] = float(np.mean(ho) - np.mean(hi)) if len(hi) and len(ho) \
        else float("nan")
    # Level.
    res["drms"] = 10 * np.log10(sc.active_power(y, fs_y) /
                                max(sc.active_power(x, fs_x), 1e-20))
    q = np.abs(np.round(y * 32768))
    res["peak"] = 20 * np.log10(max(np.max(np.abs(y)), 1e-9))
    res["clipped"] = int(np.sum(q >= 32767) > 0)
    res["in_clipped"] = int(np.sum(np.abs(np.round(x * 32768)) >= 32767) > 0)
    return res


# ---------------------------------------------------------------- driver

def main():
    ap = argparse.ArgumentParser(description=__doc__)
    sc.add_common_args(ap, "eval_transform", 12)
    ap.add_argument("--tools", default=",".join(TOOLS))
    ap.add_argument("--transforms", default=",".join(t[0] for t in TRANSFORMS),
                    help="labels of the transforms to run, comma-separated")
    ap.add_argument("--kalvo-args", default="",
                    help="extra options of every `kalvo resynth` run")
    ap.add_argument("--rates", default=",".join(map(str, RATES)),
                    help="input rates, comma-separated (of %s)" % ", ".join(
                        map(str, RATES)))
    ap.add_argument("--baseline", help="another `kalvo` binary, run as the "
                    "tool \"baseline\" beside the first (before and after)")
    ap.add_argument("--tuning", action="store_true",
                    help="tables of the tuning files too")
    args = ap.parse_args()
    np.seterr(all="ignore")
    tools = args.tools.split(",")
    kalvo = {"kalvo": [os.path.abspath(args.kalvo)] + args.kalvo_args.split()}
    if args.baseline:
        kalvo["baseline"] = [os.path.abspath(args.baseline)] + \
            args.kalvo_args.split()
        tools = ["baseline"] + tools
    wanted = args.transforms.split(",")
    unknown = set(wanted) - {t[0] for t in TRANSFORMS}
    if unknown:
        ap.error("unknown transforms: " + ", ".join(sorted(unknown)))
    transforms = [t for t in TRANSFORMS if t[0] in wanted]
    rates = [int(r) for r in args.rates.split(",")]
    if set(rates) - set(RATES):
        ap.error("rates are among " + ", ".join(map(str, RATES)))
    cache = os.path.join(args.cache, "v1")
    os.makedirs(args.out, exist_ok=True)
    scripts = {}
    for key, text in (("psola", PSOLA), ("null", NULL_SCRIPT),
                      ("analysis", ANALYSIS)):
        scripts[key] = os.path.join(args.out, key + ".praat")
        with open(scripts[key], "w") as f:
            f.write(text)
    started = time.time()
    items = [it for it in sc.select(args.per_voice) if it[0] != "alsa"]
    ex = concurrent.futures.ThreadPoolExecutor(args.jobs)

    # Inputs at 16 kHz and resampled to 48 kHz, with their analyses.
    def prep(it, fs):
        clean = os.path.join(cache, "wav", "clean", it[0], it[1] + ".wav")
        sc.decode(it[2], clean)
        wav = clean
        if fs != 16000:
            wav = os.path.join(cache, "wav", "clean_%d" % fs, it[0],
                               it[1] + ".wav")
            sc.decode(clean, wav, fs)
        an = analyse(wav, os.path.join(cache, "transform_an", str(fs), it[0],
                                       it[1]), scripts["analysis"])
        return wav, an, len(sc.read_wav(wav)[0]) / fs
    inputs = {(it, fs): ex.submit(prep, it, fs) for it in items for fs in rates}
    inputs = {k: f.result() for k, f in inputs.items()}
    print("material: %d files x %s Hz (%s); inputs ready (%.0f s)" % (
        len(items), "/".join(map(str, rates)), ", ".join(
            "%s %d" % (v, sum(1 for i in items if i[0] == v))
            for v in sc.VOICES if v != "alsa"), time.time() - started),
        flush=True)

    # Every tool and transform on every input, in one shuffled order.
    jobs = []
    for (it, fs) in inputs:
        for tool in tools + (["praat_null"] if "praat" in tools else []):
            for tr in transforms:
                if tool == "praat_null":
                    if tr[0] != "identity":
                        continue
                    jobs.append((tool, tr, it, fs))
                elif tool_cmd(tool, tr, "a", "b", kalvo, scripts):
                    jobs.append((tool, tr, it, fs))
    random.Random(1).shuffle(jobs)

    def run(job):
        tool, tr, it, fs = job
        src, src_an, dur = inputs[(it, fs)]
        tag = tr[0].replace(" ", "").replace(".", "p")
        dst = os.path.join(args.out, "wav", tool, tag, str(fs),
                           it[0] + "_" + it[1] + ".wav")
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if tool == "praat_null":
            cpu = timed(["praat", "--run", scripts["null"], src, dst])
            return job, {"cpu": cpu, "dur": dur}
        cpu = timed(tool_cmd(tool, tr, src, dst, kalvo, scripts))
        out_an = analyse(dst, dst[:-4], scripts["analysis"])
        res = measure(src_an, out_an, src, dst, tr)
        res["cpu"], res["dur"] = cpu, dur
        return job, res
    # Outputs are measured afresh every run.
    for root_dir, _, names in os.walk(os.path.join(args.out, "wav")):
        for n in names:
            if n.endswith((".hnr", ".f0", ".fmt")):
                os.remove(os.path.join(root_dir, n))
    results = [f.result() for f in [ex.submit(run, j) for j in jobs]]
    print("%d runs done (%.0f s)" % (len(results), time.time() - started),
          flush=True)
    report = tables(results, tools, inputs, transforms, args.tuning)
    print("\n(%.0f s in all)" % (time.time() - started))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1, default=float)


def select_rows(results, tool, label, which, fs=None):
    out = []
    for (t, tr, it, r_fs), res in results:
        if t != tool or tr[0] != label or (fs and r_fs != fs):
            continue
        if which == "heldout" and not sc.is_held_out(it[0], it[1]):
            continue
        if which == "male" and it[0] != MALE:
            continue
        if which.startswith("voice:") and it[0] != which[6:]:
            continue
        if which == "tuning" and sc.is_held_out(it[0], it[1]):
            continue
        out.append(res)
    return out


def cat(rows, key):
    parts = [r[key] for r in rows if len(r[key])]
    return np.concatenate(parts) if parts else np.zeros(0)


def cell(v, d=1):
    return ("%.*f" % (d, v)) if v is not None and np.isfinite(v) else "-"


def tables(results, tools, inputs, transforms, tuning):
    report = {}
    labels = [t[0] for t in transforms]
    sets = [("held-out", "heldout"), ("male (it, all files)", "male"),
            ("all", "all")] + ([("tuning", "tuning")] if tuning else [])
    n_files = {w: len({(it[0], it[1]) for (it, fs) in inputs
                       if w == "all" or (w == "heldout" and
                                         sc.is_held_out(it[0], it[1])) or
                       (w == "male" and it[0] == MALE) or
                       (w == "tuning" and not sc.is_held_out(it[0], it[1]))})
               for _, w in sets}

    def table(title, fn, note="", sets=sets):
        print("\n## %s\n" % title)
        if note:
            print(note + "\n")
        print("| set | transform | " + " | ".join(tools) + " |")
        print("|---|---|" + "---|" * len(tools))
        for sname, which in sets:
            for lab in labels:
                vals = []
                for tool in tools:
                    rows = select_rows(results, tool, lab, which)
                    vals.append(fn(rows, lab) if rows else "")
                if any(vals):
                    print("| %s | %s | %s |" % (sname, lab, " | ".join(
                        v or " " for v in vals)))
                    report.setdefault(title, {}).setdefault(
                        sname, {})[lab] = dict(zip(tools, vals))

    print("\nFiles per set (each at 16 and 48 kHz): " + ", ".join(
        "%s %d" % (s, n_files[w]) for s, w in sets))

    def f0_cell(rows, lab):
        c = np.abs(cat(rows, "cents"))
        return "%s / %s" % (cell(np.median(c)), cell(np.percentile(c, 90))) \
            if len(c) else "-"
    table("Achieved F0 against requested: median / 90th pct |error|, cents",
          f0_cell, "Praat ac (50-800 Hz, 5 ms) on input and output; output "
          "time t read against input time t x speed; frames voiced in both.")

    def lag_cell(rows, lab):
        med = [np.median(np.concatenate([r["lagc"][L] for r in rows]))
               for L in LAGS]
        k = int(np.nanargmin(med))
        return "%+d ms: %s" % (round(LAGS[k] * 1000), cell(med[k]))
    table("Best constant offset of the output's times (-40 to +40 ms) and the "
          "median |error| there, cents", lag_cell)

    table("Achieved F0 per voice (all files): median / 90th pct |error|, "
          "cents", f0_cell, sets=[("%s%s" % (v, " (male)" if v == MALE else
                                            ""), "voice:" + v)
                                  for v in sc.VOICES if v != "alsa"])

    def bias_cell(rows, lab):
        c = cat(rows, "cents")
        return cell(np.median(c)) if len(c) else "-"
    table("Median signed F0 error, cents", bias_cell)

    def edge_cell(rows, lab):
        uv = sum(r["uv_in"] for r in rows)
        fv = sum(r["uv_voiced"] for r in rows)
        vi = sum(r["v_in"] for r in rows)
        lost = sum(r["v_lost"] for r in rows)
        return "%s / %s" % (cell(100 * fv / max(uv, 1)),
                            cell(100 * lost / max(vi, 1)))
    table("Voicing kept: % of the input's unvoiced frames voiced in the "
          "output / % of its voiced frames unvoiced", edge_cell)

    def cd_cell(rows, lab):
        c = cat(rows, "cd")
        return cell(np.mean(c), 2) if len(c) else "-"
    table("LPC cepstral distance, dB (mean over input-voiced frames)", cd_cell,
          "Both at 16 kHz, 25 ms Hamming frames every 10 ms, pre-emphasis "
          "0.97, order 16, c1-c20; 10/ln10 x sqrt(2 sum dc^2).")

    def fmt_cell(rows, lab):
        target = 1.15 if lab.startswith("formant") else 1.0
        outs = []
        for k in range(3):
            parts = [r["fmt"][k] for r in rows if len(r["fmt"][k])]
            rr = np.concatenate(parts) if parts else np.zeros(0)
            if target == 1.0:
                outs.append(cell(100 * np.median(np.abs(rr - 1)))
                            if len(rr) else "-")
            else:
                outs.append(cell(np.median(rr), 3) if len(rr) else "-")
        return " / ".join(outs)
    table("Formants F1 / F2 / F3 (Praat burg, 5 formants to 5.5 kHz)",
          fmt_cell, "Median |out/in - 1| in % on input-voiced frames; for "
          "formant 1.15 the median ratio out/in instead.")

    def hnr_cell(rows, lab):
        v = [r["dhnr"] for r in rows if np.isfinite(r["dhnr"])]
        return cell(np.mean(v), 2) if v else "-"
    table("Harmonicity change, dB (Praat cc mean, output minus input; mean "
          "over files)", hnr_cell)

    def level_cell(rows, lab):
        d = [r["drms"] for r in rows]
        p = [r["peak"] for r in rows]
        c = sum(r["clipped"] for r in rows)
        return "%s / %s / %d of %d" % (cell(np.mean(d), 2),
                                       cell(np.median(p), 1), c, len(rows))
    table("Level: active RMS change dB / median peak dBFS / clipped files",
          level_cell, "Inputs clipped already: %d of %d." % (
              sum(r["in_clipped"] for (t, tr, it, fs), r in results
                  if t == tools[0] and tr[0] == "identity"),
              sum(1 for (t, tr, it, fs), r in results
                  if t == tools[0] and tr[0] == "identity")))

    # CPU per audio second, by rate, all files (interleaved single runs).
    print("\n## Single-thread CPU seconds per input audio second (all files, "
          "one interleaved run)\n")
    null = {fs: [r for (t, tr, it, f), r in results
                 if t == "praat_null" and f == fs] for fs in RATES}
    rates = sorted({fs for (it, fs) in inputs})
    null_rate = {fs: (sum(r["cpu"] for r in v) / max(sum(r["dur"] for r in v),
                                                     1e-9)) if v else 0.0
                 for fs, v in null.items()}
    cols = []
    for tool in tools:
        cols.append(tool)
        if tool == "praat":
            cols.append("praat net")
    print("| rate | transform | " + " | ".join(cols) + " |")
    print("|---|---|" + "---|" * len(cols))
    for fs in rates:
        for lab in labels:
            vals = []
            for tool in tools:
                rows = select_rows(results, tool, lab, "all", fs)
                rate = (sum(r["cpu"] for r in rows) /
                        sum(r["dur"] for r in rows)) if rows else None
                vals.append(cell(rate, 4) if rows else " ")
                if tool == "praat":
                    vals.append(cell(rate - null_rate[fs], 4) if rows else " ")
            print("| %g kHz | %s | %s |" % (fs / 1000, lab, " | ".join(vals)))
            report.setdefault("cpu", {}).setdefault(str(fs), {})[lab] = \
                dict(zip(cols, vals))
    if "praat" in tools:
        print("\n(praat net: minus Praat's own start-up, reading and writing, "
              "%.4f / %.4f s per s at 16 / 48 kHz)" % (null_rate[16000],
                                                       null_rate[48000]))
    return report


if __name__ == "__main__":
    main()
