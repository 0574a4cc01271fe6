# SPDX-License-Identifier: BSD-3-Clause
"""A self-contained HTML page to look at and listen to one recording.

    summary = kalvo.report(x, fs, "page.html", pitch=3)

The page holds the waveform, wide- and narrow-band spectrograms in dB
(Hann windows of 5 and 40 ms; the spectral envelope at a switch) with the
F0 contour, the voicing, the aperiodicity, a frame panel (one frame's
spectrum and envelope on one scale with its F0's harmonics, and its
aperiodicity), players for the original, the
resynthesis and (with pitch, formant or speed) the transformed version, a
summary table and the F0 contour as CSV. It makes no network request. The
same generator writes the pages of ``kalvo report`` on the command line.
"""

import html
import json
import os
import threading
import time
import urllib.parse

import kalvo

from . import _checks as _c
from . import _report

__all__ = ["report", "page_summary", "write_index"]

_LIMITS = _report.limits
_DEFAULTS = {"harvest": kalvo._HARVEST, "dio": kalvo._DIO}


def report(x, fs, path, *, f0="harvest", voicing="refined", frame_period=None, f0_floor=None,
           f0_ceil=None, pitch=0.0, formant=1.0, speed=1.0, name=None, window=None,
           pitch_range=None, strength=None):
    """Analyses x and writes the page to path; returns a dict of the summary
    figures (duration, frames, voiced_share, f0_median, f0_min, f0_max,
    seconds, bytes, audio_format, options).

    f0: "harvest" or "dio"; voicing: as for analyze; frame_period (ms),
    f0_floor and f0_ceil (Hz)
    default to that estimator's. pitch: semitones; formant, speed: ratios.
    name: the recording's name shown (default: the page's file name
    without extension). window: the Hann window in ms of the spectrogram
    shown first (default 5, wide band; the page switches to the other
    band). pitch_range: (lo, hi), the F0 axis in Hz (default the F0 floor
    and ceiling, the same axis on every page). strength: voicing
    strengths in [0, 1], one per frame, shading the voicing lane (default
    the analysis's own, Analysis.voicing_strength). The page
    is written to a temporary file and renamed, so a failure (or Ctrl-C)
    leaves nothing at path.
    """
    start = time.perf_counter()
    if f0 not in _DEFAULTS:
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    defaults = _DEFAULTS[f0]
    frame_period = defaults["frame_period"] if frame_period is None else frame_period
    f0_floor = defaults["f0_floor"] if f0_floor is None else f0_floor
    f0_ceil = defaults["f0_ceil"] if f0_ceil is None else f0_ceil
    limit = _LIMITS["max_pitch_shift"]
    pitch = _c.number("pitch", pitch, -limit, limit)
    formant = _c.number("formant", formant, _LIMITS["min_ratio"], _LIMITS["max_ratio"])
    speed = _c.number("speed", speed, _LIMITS["min_ratio"], _LIMITS["max_ratio"])
    window, pitch_range = _page_view(window, pitch_range)
    if window is None:
        window = _LIMITS["window_ms"]
    pitch_lo, pitch_hi = (0.0, 0.0) if pitch_range is None else pitch_range
    target = os.fsdecode(_c.filename(path, "path"))
    if name is None:
        name = os.path.splitext(os.path.basename(target))[0]
    analysis = kalvo.analyze(x, fs, f0=f0, voicing=voicing,
                             frame_period=frame_period,
                             f0_floor=f0_floor, f0_ceil=f0_ceil)
    if analysis.f0.size < 2:
        raise ValueError(f"x is too short: {analysis.f0.size} frame, at "
                         "least 2 needed")
    if strength is None:
        strength = analysis.voicing_strength  # the voicing stage's own
    if strength is not None:
        strength = _c.array("strength", strength, 1)
        if strength.size != analysis.f0.size:
            raise ValueError(f"strength must have one value per frame "
                             f"({analysis.f0.size}), got {strength.size}")
    return _write(os.fsencode(target), _c.array("x", x, 1, pcm=True), int(fs), analysis.f0,
                  analysis.sp, analysis.ap, float(frame_period), f0, voicing,
                  float(f0_floor), float(f0_ceil), pitch, formant, speed,
                  _text(str(name)), time.perf_counter() - start, window,
                  float(pitch_lo), float(pitch_hi), strength)


