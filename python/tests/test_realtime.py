# SPDX-License-Identifier: BSD-3-Clause
"""The realtime synthesizer wrapper against the C record driven through
ctypes, and its lifetime rules."""

import numpy as np
import pytest

import kalvo
import capi
from conftest import assert_bits


def run(a, chunk, buffer_size=256, ring_size=32, copies=False):
    """All the blocks of the frames fed in sets of chunk. With copies, every
    set is a fresh array the caller drops at once: the synthesizer must keep
    it alive."""
    out = []
    with kalvo.RealtimeSynthesizer(a.fs, fft_size=a.fft_size,
                                   frame_period=a.frame_period,
                                   buffer_size=buffer_size,
                                   ring_size=ring_size) as s:
        for i in range(0, a.f0.size, chunk):
            sets = [a.f0[i:i + chunk], a.sp[i:i + chunk], a.ap[i:i + chunk]]
            if copies:
                sets = [np.array(m) for m in sets]
            while not s.add(*sets):
                block = s.pull()
                assert block.size, "stuck with a full ring"
                out.append(block)
            del sets    # copies are freed now unless the synthesizer holds them
            out.append(s.pull())
        out.append(s.pull())
    return np.concatenate(out)


@pytest.mark.parametrize("name, chunk, buffer_size, ring_size", [
    ("glide-16k", 10, 256, 32),
    ("glide-16k", 3, 64, 4),
    ("fall-22k", 25, 512, 2),
    ("low-44k", 7, 128, 8),
])
def test_blocks_equal_the_c_synthesizer(clib, analyses, name, chunk,
                                        buffer_size, ring_size):
    a = analyses[name]
    y = run(a, chunk, buffer_size, ring_size, copies=True)
    expected = capi.realtime(clib, a.f0, a.sp, a.ap, a.fs, a.frame_period,
                             buffer_size, ring_size, chunk)
    assert y.size % buffer_size == 0 and y.size > 0
    assert_bits(y, expected)


def test_output_does_not_depend_on_the_set_sizes(analyses):
    a = analyses["glide-16k"]
    y = run(a, 10)
    for chunk in (2, 37):
        z = run(a, chunk)
        n = min(y.size, z.size)
        assert_bits(z[:n], y[:n])


def test_close_to_batch_synthesis(analyses):
    a = analyses["glide-16k"]
    y = run(a, 10)
    batch = kalvo.synthesize(a.f0, a.sp, a.ap, a.fs)
    assert np.corrcoef(y, batch[:y.size])[0, 1] > 0.9


def test_lock_refresh_and_close(analyses):
    a = analyses["glide-16k"]
    s = kalvo.RealtimeSynthesizer(a.fs, fft_size=a.fft_size, ring_size=1)
    assert s.next_block() is None
    assert s.add(a.f0[:2], a.sp[:2], a.ap[:2])
    assert not s.add(a.f0[2:4], a.sp[2:4], a.ap[2:4])
    assert s.locked
    s.refresh()
    assert not s.locked
    first = run(a, 10)
    s2 = kalvo.RealtimeSynthesizer(a.fs, fft_size=a.fft_size)
    with s2:
        s2.add(a.f0, a.sp, a.ap)
        block = s2.next_block()
        s2.refresh()                       # restarts at sample 0, reseeded
        s2.add(a.f0, a.sp, a.ap)
        assert_bits(s2.next_block(), block)
        assert_bits(block, first[:block.size])
    assert s2.closed
    s.close()
    s.close()                              # a second close is harmless
    for call in (lambda: s.add(a.f0, a.sp, a.ap), s.next_block, s.refresh,
                 lambda: s.locked):
        with pytest.raises(RuntimeError, match="the synthesizer is closed"):
            call()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"fft_size": 1000}, ValueError, "fft_size must be a power of two"),
    ({"buffer_size": 0}, ValueError, r"buffer_size must be in \[1, "),
    ({"ring_size": 1.5}, TypeError, "ring_size must be an integer"),
    ({"frame_period": -1.0}, ValueError, "frame_period must be >= 0.5"),
])
def test_configuration_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        kalvo.RealtimeSynthesizer(16000, **kwargs)


def test_set_shape_errors(analyses):
    a = analyses["glide-16k"]
    with kalvo.RealtimeSynthesizer(a.fs, fft_size=2048) as s:
        with pytest.raises(ValueError, match="sp rows hold 513 bins, the "
                                             "synthesizer expects 1025"):
            s.add(a.f0[:5], a.sp[:5], a.ap[:5])
        with pytest.raises(ValueError, match="sp has 4 frames but f0 has 5"):
            s.add(a.f0[:5], a.sp[:4], a.ap[:5])


def test_finish_gives_the_batch_length_whatever_the_sets(analyses):
    a = analyses["glide-16k"]
    n = kalvo.synthesize(a.f0, a.sp, a.ap, a.fs,
                         frame_period=a.frame_period).size
    outs = []
    for chunk in (a.f0.size, 7):
        with kalvo.RealtimeSynthesizer(a.fs, fft_size=a.fft_size,
                                       frame_period=a.frame_period,
                                       buffer_size=100) as s:
            out = []
            for i in range(0, a.f0.size, chunk):
                while not s.add(a.f0[i:i + chunk], a.sp[i:i + chunk],
                                a.ap[i:i + chunk]):
                    out.append(s.pull())
                out.append(s.pull())
            out.append(s.finish())
            assert s.finish().size == 0
            outs.append(np.concatenate(out))
    assert outs[0].size == n
    assert_bits(outs[1], outs[0])
