# SPDX-License-Identifier: BSD-3-Clause
"""Every argument check at the boundary, with its exception and message."""

import numpy as np
import pytest

import kalvo

FS = 16000
X = np.sin(np.arange(1600) * 2 * np.pi * 150 / FS) * 0.3
P = kalvo.analyze(X, FS)
F0, T, SP, AP = P.f0, P.t, P.sp, P.ap
N = F0.size
STRIDED = np.zeros(2 * X.size)[::2]

CASES = [
    # waveform: type, dtype, dimension, layout, size, values
    ("x list of ints", lambda: kalvo.dio([1, 2, 3], FS), TypeError,
     r"x has integer dtype int64: scale PCM samples to \[-1, 1\] first, "
     r"e\.g\. x / 9223372036854775808\.0"),
    ("x int16", lambda: kalvo.harvest((X * 32767).astype(np.int16), FS),
     TypeError, r"x has integer dtype int16: .* x / 32768\.0"),
    ("x uint8", lambda: kalvo.analyze(np.zeros(1600, np.uint8), FS),
     TypeError, r"x has integer dtype uint8: .* \(x - 128\.0\) / 128\.0"),
    ("x complex", lambda: kalvo.dio(X + 0j, FS), TypeError,
     r"x must hold real floats \(float32 or float64\), got dtype complex128"),
    ("x string", lambda: kalvo.dio("abc", FS), TypeError,
     "x must be an array of floats, got str"),
    ("x 2-D", lambda: kalvo.dio(X.reshape(2, -1), FS), ValueError,
     r"x must be 1-D, got shape \(2, 800\)"),
    ("x empty", lambda: kalvo.harvest(np.zeros(0), FS), ValueError,
     "x is empty"),
    ("x NaN", lambda: kalvo.d4c(np.r_[X[:-1], np.nan], FS, T, F0), ValueError,
     r"x: 1 sample NaN or infinite, the first at sample 1599 \(0\.0999375 s\)"),
    ("x inf", lambda: kalvo.stonemask(np.r_[np.inf, X], FS, T, F0),
     ValueError, "x: 1 sample NaN or infinite, the first at sample 0 "),
    # sampling frequency
    ("fs float", lambda: kalvo.dio(X, 16000.0), TypeError,
     "fs must be an integer number of Hz, got float"),
    ("fs bool", lambda: kalvo.dio(X, True), TypeError,
     "fs must be an integer number of Hz, got bool"),
    ("fs low", lambda: kalvo.harvest(X, 4000), ValueError,
     r"fs must be in \[8000, 384000\] Hz, got 4000"),
    ("fs high", lambda: kalvo.synthesize(F0, SP, AP, 384001), ValueError,
     r"fs must be in \[8000, 384000\] Hz, got 384001"),
    ("fs codec", lambda: kalvo.number_of_aperiodicities(0), ValueError,
     r"fs must be in \[8000, 384000\] Hz, got 0"),
    # estimator options
    ("floor above ceil", lambda: kalvo.dio(X, FS, f0_floor=500.0,
                                           f0_ceil=400.0), ValueError,
     "f0_ceil must be above f0_floor, got 400.0 <= 500.0"),
    ("floor too low", lambda: kalvo.harvest(X, FS, f0_floor=5.0), ValueError,
     "f0_floor must be >= 10.0, got 5.0"),
    ("dio ceil", lambda: kalvo.dio(X, FS, f0_ceil=9000.0), ValueError,
     r"f0_ceil must be below fs / 2 \(8000 Hz\), got 9000.0"),
    ("harvest ceil", lambda: kalvo.harvest(X, FS, f0_ceil=4000.0), ValueError,
     r"f0_ceil must be below the working rate / 2.2 \(3636.36 Hz\)"),
    ("ceil NaN", lambda: kalvo.dio(X, FS, f0_ceil=float("nan")), ValueError,
     "f0_ceil must be finite, got nan"),
    ("ceil string", lambda: kalvo.dio(X, FS, f0_ceil="800"), TypeError,
     "f0_ceil must be a number, got str"),
    ("channels", lambda: kalvo.dio(X, FS, channels_in_octave=0.0), ValueError,
     "channels_in_octave must be > 0.0, got 0.0"),
    ("speed range", lambda: kalvo.dio(X, FS, speed=13), ValueError,
     r"speed must be in \[1, 12\], got 13"),
    ("speed float", lambda: kalvo.dio(X, FS, speed=2.0), TypeError,
     "speed must be an integer, got float"),
    ("allowed range", lambda: kalvo.dio(X, FS, allowed_range=-0.1),
     ValueError, "allowed_range must be >= 0.0, got -0.1"),
    ("frame period", lambda: kalvo.harvest(X, FS, frame_period=0.0),
     ValueError, "frame_period must be >= 0.5, got 0.0"),
    ("frame period high", lambda: kalvo.dio(X, FS, frame_period=1000.5),
     ValueError, "frame_period must be <= 1000.0, got 1000.5"),
    ("dio ceil at speed", lambda: kalvo.dio(X, FS, f0_ceil=3000.0, speed=3),
     ValueError, r"f0_ceil must be below fs / 6 \(2666.67 Hz\)"),
    ("threshold", lambda: kalvo.d4c(X, FS, T, F0, threshold=1.5), ValueError,
     "threshold must be <= 1.0, got 1.5"),
    ("positional option", lambda: kalvo.dio(X, FS, 71.0), TypeError,
     "positional argument"),
    ("analyze method", lambda: kalvo.analyze(X, FS, f0="yin"), ValueError,
     'f0 must be "harvest" or "dio", got \'yin\''),
    # contours and frame times
    ("t length", lambda: kalvo.stonemask(X, FS, T[:-1], F0), ValueError,
     f"t and f0 must have the same length, got {N - 1} and {N}"),
    ("f0 negative", lambda: kalvo.cheaptrick(X, FS, T, -F0 - 1), ValueError,
     r"f0 contains negative values \(0 marks an unvoiced frame\)"),
    ("f0 above fs / 4", lambda: kalvo.d4c(X, FS, T, F0 + 4001.0), ValueError,
     r"f0 values must be at most fs / 4 \(4000 Hz\)"),
    ("f0 empty", lambda: kalvo.stonemask(X, FS, T[:0], F0[:0]), ValueError,
     "f0 is empty"),
    ("t NaN", lambda: kalvo.cheaptrick(X, FS, T * np.nan, F0), ValueError,
     "t contains NaN or infinite values"),
    # FFT sizes
    ("cheaptrick fft not 2^k", lambda: kalvo.cheaptrick(X, FS, T, F0,
                                                        fft_size=1000),
     ValueError, "fft_size must be a power of two, got 1000"),
    ("cheaptrick fft small", lambda: kalvo.cheaptrick(X, FS, T, F0,
                                                      fft_size=64),
     ValueError, "fft_size 64 is too small for fs 16000: the 500 Hz "
                 "analysis window needs 97 samples"),
    ("cheaptrick floor", lambda: kalvo.cheaptrick(X, FS, T, F0,
                                                  f0_floor=600.0),
     ValueError, "f0_floor must be <= 500.0, got 600.0"),
    ("d4c fft odd", lambda: kalvo.d4c(X, FS, T, F0, fft_size=1023),
     ValueError, "fft_size must be even, got 1023"),
    ("fft_size type", lambda: kalvo.cheaptrick_fft_size(FS, f0_floor=None),
     TypeError, "f0_floor must be a number, got NoneType"),
    # synthesis shapes
    ("sp frames", lambda: kalvo.synthesize(F0, SP[:-1], AP, FS), ValueError,
     f"sp has {N - 1} frames but f0 has {N}"),
    ("ap bins", lambda: kalvo.synthesize(
        F0, SP, np.ascontiguousarray(AP[:, :-1]), FS), ValueError,
     r"sp and ap must have the same shape"),
    ("sp bins", lambda: kalvo.synthesize(F0, SP[:, :300].copy(),
                                         AP[:, :300].copy(), FS),
     ValueError, "sp rows must hold fft_size / 2 \\+ 1 bins for a "
                 "power-of-two fft_size of at least 4, got 300 bins"),
    ("sp zero", lambda: kalvo.synthesize(F0, SP * 0.0, AP, FS), ValueError,
     r"sp: frame 0: envelope row is all zero \(not written\)"),
    ("sp 1-D", lambda: kalvo.synthesize(F0, SP[0], AP, FS), ValueError,
     r"sp must be 2-D, got shape \(513,\)"),
    ("ap transposed", lambda: kalvo.synthesize(F0, SP, AP.T, FS), ValueError,
     f"ap has 513 frames but f0 has {N}"),
    ("one frame", lambda: kalvo.synthesize(F0[:1], SP[:1], AP[:1], FS),
     ValueError, "f0 has 1 frames, at least 2 needed"),
    ("f0 above fs / 2", lambda: kalvo.synthesize(F0 + 9000, SP, AP, FS),
     ValueError, r"f0: frame 0: F0 9\d+ Hz is not below fs / 2 \(8000 Hz\)"),
    # codec
    ("dimensions", lambda: kalvo.code_spectral_envelope(
        SP, FS, number_of_dimensions=258), ValueError,
     r"number_of_dimensions must be in \[1, 257\], got 258"),
    ("dimensions keyword", lambda: kalvo.code_spectral_envelope(SP, FS, 40),
     TypeError, "positional argument"),
    ("coded columns", lambda: kalvo.decode_spectral_envelope(
        np.zeros((3, 300)), FS, fft_size=1024), ValueError,
     "coded_sp must have 1 to 257 columns for fft_size 1024, got 300"),
    ("coded ap columns", lambda: kalvo.decode_aperiodicity(
        np.zeros((3, 2)), FS, fft_size=1024), ValueError,
     "coded_ap must have 1 columns at fs 16000, got 2"),
    ("ap zero", lambda: kalvo.code_aperiodicity(AP * 0.0, FS), ValueError,
     "ap must hold positive values only"),
    ("sp too short", lambda: kalvo.code_spectral_envelope(
        np.ones((2, 3)), FS, number_of_dimensions=1), ValueError,
     "sp rows must hold at least 5 bins, got 3"),
]


