"""Kalvo speech analysis and synthesis (a vocoder) for numpy.

A waveform (1-D float64 array, nominally in [-1, 1]) and its sampling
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
at the bins ``fs * k / fft_size`` Hz. Inputs must be C-contiguous float64
arrays with finite values; anything else raises TypeError or ValueError.
Results are new arrays that own their memory.

Every long call releases the GIL, so threads analyse in parallel; results
are bit-identical to serial calls (the library's random generator is per
thread and reseeded by each call that uses it). The analysis and synthesis
calls also take ``threads``: the library's own threads for one call (1 by
default, 0 for every core), with exactly the bytes of the one-thread call.
They are kept between calls; concurrent calls each get their own.
"""

import importlib
import os
import warnings
from typing import NamedTuple

import numpy as np

from . import _checks as _c
from . import _interrupt
from . import _kalvo
from . import _safe

# Long calls from the main thread answer Ctrl-C at once (see _interrupt).
_kalvo = _interrupt.wrap(_kalvo)

__all__ = [
    "Analysis", "AudioInfo", "F0File", "ParameterFile", "RealtimeSynthesizer",
    "analyze", "audio_info", "cheaptrick", "cheaptrick_fft_size",
    "code_aperiodicity",
    "code_spectral_envelope", "d4c", "decode_aperiodicity",
    "decode_spectral_envelope", "dio", "harvest", "header_information",
    "library_info", "load", "mcep_alpha", "mcep_to_sp",
    "number_of_aperiodicities", "read_aperiodicity",
    "read_audio", "read_f0", "read_spectral_envelope", "read_wav",
    "refine_voicing", "save", "sp_to_mcep", "stonemask", "synthesize",
    "transform",
    "write_aperiodicity", "write_audio", "write_f0", "write_spectral_envelope",
    "write_wav",
]

#: The library's version text, e.g. "v1.1.11_6ea4955".
library_info = _kalvo.library_info()
#: The same as a PEP 440 version, e.g. "1.1.11+6ea4955".
__version__ = library_info.lstrip("v").replace("_", "+", 1)

_DEFAULTS = _kalvo.default_options()
_DIO = _DEFAULTS["dio"]
_HARVEST = _DEFAULTS["harvest"]
_CHEAPTRICK = _DEFAULTS["cheaptrick"]
_D4C = _DEFAULTS["d4c"]
_VOICING = _DEFAULTS["voicing"]
# Value of a fully aperiodic (unvoiced) aperiodicity bin.
APERIODIC = 0.999999999999


class Analysis(NamedTuple):
    """The three parameter sets of a waveform on one frame grid."""
    f0: np.ndarray      # (frames,) Hz, 0 = unvoiced
    t: np.ndarray       # (frames,) frame times, seconds
    sp: np.ndarray      # (frames, fft_size // 2 + 1) spectral envelope, power
    ap: np.ndarray      # (frames, fft_size // 2 + 1) aperiodicity, ratios
    fs: int             # sampling frequency, Hz
    frame_period: float  # frame hop, milliseconds
    x_length: int = 0   # samples analysed; 0 when not known (read from files)

    @property
    def fft_size(self):
        return (self.sp.shape[1] - 1) * 2


class F0File(NamedTuple):
    """Contents of an F0 file."""
    f0: np.ndarray
    t: np.ndarray
    frame_period: float


class ParameterFile(NamedTuple):
    """Contents of a spectral envelope or aperiodicity file."""
    data: np.ndarray           # (frames, width)
    fs: int
    frame_period: float
    fft_size: int
    number_of_dimensions: int  # 0: full rows of fft_size // 2 + 1 bins


def __getattr__(name):
    # kalvo.plot (matplotlib) and kalvo.corpus (Dask) load on first use.
    if name in ("plot", "corpus"):
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _threads(threads):
    """The library's threads for one call: 1 to its maximum, 0 for every
    core."""
    return _c.integer("threads", threads, 0, _kalvo.max_threads())


# ---- F0 estimation ----

