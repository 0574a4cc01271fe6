# SPDX-License-Identifier: BSD-3-Clause
"""Kalvo speech analysis and synthesis (a vocoder) for numpy.

A waveform (1-D array of floats, nominally in [-1, 1]) and its sampling
frequency ``fs`` (int, Hz) decompose into an F0 contour, a spectral envelope
and an aperiodicity on a common frame grid, and synthesize back::

    import kalvo
    x, fs = kalvo.read_audio("in.wav")         # WAV, FLAC, OGG, AIFF, MP3
    p = kalvo.analyze(x, fs)                  # f0, t, sp, ap, fs, frame_period
    y = kalvo.synthesize(p.f0 * 1.5, p.sp, p.ap, fs,
                         frame_period=p.frame_period, length=p.x_length)
    kalvo.write_audio("out.flac", y, fs)

Conventions: the waveform comes first and positionally, ``fs`` is always
given, every other parameter is keyword-only with the library's defaults.
Per-frame results come with their frame times ``t`` (seconds). ``sp`` and
``ap`` are (frames, fft_size // 2 + 1) arrays of powers and amplitude ratios
at the bins ``fs * k / fft_size`` Hz. Inputs are anything numpy.asarray
makes real floats of (float32 or float64, any layout, lists); they are
used as float64, which is exact, so float32 input gives the bytes of its
float64 copy. Integer PCM is refused with the scaling that fixes it.
Results are new float64 arrays that own their memory, unless ``dtype=``
asks for float32 where a function offers it. The values are checked by the
command-line tool's own checks, so both accept and refuse alike.

Every long call releases the GIL, so threads analyse in parallel; results
are bit-identical to serial calls (the library's random generator is per
thread and reseeded by each call that uses it). The analysis and synthesis
calls also take ``threads``: the library's own threads for one call (0 for
every core), with exactly the bytes of the one-thread call. They are kept
between calls; concurrent calls each get their own. The default is 1, not
every core as in the command-line tool: Python programs often make calls
from many threads or processes at once (thread pools, multiprocessing,
Dask), where every call taking every core would oversubscribe them.
"""

import importlib as _importlib
import os as _os
import warnings as _warnings
from typing import NamedTuple as _NamedTuple
from typing import Optional as _Optional

import numpy as _np

from . import _checks as _c
from . import _interrupt
from . import _kalvo

# Long calls from the main thread answer Ctrl-C at once (see _interrupt).
_kalvo = _interrupt.wrap(_kalvo)

__all__ = [
    "APERIODIC", "Analysis", "AudioInfo", "F0File", "ParameterFile",
    "RealtimeSynthesizer", "StreamAnalyzer", "StreamFrames", "analyze",
    "analyze_to_files",    "audio_info", "cheaptrick",
    "cheaptrick_fft_size", "code_aperiodicity", "code_spectral_envelope",
    "d4c", "decode_aperiodicity", "decode_spectral_envelope",
    "default_options", "dio", "harvest", "header_information",
    "library_info", "load", "mcep_alpha", "mcep_to_sp",
    "number_of_aperiodicities", "read_aperiodicity", "read_audio", "read_f0",
    "read_spectral_envelope", "read_wav", "refine_voicing", "report", "save",
    "sp_to_mcep", "stonemask", "stream_transform", "synthesize", "transform",
    "write_aperiodicity", "write_audio", "write_f0", "write_spectral_envelope",
    "write_wav",
]

#: The library's version text, e.g. "v1.1.11_6ea4955".
library_info = _kalvo.library_info()
#: Release and build id as the library spells them (kalvo/release.h), a
#: PEP 440 version, e.g. "1.1.11+6ea4955".
__version__ = _kalvo.version()

_DEFAULTS = _kalvo.default_options()
_DIO = _DEFAULTS["dio"]
_HARVEST = _DEFAULTS["harvest"]
_CHEAPTRICK = _DEFAULTS["cheaptrick"]
_D4C = _DEFAULTS["d4c"]
_VOICING = _DEFAULTS["voicing"]
#: Value of a fully aperiodic (unvoiced) aperiodicity bin.
APERIODIC = 0.999999999999


class Analysis(_NamedTuple):
    """The three parameter sets of a waveform on one frame grid.

    Attributes
    ----------
    f0 : ndarray of float64, shape (frames,)
        F0 in Hz, 0 for unvoiced frames.
    t : ndarray of float64, shape (frames,)
        Frame times in seconds.
    sp : ndarray, shape (frames, fft_size // 2 + 1)
        Spectral envelope, powers at the bins fs * k / fft_size Hz.
    ap : ndarray, shape (frames, fft_size // 2 + 1)
        Aperiodicity, ratios in (0, 1] at the same bins.
    fs : int
        Sampling frequency in Hz.
    frame_period : float
        Frame hop in ms.
    x_length : int
        Samples analysed; 0 when not known (read from files).
    voicing_strength : ndarray of float64, shape (frames,), or None
        Voicing strength 0 to 1 per frame (see refine_voicing); None when
        the voicing stage did not run (``voicing="estimator"``, sets read
        from files).
    fft_size : int
        (bins - 1) * 2, from the width of sp.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> fs = 16000
    >>> a = kalvo.analyze(0.5 * np.sin(np.arange(fs) * 0.06), fs)
    >>> a.fft_size, a._replace(f0=a.f0 * 2).f0.shape
    (1024, (201,))
    """
    f0: _np.ndarray      # (frames,) Hz, 0 = unvoiced
    t: _np.ndarray       # (frames,) frame times, seconds
    sp: _np.ndarray      # (frames, fft_size // 2 + 1) spectral envelope, power
    ap: _np.ndarray      # (frames, fft_size // 2 + 1) aperiodicity, ratios
    fs: int             # sampling frequency, Hz
    frame_period: float  # frame hop, milliseconds
    x_length: int = 0   # samples analysed; 0 when not known (read from files)
    # (frames,) voicing strength 0..1 (see refine_voicing); None when the
    # voicing stage did not run (voicing="estimator", sets read from files)
    voicing_strength: _Optional[_np.ndarray] = None

    @property
    def fft_size(self):
        """The FFT length of the rows of sp."""
        return (self.sp.shape[1] - 1) * 2


class F0File(_NamedTuple):
    """Contents of an F0 file (read_f0).

    Attributes
    ----------
    f0 : ndarray of float64, shape (frames,)
        F0 in Hz, 0 for unvoiced frames.
    t : ndarray of float64, shape (frames,)
        Frame times in seconds.
    frame_period : float
        Frame hop in ms.

    Examples
    --------
    >>> import kalvo
    >>> kalvo.F0File([0.0], [0.0], 5.0).frame_period
    5.0
    """
    f0: _np.ndarray
    t: _np.ndarray
    frame_period: float


class ParameterFile(_NamedTuple):
    """Contents of a spectral envelope or aperiodicity file.

    Attributes
    ----------
    data : ndarray of float64, shape (frames, width)
        The rows as stored (coded rows stay coded).
    fs : int
        Sampling frequency in Hz.
    frame_period : float
        Frame hop in ms.
    fft_size : int
        FFT length of the full rows.
    number_of_dimensions : int
        Coded width; 0 for full rows of fft_size // 2 + 1 bins.

    Examples
    --------
    >>> import kalvo
    >>> kalvo.ParameterFile(None, 16000, 5.0, 1024, 0).number_of_dimensions
    0
    """
    data: _np.ndarray           # (frames, width)
    fs: int
    frame_period: float
    fft_size: int
    number_of_dimensions: int  # 0: full rows of fft_size // 2 + 1 bins


def __getattr__(name):
    # kalvo.plot (matplotlib) and kalvo.corpus (Dask) load on first use.
    if name in ("plot", "corpus"):
        return _importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# Text that several docstrings share, filled in by @_shared_doc.
_DOC_PIECES = {
    "{threads}": """threads : int, default 1
        The library's threads for this call, 0 for every core; the result
        is the same bytes on any count. 1 by default, unlike the command-line
        tool: Python programs often run calls from many threads or processes
        at once, where every call taking every core would oversubscribe them.""",
    "{raises}": """TypeError
        x or fs of the wrong type (integer PCM: scale it to [-1, 1]).
    ValueError
        fs outside 8000 to 384000 Hz, x empty or not 1-D, NaN, infinite or
        huge samples (with count and position), an option out of range.""",
    "{example_signal}": """>>> import numpy as np, kalvo
    >>> fs = 16000
    >>> x = 0.5 * np.sin(2 * np.pi * 150 * np.arange(fs // 2) / fs)""",
}


def _shared_doc(function):
    for token, text in _DOC_PIECES.items():
        function.__doc__ = function.__doc__.replace(token, text)
    return function


def default_options():
    """The library's defaults of every option record.

    Returns
    -------
    dict
        "dio", "harvest", "cheaptrick", "d4c" and "voicing", each a dict of
        field names to defaults (Hz, ms as in the functions that take them),
        read from the library's option initialisers. A fresh copy.

    Examples
    --------
    >>> import kalvo
    >>> kalvo.default_options()["harvest"]
    {'f0_floor': 71.0, 'f0_ceil': 800.0, 'frame_period': 5.0}
    """
    return _kalvo.default_options()


def _threads(threads):
    """The library's threads for one call: 1 to its maximum, 0 for every
    core."""
    return _c.integer("threads", threads, 0, _kalvo.max_threads())


# ---- F0 estimation ----

