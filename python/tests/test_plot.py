# SPDX-License-Identifier: BSD-3-Clause
"""The analysis figure: a PNG of the requested size with real content."""

import struct
import subprocess
import sys

import numpy as np
import pytest

import kalvo
from conftest import assert_bits

matplotlib = pytest.importorskip("matplotlib")


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def assert_rich_image(path, size):
    from matplotlib.image import imread

    assert png_size(path) == size
    pixels = imread(str(path))[..., :3]
    assert pixels.shape[:2] == (size[1], size[0])
    colours = np.unique((pixels * 255).astype(np.uint8).reshape(-1, 3),
                        axis=0)
    assert len(colours) > 200         # images, lines and text, not a blank
    assert pixels.std() > 0.1


def test_figure_of_an_analysis(signals, analyses, tmp_path):
    fs, x = signals["glide-16k"]
    path = tmp_path / "a.png"
    kalvo.plot.save(path, x, fs, analyses["glide-16k"], size=(8.0, 6.0),
                    dpi=50)
    assert_rich_image(path, (400, 300))
    a = analyses["glide-16k"]
    fig = kalvo.plot.figure(x, fs, a)
    waveform, envelope, aperiodicity = fig.axes[:3]
    assert_bits(envelope.images[0].get_array().data, 10 * np.log10(a.sp.T))
    # Aperiodicity in dB on a colour bar in dB, as the report page shows it.
    assert_bits(aperiodicity.images[0].get_array().data, 20 * np.log10(a.ap.T))
    assert aperiodicity.images[0].get_clim() == (-60.0, 0.0)
    assert fig.axes[-1].get_ylabel() == "dB"
    f0_lines = [line for ax in fig.axes for line in ax.lines
                if line.get_label() == "F0"]
    assert len(f0_lines) == 1
    assert_bits(f0_lines[0].get_xdata(), a.t)
    assert_bits(f0_lines[0].get_ydata(), np.where(a.f0 > 0, a.f0, np.nan))


def test_plot_command(signals, tmp_path):
    fs, x = signals["fall-22k"]
    kalvo.write_wav(tmp_path / "in.wav", x, fs)
    out = tmp_path / "out.png"
    done = subprocess.run(
        [sys.executable, "-m", "kalvo", "plot", str(tmp_path / "in.wav"),
         "-o", str(out), "--dpi", "40", "--f0", "dio"],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert_rich_image(out, (400, 280))


def test_plot_command_reports_a_missing_file(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "kalvo", "plot", str(tmp_path / "none.wav"),
         "-o", str(tmp_path / "out.png")],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    assert "kalvo plot:" in done.stderr and "No such file" in done.stderr


def test_kalvo_does_not_import_matplotlib():
    code = "import sys, kalvo; print('matplotlib' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=60)
    assert done.stdout.strip() == "False"


@pytest.mark.parametrize("name, options, top, region", [
    ("low-44k", {}, 8000.0, None),                       # capped at 8 kHz
    ("glide-16k", {}, 8000.0, None),                     # fs / 2
    ("fall-22k", {"max_frequency": 3000.0}, 3000.0, None),
    ("glide-16k", {"start": 0.1, "end": 0.3}, 8000.0, (0.1, 0.3)),
])
def test_frequency_and_time_region(signals, analyses, name, options, top,
                                   region):
    fs, x = signals[name]
    fig = kalvo.plot.figure(x, fs, analyses[name], **options)
    waveform, envelope, aperiodicity = fig.axes[:3]
    assert envelope.get_ylim() == (0.0, top) == aperiodicity.get_ylim()
    if region is not None:
        assert waveform.get_xlim() == region == envelope.get_xlim()


@pytest.mark.parametrize("options, message", [
    ({"max_frequency": 9000.0}, r"max_frequency must lie in \(0, 8000\] Hz"),
    ({"start": 0.3, "end": 0.2}, "must have start < end"),
    ({"start": 2.0}, "lie within the input"),
])
def test_region_errors(signals, analyses, options, message):
    fs, x = signals["glide-16k"]
    with pytest.raises(ValueError, match=message):
        kalvo.plot.figure(x, fs, analyses["glide-16k"], **options)


def test_plot_command_takes_the_analysis_f0_options(signals, tmp_path):
    fs, x = signals["fall-22k"]
    kalvo.write_audio(tmp_path / "in.flac", x, fs)
    done = subprocess.run(
        [sys.executable, "-m", "kalvo", "plot", str(tmp_path / "in.flac"),
         "-o", str(tmp_path / "out.png"), "--dpi", "40", "--f0-floor", "100",
         "--f0-ceil", "400", "--start", "0.05", "--end", "0.3"],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert_rich_image(tmp_path / "out.png", (400, 280))
    done = subprocess.run(
        [sys.executable, "-m", "kalvo", "plot", str(tmp_path / "in.flac"),
         "-o", "-"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1 and "'-o -' is not offered" in done.stderr
