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
    "library_info", "load", "number_of_aperiodicities", "read_aperiodicity",
    "read_audio", "read_f0", "read_spectral_envelope", "read_wav",
    "refine_voicing", "save", "stonemask", "synthesize", "transform",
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
    x = _c.waveform(x)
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
    x = _c.waveform(x)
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
    x = _c.waveform(x)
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
    x = _c.waveform(x)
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
    x = _c.waveform(x)
    f0 = _c.f0_contour(f0, fs / 4, "fs / 4")
    t = _c.frame_times(t, f0)
    q1 = _c.number("q1", q1)
    f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                         high=_c.F0_FLOOR_MAX)
    if fft_size is None:
        fft_size = _kalvo.cheaptrick_fft_size(fs, f0_floor)
    fft_size = _c.fft_size(fft_size)
    if not _kalvo.cheaptrick_fft_size_usable(fs, fft_size):
        window = _kalvo.cheaptrick_window_length(fs, _c.UNVOICED_ANALYSIS_F0)
        raise ValueError(f"fft_size {fft_size} is too small for fs {fs}: the "
                         f"500 Hz analysis window needs {window} samples")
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
    x = _c.waveform(x)
    f0 = _c.f0_contour(f0, fs / 4, "fs / 4")
    t = _c.frame_times(t, f0)
    threshold = _c.number("threshold", threshold, low=0.0, high=1.0)
    if fft_size is None:
        fft_size = _kalvo.cheaptrick_fft_size(fs, _CHEAPTRICK["f0_floor"])
    fft_size = _c.integer("fft_size", fft_size, 2, _c.MAX_FFT_SIZE)
    if fft_size % 2:
        raise ValueError(f"fft_size must be even, got {fft_size}")
    return _kalvo.d4c(x, fs, t, f0, threshold, fft_size, _threads(threads))


def analyze(x, fs, *, f0="harvest", voicing="refined", contour="estimator",
            periodicity="estimator", frame_period=_HARVEST["frame_period"],
            f0_floor=_HARVEST["f0_floor"], f0_ceil=_HARVEST["f0_ceil"],
            q1=_CHEAPTRICK["q1"], threshold=_D4C["threshold"], fft_size=None,
            threads=1):
    """F0, spectral envelope and aperiodicity of x. Returns an Analysis.

    f0: "harvest", or "dio" (refined by StoneMask). voicing: "refined"
    checks the estimator's voiced/unvoiced decision against the waveform
    (see refine_voicing), "estimator" keeps the estimator's own. contour:
    "periods" re-measures each voiced frame's F0 from the waveform's periods
    around it (what `kalvo resynth` does by default: the resynthesis then
    keeps the input's pitch movements more closely), "estimator" keeps the
    estimator's smoother values. periodicity: "input" raises the
    aperiodicity where the input's neighbouring periods match poorly, so that
    the resynthesis is no more periodic than the input (also `kalvo
    resynth`'s default), "estimator" keeps D4C's. f0_floor
    also sizes the envelope's FFT (it must then be at most 500 Hz) unless
    fft_size is given. threads: the library's threads for every stage (0:
    every core); the result is the same bytes on any count.
    """
    if voicing not in ("refined", "estimator"):
        raise ValueError('voicing must be "refined" or "estimator", '
                         f"got {voicing!r}")
    if contour not in ("periods", "estimator"):
        raise ValueError('contour must be "periods" or "estimator", '
                         f"got {contour!r}")
    if periodicity not in ("input", "estimator"):
        raise ValueError('periodicity must be "input" or "estimator", '
                         f"got {periodicity!r}")
    if f0 == "harvest":
        f0_values, t = harvest(x, fs, f0_floor=f0_floor, f0_ceil=f0_ceil,
                               frame_period=frame_period, threads=threads)
    elif f0 == "dio":
        f0_values, t = dio(x, fs, f0_floor=f0_floor, f0_ceil=f0_ceil,
                           frame_period=frame_period, threads=threads)
        f0_values = stonemask(x, fs, t, f0_values, threads=threads)
    else:
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    if voicing == "refined":
        f0_values = _kalvo.refine_voicing(
            x, fs, t, f0_values, _kalvo.voicing_options_for(f0_floor, f0_ceil))
    if contour == "periods":
        f0_values = _kalvo.period_contour(x, fs, t, f0_values)
    sp = _c.stage_rows("cheaptrick", "sp", cheaptrick(
        x, fs, t, f0_values, q1=q1, f0_floor=f0_floor, fft_size=fft_size,
        threads=threads))
    ap = _c.stage_rows("d4c", "ap", d4c(x, fs, t, f0_values,
                                         threshold=threshold,
                                         fft_size=(sp.shape[1] - 1) * 2,
                                         threads=threads))
    if periodicity == "input":
        ap = _kalvo.floor_aperiodicity(x, fs, t, f0_values, ap)
    return Analysis(f0_values, t, sp, ap, int(fs), float(frame_period),
                    int(np.asarray(x).size))