@_shared_doc
def dio(x, fs, *, f0_floor=_DIO["f0_floor"], f0_ceil=_DIO["f0_ceil"],
        channels_in_octave=_DIO["channels_in_octave"],
        frame_period=_DIO["frame_period"], speed=_DIO["speed"],
        allowed_range=_DIO["allowed_range"], threads=1):
    """Fast F0 estimation (DIO).

    Parameters
    ----------
    x : array_like of float, shape (n,)
        Waveform, nominally in [-1, 1]; float32 or float64, any layout.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    f0_floor, f0_ceil : float, default 71 and 800
        Search range in Hz: f0_floor >= 10 and
        f0_floor < f0_ceil < fs / (2 * speed).
    channels_in_octave : float, default 2
        Filter bands per octave, in (0, 100].
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000.
    speed : int, default 1
        Decimation factor, 1 to 12 (faster, coarser).
    allowed_range : float, default 0.1
        Relative F0 jump the contour fixing allows, >= 0.
    {threads}

    Returns
    -------
    f0 : ndarray of float64, shape (frames,)
        F0 in Hz, 0 for unvoiced frames; frames = int(n / fs * 1000 /
        frame_period) + 1.
    t : ndarray of float64, shape (frames,)
        Frame times in seconds, i * frame_period / 1000.

    Raises
    ------
    {raises}

    Examples
    --------
    {example_signal}
    >>> f0, t = kalvo.dio(x, fs)
    >>> f0.shape, t[1]
    ((101,), 0.005)
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    speed = _c.integer("speed", speed, 1, 12)
    f0_floor, f0_ceil = _c.f0_range(
        f0_floor, f0_ceil, _kalvo.f0_ceil_limit_dio(fs, speed),
        "fs / 2" if speed == 1 else f"fs / {2 * speed}")
    channels_in_octave = _c.number("channels_in_octave", channels_in_octave,
                                   low=0.0, low_open=True, high=100.0)
    frame_period = _c.frame_period(frame_period, x.size, fs)
    allowed_range = _c.number("allowed_range", allowed_range, low=0.0)
    return _kalvo.dio(x, fs, f0_floor, f0_ceil, channels_in_octave,
                      frame_period, speed, allowed_range, _threads(threads))


@_shared_doc
def harvest(x, fs, *, f0_floor=_HARVEST["f0_floor"],
            f0_ceil=_HARVEST["f0_ceil"],
            frame_period=_HARVEST["frame_period"], threads=1):
    """Robust F0 estimation (Harvest).

    Parameters
    ----------
    x : array_like of float, shape (n,)
        Waveform, nominally in [-1, 1]; float32 or float64, any layout.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    f0_floor, f0_ceil : float, default 71 and 800
        Search range in Hz: f0_floor >= 10, f0_ceil above it and below the
        working rate / 2.2 (about 3636 Hz; the input is decimated to about
        8 kHz).
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000 (the search runs on a 1 ms grid).
    {threads}

    Returns
    -------
    f0 : ndarray of float64, shape (frames,)
        F0 in Hz, 0 for unvoiced frames.
    t : ndarray of float64, shape (frames,)
        Frame times in seconds.

    Raises
    ------
    {raises}

    Examples
    --------
    {example_signal}
    >>> f0, t = kalvo.harvest(x, fs)
    >>> f0.shape, f0.dtype
    ((101,), dtype('float64'))
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0_floor, f0_ceil = _c.f0_range(f0_floor, f0_ceil,
                                    _kalvo.f0_ceil_limit_harvest(fs),
                                    "the working rate / 2.2")
    frame_period = _c.frame_period(frame_period, x.size, fs)
    return _kalvo.harvest(x, fs, f0_floor, f0_ceil, frame_period,
                          _threads(threads))


@_shared_doc
def stonemask(x, fs, t, f0, *, threads=1):
    """Refines an F0 contour frame by frame (StoneMask).

    Parameters
    ----------
    x : array_like of float, shape (n,)
        The waveform the contour was estimated from.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    t : array_like of float, shape (frames,)
        Frame times in seconds.
    f0 : array_like of float, shape (frames,)
        F0 in Hz, 0 for unvoiced frames.
    {threads}

    Returns
    -------
    ndarray of float64, shape (frames,)
        The refined F0 in Hz; frames at or below 40 Hz or above fs / 12
        become 0.

    Raises
    ------
    {raises}
        Also for t and f0 of different lengths or negative F0.

    Examples
    --------
    {example_signal}
    >>> f0, t = kalvo.dio(x, fs)
    >>> kalvo.stonemask(x, fs, t, f0).shape
    (101,)
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0 = _c.f0_contour(f0)
    t = _c.frame_times(t, f0)
    return _kalvo.stonemask(x, fs, t, f0, _threads(threads))


@_shared_doc
def refine_voicing(x, fs, t, f0, *, return_strength=False, **options):
    """A second voiced/unvoiced decision for a contour, from the waveform.

    Frames judged unvoiced become 0, frames kept voiced keep their value
    bit for bit, and other frames found periodic (continuing a voiced run,
    or runs the estimator rejected) get an F0 from the waveform.

    Parameters
    ----------
    x : array_like of float, shape (n,)
        The waveform.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    t : array_like of float, shape (frames,)
        Frame times in seconds (any estimator's).
    f0 : array_like of float, shape (frames,)
        F0 in Hz, 0 for unvoiced frames.
    return_strength : bool
        Also return each frame's voicing strength.
    **options : float
        Fields of the refinement's option record by name, e.g.
        ``switch_cost=2.0``, or ``max_extension=0.0`` with
        ``candidate_threshold=1.0`` (never adds voiced frames);
        ``kalvo.default_options()["voicing"]`` lists every field with its
        default. Ranges are checked by the library.

    Returns
    -------
    ndarray of float64, shape (frames,)
        The new F0 in Hz.
    strength : ndarray of float64, shape (frames,)
        With ``return_strength=True``: each frame's best periodicity, 0 to
        1 (the normalised correlation of the waveform with itself one
        period later); threshold it for a voicing decision of your own.

    Raises
    ------
    TypeError
        An unknown option name, or a value that is no number.
    ValueError
        As for harvest, or an option out of the library's range.

    Examples
    --------
    {example_signal}
    >>> f0, t = kalvo.harvest(x, fs)
    >>> kalvo.refine_voicing(x, fs, t, f0, max_extension=0.0).shape
    (101,)
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0 = _c.f0_contour(f0)
    t = _c.frame_times(t, f0)
    unknown = sorted(set(options) - set(_VOICING))
    if unknown:
        raise TypeError(f"refine_voicing: unknown option {unknown[0]!r} "
                        f"(known: {', '.join(_VOICING)})")
    merged = dict(_VOICING)
    for name, value in options.items():
        merged[name] = _c.number(name, value)
    problem = _kalvo.voicing_option_error(merged)
    if problem:
        raise ValueError(problem)
    refined, strength = _kalvo.refine_voicing(x, fs, t, f0, merged)
    return (refined, strength) if return_strength else refined


# ---- spectral analysis ----

def cheaptrick_fft_size(fs, *, f0_floor=_CHEAPTRICK["f0_floor"]):
    """The FFT length CheapTrick uses for an F0 floor at a rate.

    Parameters
    ----------
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    f0_floor : float, default 71
        Lowest F0 to analyse in Hz, 10 to 500: a lower floor needs a longer
        window and so a larger FFT.

    Returns
    -------
    int
        A power of two; envelope rows hold fft_size // 2 + 1 bins.

    Raises
    ------
    TypeError, ValueError
        fs or f0_floor of the wrong type or out of range.

    Examples
    --------
    >>> import kalvo
    >>> kalvo.cheaptrick_fft_size(16000), kalvo.cheaptrick_fft_size(16000, f0_floor=40.0)
    (1024, 2048)
    """
    fs = _c.sampling_rate(fs)
    f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                         high=_c.F0_FLOOR_MAX)
    return _kalvo.cheaptrick_fft_size(fs, f0_floor)


def _envelope_fft_size(fs, f0_floor, fft_size):
    """fft_size, or the one f0_floor sizes, checked to hold the window of
    CheapTrick's 500 Hz (unvoiced) analysis."""
    if fft_size is None:
        fft_size = _kalvo.cheaptrick_fft_size(fs, f0_floor)
    fft_size = _c.fft_size(fft_size)
    if not _kalvo.cheaptrick_fft_size_usable(fs, fft_size):
        window = _kalvo.cheaptrick_window_length(fs, _c.UNVOICED_ANALYSIS_F0)
        raise ValueError(f"fft_size {fft_size} is too small for fs {fs}: the "
                         f"500 Hz analysis window needs {window} samples")
    return fft_size


