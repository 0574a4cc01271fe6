# SPDX-License-Identifier: BSD-3-Clause
"""Argument checks of the public functions.

Each check returns the value in the form the extension module expects, or
raises TypeError (wrong kind of object or dtype) or ValueError (wrong shape,
size or value) with a message that names the argument. Arrays of any real
floating dtype and layout become C-contiguous float64 (a copy only when they
are not that already; the conversion is exact, so results are those of the
float64 values); integer arrays are refused with the scaling that fixes them.
The rules on values that the command-line tool also applies (samples,
parameter values, stage output) are the shared layer's own checks, bound
into the extension module, so both accept and refuse alike.
"""

import math
import numbers
import os
import warnings

import numpy as np

from . import _kalvo

# The library's table of accepted settings (kalvo/limits.h).
RANGES = _kalvo.ranges()
#: Sampling frequencies (Hz) accepted by the analysis, synthesis and codec
#: functions.
FS_MIN = RANGES["fs_min"]
FS_MAX = RANGES["fs_max"]
#: Range of the estimators' F0 floor (Hz); the floor also sizes CheapTrick's
#: FFT, which must hold the window of the unvoiced analysis F0.
F0_FLOOR_MIN = RANGES["f0_floor_min"]
F0_FLOOR_MAX = RANGES["f0_floor_max"]
#: Frame periods (ms) accepted.
FRAME_PERIOD_MIN = RANGES["frame_period_min"]
FRAME_PERIOD_MAX = RANGES["frame_period_max"]
#: CheapTrick analyses unvoiced frames at this F0 (Hz).
UNVOICED_ANALYSIS_F0 = _kalvo.cheaptrick_unvoiced_f0()
#: Lengths and indices of the library are 32-bit ints.
MAX_LENGTH = 2**31 - 2
MAX_FFT_SIZE = RANGES["max_fft_size"]


def sampling_rate(fs, low=FS_MIN, high=FS_MAX):
    if isinstance(fs, bool) or not isinstance(fs, numbers.Integral):
        raise TypeError(
            f"fs must be an integer number of Hz, got {type(fs).__name__}")
    fs = int(fs)
    if not low <= fs <= high:
        raise ValueError(f"fs must be in [{low}, {high}] Hz, got {fs}")
    return fs


