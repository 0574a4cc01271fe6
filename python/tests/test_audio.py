# SPDX-License-Identifier: BSD-3-Clause
"""Audio files in and out through the shared layer, from Python and from the
command-line tool: formats against libsndfile's own decode (called through
ctypes), output formats by extension, exact lengths, clipping reports, F0
text read back, and -q."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import warnings
import wave

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced

TOOL = os.path.join(os.path.dirname(os.path.dirname(kalvo.__file__)),
                    os.pardir, "apps", "kalvo")
FS = 16000


def tool():
    if not os.access(TOOL, os.X_OK):
        pytest.skip("the command-line tool is not built")
    return TOOL


def run(*args, cwd=None):
    return subprocess.run([tool(), *map(str, args)], capture_output=True,
                          text=True, timeout=120, cwd=cwd)


# ---- libsndfile's own decode, as the oracle ----

class _Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def _sndfile():
    name = ctypes.util.find_library("sndfile")
    if name is None:
        pytest.skip("libsndfile not found for the reference decode")
    lib = ctypes.CDLL(name)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int,
                            ctypes.POINTER(_Info)]
    lib.sf_readf_double.restype = ctypes.c_int64
    lib.sf_readf_double.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                    ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    return lib


def reference_decode(path):
    """(frames x channels samples, fs, format code) straight from
    libsndfile."""
    lib = _sndfile()
    info = _Info()
    handle = lib.sf_open(os.fsencode(str(path)), 0x10, ctypes.byref(info))
    assert handle, f"libsndfile cannot open {path}"
    data = np.zeros((info.frames, info.channels))
    got = lib.sf_readf_double(handle, data.ctypes.data, info.frames)
    lib.sf_close(handle)
    return data[:got], info.samplerate, info.format


def reference_write_mp3(path, x, fs):
    """MP3 through libsndfile's own encoder; False where it has none."""
    lib = _sndfile()
    info = _Info(0, fs, 1, 0x230000 | 0x0082, 0, 0)   # MPEG, Layer III
    handle = lib.sf_open(os.fsencode(str(path)), 0x20, ctypes.byref(info))
    if not handle:
        return False
    lib.sf_write_double.restype = ctypes.c_int64
    lib.sf_write_double.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                    ctypes.c_int64]
    data = np.ascontiguousarray(x, dtype=np.float64)
    written = lib.sf_write_double(handle, data.ctypes.data, data.size)
    lib.sf_close(handle)
    return written == data.size


def sox(*args):
    if shutil.which("sox") is None:
        pytest.skip("sox is not installed")
    subprocess.run(["sox", *map(str, args)], check=True, capture_output=True)


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """One voiced signal in every input layout, written by sox."""
    d = tmp_path_factory.mktemp("formats")
    x = voiced(FS, 0.4, 120.0, 170.0, 11)
    kalvo.write_audio(d / "float.wav", x, FS, bits="32f")
    kalvo.write_audio(d / "other.wav", voiced(FS, 0.4, 200.0, 150.0, 12), FS,
                      bits="32f")
    sox(d / "float.wav", "-b", "24", d / "pcm24.wav")   # sox: extensible
    sox(d / "float.wav", "-b", "16", d / "pcm16.wav")
    sox("-M", d / "float.wav", d / "other.wav", "-b", "16", d / "stereo.wav")
    sox(d / "float.wav", "-b", "16", d / "flac.flac")
    sox(d / "float.wav", "-b", "24", d / "aiff.aiff")
    sox(d / "float.wav", d / "vorbis.ogg")
    reference_write_mp3(d / "mpeg.mp3", x, FS)
    return d


FORMATS = ["float.wav", "pcm24.wav", "pcm16.wav", "stereo.wav", "flac.flac",
           "aiff.aiff", "vorbis.ogg", "mpeg.mp3"]


def source(sources, name):
    if not (sources / name).exists():
        pytest.skip(f"this libsndfile writes no {name}")
    return sources / name


def test_sox_writes_24_bit_as_extensible(sources):
    head = (sources / "pcm24.wav").read_bytes()[:64]
    assert head[20:22] == b"\xfe\xff"       # WAVE_FORMAT_EXTENSIBLE


