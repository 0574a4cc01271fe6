# SPDX-License-Identifier: BSD-3-Clause
"""Round trips through the files and the codecs, with exact expectations."""

import struct

import numpy as np
import pytest

import kalvo
from conftest import assert_bits


@pytest.mark.parametrize("fs", [8000, 16000, 44100])
def test_wav_round_trip_truncates_to_16_bits(tmp_path, fs):
    x = np.random.default_rng(fs).uniform(-1.0, 1.0, 1000)
    x[:4] = [1.0, -1.0, -1.5, 2.0]          # full scale and clipping
    with pytest.warns(RuntimeWarning,
                      match=r"2 samples beyond full scale \(peak 2\.000, \+6\.02 dBFS"):
        kalvo.write_wav(tmp_path / "a.wav", x, fs)
    y, y_fs = kalvo.read_wav(str(tmp_path / "a.wav"))
    codes = np.clip(np.trunc(x * 32767.0), -32768, 32767)
    assert y_fs == fs
    assert_bits(y, codes / 32768.0)
    assert list(codes[:4]) == [32767, -32767, -32768, 32767]
    assert (tmp_path / "a.wav").stat().st_size == 44 + 2 * x.size


def test_empty_wav(tmp_path):
    kalvo.write_wav(tmp_path / "e.wav", np.zeros(0), 16000)
    x, fs = kalvo.read_wav(tmp_path / "e.wav")
    assert x.shape == (0,) and fs == 16000


def test_analysis_round_trip_through_the_parameter_files(analyses, tmp_path):
    a = analyses["fall-22k"]
    kalvo.save(tmp_path / "p", a)
    b = kalvo.load(tmp_path / "p")
    for name in ("f0", "sp", "ap", "fs", "frame_period"):
        assert_bits(getattr(b, name), getattr(a, name))
    # The reader recomputes the frame times, as (i / 1000) * frame_period.
    assert_bits(b.t, np.arange(a.f0.size) / 1000.0 * a.frame_period)
    np.testing.assert_allclose(b.t, a.t, rtol=1e-15, atol=0)
    assert (tmp_path / "p.f0").stat().st_size == 24 + 8 * a.f0.size
    assert (tmp_path / "p.sp").stat().st_size == 48 + 8 * a.sp.size


def test_headers(analyses, tmp_path):
    a = analyses["glide-16k"]
    path = tmp_path / "a.ap"
    kalvo.write_aperiodicity(path, a.ap, a.fs, frame_period=a.frame_period)
    expected = {"NOF ": a.f0.size, "FP  ": a.frame_period,
                "FFT ": a.fft_size, "NOD ": 0, "FS  ": a.fs, "XYZ ": 0}
    for tag, value in expected.items():
        assert kalvo.header_information(path, tag) == value
    m = kalvo.read_aperiodicity(path)
    assert (m.fs, m.frame_period, m.fft_size, m.number_of_dimensions) == \
        (a.fs, a.frame_period, a.fft_size, 0)


def test_coded_rows_keep_their_width(analyses, tmp_path):
    a = analyses["glide-16k"]
    coded = kalvo.code_spectral_envelope(a.sp, a.fs, number_of_dimensions=30)
    path = tmp_path / "c.sp"
    kalvo.write_spectral_envelope(path, coded, a.fs, frame_period=5.0,
                                  fft_size=a.fft_size)
    m = kalvo.read_spectral_envelope(path)
    assert_bits(m.data, coded)
    assert (m.fft_size, m.number_of_dimensions) == (a.fft_size, 30)
    decoded = kalvo.decode_spectral_envelope(m.data, m.fs, fft_size=m.fft_size)
    assert decoded.shape == a.sp.shape


def test_f0_file_recomputes_the_frame_times(tmp_path):
    f0 = np.array([0.0, 101.5, 102.25, 0.0, 99.0])
    kalvo.write_f0(tmp_path / "a.f0", f0, frame_period=2.5)
    r = kalvo.read_f0(tmp_path / "a.f0")
    assert_bits(r.f0, f0)
    assert_bits(r.t, np.arange(5) / 1000.0 * 2.5)
    assert r.frame_period == 2.5
    raw = (tmp_path / "a.f0").read_bytes()
    assert raw[:24] == b"F0  NOF " + struct.pack("<i", 5) + b"FP  " + \
        struct.pack("<d", 2.5)


def test_text_f0_file(tmp_path):
    kalvo.write_f0(tmp_path / "a.txt", np.array([0.0, 123.456789]),
                   frame_period=5.0, text=True)
    assert (tmp_path / "a.txt").read_bytes() == \
        b"0.00000 0.00000\r\n0.00500 123.45679\r\n"


def test_flat_envelope_codes_to_its_log_power():
    sp = np.full((3, 513), 0.25)
    coded = kalvo.code_spectral_envelope(sp, 16000, number_of_dimensions=20)
    np.testing.assert_allclose(coded[:, 0], np.log(0.25), rtol=1e-12)
    np.testing.assert_allclose(coded[:, 1:], 0.0, atol=1e-12)
    decoded = kalvo.decode_spectral_envelope(coded, 16000, fft_size=1024)
    np.testing.assert_allclose(decoded, 0.25, rtol=1e-12)


# fft_size 2048 puts every band frequency (3000 Hz steps) on a bin.
@pytest.mark.parametrize("fs", [16000, 24000, 32000, 48000])
def test_aperiodicity_codec_round_trip(fs):
    bands = kalvo.number_of_aperiodicities(fs)
    rng = np.random.default_rng(fs)
    coded = -rng.uniform(1.0, 40.0, (4, bands))
    coded[1] = 0.0                            # above -0.5 dB: unvoiced
    ap = kalvo.decode_aperiodicity(coded, fs, fft_size=2048)
    assert ap.shape == (4, 1025)
    assert (ap[1] == kalvo.APERIODIC).all()
    assert (ap > 0).all() and (ap <= 1).all()
    voiced = [0, 2, 3]
    np.testing.assert_allclose(kalvo.code_aperiodicity(ap, fs)[voiced],
                               coded[voiced], rtol=0, atol=1e-9)


def test_aperiodicity_without_bands_is_a_straight_db_line():
    coded = np.zeros((2, 0))
    ap = kalvo.decode_aperiodicity(coded, 8000, fft_size=256)
    line = -60.0 + 60.0 * np.arange(129) / 128
    np.testing.assert_allclose(20 * np.log10(ap), [line, line], atol=1e-9)


def test_full_envelope_codec_is_close(analyses):
    a = analyses["glide-16k"]
    coded = kalvo.code_spectral_envelope(a.sp, a.fs,
                                         number_of_dimensions=a.fft_size // 4
                                         + 1)
    decoded = kalvo.decode_spectral_envelope(coded, a.fs, fft_size=a.fft_size)
    # The mel grid resamples the envelope: close on the bulk of the bins.
    error = np.abs(np.log(decoded / a.sp))
    assert np.median(error) < 0.01