@_shared_doc
def cheaptrick(x, fs, t, f0, *, q1=_CHEAPTRICK["q1"],
               f0_floor=_CHEAPTRICK["f0_floor"], fft_size=None, threads=1):
    """Spectral envelope of every frame (CheapTrick).

    Parameters
    ----------
    x : array_like of float, shape (n,)
        The waveform.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    t : array_like of float, shape (frames,)
        Frame times in seconds.
    f0 : array_like of float, shape (frames,)
        F0 in Hz (0 = unvoiced), at most fs / 4.
    q1 : float, default -0.15
        Coefficient of the spectral recovery (compensation) lifter.
    f0_floor : float, default 71
        Sizes the FFT when fft_size is not given (10 to 500 Hz).
    fft_size : int, optional
        A power of two holding the window of a 500 Hz analysis; by default
        ``cheaptrick_fft_size(fs, f0_floor=f0_floor)``. Frames with an F0 at
        or below 3 * fs / (fft_size - 3) are analysed as 500 Hz.
    {threads}

    Returns
    -------
    ndarray of float64, shape (frames, fft_size // 2 + 1)
        Powers at the bins fs * k / fft_size Hz, all > 0.

    Raises
    ------
    {raises}

    Examples
    --------
    {example_signal}
    >>> f0, t = kalvo.harvest(x, fs)
    >>> kalvo.cheaptrick(x, fs, t, f0).shape
    (101, 513)
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0 = _c.f0_contour(f0, fs / 4, "fs / 4")
    t = _c.frame_times(t, f0)
    q1 = _c.number("q1", q1)
    f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                         high=_c.F0_FLOOR_MAX)
    fft_size = _envelope_fft_size(fs, f0_floor, fft_size)
    return _kalvo.cheaptrick(x, fs, t, f0, q1, f0_floor, fft_size,
                             _threads(threads))


@_shared_doc
def d4c(x, fs, t, f0, *, threshold=_D4C["threshold"], fft_size=None,
        threads=1):
    """Aperiodicity of every frame (D4C).

    Parameters
    ----------
    x : array_like of float, shape (n,)
        The waveform.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    t : array_like of float, shape (frames,)
        Frame times in seconds.
    f0 : array_like of float, shape (frames,)
        F0 in Hz (0 = unvoiced), at most fs / 4.
    threshold : float, default 0.85
        Voicing threshold in [0, 1]: frames whose voicing ratio is not
        above it are made fully aperiodic.
    fft_size : int, optional
        The envelope's FFT length (even), by default
        ``cheaptrick_fft_size(fs)``.
    {threads}

    Returns
    -------
    ndarray of float64, shape (frames, fft_size // 2 + 1)
        Aperiodicity ratios in (0, 1] at the bins fs * k / fft_size Hz.

    Raises
    ------
    {raises}

    Examples
    --------
    {example_signal}
    >>> f0, t = kalvo.harvest(x, fs)
    >>> ap = kalvo.d4c(x, fs, t, f0)
    >>> ap.shape, bool(ap.min() > 0)
    ((101, 513), True)
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0 = _c.f0_contour(f0, fs / 4, "fs / 4")
    t = _c.frame_times(t, f0)
    threshold = _c.number("threshold", threshold, low=0.0, high=1.0)
    if fft_size is None:
        fft_size = _kalvo.cheaptrick_fft_size(fs, _CHEAPTRICK["f0_floor"])
    fft_size = _c.integer("fft_size", fft_size, 2, _c.MAX_FFT_SIZE)
    if fft_size % 2:
        raise ValueError(f"fft_size must be even, got {fft_size}")
    return _kalvo.d4c(x, fs, t, f0, threshold, fft_size, _threads(threads))


def _analysis_arguments(x, fs, f0, voicing, contour, periodicity,
                        frame_period, f0_floor, f0_ceil, segment):
    """The checked fs, waveform, frame period, F0 range and segment of an
    analysis, as the command-line tool checks them."""
    fs = _c.sampling_rate(fs)
    if voicing not in ("refined", "estimator"):
        raise ValueError('voicing must be "refined" or "estimator", '
                         f"got {voicing!r}")
    if f0 not in ("harvest", "dio"):
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    if contour not in ("periods", "estimator"):
        raise ValueError('contour must be "periods" or "estimator", '
                         f"got {contour!r}")
    if periodicity not in ("input", "estimator"):
        raise ValueError('periodicity must be "input" or "estimator", '
                         f"got {periodicity!r}")
    x = _c.waveform(x, fs)
    if f0 == "harvest":
        ceil_limit, ceil_text = (_kalvo.f0_ceil_limit_harvest(fs),
                                 "the working rate / 2.2")
    else:
        ceil_limit, ceil_text = _kalvo.f0_ceil_limit_dio(fs, 1), "fs / 2"
    f0_floor, f0_ceil = _c.f0_range(f0_floor, f0_ceil, ceil_limit, ceil_text)
    frame_period = _c.frame_period(frame_period, x.size, fs)
    segment = _c.segment(segment)
    return fs, x, frame_period, f0_floor, f0_ceil, segment


@_shared_doc
def analyze(x, fs, *, f0="harvest", voicing="refined", contour="estimator",
            periodicity="estimator", frame_period=_HARVEST["frame_period"],
            f0_floor=_HARVEST["f0_floor"], f0_ceil=_HARVEST["f0_ceil"],
            segment=0.0, q1=_CHEAPTRICK["q1"], threshold=_D4C["threshold"],
            fft_size=None, threads=1, dtype=None):
    """F0, spectral envelope and aperiodicity: what `kalvo analyze` writes.

    The command-line tool's own pipeline, so the arrays are the bytes of
    ``kalvo analyze``'s files for the same options.

    Parameters
    ----------
    x : array_like of float, shape (n,)
        Waveform, nominally in [-1, 1]; float32 or float64, any layout.
        Samples above full scale are analysed as they are, with one
        UserWarning.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    f0 : {"harvest", "dio"}, default "harvest"
        The estimator; DIO is refined by StoneMask (``kalvo resynth``'s
        default).
    voicing : {"refined", "estimator"}, default "refined"
        "refined" checks the estimator's voiced/unvoiced decision against
        the waveform (see refine_voicing), "estimator" keeps its own.
    contour : {"estimator", "periods"}, default "estimator"
        "periods" re-measures each voiced frame's F0 from the waveform's
        periods around it, then corrects it by the periods its own
        synthesis shows, as ``kalvo resynth`` does by default (the
        resynthesis then keeps the input's pitch movements more closely);
        "estimator" keeps the estimator's smoother values.
    periodicity : {"estimator", "input"}, default "estimator"
        "input" raises the aperiodicity where the input's neighbouring
        periods match poorly, so that the resynthesis is no more periodic
        than the input (also ``kalvo resynth``'s default); "estimator"
        keeps D4C's.
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000.
    f0_floor, f0_ceil : float, default 71 and 800
        Search range in Hz (see harvest and dio for the ceiling's limit).
        f0_floor also sizes the envelope's FFT unless fft_size is given, and
        must then be at most 500 Hz.
    segment : float, default 0
        Estimate F0 in pieces of about this many seconds (4 to 86400; 0 for
        the whole input), as ``kalvo analyze --segment`` does.
    q1 : float, default -0.15
        CheapTrick's compensation lifter coefficient.
    threshold : float, default 0.85
        D4C's voicing threshold, in [0, 1].
    fft_size : int, optional
        The envelope's FFT length (a power of two holding the 500 Hz
        window); by default sized by f0_floor.
    {threads}
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of sp and ap (f0 and t stay float64); None is float64.

    Returns
    -------
    Analysis
        f0 and t of shape (frames,), sp and ap of shape
        (frames, fft_size // 2 + 1), fs, frame_period, x_length = n.

    Raises
    ------
    {raises}
    RuntimeError
        A stage left rows unwritten or non-finite (never expected).

    Examples
    --------
    {example_signal}
    >>> a = kalvo.analyze(x, fs)
    >>> a.f0.shape, a.sp.shape, a.fft_size, a.x_length
    ((101,), (101, 513), 1024, 8000)
    """
    dtype = _c.result_dtype(dtype)
    fs, x, frame_period, f0_floor, f0_ceil, segment = _analysis_arguments(
        x, fs, f0, voicing, contour, periodicity, frame_period, f0_floor,
        f0_ceil, segment)
    q1 = _c.number("q1", q1)
    threshold = _c.number("threshold", threshold, low=0.0, high=1.0)
    if fft_size is None:
        f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                             high=_c.F0_FLOOR_MAX)
    fft_size = _envelope_fft_size(fs, f0_floor, fft_size)
    f0_values, t, sp, ap, strength = _kalvo.analyze(
        x, fs, f0, voicing == "refined", contour == "periods",
        periodicity == "input", frame_period, f0_floor, f0_ceil, segment, q1,
        threshold, fft_size, _threads(threads))
    return Analysis(f0_values, t, _c.as_dtype(sp, dtype),
                    _c.as_dtype(ap, dtype), fs, frame_period, int(x.size),
                    strength)


@_shared_doc
def analyze_to_files(prefix, x, fs, *, f0="harvest", voicing="refined",
                     contour="estimator", periodicity="estimator",
                     frame_period=_HARVEST["frame_period"],
                     f0_floor=_HARVEST["f0_floor"],
                     f0_ceil=_HARVEST["f0_ceil"], segment=0.0, code_sp=None,
                     code_ap=False, mcep=None, alpha=None, input="",
                     threads=1):
    """Analyses a waveform into PREFIX.f0, .sp, .ap and .json, as
    ``kalvo analyze`` writes them.

    The tool's own writing: F0 over the whole input (or in pieces), then
    the envelope and aperiodicity a block of frames at a time, each block
    checked and written before the next, so a long input never holds its
    whole envelope. The files, PREFIX.json included, are byte for byte
    those of ``kalvo analyze`` with the same options when ``input`` is the
    name the tool was given.

    Parameters
    ----------
    prefix : str or os.PathLike
        Path without the extensions.
    x : array_like of float, shape (n,)
        Waveform, nominally in [-1, 1]; samples above full scale are
        analysed as they are, with one UserWarning.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    f0, voicing, contour, periodicity, frame_period, f0_floor, f0_ceil, segment
        As for analyze (f0_floor also sizes the envelope's FFT, at most
        500 Hz). A period contour, a floored aperiodicity or pieces are
        named in PREFIX.json.
    code_sp : int, optional
        Store the envelope coded with this many dimensions (``--code-sp``),
        1 to fft_size / 4 + 1; by default full rows.
    code_ap : bool, default False
        Store the aperiodicity as band values (``--code-ap``; 12 kHz and
        above).
    mcep : int, optional
        Also write PREFIX.mcep, the envelope's mel-cepstrum of this order
        (``--mcep``, at most fft_size / 2): order + 1 little-endian float64
        values a frame.
    alpha : float, optional
        All-pass constant of mcep, in [-0.999, 0.999]; by default the
        rate's (mcep_alpha).
    input : str, default ""
        The input's name as PREFIX.json records it and messages name it.
    {threads}

    Returns
    -------
    None

    Raises
    ------
    {raises}
    OSError
        A file cannot be written; the old set is left as it was.
    RuntimeError
        A stage left rows unwritten or non-finite (never expected).

    Examples
    --------
    >>> import os, tempfile
    {example_signal}
    >>> folder = tempfile.mkdtemp()
    >>> kalvo.analyze_to_files(os.path.join(folder, "p"), x, fs, mcep=24)
    >>> sorted(os.listdir(folder))
    ['p.ap', 'p.f0', 'p.json', 'p.mcep', 'p.sp']
    """
    prefix = _os.fsdecode(_c.filename(prefix, "prefix"))
    fs, x, frame_period, f0_floor, f0_ceil, segment = _analysis_arguments(
        x, fs, f0, voicing, contour, periodicity, frame_period, f0_floor,
        f0_ceil, segment)
    f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                         high=_c.F0_FLOOR_MAX)
    code_sp = 0 if code_sp is None else _c.integer("code_sp", code_sp, 1,
                                                   1 << 16)
    if not isinstance(code_ap, bool):
        raise TypeError(f"code_ap must be a bool, got {type(code_ap).__name__}")
    mcep = 0 if mcep is None else _c.integer("mcep", mcep, 1, 1 << 15)
    if alpha is not None:
        if not mcep:
            raise ValueError("alpha needs mcep")
        alpha = _c.number("alpha", alpha, low=-0.999, high=0.999)
    if not isinstance(input, str):
        raise TypeError(f"input must be a str, got {type(input).__name__}")
    notes = _kalvo.analyze_to_files(
        x, fs, f0, voicing == "refined", contour == "periods",
        periodicity == "input", frame_period, f0_floor, f0_ceil, segment,
        prefix, input, code_sp, code_ap, mcep,
        float("nan") if alpha is None else alpha, _threads(threads))
    for line in notes.splitlines():
        _warnings.warn(line.removeprefix("kalvo: note: "), stacklevel=2)