@pytest.mark.parametrize("name", FORMATS)
def test_python_reads_every_format_as_libsndfile_decodes_it(sources, name):
    expected, fs, _ = reference_decode(source(sources, name))
    if name == "stereo.wav":
        with pytest.warns(UserWarning, match="2 channels mixed down to mono"):
            x, x_fs = kalvo.read_audio(sources / name)
    else:
        x, x_fs = kalvo.read_wav(sources / name)   # the former name
    assert x_fs == fs == FS
    assert_bits(x, expected.sum(axis=1) / expected.shape[1])
    info = kalvo.audio_info(sources / name)
    assert (info.fs, info.channels, info.frames) == \
        (FS, expected.shape[1], expected.shape[0])


@pytest.mark.parametrize("name", FORMATS)
def test_cli_reads_every_format_as_libsndfile_decodes_it(sources, name):
    """kalvo f0 on each file prints the contour of libsndfile's decode."""
    expected, fs, _ = reference_decode(source(sources, name))
    f0, t = kalvo.harvest(np.ascontiguousarray(
        expected.sum(axis=1) / expected.shape[1]), fs)
    done = run("f0", sources / name, "-q", "--voicing", "estimator")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout == "".join(f"{a:.5f} {b:.5f}\n" for a, b in zip(t, f0))


# ---- output formats ----

# extension, bits, libsndfile major and subtype codes, full-scale integer
WRITES = [
    (".wav", None, 0x010000, 0x0002, 32767),
    (".wav", 24, 0x010000, 0x0003, 8388607),
    (".wav", "32f", 0x010000, 0x0006, None),
    (".flac", 16, 0x170000, 0x0002, 32767),
    (".flac", 24, 0x170000, 0x0003, 8388607),
    (".aiff", None, 0x020000, 0x0002, 32767),
    (".aiff", "32f", 0x020000, 0x0006, None),
    (".ogg", None, 0x200000, 0x0060, None),
]


@pytest.mark.parametrize("ext, bits, major, sub, scale", WRITES)
def test_write_audio_format_follows_the_extension(tmp_path, ext, bits, major,
                                                  sub, scale):
    t = np.arange(4000) / FS
    x = 0.6 * np.sin(2 * np.pi * 300 * t) + 0.3 * np.sin(2 * np.pi * 1234 * t)
    path = tmp_path / ("out" + ext)
    kalvo.write_audio(path, x, FS, bits=bits)
    y, fs, code = reference_decode(path)
    assert fs == FS and code & 0xFFF0000 == major and code & 0xFFFF == sub
    if scale is not None:
        codes = np.trunc(x * scale)
        assert_bits(y[:, 0], codes / (scale + 1))
    elif ext == ".ogg":
        assert y.shape[0] == x.size
        assert np.sqrt(np.mean((y[:, 0] - x) ** 2)) < 0.05
    else:
        assert_bits(y[:, 0], x.astype(np.float32).astype(np.float64))


@pytest.mark.parametrize("name, bits, error, message", [
    ("a.mp3", None, ValueError,
     r"cannot tell the output format from '.*a\.mp3' "
     r"\(use \.wav, \.flac, \.ogg or \.aiff\)"),
    ("a.flac", "32f", ValueError, "FLAC holds no float samples"),
    ("a.ogg", 16, ValueError, "--bits does not apply to .ogg"),
    ("a.wav", 12, ValueError, "--bits takes 16, 24 or 32f, not '12'"),
])
def test_write_audio_refuses_unknown_formats(tmp_path, name, bits, error,
                                             message):
    with pytest.raises(error, match=message):
        kalvo.write_audio(tmp_path / name, np.zeros(10), FS, bits=bits)
    assert not list(tmp_path.iterdir())


def test_read_audio_names_the_file_and_the_reason(tmp_path):
    (tmp_path / "junk.flac").write_bytes(b"fLaC" + b"\0" * 40)
    with pytest.raises(ValueError, match=r"junk\.flac: not a readable audio "
                                         r"file \("):
        kalvo.read_audio(tmp_path / "junk.flac")
    with pytest.raises(FileNotFoundError, match="none.ogg"):
        kalvo.read_audio(tmp_path / "none.ogg")


# ---- the command-line tool's outputs ----