@pytest.mark.parametrize("call, error, message",
                         [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def _bytes(path, data):
    path.write_bytes(data)
    return path


FILE_CASES = [
    ("missing wav", lambda d: kalvo.read_wav(d / "none.wav"),
     FileNotFoundError, "No such file"),
    ("not a wav", lambda d: kalvo.read_wav(_bytes(d / "a.wav", b"junk" * 20)),
     ValueError, r"a\.wav: not a readable audio file \(Format not recognised"),
    ("missing f0", lambda d: kalvo.read_f0(d / "none.f0"), FileNotFoundError,
     "No such file"),
    ("f0 tag", lambda d: kalvo.read_f0(_bytes(d / "a.f0", b"SPEC" * 8)),
     ValueError, r"a\.f0: cannot open file or file too short"),
    ("sp from ap", lambda d: kalvo.read_spectral_envelope(
        _ap_file(d / "a.ap")), ValueError,
     r"a\.ap: not a spectral envelope file"),
    ("short file", lambda d: kalvo.read_aperiodicity(
        _bytes(d / "b.ap", _ap_file(d / "a.ap").read_bytes()[:-8])),
     ValueError, r"b\.ap: file size does not match its header \(truncated "
                 r"or corrupt\)"),
    ("missing dir", lambda d: kalvo.write_wav(d / "no" / "a.wav", X, FS),
     FileNotFoundError, "No such file"),
    ("write NaN", lambda d: kalvo.write_wav(d / "a.wav", X * np.nan, FS),
     ValueError, "x contains NaN or infinite values"),
    ("filename NUL", lambda d: kalvo.read_wav("a\0b.wav"), ValueError,
     "filename must not contain NUL bytes"),
    ("filename type", lambda d: kalvo.read_f0(3.5), TypeError,
     "filename must be a path, got float"),
    ("header tag", lambda d: kalvo.header_information(_ap_file(d / "a.ap"),
                                                      "NOF"),
     ValueError, "tag must be four ASCII characters, got 'NOF'"),
    ("load coded", lambda d: kalvo.load(_coded_prefix(d)), ValueError,
     "does not hold full rows"),
    # Rows that would not make one set.
    ("save unlike rows", lambda d: kalvo.save(d / "p", P._replace(
        ap=P.ap[:-1])), ValueError, "ap has the wrong shape"),
    ("save unlike bins", lambda d: kalvo.save(d / "p", P._replace(
        ap=P.ap[:, :257])), ValueError, "ap has the wrong shape"),
]


def _ap_file(path):
    kalvo.write_aperiodicity(path, np.full((2, 65), 0.5), FS)
    return path


def _coded_prefix(directory):
    prefix = directory / "p"
    kalvo.save(prefix, P)
    coded = kalvo.code_spectral_envelope(SP, FS, number_of_dimensions=20)
    kalvo.write_spectral_envelope(f"{prefix}.sp", coded, FS, fft_size=1024)
    return prefix


@pytest.mark.parametrize("call, error, message",
                         [case[1:] for case in FILE_CASES],
                         ids=[case[0] for case in FILE_CASES])
def test_file_errors(tmp_path, call, error, message):
    with pytest.raises(error, match=message):
        call(tmp_path)


def test_valid_inputs_are_not_copied():
    # Lists of floats are accepted; arrays pass through untouched.
    f0, t = kalvo.dio(list(X), FS)
    assert f0.flags.owndata and f0.flags.writeable
    assert np.array_equal(f0, kalvo.dio(X, FS)[0])