# ---- synthesis ----

def _parameters(f0, sp, ap, fs, min_frames):
    """Checks an F0 contour with its envelope and aperiodicity rows: the
    shapes here, the values by kalvo synth's own check."""
    f0 = _c.array("f0", f0, 1)
    if f0.size < min_frames:
        raise ValueError(f"f0 has {f0.size} frames, at least {min_frames} "
                         "needed")
    sp = _c.frames("sp", sp, f0.size, "bins")
    ap = _c.frames("ap", ap, f0.size, "bins")
    if ap.shape != sp.shape:
        raise ValueError(f"sp and ap must have the same shape, got {sp.shape} "
                         f"and {ap.shape}")
    fft_size = _c.fft_size_of("sp", sp)
    problem = _kalvo.parameter_values_error(f0, sp, ap, fs)
    if problem:
        raise ValueError(problem)
    return f0, sp, ap, fft_size


@_shared_doc
def synthesize(f0, sp, ap, fs, *, frame_period=_DIO["frame_period"],
               length=None, threads=1, normalize=None, gain=None,
               dtype=None):
    """Waveform from the parameters of at least 2 frames.

    Parameters
    ----------
    f0 : array_like of float, shape (frames,)
        F0 in Hz, 0 for unvoiced frames; finite, >= 0, below fs / 2.
    sp : array_like of float, shape (frames, fft_size // 2 + 1)
        Spectral envelope (powers), finite and > 0; fft_size a power of two.
    ap : array_like of float, same shape as sp
        Aperiodicity, in (0, 1].
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000.
    length : int, optional
        Output samples (e.g. an Analysis's x_length); by default
        int((frames - 1) * frame_period / 1000 * fs) + 1. Samples past one
        frame period after the last frame are zeros.
    threads : int, default 1
        The library's threads (0: every core); the same bytes on any count.
    normalize : bool or float, optional
        True scales the peak to -1 dBFS, a number to that many dBFS (-60 to
        0), as ``--normalize`` does.
    gain : float, optional
        Gain in dB (-60 to 60), as ``--gain``; not with normalize.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (length,)
        The waveform. With normalize or gain, samples still beyond full
        scale give one RuntimeWarning.

    Raises
    ------
    TypeError
        Arguments of the wrong type.
    ValueError
        Shapes that do not match, or values ``kalvo synth`` refuses (the
        message names frame and bin).

    Examples
    --------
    {example_signal}
    >>> a = kalvo.analyze(x, fs)
    >>> y = kalvo.synthesize(a.f0 * 2, a.sp, a.ap, fs, length=a.x_length)
    >>> y.shape, y.dtype
    ((8000,), dtype('float64'))
    """
    fs = _c.sampling_rate(fs)
    dtype = _c.result_dtype(dtype)
    f0, sp, ap, _ = _parameters(f0, sp, ap, fs, 2)
    frame_period = _c.frame_period(frame_period)
    if length is None:
        if _kalvo.synthesis_length(f0.size, frame_period, fs) < 0:
            raise ValueError("the output would be too long")
        length = 0
    else:
        length = _c.integer("length", length, 1, 2**31 - 1)
    y = _kalvo.synthesis(f0, sp, ap, fs, frame_period, length,
                         _threads(threads))
    if normalize is not None or gain is not None:
        y = _set_level(y, normalize, gain)
        _warn_clipping("the synthesized waveform", y)
    return _c.as_dtype(y, dtype)


@_shared_doc
def transform(analysis, *, pitch=0.0, formant=1.0, speed=1.0,
              periodicity="estimator", dtype=None):
    """The command-line tool's transformations of an Analysis, bit for bit.

    Parameters
    ----------
    analysis : Analysis
        The parameters to transform (not changed).
    pitch : float, default 0
        F0 shift in semitones, -36 to 36.
    formant : float, default 1
        Envelope frequency scaling, 0.25 to 4 (above 1 moves formants up).
    speed : float, default 1
        Tempo factor, 0.25 to 4 (2 is twice as fast): the frame grid is
        resampled, the frame times restart from 0 and x_length becomes
        round(x_length / speed), the length ``kalvo resynth`` writes.
    periodicity : {"estimator", "input"}, default "estimator"
        The periodicity the analysis was made with (see analyze). With
        "input" a change of speed also scales the voiced aperiodicity for
        the tempo (a slower output repeats each period's waveform), as
        ``kalvo resynth`` does; "estimator" leaves it as resampled.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the new sp and ap; None is float64.

    Returns
    -------
    Analysis
        The transformed parameters; level is set where the waveform is made
        (synthesize and write_audio take normalize= and gain=).

    Raises
    ------
    TypeError, ValueError
        As for synthesize, or a transformation out of range.

    Examples
    --------
    {example_signal}
    >>> q = kalvo.transform(kalvo.analyze(x, fs), pitch=12, speed=2.0)
    >>> q.f0.shape, q.x_length
    ((51,), 4000)
    """
    a = analysis
    fs = _c.sampling_rate(a.fs)
    dtype = _c.result_dtype(dtype)
    f0, sp, ap, _ = _parameters(a.f0, a.sp, a.ap, fs, 1)
    t = _c.frame_times(a.t, f0)
    frame_period = _c.frame_period(a.frame_period)
    r = _c.RANGES
    pitch = _c.number("pitch", pitch, low=-r["max_pitch_shift"],
                      high=r["max_pitch_shift"])
    formant = _c.number("formant", formant, low=r["min_ratio"],
                        high=r["max_ratio"])
    speed = _c.number("speed", speed, low=r["min_ratio"], high=r["max_ratio"])
    if periodicity not in ("input", "estimator"):
        raise ValueError('periodicity must be "input" or "estimator", '
                         f"got {periodicity!r}")
    f0, t, sp, ap = _kalvo.transform(f0, t, sp, ap, fs, frame_period, pitch,
                                     formant, speed, periodicity == "input")
    x_length = _kalvo.transformed_length(a.x_length, speed) if a.x_length \
        else 0
    return Analysis(f0, t, _c.as_dtype(sp, dtype), _c.as_dtype(ap, dtype), fs,
                    frame_period, x_length)


class RealtimeSynthesizer:
    """Incremental synthesis: add parameter frames, pull output blocks.

    ::

        with kalvo.RealtimeSynthesizer(fs, fft_size=p.fft_size) as s:
            for i in range(0, len(p.f0), 20):
                while not s.add(p.f0[i:i+20], p.sp[i:i+20], p.ap[i:i+20]):
                    out.append(s.pull())      # the ring is full: drain it
                out.append(s.pull())
            out.append(s.finish())            # the rest: the batch length in all

    Blocks of ``buffer_size`` samples are contiguous; the output lags the
    parameters by at least one block and one pulse period, and does not
    depend on how the frames are split into sets (the first set needs at
    least two frames). float64 C-contiguous arrays are kept (not copied)
    until their slot is released; others are converted once. The noise comes
    from the calling thread's generator, reseeded at construction and by
    refresh() when ``reseed`` is true; one synthesizer is best driven by
    one thread. Frames are checked as synthesize checks them.

    Parameters
    ----------
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    fft_size : int, optional
        FFT length of the envelope rows (a power of two); by default
        ``cheaptrick_fft_size(fs)``.
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000.
    buffer_size : int, default 256
        Samples per block, 1 to 2**24.
    ring_size : int, default 32
        Parameter sets queued at most, 1 to 2**16.
    reseed : bool, default True
        Reseed the noise generator at construction and refresh().

    Raises
    ------
    TypeError, ValueError
        Arguments of the wrong type or out of range.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> fs = 16000
    >>> p = kalvo.analyze(0.5 * np.sin(np.arange(fs) * 0.06), fs)
    >>> out = []
    >>> with kalvo.RealtimeSynthesizer(fs, fft_size=p.fft_size) as s:
    ...     for i in range(0, len(p.f0), 20):
    ...         while not s.add(p.f0[i:i+20], p.sp[i:i+20], p.ap[i:i+20]):
    ...             out.append(s.pull())      # the ring is full: drain it
    ...         out.append(s.pull())
    >>> sum(block.size for block in out) % 256
    0
    """

    def __init__(self, fs, *, fft_size=None,
                 frame_period=_DIO["frame_period"], buffer_size=256,
                 ring_size=32, reseed=True):
        fs = _c.sampling_rate(fs)
        if fft_size is None:
            fft_size = _kalvo.cheaptrick_fft_size(fs, _CHEAPTRICK["f0_floor"])
        self.fs = fs
        self.fft_size = _c.fft_size(fft_size)
        self.frame_period = _c.frame_period(frame_period)
        self.buffer_size = _c.integer("buffer_size", buffer_size, 1, 2**24)
        self.ring_size = _c.integer("ring_size", ring_size, 1, 2**16)
        self._reseed = bool(reseed)
        if self._reseed:
            _kalvo.randn_reseed()
        self._s = _kalvo.Synthesizer(fs, self.frame_period, self.fft_size,
                                     self.buffer_size, self.ring_size)
        self._frames = 0

    def add(self, f0, sp, ap):
        """Queues frames (f0 of shape (frames,), sp and ap of shape
        (frames, fft_size // 2 + 1)). Returns False when the ring is full
        (pull blocks first); raises ValueError for frames synthesize
        refuses."""
        f0, sp, ap, fft_size = _parameters(f0, sp, ap, self.fs, 1)
        if fft_size != self.fft_size:
            raise ValueError(f"sp rows hold {sp.shape[1]} bins, the "
                             f"synthesizer expects {self.fft_size // 2 + 1}")
        accepted = self._s.add(f0, sp, ap)
        self._frames += f0.size if accepted else 0
        return accepted

    def next_block(self):
        """The next block: float64 of shape (buffer_size,), or None when
        not yet available."""
        return self._s.next()

    def pull(self):
        """Every block available now, concatenated: float64 of shape
        (k * buffer_size,), possibly empty."""
        blocks = []
        while (block := self._s.next()) is not None:
            blocks.append(block)
        return _np.concatenate(blocks) if blocks else _np.zeros(0)

    def finish(self, length=None):
        """Ends the stream: every sample not pulled yet, up to ``length`` in
        all (default: the batch synthesis length of the frames added, as
        ``synthesize`` gives). Add nothing afterwards; refresh() starts anew."""
        if length is None:
            length = max(0, _kalvo.synthesis_length(self._frames,
                                                    self.frame_period, self.fs))
        length = _c.integer("length", length, 0, 2**31 - 1)
        return self._s.finish(length)

    @property
    def locked(self):
        """True when neither add nor pull can progress before refresh()."""
        return self._s.locked()

    @property
    def closed(self):
        """True once close() was called."""
        return self._s.closed()

    def refresh(self):
        """Drops every queued frame; output restarts at sample 0."""
        self._s.refresh()
        self._frames = 0
        if self._reseed:
            _kalvo.randn_reseed()

    def close(self):
        """Releases the synthesizer; further use raises RuntimeError."""
        self._s.close()

    def __enter__(self):
        """The synthesizer itself; closed at the end of the block."""
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ---- streaming analysis ----

