# SPDX-License-Identifier: BSD-3-Clause
"""Mel-cepstrum: the plain cepstrum against numpy, the warping and the way
back against SPTK 3's own commands."""

import os
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import kalvo
from conftest import voiced

FS = 16000
SP = kalvo.analyze(voiced(FS, 0.3, 110.0, 190.0, 4), FS).sp[5:40]
FFT = (SP.shape[1] - 1) * 2
# SPTK 3 reads and writes float32: agreement to its precision.
SPTK_TOLERANCE = 1e-5


def _sptk(name):
    for path in (shutil.which(name), f"/usr/libexec/sptk/bin/{name}"):
        if path and os.access(path, os.X_OK):
            return path
    warnings.warn(f"SPTK 3 ({name}) not found: install Debian's sptk to "
                  "check the mel-cepstrum against it")
    pytest.skip(f"SPTK 3 ({name}) not installed (Debian package sptk)")


def _run(command, data, width):
    out = subprocess.run([_sptk(command[0]), *map(str, command[1:])],
                         input=np.asarray(data, "<f4").tobytes(),
                         capture_output=True, check=True).stdout
    return np.frombuffer(out, "<f4").reshape(-1, width).astype(np.float64)


def test_alpha_zero_is_the_real_cepstrum_and_full_order_returns_exactly():
    c = kalvo.sp_to_mcep(SP, FFT // 2, 0.0)
    naive = np.fft.irfft(np.log(SP), axis=1)[:, :FFT // 2 + 1]
    naive[:, 0] /= 2.0
    assert np.abs(c - naive).max() < 1e-12
    back = kalvo.mcep_to_sp(c, 0.0, FFT)
    assert np.abs(np.log(back / SP)).max() < 1e-12
    # A flat envelope of power P: c(0) = ln(P) / 2, the rest 0, any alpha.
    flat = kalvo.sp_to_mcep(np.full((1, 513), 4.0), 30, 0.41)
    assert abs(flat[0, 0] - np.log(2.0)) < 1e-12
    assert np.abs(flat[0, 1:]).max() < 1e-12


@pytest.mark.parametrize("order, alpha", [(24, 0.41), (39, 0.544),
                                          (12, -0.2)])
def test_warping_matches_sptk_freqt(order, alpha):
    c = kalvo.sp_to_mcep(SP, FFT // 2, 0.0)
    theirs = _run(["freqt", "-m", FFT // 2, "-M", order, "-a", 0,
                   "-A", alpha], c, order + 1)
    ours = kalvo.sp_to_mcep(SP, order, alpha)
    assert np.abs(ours - theirs).max() < SPTK_TOLERANCE


@pytest.mark.parametrize("order, alpha", [(24, 0.41), (39, 0.544)])
def test_the_way_back_matches_sptk_mgc2sp(order, alpha):
    mc = kalvo.sp_to_mcep(SP, order, alpha)
    theirs = _run(["mgc2sp", "-a", alpha, "-g", 0, "-m", order, "-l", FFT,
                   "-o", 1], mc, FFT // 2 + 1)   # ln |H|
    ours = 0.5 * np.log(kalvo.mcep_to_sp(mc, alpha, FFT))
    assert np.abs(ours - theirs).max() < SPTK_TOLERANCE


def test_suggested_alpha_per_rate():
    assert [kalvo.mcep_alpha(fs) for fs in (8000, 16000, 22050, 44100,
                                            48000)] == \
        [0.312, 0.41, 0.455, 0.544, 0.554]


@pytest.mark.parametrize("call, message", [
    (lambda: kalvo.sp_to_mcep(SP, FFT // 2 + 1, 0.4),
     r"order must be in \[0, 512\]"),
    (lambda: kalvo.sp_to_mcep(SP, 24, 1.0), "alpha must be < 1.0"),
    (lambda: kalvo.mcep_to_sp(np.zeros((2, 600)), 0.4, FFT),
     "mcep must have 1 to 513 columns"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_cli_writes_the_same_mel_cepstrum(tmp_path):
    cli = os.path.join(os.path.dirname(os.environ.get("KALVO_LIBRARY", "")),
                       "apps", "kalvo")
    if not os.access(cli, os.X_OK):
        pytest.skip(f"command-line tool not built ({cli})")
    x = voiced(22050, 0.4, 150.0, 120.0, 8)
    kalvo.write_wav(tmp_path / "in.wav", x, 22050)
    for extra, alpha in (([], kalvo.mcep_alpha(22050)),
                         (["--alpha", "0.3"], 0.3)):
        subprocess.run([cli, "analyze", "in.wav", "-o", "p", "-q",
                        "--mcep", "30", *extra], cwd=tmp_path, check=True)
        x, fs = kalvo.read_audio(tmp_path / "in.wav")
        ours = kalvo.sp_to_mcep(kalvo.analyze(x, fs).sp, 30, alpha)
        stored = np.fromfile(tmp_path / "p.mcep", "<f8").reshape(-1, 31)
        assert stored.tobytes() == ours.tobytes()
