# SPDX-License-Identifier: BSD-3-Clause
"""Python and the command-line tool accept and refuse the same parameter
sets and options, for the same reasons, and analyse to the same bytes."""

import os
import re
import subprocess

import numpy as np
import pytest

import kalvo
from conftest import voiced

CLI = os.path.join(os.path.dirname(os.environ.get("KALVO_LIBRARY", "")),
                   "apps", "kalvo")
pytestmark = pytest.mark.skipif(not os.access(CLI, os.X_OK),
                                reason=f"command-line tool not built ({CLI})")

FS = 16000
X = voiced(FS, 0.3, 120.0, 150.0, 11)
A = kalvo.analyze(X, FS)


def _with(name, change):
    """A copy of A's arrays with one of them changed in place."""
    arrays = {"f0": A.f0.copy(), "sp": A.sp.copy(), "ap": A.ap.copy()}
    change(arrays[name])
    return arrays


# Values of a parameter set (what synth checks after reading).
VALUE_CASES = {
    "as analysed": ("f0", lambda a: None),
    "aperiodicity 2.0": ("ap", lambda a: a.__setitem__((3, 40), 2.0)),
    "aperiodicity 0": ("ap", lambda a: a.__setitem__((5, 0), 0.0)),
    "aperiodicity 1": ("ap", lambda a: a.__setitem__((5, 7), 1.0)),
    "envelope negative": ("sp", lambda a: a.__setitem__((2, 9), -1e-3)),
    "envelope subnormal": ("sp", lambda a: a.__setitem__((4, 100), 1e-320)),
    "envelope row of zeros": ("sp", lambda a: a.__setitem__(6, 0.0)),
    "F0 at fs / 2": ("f0", lambda a: a.__setitem__(8, FS / 2)),
    "F0 just below fs / 2": ("f0", lambda a: a.__setitem__(8, FS / 2 - 1)),
    "F0 negative": ("f0", lambda a: a.__setitem__(8, -1.0)),
}


def _raw_set(prefix, f0, sp, ap, fs=FS, frame_period=A.frame_period):
    kalvo.write_f0(f"{prefix}.f0", f0, frame_period=frame_period)
    kalvo.write_spectral_envelope(f"{prefix}.sp", sp, fs,
                                  frame_period=frame_period)
    kalvo.write_aperiodicity(f"{prefix}.ap", ap, fs,
                             frame_period=frame_period)


def _cli(*args, cwd):
    run = subprocess.run([CLI, *map(str, args)], cwd=cwd, text=True,
                         capture_output=True)
    reason = re.sub(r"^kalvo: error: ", "", run.stderr.strip().splitlines()[-1]
                    ) if run.returncode else ""
    return run.returncode == 0, reason


def _python(call):
    try:
        call()
        return True, ""
    except ValueError as e:
        return False, str(e)


def _tail(reason):
    """The reason without the file or argument it names ("p.ap: frame 3,
    bin 40: ..." and "ap: frame 3, bin 40: ..." agree)."""
    return re.sub(r"^\S*?(f0|sp|ap)\b:?\s*", "", reason)


@pytest.mark.parametrize("case", VALUE_CASES)
def test_parameter_values(tmp_path, case):
    name, change = VALUE_CASES[case]
    arrays = _with(name, change)
    _raw_set(tmp_path / "p", **arrays)
    cli = _cli("synth", "p", "-o", "y.wav", "-q", cwd=tmp_path)
    py = _python(lambda: kalvo.synthesize(
        arrays["f0"], arrays["sp"], arrays["ap"], FS,
        frame_period=A.frame_period))
    assert py[0] == cli[0], (py, cli)
    assert _tail(py[1]) == _tail(cli[1])
    # The realtime synthesizer takes what the batch one takes.
    with kalvo.RealtimeSynthesizer(FS, fft_size=A.fft_size) as s:
        assert _python(lambda: s.add(arrays["f0"], arrays["sp"],
                                     arrays["ap"]))[0] == cli[0]