# ---- synthesis ----

def _parameters(f0, sp, ap, fs, min_frames):
    """Checks an F0 contour with its envelope and aperiodicity rows."""
    f0 = _c.f0_contour(f0, fs / 2, "fs / 2")
    if f0.size < min_frames:
        raise ValueError(f"f0 has {f0.size} frames, at least {min_frames} "
                         "needed")
    sp = _c.positive("sp", _c.frames("sp", sp, f0.size, "bins"))
    ap = _c.finite("ap", _c.frames("ap", ap, f0.size, "bins"))
    if ap.shape != sp.shape:
        raise ValueError(f"sp and ap must have the same shape, got {sp.shape} "
                         f"and {ap.shape}")
    return f0, sp, ap, _c.fft_size_of("sp", sp)


def synthesize(f0, sp, ap, fs, *, frame_period=_DIO["frame_period"],
               length=None, threads=1):
    """Waveform from the parameters of at least 2 frames.

    The output has length samples (e.g. an Analysis's x_length), or by
    default int((frames - 1) * frame_period / 1000 * fs) + 1. Samples past
    one frame period after the last frame are zeros.
    f0 at most fs / 2; sp positive; ap is clamped to [0.001, 1 - 1e-12].
    """
    fs = _c.sampling_rate(fs)
    f0, sp, ap, _ = _parameters(f0, sp, ap, fs, 2)
    frame_period = _c.frame_period(frame_period)
    if length is None:
        if _kalvo.synthesis_length(f0.size, frame_period, fs) < 0:
            raise ValueError("the output would be too long")
        length = 0
    else:
        length = _c.integer("length", length, 1, 2**31 - 1)
    return _kalvo.synthesis(f0, sp, ap, fs, frame_period, length,
                            _threads(threads))


def transform(analysis, *, pitch=0.0, formant=1.0, speed=1.0):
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
    return Analysis(f0, t, sp, ap, fs, frame_period, x_length)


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


def code_spectral_envelope(sp, fs, *, number_of_dimensions):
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
    return _kalvo.code_spectral_envelope(sp, fs, number_of_dimensions)


def decode_spectral_envelope(coded_sp, fs, *, fft_size):
    """Restores (frames, fft_size // 2 + 1) envelope rows from coefficients."""
    fs = _c.sampling_rate(fs)
    coded_sp = _c.finite("coded_sp", _c.array("coded_sp", coded_sp, 2))
    fft_size = _c.fft_size(fft_size, low=8)
    if not 1 <= coded_sp.shape[1] <= fft_size // 4 + 1:
        raise ValueError(f"coded_sp must have 1 to {fft_size // 4 + 1} "
                         f"columns for fft_size {fft_size}, got "
                         f"{coded_sp.shape[1]}")
    return _kalvo.decode_spectral_envelope(coded_sp, fs, fft_size)


def code_aperiodicity(ap, fs):
    """Codes aperiodicity rows to (frames, number_of_aperiodicities(fs)) dB."""
    fs = _c.sampling_rate(fs)
    ap = _c.positive("ap", _c.array("ap", ap, 2))
    _c.fft_size_of("ap", ap)
    return _kalvo.code_aperiodicity(ap, fs)


def decode_aperiodicity(coded_ap, fs, *, fft_size):
    """Restores (frames, fft_size // 2 + 1) aperiodicity rows from bands."""
    fs = _c.sampling_rate(fs)
    coded_ap = _c.finite("coded_ap", _c.array("coded_ap", coded_ap, 2))
    fft_size = _c.fft_size(fft_size)
    bands = _kalvo.number_of_aperiodicities(fs)
    if coded_ap.shape[1] != bands:
        raise ValueError(f"coded_ap must have {bands} columns at fs {fs}, got "
                         f"{coded_ap.shape[1]}")
    return _kalvo.decode_aperiodicity(coded_ap, fs, fft_size)


# ---- files ----

