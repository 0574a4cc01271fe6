# SPDX-License-Identifier: BSD-3-Clause
"""The bindings return exactly what the C interface returns for the same
input: every result is compared to the last bit with a direct ctypes call."""

import numpy as np
import pytest

import kalvo
import capi
from conftest import SIGNALS, assert_bits

NAMES = list(SIGNALS)

DIO_OPTIONS = [
    {},
    {"f0_floor": 80.0, "f0_ceil": 500.0, "channels_in_octave": 3.0,
     "frame_period": 4.0, "speed": 2, "allowed_range": 0.2},
]
HARVEST_OPTIONS = [{}, {"frame_period": 1.0}, {"f0_floor": 60.0,
                                               "f0_ceil": 400.0,
                                               "frame_period": 3.3}]


@pytest.mark.parametrize("options", DIO_OPTIONS)
@pytest.mark.parametrize("name", NAMES)
def test_dio(clib, signals, name, options):
    fs, x = signals[name]
    f0, t = kalvo.dio(x, fs, **options)
    expected_f0, expected_t = capi.dio(clib, x, fs, **options)
    assert_bits(f0, expected_f0)
    assert_bits(t, expected_t)
    assert (f0 > 0).mean() > 0.5


@pytest.mark.parametrize("options", HARVEST_OPTIONS)
@pytest.mark.parametrize("name", NAMES)
def test_harvest(clib, signals, name, options):
    fs, x = signals[name]
    f0, t = kalvo.harvest(x, fs, **options)
    expected_f0, expected_t = capi.harvest(clib, x, fs, **options)
    assert_bits(f0, expected_f0)
    assert_bits(t, expected_t)
    # Frame i at i * frame_period / 1000 seconds.
    period = options.get("frame_period", 5.0)
    np.testing.assert_allclose(t, np.arange(t.size) * period / 1000.0,
                               rtol=0, atol=1e-12)


@pytest.mark.parametrize("name", NAMES)
def test_stonemask(clib, signals, name):
    fs, x = signals[name]
    f0, t = kalvo.dio(x, fs)
    assert_bits(kalvo.stonemask(x, fs, t, f0),
                capi.stonemask(clib, x, fs, t, f0))


CHEAPTRICK_OPTIONS = [{}, {"q1": -0.3}, {"fft_size": 4096}]


@pytest.mark.parametrize("options", CHEAPTRICK_OPTIONS)
@pytest.mark.parametrize("name", NAMES)
def test_cheaptrick(clib, signals, analyses, name, options):
    fs, x = signals[name]
    a = analyses[name]
    sp = kalvo.cheaptrick(x, fs, a.t, a.f0, **options)
    assert_bits(sp, capi.cheaptrick(clib, x, fs, a.t, a.f0, **options))
    if not options:
        assert_bits(sp, a.sp)


def test_cheaptrick_f0_floor_sizes_the_fft(clib, signals, analyses):
    fs, x = signals["glide-16k"]
    a = analyses["glide-16k"]
    sp = kalvo.cheaptrick(x, fs, a.t, a.f0, f0_floor=40.0)
    assert sp.shape[1] == kalvo.cheaptrick_fft_size(fs, f0_floor=40.0) // 2 + 1
    assert_bits(sp, capi.cheaptrick(clib, x, fs, a.t, a.f0, fft_size=2048))


@pytest.mark.parametrize("options", [{}, {"threshold": 0.0},
                                     {"fft_size": 2048}])
@pytest.mark.parametrize("name", NAMES)
def test_d4c(clib, signals, analyses, name, options):
    fs, x = signals[name]
    a = analyses[name]
    ap = kalvo.d4c(x, fs, a.t, a.f0, **options)
    fft_size = options.pop("fft_size", a.fft_size)
    assert_bits(ap, capi.d4c(clib, x, fs, a.t, a.f0, fft_size, **options))


@pytest.mark.parametrize("frame_period", [5.0, 2.5])
@pytest.mark.parametrize("name", NAMES)
def test_synthesize(clib, analyses, name, frame_period):
    a = analyses[name]
    y = kalvo.synthesize(a.f0, a.sp, a.ap, a.fs, frame_period=frame_period)
    assert_bits(y, capi.synthesis(clib, a.f0, a.sp, a.ap, a.fs, frame_period))
    assert y.size == int((a.f0.size - 1) * frame_period / 1000.0 * a.fs) + 1