def dio(x, fs, *, f0_floor=_DIO["f0_floor"], f0_ceil=_DIO["f0_ceil"],
        channels_in_octave=_DIO["channels_in_octave"],
        frame_period=_DIO["frame_period"], speed=_DIO["speed"],
        allowed_range=_DIO["allowed_range"], threads=1):
    """Fast F0 estimation (DIO). Returns ``(f0, t)``.

    f0_floor, f0_ceil: search range in Hz, f0_floor >= 10 and
    f0_floor < f0_ceil < fs / (2 * speed). channels_in_octave: bands per octave,
    in (0, 100]. frame_period: hop in ms. speed: decimation factor, 1 to 12.
    allowed_range: relative F0 tolerance of the contour fixing, >= 0.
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


def harvest(x, fs, *, f0_floor=_HARVEST["f0_floor"],
            f0_ceil=_HARVEST["f0_ceil"],
            frame_period=_HARVEST["frame_period"], threads=1):
    """Robust F0 estimation (Harvest). Returns ``(f0, t)``.

    f0_floor >= 10 Hz; f0_ceil above it and below 1/2.2 of the working rate
    (about 3636 Hz: the input is decimated to about 8 kHz). frame_period in
    ms (the analysis runs on a 1 ms grid).
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0_floor, f0_ceil = _c.f0_range(f0_floor, f0_ceil,
                                    _kalvo.f0_ceil_limit_harvest(fs),
                                    "the working rate / 2.2")
    frame_period = _c.frame_period(frame_period, x.size, fs)
    return _kalvo.harvest(x, fs, f0_floor, f0_ceil, frame_period,
                          _threads(threads))


def stonemask(x, fs, t, f0, *, threads=1):
    """Refines an F0 contour frame by frame. Returns the refined f0.

    Frames with an F0 of 40 Hz or less, or above fs / 12, become 0.
    """
    fs = _c.sampling_rate(fs)
    x = _c.waveform(x, fs)
    f0 = _c.f0_contour(f0)
    t = _c.frame_times(t, f0)
    return _kalvo.stonemask(x, fs, t, f0, _threads(threads))