@pytest.mark.parametrize("ext, bits, major, sub, scale", WRITES)
def test_resynth_writes_the_format_of_the_extension(sources, tmp_path, ext,
                                                    bits, major, sub, scale):
    out = tmp_path / ("out" + ext)
    extra = ["--bits", bits] if bits is not None else []
    done = run("resynth", sources / "pcm16.wav", "-o", out, "-q", *extra)
    assert done.returncode == 0, done.stderr
    y, fs, code = reference_decode(out)
    assert code & 0xFFF0000 == major and code & 0xFFFF == sub


@pytest.mark.parametrize("args, message", [
    (["-o", "out.mp3"], "cannot tell the output format from 'out.mp3'"),
    (["-o", "-"], "'-o -' is not offered here"),
    (["-o", "out.flac", "--bits", "32f"], "FLAC holds no float samples"),
    (["-o", "out.wav", "--gain", "3", "--normalize"], "exclude each other"),
])
def test_resynth_output_usage_errors(sources, tmp_path, args, message):
    done = run("resynth", sources / "pcm16.wav", *args, cwd=tmp_path)
    assert done.returncode == 2 and message in done.stderr
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("args", [["analyze", "in.wav", "-o", "-"],
                                  ["synth", "in", "-o", "-"]])
def test_dash_output_is_refused_without_streaming(tmp_path, args):
    kalvo.write_audio(tmp_path / "in.wav", voiced(FS, 0.2, 120, 150, 1), FS)
    done = run(*args, cwd=tmp_path)
    assert done.returncode == 2 and "'-o -'" in done.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.wav"]


def test_bad_input_names_file_and_reason_and_leaves_nothing(tmp_path):
    (tmp_path / "bad.ogg").write_bytes(b"OggS" + b"\1" * 100)
    done = run("resynth", "bad.ogg", "-o", "out.flac", cwd=tmp_path)
    assert done.returncode == 1
    assert "bad.ogg: not a readable audio file" in done.stderr
    assert sorted(os.listdir(tmp_path)) == ["bad.ogg"]


# ---- lengths ----

@pytest.mark.parametrize("n, speed", [(12345, None), (12345, 1.5),
                                      (9001, 0.7), (16000, 2.0)])
