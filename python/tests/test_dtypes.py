# SPDX-License-Identifier: BSD-3-Clause
"""Any real float input: float32 and float64, any layout, lists; integer
PCM refused with the scaling; float64 results unless dtype= asks."""

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced

FS = 16000
X = voiced(FS, 0.25, 130.0, 160.0, 21)
# Exact in float32, so every form below holds the same values.
X32 = X.astype(np.float32)
X64 = X32.astype(np.float64)
P = kalvo.analyze(X64, FS)
SP32, AP32 = P.sp.astype(np.float32), P.ap.astype(np.float32)
P32 = P._replace(sp=SP32.astype(np.float64), ap=AP32.astype(np.float64))
CODED = kalvo.code_spectral_envelope(P32.sp, FS, number_of_dimensions=40)


def _strided(a):
    """The same values in a non-contiguous array (every other element of a
    buffer twice as large, or a transposed copy)."""
    if a.ndim == 1:
        b = np.zeros(2 * a.size, a.dtype)
        b[::2] = a
        return b[::2]
    return np.asfortranarray(a)


FORMS = {
    "float64": lambda a: a,
    "float32": lambda a: a.astype(np.float32),
    "big-endian": lambda a: a.astype(">f8"),
    "non-contiguous": _strided,
    "list": lambda a: a.tolist(),
}

CALLS = {
    "analyze": (lambda f: kalvo.analyze(f(X64), FS).sp,
                lambda: P.sp),
    "synthesize": (lambda f: kalvo.synthesize(P32.f0, f(P32.sp), f(P32.ap),
                                              FS),
                   lambda: kalvo.synthesize(P32.f0, P32.sp, P32.ap, FS)),
    "decode": (lambda f: kalvo.decode_spectral_envelope(
        f(CODED.astype(np.float32).astype(np.float64)), FS, fft_size=1024),
        lambda: kalvo.decode_spectral_envelope(
            CODED.astype(np.float32).astype(np.float64), FS, fft_size=1024)),
    "transform": (lambda f: kalvo.transform(P32._replace(
        sp=f(P32.sp), ap=f(P32.ap)), pitch=2.0).sp,
        lambda: kalvo.transform(P32, pitch=2.0).sp),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("call", CALLS)
def test_every_float_form_gives_the_float64_bytes(call, form):
    run, reference = CALLS[call]
    result = run(FORMS[form])
    assert result.dtype == np.float64 and result.flags.c_contiguous
    assert_bits(result, reference())


@pytest.mark.parametrize("call", [
    lambda: kalvo.analyze((X * 32767).astype(np.int16), FS),
    lambda: kalvo.harvest((X * 32767).astype(np.int16), FS),
    lambda: kalvo.write_audio("never.wav", (X * 32767).astype(np.int16), FS),
], ids=["analyze", "harvest", "write_audio"])
def test_integer_pcm_is_refused_with_the_scaling(call):
    with pytest.raises(TypeError, match=r"x has integer dtype int16: scale "
                                        r"PCM samples to \[-1, 1\] first, "
                                        r"e\.g\. x / 32768\.0"):
        call()


def test_integer_parameters_are_refused_with_the_conversion():
    with pytest.raises(TypeError, match=r"sp must hold real floats .* "
                                        r"sp\.astype\(numpy\.float64\)"):
        kalvo.synthesize(P.f0, np.ones(P.sp.shape, int), P.ap, FS)


def test_dtype_asks_for_float32_results():
    a = kalvo.analyze(X32, FS, dtype=np.float32)
    assert a.sp.dtype == a.ap.dtype == np.float32
    assert a.f0.dtype == a.t.dtype == np.float64   # the grid stays exact
    assert_bits(a.sp, P.sp.astype(np.float32))
    y = kalvo.synthesize(a.f0, a.sp, a.ap, FS, dtype="float32")
    assert_bits(y, kalvo.synthesize(P32.f0, P32.sp, P32.ap, FS).astype(
        np.float32))
    decoded = kalvo.decode_spectral_envelope(CODED, FS, fft_size=1024,
                                             dtype=np.float32)
    assert decoded.dtype == np.float32
    with pytest.raises(ValueError, match="dtype must be float32 or float64"):
        kalvo.analyze(X, FS, dtype=np.int16)