class StreamFrames(_NamedTuple):
    """Frames of a StreamAnalyzer, in stream order.

    Attributes
    ----------
    index : ndarray of int64, shape (frames,)
        Frame numbers on the stream's frame grid.
    t : ndarray of float64, shape (frames,)
        Frame times in seconds.
    f0 : ndarray of float64, shape (frames,)
        F0 in Hz, 0 for unvoiced frames.
    voicing : ndarray of float64, shape (frames,)
        The aperiodicity stage's voicing ratio, 0 to 1.
    sp : ndarray of float64, shape (frames, fft_size // 2 + 1)
        Spectral envelope rows, powers.
    ap : ndarray of float64, shape (frames, fft_size // 2 + 1)
        Aperiodicity rows, ratios in (0, 1].

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> a = kalvo.StreamAnalyzer(16000, lookahead=100)
    >>> frames = a.push(np.zeros(8000))   # half a second: 88 frames final
    >>> frames.index[:3], frames.sp.shape[1] == a.fft_size // 2 + 1
    (array([0, 1, 2]), True)
    >>> a.finish().index[-1]               # the rest, to frame 100
    100
    """
    index: _np.ndarray
    t: _np.ndarray
    f0: _np.ndarray
    voicing: _np.ndarray
    sp: _np.ndarray
    ap: _np.ndarray


def _stream_settings(fs, f0, voicing, frame_period, f0_floor, f0_ceil,
                     lookahead):
    fs = _c.sampling_rate(fs)
    methods = {"harvest": 0, "dio": 1}
    if f0 not in methods:
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    if voicing not in ("refined", "estimator"):
        raise ValueError('voicing must be "refined" or "estimator", '
                         f"got {voicing!r}")
    lookahead = _c.number("lookahead", lookahead,
                          low=_kalvo.STREAM_LOOKAHEAD_MIN,
                          high=_kalvo.STREAM_LOOKAHEAD_MAX)
    frame_period = 0.0 if frame_period is None else \
        _c.frame_period(frame_period)
    f0_floor = 0.0 if f0_floor is None else \
        _c.number("f0_floor", f0_floor, low=0.0, low_open=True)
    f0_ceil = 0.0 if f0_ceil is None else \
        _c.number("f0_ceil", f0_ceil, low=0.0, low_open=True)
    return (fs, methods[f0], 0 if voicing == "refined" else 1, frame_period,
            f0_floor, f0_ceil, lookahead)


def _stream_block(name, x, fs):
    """Samples of one push, checked as the command-line tool checks
    samples; any length, 0 included."""
    x = _c.array(name, x, 1, pcm=True)
    return _c.waveform(x, fs, name) if x.size else x


class StreamAnalyzer:
    """F0, voicing, envelope and aperiodicity of a stream fed in pieces.

    A frame is final ``lookahead`` ms after its time (plus the push that
    brings that sample); the frames are the same bytes for any split of the
    input, and after finish() they are the whole input's frame grid. Work
    runs with the GIL released.

    Parameters
    ----------
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    f0 : {"harvest", "dio"}
        F0 estimator.
    voicing : {"refined", "estimator"}
        Voiced/unvoiced decision, as for analyze (judged over the last
        second of the stream).
    frame_period : float or None
        Frame hop in ms (None: the library's default, 5).
    f0_floor, f0_ceil : float or None
        F0 search range in Hz (None: the estimator's defaults); the floor
        also sizes the envelope's FFT.
    lookahead : float
        Lookahead in ms, 20 to 2000 (default 100).

    Raises
    ------
    ValueError
        A setting out of range.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> fs = 16000
    >>> x = 0.5 * np.sin(2 * np.pi * 150 * np.arange(fs) / fs)
    >>> a = kalvo.StreamAnalyzer(fs, lookahead=100)
    >>> n = sum(a.push(x[i:i + 512]).f0.size for i in range(0, fs, 512))
    >>> n + a.finish().f0.size == kalvo.analyze(x, fs).f0.size
    True
    """

    def __init__(self, fs, *, f0="harvest", voicing="refined",
                 frame_period=None, f0_floor=None, f0_ceil=None,
                 lookahead=_kalvo.STREAM_LOOKAHEAD_DEFAULT):
        self._a = _kalvo.StreamAnalyzer(*_stream_settings(
            fs, f0, voicing, frame_period, f0_floor, f0_ceil, lookahead))
        info = self._a.info()
        self.fs = info["fs"]
        self.frame_period = info["frame_period"]
        self.fft_size = info["fft_size"]

    def push(self, x):
        """Appends samples (any length); returns the frames that became
        final, a StreamFrames (maybe of no frames)."""
        return StreamFrames(*self._a.push(_stream_block("x", x, self.fs)))

    def finish(self):
        """Ends the stream; returns the remaining frames (StreamFrames)."""
        return StreamFrames(*self._a.finish())

    @property
    def info(self):
        """The analyzer's figures (chunk, lookahead and history in samples,
        samples pushed, frames final), a dict."""
        return self._a.info()


def stream_transform(blocks, fs, *, pitch=0.0, formant=1.0,
                     lookahead=_kalvo.STREAM_LOOKAHEAD_DEFAULT, f0="harvest",
                     voicing="refined", frame_period=None, f0_floor=None,
                     f0_ceil=None):
    """Streaming resynthesis, as `kalvo stream` runs it.

    Analysis (StreamAnalyzer), the pitch and formant change of transform,
    and the realtime synthesizer, block by block; the GIL is released
    during the work.

    Parameters
    ----------
    blocks : iterable of array_like of float
        Input blocks of any lengths.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    pitch : float
        F0 shift in semitones, as for transform.
    formant : float
        Envelope frequency scaling, as for transform (speed stays 1).
    lookahead, f0, voicing, frame_period, f0_floor, f0_ceil
        As for StreamAnalyzer.

    Returns
    -------
    generator of ndarray of float64
        An output array (possibly empty) for every input block, then the
        rest: as many samples as the inputs hold, the same bytes for any
        blocks and the same as `kalvo stream`'s output.

    Raises
    ------
    ValueError
        A setting out of range, or a block with NaN, infinite or huge
        samples.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> fs = 16000
    >>> x = 0.5 * np.sin(2 * np.pi * 150 * np.arange(fs // 2) / fs)
    >>> blocks = [x[i:i + 256] for i in range(0, x.size, 256)]
    >>> sum(out.size for out in kalvo.stream_transform(blocks, fs, pitch=3))
    8000
    """
    r = _c.RANGES
    pitch = _c.number("pitch", pitch, low=-r["max_pitch_shift"],
                      high=r["max_pitch_shift"])
    formant = _c.number("formant", formant, low=r["min_ratio"],
                        high=r["max_ratio"])
    settings = _stream_settings(fs, f0, voicing, frame_period, f0_floor,
                                f0_ceil, lookahead)
    stream = _kalvo.StreamTransformer(*settings, pitch, formant)
    for block in blocks:
        yield stream.process(_stream_block("block", block, settings[0]))
    yield stream.finish()


# ---- codec ----

def number_of_aperiodicities(fs):
    """Number of coded aperiodicity bands at a rate.

    Parameters
    ----------
    fs : int
        Sampling frequency in Hz, 8000 to 384000.

    Returns
    -------
    int
        Bands of code_aperiodicity (0 below 12000 Hz).

    Raises
    ------
    TypeError, ValueError
        fs of the wrong type or out of range.

    Examples
    --------
    >>> import kalvo
    >>> kalvo.number_of_aperiodicities(16000), kalvo.number_of_aperiodicities(44100)
    (1, 5)
    """
    return _kalvo.number_of_aperiodicities(_c.sampling_rate(fs))