def test_resynth_writes_the_input_length(tmp_path, n, speed):
    kalvo.write_audio(tmp_path / "in.wav", voiced(FS, n / FS, 130, 150, 4),
                      FS)
    extra = ["--speed", speed] if speed else []
    done = run("resynth", "in.wav", "-o", "out.wav", "-q", *extra,
               cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    with wave.open(str(tmp_path / "out.wav")) as w:
        assert w.getnframes() == (n if speed is None else round(n / speed))


def test_synth_length_options(tmp_path):
    x = voiced(FS, 0.3, 130, 150, 5)
    kalvo.write_audio(tmp_path / "in.wav", x, FS)
    assert run("analyze", "in.wav", "-q", cwd=tmp_path).returncode == 0
    frames = kalvo.read_f0(tmp_path / "in.f0").f0.size
    for args, length in ((["--like", "in.wav"], x.size),
                         (["--length", "777"], 777),
                         ([], (frames - 1) * 80 + 1)):
        done = run("synth", "in", "-o", "out.wav", "-q", *args, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        with wave.open(str(tmp_path / "out.wav")) as w:
            assert w.getnframes() == length


def test_synthesize_length_keeps_the_library_output_and_pads_past_the_grid():
    x = voiced(FS, 0.3, 130, 150, 6)
    a = kalvo.analyze(x, FS)
    assert a.x_length == x.size
    default = kalvo.synthesize(a.f0, a.sp, a.ap, FS)
    limit = int(a.f0.size * a.frame_period / 1000 * FS) + 1
    assert_bits(kalvo.synthesize(a.f0, a.sp, a.ap, FS, length=default.size),
                default)
    at_limit = kalvo.synthesize(a.f0, a.sp, a.ap, FS, length=limit)
    longer = kalvo.synthesize(a.f0, a.sp, a.ap, FS, length=limit + 500)
    assert longer.size == limit + 500
    assert_bits(longer[:limit], at_limit)
    assert not longer[limit:].any()
    # The input's own length lies within the grid: no padding.
    y = kalvo.synthesize(a.f0, a.sp, a.ap, FS, length=a.x_length)
    assert y.size == x.size and np.abs(y[-50:]).max() > 0


# ---- clipping ----

def test_clipping_is_reported_and_normalize_removes_it(tmp_path):
    x = voiced(FS, 0.5, 120, 180, 7)
    x *= 10 ** (-0.1 / 20) / np.abs(x).max()          # peak at -0.1 dBFS
    kalvo.write_audio(tmp_path / "in.wav", x, FS, bits="32f")
    done = run("resynth", "in.wav", "-o", "loud.wav", "--level", "raw",
               cwd=tmp_path)
    assert done.returncode == 0
    y, _, _ = reference_decode(tmp_path / "loud.wav")
    a = kalvo.analyze(kalvo.read_audio(tmp_path / "in.wav")[0], FS, f0="dio",
                      contour="periods", periodicity="input")  # resynth's
    raw = kalvo.synthesize(a.f0, a.sp, a.ap, FS, length=x.size,
                           frame_period=a.frame_period)
    count = int((np.abs(raw) > 1).sum())
    assert count > 0
    assert (f"loud.wav: {count} samples beyond full scale (peak "
            f"{np.abs(raw).max():.3f}, "
            f"{20 * np.log10(np.abs(raw).max()):+.2f} dBFS)") in done.stderr
    with pytest.warns(RuntimeWarning, match=f"{count} samples beyond full "
                                            "scale"):
        kalvo.write_audio(tmp_path / "py.wav", raw, FS)

    done = run("resynth", "in.wav", "-o", "quiet.wav", "--normalize",
               "--bits", "32f", cwd=tmp_path)
    assert done.returncode == 0 and "beyond full scale" not in done.stderr
    y, _, _ = reference_decode(tmp_path / "quiet.wav")
    assert np.abs(y).max() == pytest.approx(10 ** (-1 / 20), rel=1e-6)
    done = run("resynth", "in.wav", "-o", "gain.wav", "--gain", "-6",
               "--level", "raw", "--bits", "32f", "-q", cwd=tmp_path)
    g, _, _ = reference_decode(tmp_path / "gain.wav")
    assert np.abs(g).max() == pytest.approx(np.abs(raw).max() / 10 ** 0.3,
                                            rel=1e-6)

    # Python's level arguments are the tool's options, to the byte, with
    # one warning per call at most.
    p = kalvo.transform(a)
    for options, level in (([], {}), (["--normalize"], {"normalize": True}),
                           (["--normalize", "-3"], {"normalize": -3.0}),
                           (["--gain", "-6"], {"gain": -6.0})):
        run("resynth", "in.wav", "-o", "cli.wav", "-q", "--level", "raw",
            *options, cwd=tmp_path)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            y = kalvo.synthesize(p.f0, p.sp, p.ap, FS, length=p.x_length,
                                 frame_period=p.frame_period, **level)
            kalvo.write_audio(tmp_path / "py.wav", y, FS)
            kalvo.write_audio(tmp_path / "py2.wav", raw, FS, **level)
        assert len(caught) == (2 if not level else 0), caught
        for name in ("py.wav", "py2.wav"):
            assert (tmp_path / name).read_bytes() == \
                (tmp_path / "cli.wav").read_bytes(), (name, options)
    with pytest.raises(ValueError, match="gain and normalize exclude"):
        kalvo.write_audio(tmp_path / "x.wav", raw, FS, gain=1, normalize=-2)
    with pytest.raises(ValueError, match=r"gain must be <= 60"):
        kalvo.synthesize(p.f0, p.sp, p.ap, FS, gain=61)


def frame_powers(v, fs):
    n = int(round(fs * 0.01))
    return (v[:v.size // n * n].reshape(-1, n) ** 2).mean(axis=1)


def vowel(fs, seconds, pause):
    """Pulses gliding from 120 to 180 Hz through three formant resonators,
    with a pause; the synthesis of such a voice comes out about 1 dB louder
    than it went in."""
    n = int(fs * seconds)
    phase = np.cumsum(np.linspace(120.0, 180.0, n) / fs)
    x = np.diff(np.floor(phase), prepend=0.0)
    for centre, bandwidth in ((700, 130), (1200, 70), (2600, 160)):
        r = np.exp(-np.pi * bandwidth / fs)
        a1, a2 = 2 * r * np.cos(2 * np.pi * centre / fs), -r * r
        y, y1, y2 = np.zeros(n), 0.0, 0.0
        for i in range(n):
            y1, y2 = x[i] + a1 * y1 + a2 * y2, y1
            y[i] = y1
        x = y
    x[int(pause[0] * fs):int(pause[1] * fs)] = 0.0
    return x + 1e-4 * np.random.default_rng(1).standard_normal(n)


@pytest.mark.parametrize("peak_dbfs, pitch", [(-6, "0"), (-6, "-7"),
                                              (-0.1, "0")])
def test_resynth_keeps_the_level_without_clipping(tmp_path, peak_dbfs, pitch):
    x = vowel(FS, 1.0, (0.4, 0.6))
    x *= 10 ** (peak_dbfs / 20) / np.abs(x).max()
    kalvo.write_audio(tmp_path / "in.wav", x, FS, bits="32f")
    # The input's active frames, measured on both (an independent gate).
    px = frame_powers(x, FS)
    active = px >= px.max() * 1e-4

    def change(y):
        return 10 * np.log10(frame_powers(y, FS)[active].mean() /
                             px[active].mean())

    done = run("resynth", "in.wav", "-o", "raw.wav", "--bits", "32f", "-q",
               "--level", "raw", cwd=tmp_path)
    raw = reference_decode(tmp_path / "raw.wav")[0].ravel()
    assert done.returncode == 0 and change(raw) > 0.8
    done = run("resynth", "in.wav", "-o", "out.wav", "--bits", "32f",
               "--pitch", pitch, cwd=tmp_path)
    assert done.returncode == 0 and "beyond full scale" not in done.stderr
    assert "the input's active speech level (" in done.stdout
    y = reference_decode(tmp_path / "out.wav")[0].ravel()
    assert np.abs(y).max() <= 10 ** (-0.1 / 20) * (1 + 1e-7)  # float32
    if peak_dbfs == -6:
        assert abs(change(y)) < 0.5 and "notice" not in done.stderr
    else:
        # The synthesis is peakier than this input: one gain lowers all of
        # it to the ceiling, and the notice says by how much.
        assert np.abs(raw).max() > 1
        short = float(done.stderr.split("out.wav: level ")[1].split(" dB")[0])
        assert short > 0.1 and change(y) == pytest.approx(-short, abs=0.15)
        assert np.abs(y).max() == pytest.approx(10 ** (-0.1 / 20), rel=1e-6)


@pytest.mark.parametrize("extra", [[], ["--normalize"], ["--level", "raw",
                                                          "--normalize"]])
def test_digital_silence_stays_silent(tmp_path, extra):
    kalvo.write_audio(tmp_path / "in.wav", np.zeros(FS // 2), FS, bits="32f")
    done = run("resynth", "in.wav", "-o", "out.wav", "--bits", "32f", *extra,
               cwd=tmp_path)
    assert done.returncode == 0
    assert "the input is digital silence; the output is left silent" in \
        done.stderr
    y, _, _ = reference_decode(tmp_path / "out.wav")
    assert y.size == FS // 2 and not y.any()


def test_normalize_gain_is_capped(tmp_path):
    faint = 1e-6 * np.random.default_rng(4).standard_normal(FS // 2)
    kalvo.write_audio(tmp_path / "in.wav", faint, FS, bits="32f")
    assert run("analyze", "in.wav", "-o", "set", "-q",
               cwd=tmp_path).returncode == 0
    raw = run("synth", "set", "-o", "raw.wav", "--bits", "32f", "-q",
              cwd=tmp_path)
    done = run("synth", "set", "-o", "out.wav", "--bits", "32f",
               "--normalize", cwd=tmp_path)
    assert raw.returncode == 0 and done.returncode == 0
    assert "normalisation gain capped at +60 dB" in done.stderr
    r, _, _ = reference_decode(tmp_path / "raw.wav")
    y, _, _ = reference_decode(tmp_path / "out.wav")
    assert np.abs(y).max() == pytest.approx(np.abs(r).max() * 1000, rel=1e-6)


# ---- F0 text ----

def test_f0_text_round_trip_is_bit_identical_through_synth(tmp_path):
    """A contour printed as text and read back synthesizes exactly as the
    same values stored in a binary F0 file."""
    x = voiced(FS, 0.4, 120, 170, 8)
    kalvo.write_audio(tmp_path / "in.wav", x, FS)
    assert run("analyze", "in.wav", "-q", cwd=tmp_path).returncode == 0
    text = run("f0", "in.wav", cwd=tmp_path).stdout
    (tmp_path / "edit.txt").write_text(text)
    printed = np.array([float(line.split()[1]) for line in text.splitlines()])
    read = kalvo.read_f0(tmp_path / "edit.txt")
    assert_bits(read.f0, printed)
    assert read.frame_period == 5.0
    assert_bits(read.t, np.arange(printed.size) * 5.0 / 1000.0)
    kalvo.write_f0(tmp_path / "exact.f0", printed, frame_period=5.0)
    for f0 in ("edit.txt", "exact.f0"):
        done = run("synth", "in", "--f0", f0, "-o", f0 + ".wav", "-q",
                   cwd=tmp_path)
        assert done.returncode == 0, done.stderr
    assert (tmp_path / "edit.txt.wav").read_bytes() == \
        (tmp_path / "exact.f0.wav").read_bytes()
    # CSV (as --format csv writes it) and the library's own text writer.
    csv = run("f0", "in.wav", "--format", "csv", cwd=tmp_path).stdout
    (tmp_path / "edit.csv").write_text(csv)
    assert_bits(kalvo.read_f0(tmp_path / "edit.csv").f0, printed)
    kalvo.write_f0(tmp_path / "lib.txt", printed, text=True)
    assert_bits(kalvo.read_f0(tmp_path / "lib.txt").f0, printed)
    info = run("info", "edit.txt", cwd=tmp_path)
    assert info.stdout.startswith(
        f"edit.txt: F0 text file: {printed.size} frames, frame period 5 ms")


@pytest.mark.parametrize("lines, message", [
    ("0 100\n0.006 100\n0.01 100\n", "time 0.006000 s is off the 5 ms frame "
                                     "grid"),
    ("0 100\nabc\n", r"line 2: expected \"time f0\""),
    ("0 100\n0.005 -3\n", "line 2: times and F0 values must be finite, "
                          "F0 >= 0"),
    ("0 100\n0.005 100\n", r"do not belong together \(2 frames in"),
])
def test_f0_text_errors(tmp_path, lines, message):
    kalvo.write_audio(tmp_path / "in.wav", voiced(FS, 0.3, 120, 150, 9), FS)
    assert run("analyze", "in.wav", "-q", cwd=tmp_path).returncode == 0
    (tmp_path / "bad.txt").write_text(lines)
    done = run("synth", "in", "--f0", "bad.txt", "-o", "out.wav",
               cwd=tmp_path)
    assert done.returncode == 1
    assert "bad.txt" in done.stderr
    assert __import__("re").search(message, done.stderr), done.stderr
    assert not (tmp_path / "out.wav").exists()


def test_f0_json_carries_the_options(tmp_path):
    import json
    kalvo.write_audio(tmp_path / "in.wav", voiced(FS, 0.3, 120, 150, 10), FS)
    done = run("f0", "in.wav", "--format", "json", "--f0", "dio",
               "--f0-floor", "60", cwd=tmp_path)
    doc = json.loads(done.stdout)
    assert doc["options"] == {"f0": "dio", "voicing": "refined",
                              "frame_period": 5.0,
                              "f0_floor": 60.0, "f0_ceil": 800.0}
    assert doc["x_length"] == 4800 and len(doc["time"]) == len(doc["f0"])


def test_dump_prints_header_then_rows(tmp_path):
    kalvo.write_audio(tmp_path / "in.wav", voiced(FS, 0.3, 120, 150, 10), FS)
    assert run("analyze", "in.wav", "-q", cwd=tmp_path).returncode == 0
    a = kalvo.load(tmp_path / "in")
    done = run("dump", "in.ap", "--frames", "3:5", cwd=tmp_path)
    lines = done.stdout.splitlines()
    assert lines[0].startswith("# in.ap: Aperiodicity file:")
    rows = [list(map(float, line.split())) for line in lines[2:]]
    assert len(rows) == 2 and len(rows[0]) == a.ap.shape[1] + 1
    np.testing.assert_allclose(np.array(rows)[:, 1:], a.ap[3:5], rtol=1e-8)
    # The F0 dump reads back as F0 text.
    (tmp_path / "f0.txt").write_text(run("dump", "in.f0",
                                         cwd=tmp_path).stdout)
    np.testing.assert_allclose(kalvo.read_f0(tmp_path / "f0.txt").f0, a.f0,
                               rtol=1e-8)
    assert run("dump", "in.f0", "--frames", "9:3",
               cwd=tmp_path).returncode == 2


# ---- quiet ----

def test_quiet_leaves_both_streams_empty(sources, tmp_path):
    for f in ("stereo.wav", "pcm16.wav"):
        shutil.copy(sources / f, tmp_path / f)
    for args in (["analyze", "stereo.wav", "pcm16.wav", "-o", "./"],
                 ["synth", "stereo", "-o", "a.flac"],
                 ["synth", "stereo", "-o", "b.wav", "--stream"],
                 ["resynth", "stereo.wav", "-o", "c.ogg", "--gain", "20"],
                 ["f0", "stereo.wav", "-o", "f0.txt"],
                 ["info", "stereo.wav", "stereo.f0"]):
        done = run(*args, "-q", cwd=tmp_path)
        assert (done.returncode, done.stdout, done.stderr) == (0, "", ""), \
            args


# ---- inputs cut short ----

@pytest.mark.parametrize("channels", [1, 2])
def test_a_wav_cut_short_is_reported_with_both_counts(tmp_path, channels):
    # What `head -c 1000 f.wav > t.wav` makes of a 16-bit file.
    x = voiced(FS, 0.5, 120, 180, 9)
    kalvo.write_wav(tmp_path / "f.wav", x, FS)
    whole = (tmp_path / "f.wav").read_bytes()
    if channels == 2:   # the same samples twice, in a stereo header
        with wave.open(str(tmp_path / "f.wav"), "wb") as out:
            out.setnchannels(2), out.setsampwidth(2), out.setframerate(FS)
            pcm = np.trunc(x * 32767).astype("<i2")
            out.writeframes(np.repeat(pcm, 2).tobytes())
        whole = (tmp_path / "f.wav").read_bytes()
    (tmp_path / "t.wav").write_bytes(whole[:1000])
    held = (1000 - 44) // (2 * channels)
    reason = f"the header promises {x.size} samples, the file holds {held}"
    with pytest.warns(UserWarning) as caught:
        cut, _ = kalvo.read_audio(tmp_path / "t.wav")
    assert any(str(w.message).endswith(f"t.wav: {reason}; read as it is")
               for w in caught)
    assert cut.size == held
    with pytest.raises(ValueError, match=reason + r" \(strict=True\)"):
        kalvo.read_audio(tmp_path / "t.wav", strict=True)
    # The header alone tells the same, before any sample is decoded.
    assert kalvo.audio_info(tmp_path / "t.wav").frames == held
    with pytest.raises(ValueError, match=reason + r" \(strict=True\)"):
        kalvo.audio_info(tmp_path / "t.wav", strict=True)
    for command in (["analyze", "t.wav", "-o", "p"], ["f0", "t.wav"]):
        done = run(*command, cwd=tmp_path)
        assert done.returncode == 0
        assert f"kalvo: note: t.wav: {reason}; analysed as it is" in \
            done.stdout + done.stderr
        strict = run(*command, "--strict", cwd=tmp_path)
        assert strict.returncode == 1
        assert f"kalvo: error: t.wav: {reason} (--strict)" in strict.stderr
    # Whole files and streamed headers (size unknown) give no word.
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=".*header promises")
        kalvo.read_audio(tmp_path / "f.wav")
        streamed = bytearray(whole)
        streamed[40:44] = b"\xff\xff\xff\xff"
        (tmp_path / "s.wav").write_bytes(bytes(streamed[:1000]))
        kalvo.read_audio(tmp_path / "s.wav")
        for name in ("f.wav", "s.wav"):
            kalvo.audio_info(tmp_path / name, strict=True)
