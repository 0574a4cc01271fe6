# SPDX-License-Identifier: BSD-3-Clause
# Type stubs of the kalvo package (the docstrings give units and ranges).
import os
from types import ModuleType
from typing import Any, Literal, NamedTuple, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, DTypeLike, NDArray

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Float = NDArray[np.float64]
_Floats = NDArray[np.floating[Any]]
_F0Method = Literal["harvest", "dio"]
_Voicing = Literal["refined", "estimator"]
_Level = Union[bool, float, None]

__version__: str
library_info: str
APERIODIC: float

plot: ModuleType
corpus: ModuleType


class Analysis(NamedTuple):
    f0: _Float
    t: _Float
    sp: _Floats
    ap: _Floats
    fs: int
    frame_period: float
    x_length: int = ...
    voicing_strength: Optional[_Float] = ...

    @property
    def fft_size(self) -> int: ...


class F0File(NamedTuple):
    f0: _Float
    t: _Float
    frame_period: float


class ParameterFile(NamedTuple):
    data: _Float
    fs: int
    frame_period: float
    fft_size: int
    number_of_dimensions: int


class AudioInfo(NamedTuple):
    fs: int
    channels: int
    frames: int
    format: str


def default_options() -> dict[str, dict[str, float]]: ...

def dio(x: ArrayLike, fs: int, *, f0_floor: float = ..., f0_ceil: float = ...,
        channels_in_octave: float = ..., frame_period: float = ...,
        speed: int = ..., allowed_range: float = ...,
        threads: int = ...) -> tuple[_Float, _Float]: ...
def harvest(x: ArrayLike, fs: int, *, f0_floor: float = ...,
            f0_ceil: float = ..., frame_period: float = ...,
            threads: int = ...) -> tuple[_Float, _Float]: ...
def stonemask(x: ArrayLike, fs: int, t: ArrayLike, f0: ArrayLike, *,
              threads: int = ...) -> _Float: ...
def refine_voicing(x: ArrayLike, fs: int, t: ArrayLike, f0: ArrayLike, *,
                   return_strength: bool = ...,
                   **options: float) -> Union[_Float, Tuple[_Float, _Float]]: ...
def cheaptrick_fft_size(fs: int, *, f0_floor: float = ...) -> int: ...
def cheaptrick(x: ArrayLike, fs: int, t: ArrayLike, f0: ArrayLike, *,
               q1: float = ..., f0_floor: float = ...,
               fft_size: Optional[int] = ..., threads: int = ...) -> _Float: ...
def d4c(x: ArrayLike, fs: int, t: ArrayLike, f0: ArrayLike, *,
        threshold: float = ..., fft_size: Optional[int] = ...,
        threads: int = ...) -> _Float: ...
def analyze(x: ArrayLike, fs: int, *, f0: _F0Method = ...,
            voicing: _Voicing = ...,
            contour: Literal["estimator", "periods"] = ...,
            periodicity: Literal["estimator", "input"] = ...,
            frame_period: float = ...,
            f0_floor: float = ..., f0_ceil: float = ..., segment: float = ...,
            q1: float = ..., threshold: float = ...,
            fft_size: Optional[int] = ..., threads: int = ...,
            dtype: DTypeLike = ...) -> Analysis: ...
def analyze_to_files(prefix: _Path, x: ArrayLike, fs: int, *,
                     f0: _F0Method = ..., voicing: _Voicing = ...,
                     contour: Literal["estimator", "periods"] = ...,
                     periodicity: Literal["estimator", "input"] = ...,
                     frame_period: float = ..., f0_floor: float = ...,
                     f0_ceil: float = ..., segment: float = ...,
                     code_sp: Optional[int] = ..., code_ap: bool = ...,
                     mcep: Optional[int] = ..., alpha: Optional[float] = ...,
                     input: str = ..., threads: int = ...) -> None: ...
def synthesize(f0: ArrayLike, sp: ArrayLike, ap: ArrayLike, fs: int, *,
               frame_period: float = ..., length: Optional[int] = ...,
               threads: int = ..., normalize: _Level = ...,
               gain: Optional[float] = ..., dtype: DTypeLike = ...) -> _Floats: ...
def transform(analysis: Analysis, *, pitch: float = ..., formant: float = ...,
              speed: float = ...,
              periodicity: Literal["estimator", "input"] = ...,
              dtype: DTypeLike = ...) -> Analysis: ...