def integer(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(
            f"{name} must be an integer, got {type(value).__name__}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must be in [{low}, {high}], got {value}")
    return value


def number(name, value, low=None, high=None, low_open=False, high_open=False):
    """A finite real number in the given (closed or open) bounds."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, got {value}")
    if low is not None and (value <= low if low_open else value < low):
        raise ValueError(
            f"{name} must be {'>' if low_open else '>='} {low}, got {value}")
    if high is not None and (value >= high if high_open else value > high):
        raise ValueError(
            f"{name} must be {'<' if high_open else '<='} {high}, got {value}")
    return value


def array(name, a, ndim, pcm=False):
    """A C-contiguous float64 array of ndim dimensions from anything
    numpy.asarray makes real floats of (float16/32/64 of any layout or byte
    order, lists). pcm: the argument holds samples, so integers are
    refused with the scaling to [-1, 1]."""
    if isinstance(a, (str, bytes)) or a is None:
        raise TypeError(
            f"{name} must be an array of floats, got {type(a).__name__}")
    a = np.asarray(a)
    if a.dtype.kind in "iu" and pcm:
        bits = a.dtype.itemsize * 8
        half = 2 ** (bits - 1)
        scaled = (f"{name} / {half}.0" if a.dtype.kind == "i"
                  else f"({name} - {half}.0) / {half}.0")
        raise TypeError(
            f"{name} has integer dtype {a.dtype}: scale PCM samples to "
            f"[-1, 1] first, e.g. {scaled}")
    if a.dtype.kind != "f":
        raise TypeError(
            f"{name} must hold real floats (float32 or float64), got dtype "
            f"{a.dtype}; convert it with {name}.astype(numpy.float64)")
    if a.ndim != ndim:
        raise ValueError(f"{name} must be {ndim}-D, got shape {a.shape}")
    if any(n > MAX_LENGTH for n in a.shape):
        raise ValueError(f"{name} is too large: shape {a.shape}")
    return np.ascontiguousarray(a, dtype=np.float64)


def result_dtype(dtype):
    """The dtype asked for results: float64 (None) or float32."""
    if dtype is None:
        return None
    try:
        d = np.dtype(dtype)
    except TypeError:
        raise TypeError(f"dtype must be a numpy float dtype, got "
                        f"{dtype!r}") from None
    if d not in (np.float32, np.float64):
        raise ValueError(f"dtype must be float32 or float64, got {d}")
    return None if d == np.float64 else d


def as_dtype(a, dtype):
    """a in the dtype result_dtype returned (a itself for float64)."""
    return a if dtype is None else a.astype(dtype)


def finite(name, a):
    if not np.isfinite(a).all():
        raise ValueError(f"{name} contains NaN or infinite values")
    return a


def waveform(x, fs, name="x"):
    """Samples as the command-line tool takes them: refused when NaN,
    infinite or huge (their powers overflow), with count and first
    position; one warning for samples above full scale, analysed as they
    are."""
    x = array(name, x, 1, pcm=True)
    if x.size == 0:
        raise ValueError(f"{name} is empty")
    try:
        notice = _kalvo.waveform_notice(x, fs)
    except ValueError as e:
        raise ValueError(f"{name}: {e}") from None
    if notice:
        warnings.warn(f"{name}: {notice}", stacklevel=3)
    return x


def f0_contour(f0, high=None, high_text=None, name="f0"):
    """Non-negative F0 values in Hz (0 = unvoiced), at most high."""
    f0 = array(name, f0, 1)
    if f0.size == 0:
        raise ValueError(f"{name} is empty")
    finite(name, f0)
    if (f0 < 0).any():
        raise ValueError(f"{name} contains negative values (0 marks an "
                         "unvoiced frame)")
    if high is not None and (f0 > high).any():
        raise ValueError(f"{name} values must be at most {high_text} "
                         f"({high:g} Hz), got {f0.max():g} Hz")
    return f0


def frame_times(t, f0):
    t = array("t", t, 1)
    if t.shape != f0.shape:
        raise ValueError(f"t and f0 must have the same length, got {t.size} "
                         f"and {f0.size}")
    return finite("t", t)


def frames(name, a, rows, what):
    """A 2-D array of one row per frame of the F0 contour."""
    a = array(name, a, 2)
    if a.shape[0] != rows:
        raise ValueError(f"{name} has {a.shape[0]} frames but f0 has {rows}")
    if a.shape[1] == 0:
        raise ValueError(f"{name} has no {what}")
    return a


def positive(name, a):
    if not (a > 0).all():
        raise ValueError(f"{name} must hold positive values only")
    return finite(name, a)


def fft_size_of(name, a):
    """The FFT length of full spectral rows: (bins - 1) * 2, a power of two."""
    bins = a.shape[1]
    fft_size = (bins - 1) * 2
    if not is_power_of_two(fft_size) or fft_size < 4:
        raise ValueError(
            f"{name} rows must hold fft_size / 2 + 1 bins for a power-of-two "
            f"fft_size of at least 4, got {bins} bins")
    return fft_size


def is_power_of_two(n):
    return n > 0 and n & (n - 1) == 0


def fft_size(value, low=4):
    value = integer("fft_size", value, low, MAX_FFT_SIZE)
    if not is_power_of_two(value):
        raise ValueError(f"fft_size must be a power of two, got {value}")
    return value


def frame_period(value, x_length=None, fs=None):
    value = number("frame_period", value, low=FRAME_PERIOD_MIN,
                   high=FRAME_PERIOD_MAX)
    if x_length is not None and x_length * 1000.0 / fs / value >= MAX_LENGTH:
        raise ValueError(f"frame_period {value} ms gives too many frames")
    return value


def segment(value):
    """Seconds per F0 piece: 0 (the whole input) or the tool's range."""
    value = number("segment", value)
    low, high = RANGES["min_segment"], RANGES["max_segment"]
    if value != 0.0 and not low <= value <= high:
        raise ValueError(f"segment must be 0 (the whole input) or {low:g} to "
                         f"{high:g} s, got {value:g}")
    return value


def level(normalize, gain):
    """(gain_db, normalize, target_dbfs) of the level arguments, checked
    against the command-line tool's ranges: gain in dB, or normalize True
    (the default target) or a peak target in dBFS; not both."""
    off = normalize is None or normalize is False
    if not off and gain is not None:
        raise ValueError("gain and normalize exclude each other")
    limit = _kalvo.max_gain_db
    gain_db = 0.0 if gain is None else number("gain", gain, -limit, limit)
    if off:
        return gain_db, False, 0.0
    if normalize is True:
        return 0.0, True, _kalvo.default_normalize_dbfs
    return 0.0, True, number("normalize", normalize,
                             _kalvo.min_normalize_dbfs, 0.0)


def f0_range(f0_floor, f0_ceil, ceil_limit, ceil_text):
    f0_floor = number("f0_floor", f0_floor, low=F0_FLOOR_MIN)
    f0_ceil = number("f0_ceil", f0_ceil)
    if f0_ceil <= f0_floor:
        raise ValueError(f"f0_ceil must be above f0_floor, got {f0_ceil} <= "
                         f"{f0_floor}")
    if f0_ceil >= ceil_limit:
        raise ValueError(f"f0_ceil must be below {ceil_text} "
                         f"({ceil_limit:g} Hz), got {f0_ceil}")
    return f0_floor, f0_ceil


def matlab_round(v):
    """Rounding with halves away from zero, as the library rounds."""
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def filename(path, name="filename"):
    """The path as bytes for the C functions."""
    try:
        path = os.fspath(path)
    except TypeError:
        raise TypeError(f"{name} must be a path, got "
                        f"{type(path).__name__}") from None
    encoded = os.fsencode(path)
    if not encoded:
        raise ValueError(f"{name} is empty")
    if b"\0" in encoded:
        raise ValueError(f"{name} must not contain NUL bytes")
    return encoded
