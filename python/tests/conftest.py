# SPDX-License-Identifier: BSD-3-Clause
"""Shared fixtures: the C library through ctypes and synthetic speech-like
signals whose F0 is known."""

import os

import numpy as np
import pytest

import kalvo
import capi


def voiced(fs, seconds, f_start, f_end, seed, pause=None):
    """Harmonic complex gliding from f_start to f_end Hz, amplitudes 1/k up
    to 0.45 fs, with faint noise; pause = (t0, t1) seconds of noise only."""
    rng = np.random.default_rng(seed)
    n = int(fs * seconds)
    f0 = np.linspace(f_start, f_end, n)
    phase = np.cumsum(2.0 * np.pi * f0 / fs)
    x = np.zeros(n)
    for k in range(1, 41):
        if k * max(f_start, f_end) >= 0.45 * fs:
            break
        x += np.sin(k * phase) / k
    x *= 0.15
    if pause is not None:
        x[int(pause[0] * fs):int(pause[1] * fs)] = 0.0
    return x + 0.002 * rng.standard_normal(n)


SIGNALS = {
    "glide-16k": (16000, (0.5, 110.0, 220.0, 1, (0.2, 0.28))),
    "fall-22k": (22050, (0.4, 260.0, 180.0, 2, None)),
    "low-44k": (44100, (0.3, 90.0, 100.0, 3, (0.0, 0.05))),
}


@pytest.fixture(scope="session")
def signals():
    return {name: (fs, voiced(fs, *args)) for name, (fs, args) in
            SIGNALS.items()}


@pytest.fixture(scope="session")
def analyses(signals):
    return {name: kalvo.analyze(x, fs) for name, (fs, x) in signals.items()}


@pytest.fixture(scope="session")
def clib():
    """libkalvo itself (KALVO_LIBRARY, set by ctest), else the extension
    module, which exports the same C interface when built by pip."""
    return capi.load(os.environ.get("KALVO_LIBRARY") or kalvo._kalvo.__file__)


def assert_bits(a, b):
    """Same shape, dtype and bytes: equality to the last bit."""
    a, b = np.asarray(a), np.asarray(b)
    assert a.shape == b.shape and a.dtype == b.dtype
    assert a.tobytes() == b.tobytes()