class RealtimeSynthesizer:
    fs: int
    fft_size: int
    frame_period: float
    buffer_size: int
    ring_size: int

    def __init__(self, fs: int, *, fft_size: Optional[int] = ...,
                 frame_period: float = ..., buffer_size: int = ...,
                 ring_size: int = ..., reseed: bool = ...) -> None: ...
    def add(self, f0: ArrayLike, sp: ArrayLike, ap: ArrayLike) -> bool: ...
    def next_block(self) -> Optional[_Float]: ...
    def pull(self) -> _Float: ...
    @property
    def locked(self) -> bool: ...
    @property
    def closed(self) -> bool: ...
    def refresh(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "RealtimeSynthesizer": ...
    def __exit__(self, *exc: object) -> bool: ...


def number_of_aperiodicities(fs: int) -> int: ...
def code_spectral_envelope(sp: ArrayLike, fs: int, *,
                           number_of_dimensions: int,
                           dtype: DTypeLike = ...) -> _Floats: ...
def decode_spectral_envelope(coded_sp: ArrayLike, fs: int, *, fft_size: int,
                             dtype: DTypeLike = ...) -> _Floats: ...
def code_aperiodicity(ap: ArrayLike, fs: int, *,
                      dtype: DTypeLike = ...) -> _Floats: ...
def decode_aperiodicity(coded_ap: ArrayLike, fs: int, *, fft_size: int,
                        dtype: DTypeLike = ...) -> _Floats: ...
def mcep_alpha(fs: int) -> float: ...
def sp_to_mcep(sp: ArrayLike, order: int, alpha: float, *,
               dtype: DTypeLike = ...) -> _Floats: ...
def mcep_to_sp(mcep: ArrayLike, alpha: float, fft_size: int, *,
               dtype: DTypeLike = ...) -> _Floats: ...

def read_audio(filename: _Path, *, strict: bool = ...) -> tuple[_Float, int]: ...
def read_wav(filename: _Path, *, strict: bool = ...) -> tuple[_Float, int]: ...
def audio_info(filename: _Path, *, strict: bool = ...) -> AudioInfo: ...
def write_audio(filename: _Path, x: ArrayLike, fs: int, *,
                bits: Union[int, str, None] = ..., normalize: _Level = ...,
                gain: Optional[float] = ...) -> None: ...
def write_wav(filename: _Path, x: ArrayLike, fs: int) -> None: ...
def write_f0(filename: _Path, f0: ArrayLike, *, frame_period: float = ...,
             text: bool = ...) -> None: ...
def read_f0(filename: _Path, *,
            frame_period: Optional[float] = ...) -> F0File: ...
def write_spectral_envelope(filename: _Path, sp: ArrayLike, fs: int, *,
                            frame_period: float = ...,
                            fft_size: Optional[int] = ...) -> None: ...
def read_spectral_envelope(filename: _Path) -> ParameterFile: ...
def write_aperiodicity(filename: _Path, ap: ArrayLike, fs: int, *,
                       frame_period: float = ...,
                       fft_size: Optional[int] = ...) -> None: ...
def read_aperiodicity(filename: _Path) -> ParameterFile: ...
def header_information(filename: _Path, tag: str) -> float: ...
def save(prefix: _Path, analysis: Analysis) -> None: ...
def load(prefix: _Path) -> Analysis: ...
def report(x: ArrayLike, fs: int, path: _Path, *, f0: _F0Method = ...,
           voicing: _Voicing = ..., frame_period: Optional[float] = ...,
           f0_floor: Optional[float] = ..., f0_ceil: Optional[float] = ...,
           pitch: float = ..., formant: float = ..., speed: float = ...,
           name: Optional[str] = ..., window: Optional[float] = ...,
           pitch_range: Optional[Tuple[float, float]] = ...,
           strength: Optional[ArrayLike] = ...) -> Any: ...


class StreamFrames(NamedTuple):
    index: Any
    t: _Float
    f0: _Float
    voicing: _Float
    sp: _Floats
    ap: _Floats

class StreamAnalyzer:
    fs: int
    frame_period: float
    fft_size: int
    def __init__(self, fs: int, *, f0: _F0Method = ..., voicing: _Voicing = ...,
                 frame_period: Optional[float] = ..., f0_floor: Optional[float] = ...,
                 f0_ceil: Optional[float] = ..., lookahead: float = ...) -> None: ...
    def push(self, x: ArrayLike) -> StreamFrames: ...
    def finish(self) -> StreamFrames: ...
    @property
    def info(self) -> dict: ...

def stream_transform(blocks: Any, fs: int, *, pitch: float = ..., formant: float = ...,
                     lookahead: float = ..., f0: _F0Method = ..., voicing: _Voicing = ...,
                     frame_period: Optional[float] = ..., f0_floor: Optional[float] = ...,
                     f0_ceil: Optional[float] = ...) -> Any: ...