def refine_voicing(x, fs, t, f0, **options):
    """A second voiced/unvoiced decision for the contour f0 (any estimator's,
    on its frame times t), taken from the waveform x. Returns the new f0.

    Frames judged unvoiced become 0, frames kept voiced keep their value bit
    for bit, and unvoiced frames that continue a voiced run with periodic
    evidence get an F0 found near the continued contour. options are the
    fields of the library's VoicingOption (units, defaults and ranges in
    kalvo/voicing.h), e.g. switch_cost=2.0 or max_extension=0.0 (never
    adds voiced frames); the defaults are in kalvo.default_options()["voicing"].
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
    return _kalvo.refine_voicing(x, fs, t, f0, merged)


# ---- spectral analysis ----

def cheaptrick_fft_size(fs, *, f0_floor=_CHEAPTRICK["f0_floor"]):
    """The FFT length CheapTrick uses for f0_floor (Hz, 10 to 500) at fs."""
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


def cheaptrick(x, fs, t, f0, *, q1=_CHEAPTRICK["q1"],
               f0_floor=_CHEAPTRICK["f0_floor"], fft_size=None, threads=1):
    """Spectral envelope of every frame: (frames, fft_size // 2 + 1) powers.

    f0 in Hz (0 = unvoiced, at most fs / 4). q1: compensation lifter
    coefficient. fft_size: a power of two, by default
    ``cheaptrick_fft_size(fs, f0_floor=f0_floor)``; it must hold the window
    of a 500 Hz analysis. Frames with an F0 at or below
    3 * fs / (fft_size - 3) are analysed as 500 Hz.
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


def d4c(x, fs, t, f0, *, threshold=_D4C["threshold"], fft_size=None,
        threads=1):
    """Aperiodicity of every frame: (frames, fft_size // 2 + 1) ratios.

    f0 in Hz (0 = unvoiced, at most fs / 4). threshold: frames whose voicing
    ratio is not above it (in [0, 1]) are fully aperiodic. fft_size: the
    envelope's FFT length (even), by default ``cheaptrick_fft_size(fs)``.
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


def analyze(x, fs, *, f0="harvest", voicing="refined",
            frame_period=_HARVEST["frame_period"],
            f0_floor=_HARVEST["f0_floor"], f0_ceil=_HARVEST["f0_ceil"],
            segment=0.0, q1=_CHEAPTRICK["q1"], threshold=_D4C["threshold"],
            fft_size=None, threads=1, dtype=None):
    """F0, spectral envelope and aperiodicity of x. Returns an Analysis.

    f0: "harvest", or "dio" (refined by StoneMask). voicing: "refined"
    checks the estimator's voiced/unvoiced decision against the waveform
    (see refine_voicing), "estimator" keeps the estimator's own. f0_floor
    also sizes the envelope's FFT (it must then be at most 500 Hz) unless
    fft_size is given. segment: estimate F0 in pieces of about this many
    seconds (4 to 86400; 0, the default, over the whole input), as
    `kalvo analyze --segment` does. threads: the library's threads for every
    stage (0: every core); the result is the same bytes on any count.
    """
    fs = _c.sampling_rate(fs)
    if voicing not in ("refined", "estimator"):
        raise ValueError('voicing must be "refined" or "estimator", '
                         f"got {voicing!r}")
    if f0 not in ("harvest", "dio"):
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    dtype = _c.result_dtype(dtype)
    x = _c.waveform(x, fs)
    if f0 == "harvest":
        ceil_limit, ceil_text = (_kalvo.f0_ceil_limit_harvest(fs),
                                 "the working rate / 2.2")
    else:
        ceil_limit, ceil_text = _kalvo.f0_ceil_limit_dio(fs, 1), "fs / 2"
    f0_floor, f0_ceil = _c.f0_range(f0_floor, f0_ceil, ceil_limit, ceil_text)
    frame_period = _c.frame_period(frame_period, x.size, fs)
    segment = _c.segment(segment)
    q1 = _c.number("q1", q1)
    threshold = _c.number("threshold", threshold, low=0.0, high=1.0)
    if fft_size is None:
        f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                             high=_c.F0_FLOOR_MAX)
    fft_size = _envelope_fft_size(fs, f0_floor, fft_size)
    f0_values, t, sp, ap = _kalvo.analyze(
        x, fs, f0, voicing == "refined", frame_period, f0_floor, f0_ceil,
        segment, q1, threshold, fft_size, _threads(threads))
    return Analysis(f0_values, t, _c.as_dtype(sp, dtype),
                    _c.as_dtype(ap, dtype), fs, frame_period, int(x.size))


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


def synthesize(f0, sp, ap, fs, *, frame_period=_DIO["frame_period"],
               length=None, threads=1, normalize=None, gain=None,
               dtype=None):
    """Waveform from the parameters of at least 2 frames.

    The output has length samples (e.g. an Analysis's x_length), or by
    default int((frames - 1) * frame_period / 1000 * fs) + 1. Samples past
    one frame period after the last frame are zeros.
    f0 at most fs / 2; sp positive; ap is clamped to [0.001, 1 - 1e-12].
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


def transform(analysis, *, pitch=0.0, formant=1.0, speed=1.0, dtype=None):
    """The command-line tool's transformations of an Analysis, bit for bit.

    pitch: F0 shift in semitones, -36 to 36. formant: envelope frequency
    scaling, 0.25 to 4 (above 1 moves formants up). speed: tempo factor,
    0.25 to 4 (2 is twice as fast: the frame grid is resampled and the frame
    times restart from 0; x_length becomes round(x_length / speed), the
    length `kalvo resynth` writes). Returns a new Analysis; the input is not
    changed.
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
    f0, t, sp, ap = _kalvo.transform(f0, t, sp, ap, fs, frame_period, pitch,
                                     formant, speed)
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

    Blocks of ``buffer_size`` samples are contiguous; the output lags the
    parameters by at least one block and one pulse period, and does not
    depend on how the frames are split into sets (the first set needs at
    least two frames). Added arrays are kept (not copied) until their slot
    is released. The noise comes from the calling thread's generator,
    reseeded at construction and by refresh() when ``reseed`` is true; one
    synthesizer is best driven by one thread.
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

    def add(self, f0, sp, ap):
        """Queues frames; False when the ring is full (pull blocks first)."""
        f0, sp, ap, fft_size = _parameters(f0, sp, ap, self.fs, 1)
        if fft_size != self.fft_size:
            raise ValueError(f"sp rows hold {sp.shape[1]} bins, the "
                             f"synthesizer expects {self.fft_size // 2 + 1}")
        return self._s.add(f0, sp, ap)

    def next_block(self):
        """The next buffer_size samples, or None when not yet available."""
        return self._s.next()

    def pull(self):
        """Every block available now, concatenated (possibly empty)."""
        blocks = []
        while (block := self._s.next()) is not None:
            blocks.append(block)
        return np.concatenate(blocks) if blocks else np.zeros(0)

    @property
    def locked(self):
        """True when neither add nor pull can progress before refresh()."""
        return self._s.locked()

    @property
    def closed(self):
        return self._s.closed()

    def refresh(self):
        """Drops every queued frame; output restarts at sample 0."""
        self._s.refresh()
        if self._reseed:
            _kalvo.randn_reseed()

    def close(self):
        """Releases the synthesizer; further use raises RuntimeError."""
        self._s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ---- codec ----

def number_of_aperiodicities(fs):
    """Number of coded aperiodicity bands at fs (0 below 12000 Hz)."""
    return _kalvo.number_of_aperiodicities(_c.sampling_rate(fs))


def code_spectral_envelope(sp, fs, *, number_of_dimensions, dtype=None):
    """Codes envelope rows to (frames, number_of_dimensions) coefficients.

    number_of_dimensions: 1 to fft_size // 4 + 1.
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
    """Restores (frames, fft_size // 2 + 1) envelope rows from coefficients."""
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
    """Codes aperiodicity rows to (frames, number_of_aperiodicities(fs)) dB."""
    fs = _c.sampling_rate(fs)
    ap = _c.positive("ap", _c.array("ap", ap, 2))
    _c.fft_size_of("ap", ap)
    return _c.as_dtype(_kalvo.code_aperiodicity(ap, fs),
                       _c.result_dtype(dtype))


def decode_aperiodicity(coded_ap, fs, *, fft_size, dtype=None):
    """Restores (frames, fft_size // 2 + 1) aperiodicity rows from bands."""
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
    """The all-pass constant whose warped axis best fits the mel scale at
    fs (0.41 at 16 kHz, 0.455 at 22.05 kHz, 0.544 at 44.1 kHz)."""
    return _kalvo.mcep_alpha(_c.sampling_rate(fs, 1, 2**31 - 1))


def _alpha(alpha):
    return _c.number("alpha", alpha, low=-1.0, high=1.0, low_open=True,
                     high_open=True)


def sp_to_mcep(sp, order, alpha, *, dtype=None):
    """Mel-cepstrum of envelope rows: (frames, order + 1) coefficients.

    The standard definition (all-pass frequency warping with alpha, the
    form SPTK's freqt and mgc2sp use): ln P(w) / 2 = sum_m c(m) cos(m b(w)),
    b the warped frequency, c(0) the mean log amplitude.
    """
    dtype = _c.result_dtype(dtype)
    sp = _c.positive("sp", _c.array("sp", sp, 2))
    fft_size = _c.fft_size_of("sp", sp)
    order = _c.integer("order", order, 0, fft_size // 2)
    return _c.as_dtype(_kalvo.sp_to_mcep(sp, order, _alpha(alpha)), dtype)


def mcep_to_sp(mcep, alpha, fft_size, *, dtype=None):
    """Envelope rows (frames, fft_size // 2 + 1) of powers from a
    mel-cepstrum made with the same alpha (smoothed by its order)."""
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
    """Reads an audio file: every WAV layout, FLAC, OGG, AIFF, and MP3 where
    libsndfile decodes it. Returns (x, fs); several channels are averaged to
    mono with a UserWarning. A file shorter than its header says gives a
    UserWarning with both counts, or ValueError with strict=True (as
    `--strict` does in the command-line tool). An unreadable file raises
    OSError, one that is no usable audio ValueError naming the file and the
    reason. Never prints.
    """
    path = _c.filename(filename)
    with open(path, "rb"):
        pass
    try:
        x, fs, channels, _, cut = _kalvo.read_audio(path)
    except ValueError as e:
        raise ValueError(f"{os.fsdecode(path)}: {e}") from None
    if cut and strict:
        raise ValueError(f"{os.fsdecode(path)}: {cut} (strict=True)")
    if cut:
        warnings.warn(f"{os.fsdecode(path)}: {cut}; read as it is",
                      UserWarning, stacklevel=2)
    if channels > 1:
        warnings.warn(f"{os.fsdecode(path)}: {channels} channels mixed down "
                      "to mono", UserWarning, stacklevel=2)
    return x, fs


class AudioInfo(NamedTuple):
    """The header of an audio file."""
    fs: int
    channels: int
    frames: int   # samples per channel
    format: str   # container, encoding: "WAV (Microsoft), Signed 16 bit PCM"


def audio_info(filename):
    """The header of an audio file, checked as read_audio checks it, without
    decoding the samples. Raises as read_audio does."""
    path = _c.filename(filename)
    with open(path, "rb"):
        pass
    try:
        return AudioInfo(*_kalvo.read_audio_header(path))
    except ValueError as e:
        raise ValueError(f"{os.fsdecode(path)}: {e}") from None


#: The former name of read_audio.
read_wav = read_audio


def _warn_clipping(name, x):
    """One RuntimeWarning with the command-line tool's figures when
    |x| > 1."""
    clipped, peak, dbfs = _kalvo.clipping(x)
    if clipped:
        warnings.warn(f"{name}: {clipped} sample"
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
        warnings.warn(line.removeprefix("kalvo: note: "), UserWarning,
                      stacklevel=3)


def write_audio(filename, x, fs, *, bits=None, normalize=None, gain=None):
    """Writes x in the format of the extension: .wav, .flac, .ogg (Vorbis)
    or .aiff. bits: 16 (default), 24 or "32f" (float; not for FLAC, none of
    them for .ogg). Integer samples are trunc(x * (2^(bits-1) - 1)), clipped;
    samples beyond full scale give a RuntimeWarning with their count and peak.
    Written as the command-line tool writes: into a temporary beside the
    file, renamed over it when complete (a device is written directly), so
    a failed write raises OSError and leaves what was there.
    """
    path = _c.filename(filename)
    x = _c.finite("x", _c.array("x", x, 1, pcm=True))
    fs = _c.sampling_rate(fs)
    bits = "" if bits is None else str(bits)
    try:
        sf_format = _kalvo.output_format(os.fsdecode(path), bits)
    except ValueError as e:
        raise ValueError(str(e)) from None
    x = _set_level(x, normalize, gain)
    _warn_clipping(os.fsdecode(path), x)
    _notes(_kalvo.write_audio(path, x, fs, sf_format))


def write_wav(filename, x, fs):
    """Writes x as a 16-bit mono WAV file: samples trunc(x * 32767), clipped
    (a RuntimeWarning reports samples beyond full scale). Written as
    write_audio writes."""
    path = _c.filename(filename)
    x = _c.finite("x", _c.array("x", x, 1, pcm=True))
    fs = _c.sampling_rate(fs, 1, 2**31 - 1)
    _warn_clipping(os.fsdecode(path), x)
    _notes(_kalvo.wavwrite(x, fs, path))


def write_f0(filename, f0, *, frame_period=_DIO["frame_period"], text=False):
    """Writes an F0 file; text=True writes "time f0" lines instead (the
    library's text layout, "%.5f %.5f" and CRLF, in any locale). Written as
    write_audio writes; OSError when the file cannot be written whole."""
    path = _c.filename(filename)
    f0 = _c.finite("f0", _c.array("f0", f0, 1))
    frame_period = _c.frame_period(frame_period)
    t = np.arange(f0.size) * frame_period / 1000.0
    if text:
        # Python's number formatting ignores the C locale.
        lines = "".join(f"{a:.5f} {b:.5f}\r\n" for a, b in zip(t, f0))
        _notes(_kalvo.write_text(path, lines.encode("ascii")))
    else:
        _notes(_kalvo.write_f0(path, f0, frame_period, t))


def read_f0(filename, *, frame_period=None):
    """Reads an F0 file, binary or text ("time f0" lines as `kalvo f0` and
    write_f0(text=True) write them; CSV too). Returns F0File(f0, t,
    frame_period). A text file's times must lie on a frame grid starting at
    0: frame_period (ms) names that grid, or it is inferred from the times;
    t is then the exact grid."""
    path = _c.filename(filename)
    if _kalvo.looks_like_f0_text(path):
        period = 0.0 if frame_period is None else _c.frame_period(frame_period)
        try:
            f0, t, period = _kalvo.read_f0_text(path, period)
        except ValueError as e:
            raise ValueError(f"{os.fsdecode(path)}: {e}") from None
        return F0File(f0, t, period)
    path, h = _header(filename, _kalvo.parameter_file_tag(_kalvo.F0_FILE),
                      "F0")
    result = _kalvo.read_f0(path, h["f0_length"])
    if result is None:
        raise OSError(f"cannot read {os.fsdecode(path)!r}")
    return F0File(result[0], result[1], h["frame_period"])


def write_spectral_envelope(filename, sp, fs, *,
                            frame_period=_DIO["frame_period"], fft_size=None):
    """Writes envelope rows; coded rows (not fft_size // 2 + 1 wide) need
    the fft_size they were coded for."""
    _write_matrix(filename, sp, fs, frame_period, fft_size, False, "sp")


def read_spectral_envelope(filename):
    """Reads an envelope file. Returns a ParameterFile."""
    return _read_matrix(filename, False)


def write_aperiodicity(filename, ap, fs, *, frame_period=_DIO["frame_period"],
                       fft_size=None):
    """Writes aperiodicity rows, as write_spectral_envelope."""
    _write_matrix(filename, ap, fs, frame_period, fft_size, True, "ap")


def read_aperiodicity(filename):
    """Reads an aperiodicity file. Returns a ParameterFile."""
    return _read_matrix(filename, True)


def header_information(filename, tag):
    """The header value after a four-character tag ("NOF ", "FP  ", "FFT ",
    "NOD ", "FS  "); 0.0 when it is not found."""
    path = _c.filename(filename)
    if not isinstance(tag, str) or len(tag.encode("ascii", "replace")) != 4:
        raise ValueError(f"tag must be four ASCII characters, got {tag!r}")
    with open(path, "rb"):
        pass
    return _kalvo.header_information(path, tag)


def save(prefix, analysis):
    """Writes an Analysis as prefix.f0, prefix.sp and prefix.ap, each via a
    temporary file and a rename, then the set's record prefix.json."""
    prefix = os.fsdecode(_c.filename(prefix, "prefix"))
    a = analysis
    _safe.write_set(prefix, [
        (".f0", lambda p: write_f0(p, a.f0, frame_period=a.frame_period)),
        (".sp", lambda p: write_spectral_envelope(
            p, a.sp, a.fs, frame_period=a.frame_period)),
        (".ap", lambda p: write_aperiodicity(p, a.ap, a.fs,
                                             frame_period=a.frame_period)),
    ])


def load(prefix):
    """Reads the files written by save() back into an Analysis. The three
    files must make one set as `kalvo synth` requires (frame count, frame
    period, rate and FFT size alike), else ValueError names what differs."""
    prefix = os.fsdecode(_c.filename(prefix, "prefix"))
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


def _write_matrix(filename, m, fs, frame_period, fft_size, aperiodicity, name):
    path = _c.filename(filename)
    m = _c.finite(name, _c.array(name, m, 2))
    if m.shape[1] == 0:
        raise ValueError(f"{name} has no columns")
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
    kind = "aperiodicity" if aperiodicity else "spectral envelope"
    tag = _kalvo.parameter_file_tag(
        _kalvo.APERIODICITY_FILE if aperiodicity else _kalvo.ENVELOPE_FILE)
    path, h = _header(filename, tag, kind)
    data = _kalvo.read_matrix(path, aperiodicity, h["f0_length"],
                              h["row_width"])
    if data is None:
        raise OSError(f"cannot read {os.fsdecode(path)!r}")
    return ParameterFile(data, h["fs"], h["frame_period"], h["fft_size"],
                         h["number_of_dimensions"])


def _header(filename, tag, kind):
    """The library's parse of a parameter file's header, checked against the
    expected type tag and the file size."""
    path = _c.filename(filename)
    with open(path, "rb") as f:
        head = f.read(4)
    if head != tag:
        raise ValueError(f"{os.fsdecode(path)!r} is not a Kalvo {kind} file "
                         f"(type tag {head!r}, expected {tag!r})")
    code, h = _kalvo.parameter_header(path)
    if h is None or h["f0_length"] > _c.MAX_LENGTH:
        raise ValueError(f"{os.fsdecode(path)!r}: header value out of range"
                         if code == 4 else
                         f"{os.fsdecode(path)!r}: malformed header")
    size = os.path.getsize(path)
    if size != h["file_bytes"]:
        raise ValueError(f"{os.fsdecode(path)!r} holds {size} bytes but its "
                         f"header promises {h['file_bytes']}")
    return path, h


from .report import report  # noqa: E402 (uses the functions above)
