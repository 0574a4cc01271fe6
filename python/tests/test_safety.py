# SPDX-License-Identifier: BSD-3-Clause
"""Hostile samples per stage, parameter sets written as one unit, and
Ctrl-C during a long call."""

import os
import signal
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import kalvo
from conftest import voiced

FS = 16000
X = voiced(FS, 0.3, 120.0, 140.0, 7)
F0, T = kalvo.harvest(X, FS)
CLI = os.path.join(os.path.dirname(os.environ.get("KALVO_LIBRARY", "")),
                   "apps", "kalvo")

STAGES = {
    "dio": lambda x: kalvo.dio(x, FS),
    "harvest": lambda x: kalvo.harvest(x, FS),
    "stonemask": lambda x: kalvo.stonemask(x, FS, T, F0),
    "cheaptrick": lambda x: kalvo.cheaptrick(x, FS, T, F0),
    "d4c": lambda x: kalvo.d4c(x, FS, T, F0),
    "analyze": lambda x: kalvo.analyze(x, FS),
}
FAULTS = [
    (np.nan, 2, r"x: 2 samples NaN or infinite, the first at sample 300 "
                r"\(0\.01875 s\)"),
    (-np.inf, 1, r"x: 1 sample NaN or infinite, the first at sample 300 "),
    (1e154, 3, r"x: 3 samples above 1\.84467e\+19 in magnitude \(their "
               r"powers overflow\), the first at sample 300 "),
]


@pytest.mark.parametrize("stage", STAGES)
@pytest.mark.parametrize("value, count, message", FAULTS)
def test_hostile_samples_are_refused_with_count_and_position(stage, value,
                                                             count, message):
    x = X.copy()
    x[300:300 + 500 * count:500] = value
    with pytest.raises(ValueError, match=message):
        STAGES[stage](x)


def test_samples_above_full_scale_are_analysed_with_a_warning():
    x = X.copy()
    x[[10, 20]] = [1.5, -2.0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        a = kalvo.analyze(x, FS)
    # One warning for one condition, however many stages see the samples.
    assert [str(w.message) for w in caught] == [
        "x: 2 samples above full scale (peak 2); analysed as they are"]
    assert np.isfinite(a.sp).all() and (a.sp > 0).all()


def _listing(directory):
    return sorted(os.listdir(directory))


def test_save_renames_complete_files_and_records_the_set(tmp_path):
    a = kalvo.analyze(X, FS)
    real = tmp_path / "real"
    real.mkdir()
    # A link to the envelope stays a link; the file behind it is replaced.
    os.symlink(real / "p.sp", tmp_path / "p.sp")
    kalvo.save(tmp_path / "p", a)
    assert os.path.islink(tmp_path / "p.sp")
    assert _listing(tmp_path) == ["p.ap", "p.f0", "p.json", "p.sp", "real"]
    assert _listing(real) == ["p.sp"]
    back = kalvo.load(tmp_path / "p")
    assert np.array_equal(back.sp, a.sp) and np.array_equal(back.f0, a.f0)
    if not os.access(CLI, os.X_OK):
        pytest.skip("command-line tool not built")
    ok = subprocess.run([CLI, "synth", str(tmp_path / "p"), "-o",
                         str(tmp_path / "y.wav"), "-q"], capture_output=True)
    assert ok.returncode == 0, ok.stderr
    # A newer .f0 beside the recorded set: the CLI names the odd file.
    b = kalvo.analyze(X * 0.5, FS)
    kalvo.write_f0(tmp_path / "p.f0", b.f0 * 1.01, frame_period=b.frame_period)
    mixed = subprocess.run([CLI, "synth", str(tmp_path / "p"), "-o",
                            str(tmp_path / "z.wav")], capture_output=True,
                           text=True)
    assert mixed.returncode == 1
    assert "p.f0: not the file recorded in" in mixed.stderr


def test_an_interrupted_save_leaves_the_old_set_and_no_temporaries(
        tmp_path, monkeypatch):
    a = kalvo.analyze(X, FS)
    # What a killed writer leaves: removed, as the tool removes it, when a
    # folder is first written to, once its pid is gone.
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True).stdout.strip()
    (tmp_path / f".p.sp.tmp-{gone}-abc123").write_bytes(b"partial")
    with pytest.warns(UserWarning, match=f"left by process {gone}"):
        kalvo.save(tmp_path / "p", a)
    before = {n: (tmp_path / n).read_bytes() for n in _listing(tmp_path)}
    assert list(before) == ["p.ap", "p.f0", "p.json", "p.sp"]

    # Ctrl-C on the writer's second block of rows: the F0 file and the
    # first block's rows are in the temporaries by then.
    blocks = []

    def interrupted():
        blocks.append(len(blocks))
        if len(blocks) == 2:
            raise KeyboardInterrupt

    monkeypatch.setattr(kalvo, "_between_blocks", interrupted)
    b = kalvo.analyze(X * 0.5, FS)
    frames = 3000  # more than one block
    b = b._replace(f0=np.resize(b.f0, frames), t=np.arange(frames) * 0.005,
                   sp=np.resize(b.sp, (frames, b.sp.shape[1])),
                   ap=np.resize(b.ap, (frames, b.ap.shape[1])))
    with pytest.raises(KeyboardInterrupt):
        kalvo.save(tmp_path / "p", b)
    assert blocks == [0, 1]
    assert {n: (tmp_path / n).read_bytes()
            for n in _listing(tmp_path)} == before


def test_ctrl_c_interrupts_a_long_call_promptly():
    # About six seconds of Harvest; the interrupt comes after 0.3 s.
    script = textwrap.dedent("""
        import os, signal, sys, threading, time
        import numpy as np
        import kalvo
        x = np.random.default_rng(1).standard_normal(16000 * 30) * 0.1
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            kalvo.harvest(x, 16000)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted %.2f" % (time.monotonic() - start))
        f0, t = kalvo.harvest(x[:1600], 16000)
        print("usable", len(f0))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True,
                         text=True, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    words = run.stdout.split()
    assert words[0] == "interrupted", run.stdout
    assert float(words[1]) < 1.5
    assert words[2:] == ["usable", "21"]
