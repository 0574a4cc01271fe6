# SPDX-License-Identifier: BSD-3-Clause
"""Streaming analysis and resynthesis: split invariance, the whole input's
grid, the command-line tool's bytes, refusals, the GIL released."""

import os
import subprocess
import threading

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced

CLI = os.path.join(os.path.dirname(os.environ.get("KALVO_LIBRARY", "")),
                   "apps", "kalvo")


def _pieces(x, sizes):
    i = 0
    for n in sizes:
        if i >= x.size:
            break
        yield x[i:i + n]
        i += n
    if i < x.size:
        yield x[i:]


def _frames(x, fs, sizes, **options):
    a = kalvo.StreamAnalyzer(fs, **options)
    parts = [a.push(p) for p in _pieces(x, sizes)] + [a.finish()]
    return kalvo.StreamFrames(*(np.concatenate([getattr(p, f) for p in parts])
                                for f in kalvo.StreamFrames._fields))


def test_frames_do_not_depend_on_the_pushes():
    fs = 16000
    x = voiced(fs, 1.2, 110, 170, 3, pause=(0.5, 0.7))
    whole = _frames(x, fs, [x.size])
    rng = np.random.default_rng(5)
    split = _frames(x, fs, rng.integers(0, 900, size=4000), lookahead=100)
    for field in kalvo.StreamFrames._fields:
        assert_bits(getattr(whole, field), getattr(split, field))
    p = kalvo.analyze(x, fs)
    assert whole.f0.size == p.f0.size
    assert_bits(whole.t, np.arange(p.f0.size) * 5.0 / 1000.0)
    assert whole.sp.shape == p.sp.shape


def test_stream_transform_is_the_command_line_stream(tmp_path):
    if not os.access(CLI, os.X_OK):
        pytest.skip(f"command-line tool not built ({CLI})")
    fs = 16000
    kalvo.write_audio(tmp_path / "in.wav", voiced(fs, 0.9, 120, 180, 5), fs,
                      bits="32f")
    subprocess.run([CLI, "stream", "in.wav", "cli.wav", "--pitch", "3",
                    "--formant", "1.1", "--block", "333", "--bits", "32f",
                    "-q"], cwd=tmp_path, check=True, capture_output=True)
    x, fs = kalvo.read_audio(tmp_path / "in.wav")
    blocks = (x[i:i + 100] for i in range(0, x.size, 100))
    out = np.concatenate(list(kalvo.stream_transform(blocks, fs, pitch=3,
                                                     formant=1.1)))
    assert out.size == x.size
    y, _ = kalvo.read_audio(tmp_path / "cli.wav")
    assert_bits(out.astype(np.float32).astype(np.float64), y)


@pytest.mark.parametrize("options, error", [
    (dict(lookahead=5), ValueError), (dict(lookahead="x"), TypeError),
    (dict(f0="yin"), ValueError), (dict(voicing="maybe"), ValueError),
    (dict(frame_period=0.1), ValueError), (dict(f0_ceil=1e6), ValueError)])
def test_bad_settings_are_refused(options, error):
    with pytest.raises(error):
        kalvo.StreamAnalyzer(16000, **options)


def test_bad_samples_are_refused_and_nothing_is_taken():
    a = kalvo.StreamAnalyzer(16000)
    with pytest.raises(ValueError):
        a.push(np.array([0.0, np.nan]))
    with pytest.raises(TypeError, match="integer"):
        a.push(np.zeros(4, dtype=np.int16))
    assert a.info["pushed"] == 0
    a.finish()
    with pytest.raises(ValueError):
        a.push(np.zeros(4))


def test_threads_run_side_by_side_with_the_same_frames():
    fs = 16000
    x = voiced(fs, 0.8, 130, 150, 9)
    expected = _frames(x, fs, [x.size])
    results = [None] * 4

    def run(i):
        results[i] = _frames(x, fs, [257] * 100)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert_bits(r.sp, expected.sp)
        assert_bits(r.f0, expected.f0)


@pytest.mark.parametrize("n", [1, 79, 80, 81, 1000])
def test_short_streams_give_as_many_samples_for_any_blocks(n):
    x = np.random.default_rng(n).standard_normal(n) * 0.1
    whole = np.concatenate(list(kalvo.stream_transform([x], 16000, pitch=2)))
    split = np.concatenate(list(kalvo.stream_transform(
        [x[i:i + 7] for i in range(0, n, 7)], 16000, pitch=2)))
    assert whole.size == n
    assert_bits(whole, split)