def _page_view(window, pitch_range):
    """window (ms) and pitch_range (lo, hi) in Hz checked against the page
    generator's ranges; None stays None (the page's defaults)."""
    if window is not None:
        window = _c.number("window", window, _LIMITS["min_window_ms"],
                           _LIMITS["max_window_ms"])
    if pitch_range is not None:
        try:
            pitch_lo, pitch_hi = pitch_range
        except (TypeError, ValueError):
            raise ValueError("pitch_range must be (lo, hi) in Hz") from None
        low, high = _LIMITS["min_pitch_axis"], _LIMITS["max_pitch_axis"]
        pitch_lo = _c.number("pitch_range low", pitch_lo, low, high)
        pitch_hi = _c.number("pitch_range high", pitch_hi, low, high)
        if not pitch_lo < pitch_hi:
            raise ValueError(f"pitch_range needs lo < hi, got {pitch_range!r}")
        pitch_range = (float(pitch_lo), float(pitch_hi))
    return window, pitch_range


def _write(*args):
    """_report.write(*args) on a worker thread, so that Ctrl-C in the main
    thread takes effect at once: the run is stopped and writes no page
    (unless it was already writing it, which is then waited for)."""
    stop = _report.StopFlag()
    outcome = {}

    def run():
        try:
            outcome["value"] = _report.write(*args, stop=stop)
        except BaseException as error:  # handed to the caller below
            outcome["error"] = error

    worker = threading.Thread(target=run, name="kalvo-report", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(0.05)  # KeyboardInterrupt surfaces here
    except BaseException:
        if not stop.stop():
            worker.join()
        raise
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def page_summary(path):
    """The summary figures embedded in a page written by report(), or None
    when the file is missing or is no such page."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        start = text.index(_DATA_START) + len(_DATA_START)
        return json.loads(text[start:text.index("</script>", start)])["summary"]
    except (OSError, ValueError, KeyError, UnicodeDecodeError):
        return None


def _text(name):
    """A file name as text: bytes that are no UTF-8 become U+FFFD."""
    return os.fsencode(name).decode("utf-8", "replace")


_DATA_START = '<script type="application/json" id="kalvo-data">'


def write_index(path, manifest):
    """Writes an index page of a corpus run: one row per file of the manifest
    with its summary figures and a link to its page (pages are linked
    relative to path's directory)."""
    rows = []
    for e in manifest["files"]:
        source = html.escape(_text(e["source"]))
        s = e.get("summary")
        if e["status"] == "error" or s is None:
            rows.append(f'<tr class="error"><td>{source}</td>'
                        f'<td colspan="6">{html.escape(_text(e.get("error", "no page")))}</td></tr>')
            continue
        voiced = s["voiced_share"] > 0
        f0 = (f'{s["f0_median"]:.1f}', f'{s["f0_min"]:.1f} – {s["f0_max"]:.1f}') \
            if voiced else ("–", "–")
        link = html.escape(urllib.parse.quote(e["page"], errors="surrogateescape"))
        rows.append(
            f'<tr><td><a href="{link}">{source}</a></td><td>{s["duration"]:.2f}</td>'
            f'<td>{e["fs"]}</td><td>{e["frames"]}</td>'
            f'<td>{100 * s["voiced_share"]:.1f}</td><td>{f0[0]}</td><td>{f0[1]}</td></tr>')
    done = sum(e["status"] != "error" for e in manifest["files"])
    page = _INDEX.format(
        count=len(manifest["files"]), done=done,
        version=html.escape(str(manifest.get("version", ""))),
        options=html.escape(json.dumps(manifest.get("options", {}), sort_keys=True)),
        rows="\n".join(rows))
    from .corpus import _write_atomically  # the umask's mode, as the pages
    _write_atomically(os.path.abspath(path), lambda f: f.write(page.encode("utf-8")))


_INDEX = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<link rel="icon" href="data:,"><title>Kalvo corpus reports</title>
<style>
body {{ margin: 0; font: 14px/1.4 system-ui, sans-serif; color: #1d2330; background: #f3f5f9; }}
header {{ padding: 14px 24px; background: #1d2330; color: #fff; }}
h1 {{ margin: 0; font-size: 19px; font-weight: 600; }} header span {{ color: #aab3c2; font-size: 13px; }}
main {{ padding: 14px 24px; }}
table {{ border-collapse: collapse; background: #fff; border: 1px solid #d9dee7; width: 100%;
        font-variant-numeric: tabular-nums; }}
th, td {{ padding: 5px 10px; border-bottom: 1px solid #d9dee7; text-align: right; }}
th:first-child, td:first-child {{ text-align: left; }} th {{ color: #5d6675; font-weight: 500; }}
tr.error td {{ color: #b4232a; text-align: left; }} a {{ color: #0b7fd8; }}
p {{ color: #5d6675; font-size: 12px; }}
</style></head><body>
<header><h1>Kalvo corpus reports</h1><span>{done} of {count} files analysed</span></header>
<main><table>
<tr><th>File</th><th>Duration (s)</th><th>Rate (Hz)</th><th>Frames</th><th>Voiced (%)</th>
<th>F0 median (Hz)</th><th>F0 range (Hz)</th></tr>
{rows}
</table><p>Kalvo {version} · options {options}</p></main></body></html>
"""