def read_audio(filename):
    """Reads an audio file: every WAV layout, FLAC, OGG, AIFF, and MP3 where
    libsndfile decodes it. Returns (x, fs); several channels are averaged to
    mono with a UserWarning. An unreadable file raises OSError, one that is
    no usable audio ValueError naming the file and the reason. Never prints.
    """
    path = _c.filename(filename)
    with open(path, "rb"):
        pass
    try:
        x, fs, channels, _ = _kalvo.read_audio(path)
    except ValueError as e:
        raise ValueError(f"{os.fsdecode(path)}: {e}") from None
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


def _warn_clipping(path, x):
    """RuntimeWarning with the command-line tool's figures when |x| > 1."""
    clipped, peak, dbfs = _kalvo.clipping(x)
    if clipped:
        warnings.warn(f"{os.fsdecode(path)}: {clipped} sample"
                      f"{'' if clipped == 1 else 's'} beyond full scale "
                      f"(peak {peak:.3f}, {dbfs:+.2f} dBFS)", RuntimeWarning,
                      stacklevel=3)


def write_audio(filename, x, fs, *, bits=None):
    """Writes x in the format of the extension: .wav, .flac, .ogg (Vorbis)
    or .aiff. bits: 16 (default), 24 or "32f" (float; not for FLAC, none of
    them for .ogg). Integer samples are trunc(x * (2^(bits-1) - 1)), clipped;
    samples beyond full scale give a RuntimeWarning with their count and peak.
    """
    path = _c.filename(filename)
    x = _c.finite("x", _c.array("x", x, 1))
    fs = _c.sampling_rate(fs)
    bits = "" if bits is None else str(bits)
    try:
        sf_format = _kalvo.output_format(os.fsdecode(path), bits)
    except ValueError as e:
        raise ValueError(str(e)) from None
    with open(path, "wb"):
        pass
    _warn_clipping(path, x)
    try:
        _kalvo.write_audio(path, x, fs, sf_format)
    except ValueError as e:
        os.unlink(path)      # nothing is left under the name of a failed write
        raise OSError(str(e)) from None


def write_wav(filename, x, fs):
    """Writes x as a 16-bit mono WAV file: samples trunc(x * 32767), clipped
    (a RuntimeWarning reports samples beyond full scale)."""
    path = _c.filename(filename)
    x = _c.finite("x", _c.array("x", x, 1))
    fs = _c.sampling_rate(fs, 1, 2**31 - 1)
    with open(path, "wb"):
        pass
    _warn_clipping(path, x)
    _kalvo.wavwrite(x, fs, path)
    if os.path.getsize(path) != 44 + 2 * x.size:
        raise OSError(f"cannot write {os.fsdecode(path)!r} completely")


def write_f0(filename, f0, *, frame_period=_DIO["frame_period"], text=False):
    """Writes an F0 file; text=True writes "time f0" lines instead."""
    path = _c.filename(filename)
    f0 = _c.finite("f0", _c.array("f0", f0, 1))
    frame_period = _c.frame_period(frame_period)
    t = np.arange(f0.size) * frame_period / 1000.0
    with open(path, "wb"):
        pass
    _kalvo.write_f0(path, f0, frame_period, t, bool(text))
    if not text:
        _check_written(path, f0.size, 1)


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
    ], library_info)


def load(prefix):
    """Reads the files written by save() back into an Analysis."""
    prefix = os.fsdecode(_c.filename(prefix, "prefix"))
    f0 = read_f0(prefix + ".f0")
    sp = read_spectral_envelope(prefix + ".sp")
    ap = read_aperiodicity(prefix + ".ap")
    for name, m in (("sp", sp), ("ap", ap)):
        if m.number_of_dimensions != 0 or m.data.shape[0] != f0.f0.size:
            raise ValueError(f"{prefix}.{name} does not hold full rows for "
                             f"the {f0.f0.size} frames of {prefix}.f0")
    return Analysis(f0.f0, f0.t, sp.data, ap.data, sp.fs, f0.frame_period)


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
    with open(path, "wb"):
        pass
    _kalvo.write_matrix(path, aperiodicity, m, fs, frame_period, fft_size,
                        dimensions)
    _check_written(path, m.shape[0], m.shape[1])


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


def _check_written(path, frames, width):
    """A written file reads back as its own header and holds every row."""
    _, h = _kalvo.parameter_header(path)
    if (h is None or h["f0_length"] != frames or h["row_width"] != width
            or os.path.getsize(path) != h["file_bytes"]):
        raise OSError(f"cannot write {os.fsdecode(path)!r} completely")


from .report import report  # noqa: E402 (uses the functions above)