# Sets whose files do not belong together: load refuses each with the
# tool's own reason.
GRID_CASES = {
    "frame periods 10 and 5 ms": (
        dict(f0=dict(frame_period=10.0)),
        r"frame period 10 ms in \S*p\.f0, 5 ms in \S*p\.sp"),
    "rates 22050 and 16000 Hz": (
        dict(ap=dict(fs=22050)), r"rate 22050 Hz in \S*p\.ap, 16000 Hz in"),
    "frame counts": (
        dict(f0=dict(frames=-1)), rf"{A.f0.size - 1} frames in \S*p\.f0, "
                                  rf"{A.f0.size} in"),
}


@pytest.mark.parametrize("case", GRID_CASES)
def test_sets_that_do_not_belong_together(tmp_path, case):
    changes, message = GRID_CASES[case]
    for ext, write in ((".f0", kalvo.write_f0),
                       (".sp", kalvo.write_spectral_envelope),
                       (".ap", kalvo.write_aperiodicity)):
        c = changes.get(ext[1:], {})
        data = {".f0": A.f0, ".sp": A.sp, ".ap": A.ap}[ext]
        if c.get("frames"):
            data = data[:c["frames"]]
        period = c.get("frame_period", A.frame_period)
        if ext == ".f0":
            write(tmp_path / f"p{ext}", data, frame_period=period)
        else:
            write(tmp_path / f"p{ext}", data, c.get("fs", FS),
                  frame_period=period)
    ok, reason = _cli("synth", "p", "-o", "y.wav", cwd=tmp_path)
    assert not ok and re.search(message, reason), reason
    with pytest.raises(ValueError) as refused:
        kalvo.load(tmp_path / "p")
    assert str(refused.value).replace(f"{tmp_path}/", "") == reason


# Analysis options: Python keyword, CLI option, value.
OPTION_CASES = [
    ({}, []),
    ({"frame_period": 0.4}, ["--frame-period", 0.4]),
    ({"frame_period": 2.5}, ["--frame-period", 2.5]),
    ({"f0_floor": 5.0}, ["--f0-floor", 5.0]),
    ({"f0_floor": 600.0}, ["--f0-floor", 600.0]),
    ({"f0_floor": 300.0, "f0_ceil": 200.0},
     ["--f0-floor", 300.0, "--f0-ceil", 200.0]),
    ({"f0_ceil": 3700.0}, ["--f0-ceil", 3700.0]),
    ({"f0": "dio", "f0_ceil": 7000.0}, ["--f0", "dio", "--f0-ceil", 7000.0]),
    ({"f0": "dio", "f0_ceil": 8000.0}, ["--f0", "dio", "--f0-ceil", 8000.0]),
    ({"segment": 2.0}, ["--segment", 2.0]),
    ({"segment": 4.0}, ["--segment", 4.0]),
    ({"segment": 4.0, "frame_period": 0.51}, ["--segment", 4.0,
                                              "--frame-period", 0.51]),
    ({"voicing": "estimator"}, ["--voicing", "estimator"]),
]


@pytest.mark.parametrize("kwargs, options", OPTION_CASES,
                         ids=[str(k) for k, _ in OPTION_CASES])
def test_analysis_options(tmp_path, kwargs, options):
    kalvo.write_wav(tmp_path / "in.wav", X, FS)
    x, fs = kalvo.read_audio(tmp_path / "in.wav")
    cli, _ = _cli("analyze", "in.wav", "-o", "p", "-q", *options,
                  cwd=tmp_path)
    py, _ = _python(lambda: kalvo.analyze(x, fs, **kwargs))
    assert py == cli


@pytest.fixture(scope="module")
def long_input(tmp_path_factory):
    """Nine seconds with pauses, so that 4 s pieces make several cuts."""
    d = tmp_path_factory.mktemp("long")
    x = np.concatenate([voiced(FS, 1.4, 100 + 20 * i, 160 - 10 * i, i,
                               pause=(1.1, 1.4)) for i in range(6)])
    kalvo.write_wav(d / "in.wav", x, FS)
    return d


@pytest.mark.parametrize("f0, segment", [("harvest", 0.0), ("harvest", 4.0),
                                         ("dio", 4.0)])