@pytest.mark.parametrize("method", ["harvest", "dio"])
def test_analyze_chains_the_estimators(clib, signals, method):
    fs, x = signals["fall-22k"]
    a = kalvo.analyze(x, fs, f0=method, voicing="estimator", frame_period=4.0)
    if method == "harvest":
        f0, t = capi.harvest(clib, x, fs, frame_period=4.0)
    else:
        f0, t = capi.dio(clib, x, fs, frame_period=4.0)
        f0 = capi.stonemask(clib, x, fs, t, f0)
    sp = capi.cheaptrick(clib, x, fs, t, f0)
    ap = capi.d4c(clib, x, fs, t, f0, (sp.shape[1] - 1) * 2)
    for got, expected in zip(a[:4], (f0, t, sp, ap)):
        assert_bits(got, expected)
    assert (a.fs, a.frame_period, a.fft_size) == (fs, 4.0, 1024)


@pytest.mark.parametrize("dimensions", [1, 24, 129])
@pytest.mark.parametrize("name", NAMES)
def test_spectral_envelope_codec(clib, analyses, name, dimensions):
    a = analyses[name]
    coded = kalvo.code_spectral_envelope(a.sp, a.fs,
                                         number_of_dimensions=dimensions)
    assert_bits(coded, capi.code_spectral_envelope(clib, a.sp, a.fs,
                                                   dimensions))
    decoded = kalvo.decode_spectral_envelope(coded, a.fs, fft_size=a.fft_size)
    assert_bits(decoded, capi.decode_spectral_envelope(clib, coded, a.fs,
                                                       a.fft_size))


@pytest.mark.parametrize("name", NAMES)
def test_aperiodicity_codec(clib, analyses, name):
    a = analyses[name]
    coded = kalvo.code_aperiodicity(a.ap, a.fs)
    assert coded.shape == (a.f0.size, kalvo.number_of_aperiodicities(a.fs))
    assert_bits(coded, capi.code_aperiodicity(clib, a.ap, a.fs))
    assert_bits(kalvo.decode_aperiodicity(coded, a.fs, fft_size=a.fft_size),
                capi.decode_aperiodicity(clib, coded, a.fs, a.fft_size))


@pytest.mark.parametrize("fs, bands", [(8000, 0), (16000, 1), (22050, 2),
                                       (24000, 3), (32000, 4), (48000, 5)])
def test_number_of_aperiodicities(clib, fs, bands):
    assert kalvo.number_of_aperiodicities(fs) == bands
    assert clib.GetNumberOfAperiodicities(fs) == bands


def test_wav_files_agree_with_the_c_reader(clib, signals, tmp_path):
    fs, x = signals["fall-22k"]
    path = tmp_path / "a.wav"
    kalvo.write_wav(path, x, fs)
    y, y_fs = kalvo.read_wav(path)
    expected, expected_fs = capi.wavread(clib, path)
    assert_bits(y, expected)
    assert y_fs == expected_fs == fs
    other = tmp_path / "b.wav"
    clib.wavwrite(capi.ptr(x), x.size, fs, 16, bytes(other))
    assert other.read_bytes() == path.read_bytes()


def test_parameter_files_agree_with_the_c_writers(clib, analyses, tmp_path):
    a = analyses["glide-16k"]
    kalvo.save(tmp_path / "py", a)
    clib.WriteF0(bytes(tmp_path / "c.f0"), a.f0.size, a.frame_period,
                 capi.ptr(a.t), capi.ptr(a.f0), 0)
    clib.WriteSpectralEnvelope(bytes(tmp_path / "c.sp"), a.fs, a.f0.size,
                               a.frame_period, a.fft_size, 0, capi.rows(a.sp))
    clib.WriteAperiodicity(bytes(tmp_path / "c.ap"), a.fs, a.f0.size,
                           a.frame_period, a.fft_size, 0, capi.rows(a.ap))
    for suffix in ("f0", "sp", "ap"):
        assert ((tmp_path / f"py.{suffix}").read_bytes() ==
                (tmp_path / f"c.{suffix}").read_bytes())


def test_version(clib):
    assert kalvo.library_info == clib.getKalvoLibraryInfo().decode()
    release, build = kalvo.library_info[1:].split("_")
    assert kalvo.__version__ == f"{release}+{build}"
    assert len(build) == 7 and int(build, 16) >= 0
