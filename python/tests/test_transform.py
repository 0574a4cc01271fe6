# SPDX-License-Identifier: BSD-3-Clause
"""kalvo.transform: the command-line tool's transformations, bit for bit."""

import os
import subprocess

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced

CLI = os.path.join(os.path.dirname(os.environ.get("KALVO_LIBRARY", "")),
                   "apps", "kalvo")


RESYNTH = {"f0": "dio", "contour": "periods", "periodicity": "input"}
ESTIMATORS = {"f0": "dio", "contour": "estimator", "periodicity": "estimator"}


@pytest.mark.parametrize("pitch, formant, speed, analysis", [
    (3.0, 1.0, 1.0, RESYNTH), (0.0, 1.2, 1.0, RESYNTH),
    (-5.0, 0.8, 1.7, RESYNTH), (0.0, 1.0, 0.6, RESYNTH),
    (3.0, 1.0, 1.0, ESTIMATORS)])
def test_matches_the_command_line_resynthesis(tmp_path, pitch, formant,
                                              speed, analysis):
    # resynth's analysis by default is analyze(**RESYNTH).
    if not os.access(CLI, os.X_OK):
        pytest.skip(f"command-line tool not built ({CLI})")
    kalvo.write_wav(tmp_path / "in.wav", voiced(16000, 0.4, 120, 180, 5),
                    16000)
    subprocess.run([CLI, "resynth", "in.wav", "-o", "cli.wav", "--level", "raw",
                    "--pitch", repr(pitch), "--formant", repr(formant),
                    "--speed", repr(speed),
                    *([] if analysis is RESYNTH else
                      ["--contour", "estimator", "--periodicity", "estimator"])],
                   cwd=tmp_path, check=True, capture_output=True)
    x, fs = kalvo.read_wav(tmp_path / "in.wav")
    p = kalvo.transform(kalvo.analyze(x, fs, **analysis), pitch=pitch,
                        formant=formant, speed=speed,
                        periodicity=analysis["periodicity"])
    kalvo.write_wav(tmp_path / "py.wav",
                    kalvo.synthesize(p.f0, p.sp, p.ap, fs,
                                     frame_period=p.frame_period,
                                     length=p.x_length), fs)
    assert (tmp_path / "py.wav").read_bytes() == \
        (tmp_path / "cli.wav").read_bytes()


def test_identity_keeps_every_bit_and_the_input(analyses):
    a = analyses["glide-16k"]
    copies = [np.copy(getattr(a, n)) for n in ("f0", "t", "sp", "ap")]
    b = kalvo.transform(a)
    for name, before in zip(("f0", "t", "sp", "ap"), copies):
        assert_bits(getattr(b, name), before)
        assert_bits(getattr(a, name), before)
    assert (b.fs, b.frame_period) == (a.fs, a.frame_period)


def test_speed_resamples_the_frame_grid(analyses):
    a = analyses["glide-16k"]
    b = kalvo.transform(a, speed=2.0, pitch=12.0)
    n = (a.f0.size - 1) // 2 + 1
    assert b.f0.shape == (n,) and b.sp.shape == (n, a.sp.shape[1])
    # Every second frame is an original one, its F0 an octave up.
    assert_bits(b.sp, a.sp[::2])
    assert_bits(b.f0, a.f0[::2] * 2.0)
    assert_bits(b.t, np.arange(n) * a.frame_period / 1000.0)


@pytest.mark.parametrize("kwargs, message", [
    ({"pitch": 37.0}, "pitch must be <= 36.0"),
    ({"formant": 0.2}, "formant must be >= 0.25"),
    ({"speed": 5.0}, "speed must be <= 4.0"),
])
def test_ranges(analyses, kwargs, message):
    with pytest.raises(ValueError, match=message):
        kalvo.transform(analyses["glide-16k"], **kwargs)


def test_period_contour_keeps_the_voicing_and_the_grid():
    x = voiced(16000, 0.4, 120, 180, 5)
    a = kalvo.analyze(x, 16000)
    b = kalvo.analyze(x, 16000, contour="periods")
    assert_bits(b.t, a.t)
    assert np.array_equal(b.f0 > 0, a.f0 > 0)
    cents = 1200 * np.abs(np.log2(b.f0[a.f0 > 0] / a.f0[a.f0 > 0]))
    assert 0 < cents.max() < 1200 * np.log2(1.12) + 1e-9
    with pytest.raises(ValueError, match="contour must be"):
        kalvo.analyze(x, 16000, contour="smooth")


def test_periodicity_floor_only_raises_voiced_rows():
    x = voiced(16000, 0.4, 120, 180, 5)
    a = kalvo.analyze(x, 16000)
    b = kalvo.analyze(x, 16000, periodicity="input")
    assert_bits(b.sp, a.sp)
    assert np.all(b.ap >= a.ap)
    assert_bits(b.ap[a.f0 == 0], a.ap[a.f0 == 0])
    # each raised row is raised to one floor across all its bins
    raised = np.any(b.ap > a.ap, axis=1)
    assert raised.any()
    for i in np.flatnonzero(raised):
        assert np.all(b.ap[i] == np.maximum(a.ap[i], b.ap[i].min()))
    with pytest.raises(ValueError, match="periodicity must be"):
        kalvo.analyze(x, 16000, periodicity="noisy")