def test_analyze_writes_the_bytes_of_kalvo_analyze(long_input, f0, segment):
    d = long_input
    name = f"{f0}-{segment:g}"
    ok, reason = _cli("analyze", "in.wav", "-o", f"cli-{name}", "-q",
                      "--f0", f0, "--segment", segment, cwd=d)
    assert ok, reason
    x, fs = kalvo.read_audio(d / "in.wav")
    kalvo.save(d / f"py-{name}", kalvo.analyze(x, fs, f0=f0, segment=segment,
                                               threads=0))
    for ext in (".f0", ".sp", ".ap"):
        assert (d / f"py-{name}{ext}").read_bytes() == \
            (d / f"cli-{name}{ext}").read_bytes(), ext
    if segment:
        # The pieces do change the contour somewhere, so the test has teeth.
        whole = kalvo.analyze(x, fs, f0=f0)
        assert not np.array_equal(kalvo.load(d / f"py-{name}").f0, whole.f0)


# analyze_to_files keywords and the same run's CLI options.
TO_FILES_CASES = [
    ({}, []),
    ({"segment": 4.0}, ["--segment", 4.0]),
    ({"f0": "dio", "segment": 4.0, "voicing": "estimator"},
     ["--f0", "dio", "--segment", 4.0, "--voicing", "estimator"]),
    ({"code_sp": 40, "code_ap": True, "mcep": 24, "alpha": 0.3,
      "frame_period": 2.5},
     ["--code-sp", 40, "--code-ap", "--mcep", 24, "--alpha", 0.3,
      "--frame-period", 2.5]),
]


@pytest.mark.parametrize("kwargs, options", TO_FILES_CASES,
                         ids=[str(k) for k, _ in TO_FILES_CASES])
def test_analyze_to_files_writes_kalvo_analyze_s_set(long_input, kwargs,
                                                     options):
    d = long_input
    # The record names the files, so both sets share their prefix's name.
    for folder in ("cli", "py"):
        (d / folder).mkdir(exist_ok=True)
    ok, reason = _cli("analyze", "in.wav", "-o", "cli/p", "-q", *options,
                      cwd=d)
    assert ok, reason
    x, fs = kalvo.read_audio(d / "in.wav")
    kalvo.analyze_to_files(d / "py" / "p", x, fs, input="in.wav", threads=0,
                           **kwargs)
    extensions = [".f0", ".sp", ".ap", ".json"]
    if "mcep" in kwargs:
        extensions.append(".mcep")
    for ext in extensions:
        assert (d / "py" / f"p{ext}").read_bytes() == \
            (d / "cli" / f"p{ext}").read_bytes(), ext


def test_analyze_to_files_refuses_what_kalvo_analyze_refuses(tmp_path):
    kalvo.write_wav(tmp_path / "in.wav", X, FS)
    x, fs = kalvo.read_audio(tmp_path / "in.wav")
    for kwargs, options in [({"code_sp": 400}, ["--code-sp", 400]),
                            ({"mcep": 600}, ["--mcep", 600])]:
        ok, reason = _cli("analyze", "in.wav", "-o", "p", "-q", *options,
                          cwd=tmp_path)
        assert not ok
        with pytest.raises(ValueError) as refused:
            kalvo.analyze_to_files(tmp_path / "p", x, fs, input="in.wav",
                                   **kwargs)
        assert str(refused.value) == reason
    assert not (tmp_path / "p.f0").exists()


def test_analyze_to_files_matches_analyze_with_the_period_contour(tmp_path):
    # The period contour is matched to the synthesis of all its rows, so
    # the set written a block at a time must hold the contour analyze gives.
    x, fs = X, FS
    settings = {"contour": "periods", "periodicity": "input"}
    kalvo.analyze_to_files(tmp_path / "p", x, fs, threads=0, **settings)
    held = kalvo.analyze(x, fs, threads=0, **settings)
    written = kalvo.load(tmp_path / "p")
    assert np.array_equal(written.f0, held.f0)
    assert np.array_equal(written.sp, held.sp)
    assert np.array_equal(written.ap, held.ap)
    assert not np.array_equal(held.f0, kalvo.analyze(x, fs, threads=0).f0)