def code_spectral_envelope(sp, fs, *, number_of_dimensions, dtype=None):
    """Codes envelope rows to a few coefficients (Kalvo's envelope codec).

    Not the mel-cepstrum of the field (see sp_to_mcep for that): the
    natural log of the envelope resampled onto a grid uniform on the mel
    scale from 40 Hz to min(fs / 2, 20 kHz), then a cosine transform, the
    first number_of_dimensions coefficients kept. Coefficient 0 is the mean
    log power (ln P for a flat envelope of power P).

    Parameters
    ----------
    sp : array_like of float, shape (frames, fft_size // 2 + 1)
        Envelope powers, all > 0.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    number_of_dimensions : int
        Coefficients kept, 1 to fft_size // 4 + 1.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (frames, number_of_dimensions)

    Raises
    ------
    TypeError, ValueError
        Wrong types, shapes, values <= 0 or a count out of range.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> coded = kalvo.code_spectral_envelope(np.ones((3, 513)), 16000,
    ...                                      number_of_dimensions=40)
    >>> coded.shape
    (3, 40)
    """
    fs = _c.sampling_rate(fs)
    sp = _c.positive("sp", _c.array("sp", sp, 2))
    fft_size = _c.fft_size_of("sp", sp) if sp.shape[1] else None
    if fft_size is None or fft_size < 8:
        raise ValueError(f"sp rows must hold at least 5 bins, got "
                         f"{sp.shape[1]}")
    number_of_dimensions = _c.integer("number_of_dimensions",
                                      number_of_dimensions, 1,
                                      fft_size // 4 + 1)
    return _c.as_dtype(_kalvo.code_spectral_envelope(
        sp, fs, number_of_dimensions), _c.result_dtype(dtype))


def decode_spectral_envelope(coded_sp, fs, *, fft_size, dtype=None):
    """Restores envelope rows from code_spectral_envelope's coefficients.

    Parameters
    ----------
    coded_sp : array_like of float, shape (frames, dimensions)
        Coefficients (float32, as the corpus stores them, or float64).
    fs : int
        Sampling frequency in Hz they were coded at.
    fft_size : int
        FFT length they were coded for: a power of two, at least 8, with
        dimensions <= fft_size // 4 + 1.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (frames, fft_size // 2 + 1)
        Powers, > 0; fewer dimensions give an envelope smoothed on the mel
        scale.

    Raises
    ------
    TypeError, ValueError
        Wrong types, shapes or values.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> kalvo.decode_spectral_envelope(np.zeros((3, 40)), 16000,
    ...                                fft_size=1024).shape
    (3, 513)
    """
    fs = _c.sampling_rate(fs)
    coded_sp = _c.finite("coded_sp", _c.array("coded_sp", coded_sp, 2))
    fft_size = _c.fft_size(fft_size, low=8)
    if not 1 <= coded_sp.shape[1] <= fft_size // 4 + 1:
        raise ValueError(f"coded_sp must have 1 to {fft_size // 4 + 1} "
                         f"columns for fft_size {fft_size}, got "
                         f"{coded_sp.shape[1]}")
    return _c.as_dtype(_kalvo.decode_spectral_envelope(coded_sp, fs, fft_size),
                       _c.result_dtype(dtype))


def code_aperiodicity(ap, fs, *, dtype=None):
    """Codes aperiodicity rows to band values in dB.

    Parameters
    ----------
    ap : array_like of float, shape (frames, fft_size // 2 + 1)
        Aperiodicity ratios, > 0.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (frames, number_of_aperiodicities(fs))

    Raises
    ------
    TypeError, ValueError
        Wrong types, shapes or values.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> kalvo.code_aperiodicity(np.full((3, 513), 0.5), 16000).shape
    (3, 1)
    """
    fs = _c.sampling_rate(fs)
    ap = _c.positive("ap", _c.array("ap", ap, 2))
    _c.fft_size_of("ap", ap)
    return _c.as_dtype(_kalvo.code_aperiodicity(ap, fs),
                       _c.result_dtype(dtype))


def decode_aperiodicity(coded_ap, fs, *, fft_size, dtype=None):
    """Restores aperiodicity rows from band values in dB.

    Parameters
    ----------
    coded_ap : array_like of float, shape (frames, number_of_aperiodicities(fs))
        Band values in dB (float32 or float64).
    fs : int
        Sampling frequency in Hz they were coded at.
    fft_size : int
        FFT length of the rows to restore, a power of two.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (frames, fft_size // 2 + 1)
        Ratios in (0, 1].

    Raises
    ------
    TypeError, ValueError
        Wrong types, shapes or values.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> kalvo.decode_aperiodicity(np.full((3, 1), -10.0), 16000,
    ...                           fft_size=1024).shape
    (3, 513)
    """
    fs = _c.sampling_rate(fs)
    coded_ap = _c.finite("coded_ap", _c.array("coded_ap", coded_ap, 2))
    fft_size = _c.fft_size(fft_size)
    bands = _kalvo.number_of_aperiodicities(fs)
    if coded_ap.shape[1] != bands:
        raise ValueError(f"coded_ap must have {bands} columns at fs {fs}, got "
                         f"{coded_ap.shape[1]}")
    return _c.as_dtype(_kalvo.decode_aperiodicity(coded_ap, fs, fft_size),
                       _c.result_dtype(dtype))


# ---- mel-cepstrum ----

def mcep_alpha(fs):
    """The all-pass constant that fits the mel scale at a rate.

    The suggested alpha for sp_to_mcep: the warped frequency axis closest
    (least squares over 0 to fs / 2, to 0.001) to the mel scale. 0.312 at
    8 kHz, 0.41 at 16 kHz, 0.455 at 22.05 kHz, 0.544 at 44.1 kHz and 0.554
    at 48 kHz; ``kalvo analyze --mcep`` uses the same.

    Parameters
    ----------
    fs : int
        Sampling frequency in Hz, > 0.

    Returns
    -------
    float

    Raises
    ------
    TypeError, ValueError
        fs of the wrong type or not positive.

    Examples
    --------
    >>> import kalvo
    >>> kalvo.mcep_alpha(16000), kalvo.mcep_alpha(44100)
    (0.41, 0.544)
    """
    return _kalvo.mcep_alpha(_c.sampling_rate(fs, 1, 2**31 - 1))


def _alpha(alpha):
    return _c.number("alpha", alpha, low=-1.0, high=1.0, low_open=True,
                     high_open=True)


def sp_to_mcep(sp, order, alpha, *, dtype=None):
    """Mel-cepstrum of envelope rows, the field's standard definition.

    ln P(w) / 2 = sum over m of c(m) cos(m b(w)), with b the frequency axis
    warped by the all-pass filter of constant alpha: the real cepstrum of
    ln P (c(0) halved) warped by the frequency transformation recursion and
    truncated to order + 1 terms. c(0) is the mean log amplitude. The same
    coefficients as SPTK's freqt of that cepstrum (and mgc2sp inverts them);
    checked against SPTK 3 to 1e-5.

    Parameters
    ----------
    sp : array_like of float, shape (frames, fft_size // 2 + 1)
        Envelope powers, all > 0; fft_size a power of two.
    order : int
        Highest coefficient, 0 to fft_size // 2 (24 to 60 is usual).
    alpha : float
        All-pass constant, -1 < alpha < 1; mcep_alpha(fs) suggests one.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (frames, order + 1)

    Raises
    ------
    TypeError, ValueError
        Wrong types, shapes, values <= 0, or order or alpha out of range.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> mc = kalvo.sp_to_mcep(np.full((2, 513), np.e ** 2), 24, 0.41)
    >>> mc.shape, round(float(mc[0, 0]), 12)
    ((2, 25), 1.0)
    """
    dtype = _c.result_dtype(dtype)
    sp = _c.positive("sp", _c.array("sp", sp, 2))
    fft_size = _c.fft_size_of("sp", sp)
    order = _c.integer("order", order, 0, fft_size // 2)
    return _c.as_dtype(_kalvo.sp_to_mcep(sp, order, _alpha(alpha)), dtype)


def mcep_to_sp(mcep, alpha, fft_size, *, dtype=None):
    """Envelope rows from a mel-cepstrum made with the same alpha.

    Parameters
    ----------
    mcep : array_like of float, shape (frames, order + 1)
        Mel-cepstral coefficients, finite.
    alpha : float
        The all-pass constant they were made with, -1 < alpha < 1.
    fft_size : int
        FFT length of the rows to restore: a power of two, at least 4, with
        order <= fft_size // 2.
    dtype : {None, numpy.float32, numpy.float64}, default None
        dtype of the result; None is float64.

    Returns
    -------
    ndarray, shape (frames, fft_size // 2 + 1)
        Powers, > 0: the envelope smoothed by the order's truncation.

    Raises
    ------
    TypeError, ValueError
        Wrong types, shapes or values.

    Examples
    --------
    >>> import numpy as np, kalvo
    >>> sp = kalvo.mcep_to_sp(np.ones((2, 25)) * 0.01, 0.41, 1024)
    >>> sp.shape
    (2, 513)
    """
    dtype = _c.result_dtype(dtype)
    mcep = _c.finite("mcep", _c.array("mcep", mcep, 2))
    fft_size = _c.fft_size(fft_size)
    if not 1 <= mcep.shape[1] <= fft_size // 2 + 1:
        raise ValueError(f"mcep must have 1 to {fft_size // 2 + 1} columns "
                         f"for fft_size {fft_size}, got {mcep.shape[1]}")
    return _c.as_dtype(_kalvo.mcep_to_sp(mcep, _alpha(alpha), fft_size),
                       dtype)


# ---- files ----

def read_audio(filename, *, strict=False):
    """Reads an audio file as mono float64 samples.

    Every WAV layout, FLAC, OGG, AIFF, and MP3 where libsndfile decodes it;
    several channels are averaged to mono with a UserWarning. A file shorter
    than its header says gives a UserWarning with both counts, or ValueError
    with strict=True (as ``--strict`` does in the command-line tool). Never
    prints.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.
    strict : bool, default False
        Refuse a file cut short instead of warning.

    Returns
    -------
    x : ndarray of float64, shape (n,)
        Samples, nominally in [-1, 1].
    fs : int
        Sampling frequency in Hz.

    Raises
    ------
    OSError
        The file cannot be opened (FileNotFoundError, PermissionError).
    ValueError
        No usable audio, with the file and the reason.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "tone.wav")
    >>> kalvo.write_audio(path, 0.5 * np.ones(1600), 16000)
    >>> x, fs = kalvo.read_audio(path)
    >>> x.shape, fs
    ((1600,), 16000)
    """
    path = _c.filename(filename)
    with open(path, "rb"):
        pass
    try:
        x, fs, channels, _, cut = _kalvo.read_audio(path)
    except ValueError as e:
        raise ValueError(f"{_os.fsdecode(path)}: {e}") from None
    if cut and strict:
        raise ValueError(f"{_os.fsdecode(path)}: {cut} (strict=True)")
    if cut:
        _warnings.warn(f"{_os.fsdecode(path)}: {cut}; read as it is",
                      UserWarning, stacklevel=2)
    if channels > 1:
        _warnings.warn(f"{_os.fsdecode(path)}: {channels} channels mixed down "
                      "to mono", UserWarning, stacklevel=2)
    return x, fs


class AudioInfo(_NamedTuple):
    """The header of an audio file (audio_info).

    Attributes
    ----------
    fs : int
        Sampling frequency in Hz.
    channels : int
        Channels in the file.
    frames : int
        Samples per channel.
    format : str
        Container and encoding, e.g. "WAV (Microsoft), Signed 16 bit PCM".

    Examples
    --------
    >>> import kalvo
    >>> kalvo.AudioInfo(16000, 1, 800, "WAV").frames / 16000
    0.05
    """
    fs: int
    channels: int
    frames: int   # samples per channel
    format: str   # container, encoding: "WAV (Microsoft), Signed 16 bit PCM"


def audio_info(filename, *, strict=False):
    """The header of an audio file, checked as read_audio checks it.

    Parameters
    ----------
    filename : str or os.PathLike
        The file; its samples are not decoded.
    strict : bool, default False
        Refuse a file shorter than its header says, as read_audio does with
        strict=True; without, frames counts what the file holds.

    Returns
    -------
    AudioInfo
        fs (Hz), channels, frames (samples per channel) and format.

    Raises
    ------
    OSError, ValueError
        As read_audio (strict included).

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "tone.wav")
    >>> kalvo.write_audio(path, np.zeros(800), 16000)
    >>> kalvo.audio_info(path)
    AudioInfo(fs=16000, channels=1, frames=800, format='WAV (Microsoft), Signed 16 bit PCM')
    """
    path = _c.filename(filename)
    with open(path, "rb"):
        pass
    try:
        *header, cut = _kalvo.read_audio_header(path)
    except ValueError as e:
        raise ValueError(f"{_os.fsdecode(path)}: {e}") from None
    if cut and strict:
        raise ValueError(f"{_os.fsdecode(path)}: {cut} (strict=True)")
    return AudioInfo(*header)


#: The former name of read_audio.
read_wav = read_audio


def _warn_clipping(name, x):
    """One RuntimeWarning with the command-line tool's figures when
    |x| > 1."""
    clipped, peak, dbfs = _kalvo.clipping(x)
    if clipped:
        _warnings.warn(f"{name}: {clipped} sample"
                      f"{'' if clipped == 1 else 's'} beyond full scale "
                      f"(peak {peak:.3f}, {dbfs:+.2f} dBFS); use normalize= "
                      "or gain=", RuntimeWarning, stacklevel=3)


def _set_level(x, normalize, gain):
    """x at the level asked for, by the command-line tool's own steps
    (--gain, --normalize); x itself when none is."""
    gain_db, on, target = _c.level(normalize, gain)
    if not on and gain_db == 0.0:
        return x
    return _kalvo.level(x, gain_db, on, target)


def _notes(text):
    """The shared layer's notices (stale temporaries removed) as warnings."""
    for line in text.splitlines():
        _warnings.warn(line.removeprefix("kalvo: note: "), UserWarning,
                      stacklevel=3)


def write_audio(filename, x, fs, *, bits=None, normalize=None, gain=None):
    """Writes mono samples in the format of the file's extension.

    Written as the command-line tool writes: into a temporary beside the
    file, renamed over it when complete (a symlink stays a link; a device
    is written directly), so a failed write raises OSError and leaves what
    was there.

    Parameters
    ----------
    filename : str or os.PathLike
        .wav, .flac, .ogg (Vorbis) or .aiff.
    x : array_like of float, shape (n,)
        Samples, nominally in [-1, 1]; integers are refused.
    fs : int
        Sampling frequency in Hz, 8000 to 384000.
    bits : {None, 16, 24, "32f"}, default None
        Sample encoding (16 by default; "32f" is float, not for FLAC; none
        for .ogg). Integer samples are trunc(x * (2^(bits-1) - 1)), clipped.
    normalize : bool or float, optional
        True scales the peak to -1 dBFS, a number to that many dBFS (-60 to
        0), as ``--normalize`` does.
    gain : float, optional
        Gain in dB (-60 to 60), as ``--gain``; not with normalize.

    Returns
    -------
    None
        Samples beyond full scale give one RuntimeWarning with their count
        and peak.

    Raises
    ------
    OSError
        The file cannot be written whole.
    TypeError, ValueError
        Wrong types or values, an unknown extension or encoding.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> kalvo.write_audio(os.path.join(folder, "a.flac"), np.zeros(800),
    ...                   16000, bits=24)
    """
    path = _c.filename(filename)
    x = _c.finite("x", _c.array("x", x, 1, pcm=True))
    fs = _c.sampling_rate(fs)
    bits = "" if bits is None else str(bits)
    try:
        sf_format = _kalvo.output_format(_os.fsdecode(path), bits)
    except ValueError as e:
        raise ValueError(str(e)) from None
    x = _set_level(x, normalize, gain)
    _warn_clipping(_os.fsdecode(path), x)
    _notes(_kalvo.write_audio(path, x, fs, sf_format))


def write_wav(filename, x, fs):
    """Writes mono samples as a 16-bit WAV file (the library's writer).

    Samples are trunc(x * 32767), clipped; samples beyond full scale give a
    RuntimeWarning. Written as write_audio writes.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.
    x : array_like of float, shape (n,)
        Samples, nominally in [-1, 1].
    fs : int
        Sampling frequency in Hz, >= 1.

    Returns
    -------
    None

    Raises
    ------
    OSError
        The file cannot be written whole.
    TypeError, ValueError
        Wrong types or values.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> kalvo.write_wav(os.path.join(folder, "a.wav"), np.zeros(800), 16000)
    """
    path = _c.filename(filename)
    x = _c.finite("x", _c.array("x", x, 1, pcm=True))
    fs = _c.sampling_rate(fs, 1, 2**31 - 1)
    _warn_clipping(_os.fsdecode(path), x)
    _notes(_kalvo.wavwrite(x, fs, path))


def write_f0(filename, f0, *, frame_period=_DIO["frame_period"], text=False):
    """Writes an F0 contour: the library's F0 file, or "time f0" text.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.
    f0 : array_like of float, shape (frames,)
        F0 in Hz, finite.
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000.
    text : bool, default False
        Write "%.5f %.5f" lines ending in CRLF, the library's text layout,
        with '.' in any locale.

    Returns
    -------
    None

    Raises
    ------
    OSError
        The file cannot be written whole (written as write_audio writes).
    TypeError, ValueError
        Wrong types or values.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "a.txt")
    >>> kalvo.write_f0(path, [0.0, 120.5], text=True)
    >>> open(path, "rb").read()
    b'0.00000 0.00000\\r\\n0.00500 120.50000\\r\\n'
    """
    path = _c.filename(filename)
    f0 = _c.finite("f0", _c.array("f0", f0, 1))
    frame_period = _c.frame_period(frame_period)
    t = _np.arange(f0.size) * frame_period / 1000.0
    if text:
        # Python's number formatting ignores the C locale.
        lines = "".join(f"{a:.5f} {b:.5f}\r\n" for a, b in zip(t, f0))
        _notes(_kalvo.write_text(path, lines.encode("ascii")))
    else:
        _notes(_kalvo.write_f0(path, f0, frame_period, t))


def read_f0(filename, *, frame_period=None):
    """Reads an F0 file, binary or text.

    Text is "time f0" lines as ``kalvo f0`` and write_f0(text=True) write
    them (CSV too). A text file's times must lie on a frame grid starting
    at 0; t is then the exact grid.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.
    frame_period : float, optional
        For text: the grid in ms the times must lie on; by default inferred
        from the times.

    Returns
    -------
    F0File
        f0 and t of shape (frames,) (Hz, s), frame_period (ms).

    Raises
    ------
    OSError
        The file cannot be read.
    ValueError
        Not an F0 file, or a malformed one (naming the line for text).

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "a.f0")
    >>> kalvo.write_f0(path, [0.0, 120.5, 121.0], frame_period=10.0)
    >>> kalvo.read_f0(path).frame_period
    10.0
    """
    path = _c.filename(filename)
    if _kalvo.looks_like_f0_text(path):
        period = 0.0 if frame_period is None else _c.frame_period(frame_period)
        try:
            f0, t, period = _kalvo.read_f0_text(path, period)
        except ValueError as e:
            raise ValueError(f"{_os.fsdecode(path)}: {e}") from None
        return F0File(f0, t, period)
    path, h = _header(filename, _kalvo.parameter_file_tag(_kalvo.F0_FILE))
    result = _kalvo.read_f0(path, h["f0_length"])
    if result is None:
        raise OSError(f"cannot read {_os.fsdecode(path)!r}")
    return F0File(result[0], result[1], h["frame_period"])


def write_spectral_envelope(filename, sp, fs, *,
                            frame_period=_DIO["frame_period"], fft_size=None):
    """Writes envelope rows as the library's envelope file.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.
    sp : array_like of float, shape (frames, width)
        Full rows (width fft_size // 2 + 1) or coded rows.
    fs : int
        Sampling frequency in Hz.
    frame_period : float, default 5
        Frame hop in ms, 0.5 to 1000.
    fft_size : int, optional
        Needed for coded rows (the FFT length they were coded for); by
        default (width - 1) * 2.

    Returns
    -------
    None

    Raises
    ------
    OSError
        The file cannot be written whole (written as write_audio writes).
    TypeError, ValueError
        Wrong types, shapes or values.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> kalvo.write_spectral_envelope(os.path.join(folder, "a.sp"),
    ...                               np.ones((3, 513)), 16000)
    """
    _write_matrix(filename, sp, fs, frame_period, fft_size, False, "sp")


def read_spectral_envelope(filename):
    """Reads an envelope file.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.

    Returns
    -------
    ParameterFile
        data (frames, width) float64, fs, frame_period, fft_size and
        number_of_dimensions (0 for full rows).

    Raises
    ------
    OSError
        The file cannot be read.
    ValueError
        Not such a file, a malformed header, or a size that does not match.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "a.sp")
    >>> kalvo.write_spectral_envelope(path, np.ones((3, 513)), 16000)
    >>> kalvo.read_spectral_envelope(path).data.shape
    (3, 513)
    """
    return _read_matrix(filename, False)


def write_aperiodicity(filename, ap, fs, *, frame_period=_DIO["frame_period"],
                       fft_size=None):
    """Writes aperiodicity rows as the library's aperiodicity file (see
    write_spectral_envelope, whose parameters it takes with ap for sp)."""
    _write_matrix(filename, ap, fs, frame_period, fft_size, True, "ap")


def read_aperiodicity(filename):
    """Reads an aperiodicity file (see read_spectral_envelope)."""
    return _read_matrix(filename, True)


def header_information(filename, tag):
    """A header value of a parameter file by its four-character tag.

    Parameters
    ----------
    filename : str or os.PathLike
        The file.
    tag : str
        "NOF " (frames), "FP  " (frame period), "FFT " (FFT size), "NOD "
        (coded dimensions) or "FS  " (rate).

    Returns
    -------
    float
        The value; 0.0 when the tag is not found.

    Raises
    ------
    OSError
        The file cannot be opened.
    ValueError
        A tag that is not four ASCII characters.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "a.sp")
    >>> kalvo.write_spectral_envelope(path, np.ones((3, 513)), 16000)
    >>> kalvo.header_information(path, "FFT ")
    1024.0
    """
    path = _c.filename(filename)
    if not isinstance(tag, str) or len(tag.encode("ascii", "replace")) != 4:
        raise ValueError(f"tag must be four ASCII characters, got {tag!r}")
    with open(path, "rb"):
        pass
    return _kalvo.header_information(path, tag)


def save(prefix, analysis):
    """Writes an Analysis as PREFIX.f0, PREFIX.sp and PREFIX.ap, and PREFIX.json.

    With ``kalvo analyze``'s set writer, so the files are the tool's byte
    for byte: each into a temporary renamed into place once all three are
    complete, then the set's record (sizes and SHA-256 digests) that
    ``kalvo synth`` checks. A KeyboardInterrupt (Ctrl-C) while it writes
    leaves the old set.

    Parameters
    ----------
    prefix : str or os.PathLike
        Path without the extensions.
    analysis : Analysis
        The parameters (full rows).

    Returns
    -------
    None

    Raises
    ------
    OSError
        A file cannot be written; the old set is left as it was.
    TypeError, ValueError
        Wrong types, shapes or values (rows of sp and ap unlike f0's
        frames or each other's bins).

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> fs = 16000
    >>> x = 0.5 * np.sin(2 * np.pi * 150 * np.arange(fs // 2) / fs)
    >>> kalvo.save(os.path.join(folder, "p"), kalvo.analyze(x, fs))
    >>> sorted(os.listdir(folder))
    ['p.ap', 'p.f0', 'p.json', 'p.sp']
    """
    prefix = _os.fsdecode(_c.filename(prefix, "prefix"))
    a = analysis
    f0 = _c.finite("f0", _c.array("f0", a.f0, 1))
    frame_period = _c.frame_period(a.frame_period)
    sp = _rows("sp", a.sp)
    fs = _c.sampling_rate(a.fs, 1, 2**31 - 1)
    _c.fft_size_of("sp", sp)
    ap = _rows("ap", a.ap)
    _c.fft_size_of("ap", ap)
    # The tool's set writer; a Ctrl-C between its blocks of rows stops it.
    _notes(_kalvo.write_parameter_set(prefix, f0, sp, ap, fs, frame_period,
                                      _between_blocks))


def _between_blocks():
    """What save's writer calls before each block of rows, the GIL held:
    an exception raised here leaves the old set as it was."""


def load(prefix):
    """Reads a set written by save() (or ``kalvo analyze``) into an Analysis.

    Parameters
    ----------
    prefix : str or os.PathLike
        Path without the extensions.

    Returns
    -------
    Analysis
        x_length is 0 (not recorded in the files).

    Raises
    ------
    OSError
        A file cannot be read.
    ValueError
        A file is malformed or coded, or the three do not make one set as
        ``kalvo synth`` requires (frame count, frame period, rate and FFT
        size alike); the message is the tool's own and names what differs.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo
    >>> folder = tempfile.mkdtemp()
    >>> fs = 16000
    >>> x = 0.5 * np.sin(2 * np.pi * 150 * np.arange(fs // 2) / fs)
    >>> kalvo.save(os.path.join(folder, "p"), kalvo.analyze(x, fs))
    >>> kalvo.load(os.path.join(folder, "p")).sp.shape
    (101, 513)
    """
    prefix = _os.fsdecode(_c.filename(prefix, "prefix"))
    sp = read_spectral_envelope(prefix + ".sp")
    ap = read_aperiodicity(prefix + ".ap")
    f0 = read_f0(prefix + ".f0", frame_period=sp.frame_period)
    problem = _kalvo.set_grid_error(
        {"f0_length": f0.f0.size, "frame_period": f0.frame_period},
        _grid(sp), _grid(ap), prefix)
    if problem:
        raise ValueError(problem)
    for name, m in (("sp", sp), ("ap", ap)):
        if m.number_of_dimensions != 0:
            raise ValueError(f"{prefix}.{name} does not hold full rows "
                             "(coded); decode it first")
    return Analysis(f0.f0, f0.t, sp.data, ap.data, sp.fs, f0.frame_period)


def _grid(m):
    return {"f0_length": m.data.shape[0], "frame_period": m.frame_period,
            "fs": m.fs, "fft_size": m.fft_size,
            "number_of_dimensions": m.number_of_dimensions}


# The aperiodicity files take the envelope files' arguments and give their
# records, so they share their documentation (ap for sp, and their own
# examples).
write_aperiodicity.__doc__ = (
    write_spectral_envelope.__doc__
    .replace("envelope rows as the library's envelope file",
             "aperiodicity rows as the library's aperiodicity file")
    .replace("    sp : array_like", "    ap : array_like")
    .replace("kalvo.write_spectral_envelope(os.path.join(folder, \"a.sp\"),\n"
             "    ...                               np.ones((3, 513)), 16000)",
             "kalvo.write_aperiodicity(os.path.join(folder, \"a.ap\"),\n"
             "    ...                          np.full((3, 513), 0.5), 16000)"))
read_aperiodicity.__doc__ = (
    read_spectral_envelope.__doc__
    .replace("an envelope file", "an aperiodicity file")
    .replace("kalvo.write_spectral_envelope(path, np.ones((3, 513)), 16000)",
             "kalvo.write_aperiodicity(path, np.full((3, 513), 0.5), 16000)")
    .replace('"a.sp"', '"a.ap"')
    .replace("kalvo.read_spectral_envelope(path)",
             "kalvo.read_aperiodicity(path)"))


def _rows(name, m):
    """A parameter matrix: 2-D, finite, with columns."""
    m = _c.finite(name, _c.array(name, m, 2))
    if m.shape[1] == 0:
        raise ValueError(f"{name} has no columns")
    return m


def _write_matrix(filename, m, fs, frame_period, fft_size, aperiodicity, name):
    path = _c.filename(filename)
    m = _rows(name, m)
    fs = _c.sampling_rate(fs, 1, 2**31 - 1)
    frame_period = _c.frame_period(frame_period)
    if fft_size is None:
        fft_size = _c.fft_size_of(name, m)
    else:
        fft_size = _c.fft_size(fft_size, low=2)
    width = m.shape[1]
    dimensions = 0 if width == fft_size // 2 + 1 else width
    _notes(_kalvo.write_matrix(path, aperiodicity, m, fs, frame_period,
                               fft_size, dimensions))


def _read_matrix(filename, aperiodicity):
    tag = _kalvo.parameter_file_tag(
        _kalvo.APERIODICITY_FILE if aperiodicity else _kalvo.ENVELOPE_FILE)
    path, h = _header(filename, tag)
    data = _kalvo.read_matrix(path, aperiodicity, h["f0_length"],
                              h["row_width"])
    if data is None:
        raise OSError(f"cannot read {_os.fsdecode(path)!r}")
    return ParameterFile(data, h["fs"], h["frame_period"], h["fft_size"],
                         h["number_of_dimensions"])


def _header(filename, tag):
    """The library's parse of a parameter file's header, checked as the
    command-line tool checks it (type tag, ranges, FFT size, file size)."""
    path = _c.filename(filename)
    with open(path, "rb"):
        pass  # OSError (FileNotFoundError, ...) for a file that cannot be read
    problem = _kalvo.parameter_file_error(path, tag)
    if problem:
        raise ValueError(problem)
    return path, _kalvo.parameter_header(path)[1]


from .report import report  # noqa: E402 (uses the functions above)
