# SPDX-License-Identifier: BSD-3-Clause
"""Every writer: complete or an OSError, never deleting what was there, and
the same bytes in any locale."""

import os
import stat
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import capi
import kalvo
from conftest import voiced

FS = 16000
X = voiced(FS, 0.2, 120.0, 140.0, 3)
F0 = np.linspace(0.0, 180.0, 2000)
SP = np.full((3, 513), 0.5)

# Each writer with arguments that make a file of some kilobytes.
WRITERS = {
    "write_audio": lambda p: kalvo.write_audio(p, X, FS),
    "write_wav": lambda p: kalvo.write_wav(p, X, FS),
    "write_f0": lambda p: kalvo.write_f0(p, F0),
    "write_f0 text": lambda p: kalvo.write_f0(p, F0, text=True),
    "write_spectral_envelope": lambda p: kalvo.write_spectral_envelope(
        p, SP, FS),
    "write_aperiodicity": lambda p: kalvo.write_aperiodicity(p, SP, FS),
}


def _run(script, **env):
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(script)],
                         capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                             sys.path), **env))
    assert run.returncode == 0, run.stderr
    return run.stdout


@pytest.mark.parametrize("writer", WRITERS)
def test_a_write_cut_short_raises_and_keeps_the_old_file(tmp_path, writer):
    # A file size limit makes every write past 1500 bytes fail part-way.
    target = tmp_path / "out.wav"
    target.write_bytes(b"old contents")
    os.symlink(target, tmp_path / "link.wav")
    out = _run(f"""
        import resource, signal, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        import test_writers as w
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1500, 1500))
        for name in ("out.wav", "link.wav"):
            try:
                w.WRITERS[{writer!r}]({str(tmp_path)!r} + "/" + name)
                print("returned")
            except OSError as e:
                print("OSError", "out.wav" in str(e) or "link.wav" in str(e))
    """)
    # (The library's own writers also print a line of their own.)
    verdicts = [line for line in out.splitlines()
                if line.startswith(("OSError", "returned"))]
    assert verdicts == ["OSError True"] * 2
    assert target.read_bytes() == b"old contents"
    assert os.path.islink(tmp_path / "link.wav")
    assert sorted(os.listdir(tmp_path)) == ["link.wav", "out.wav"]


@pytest.mark.parametrize("writer", WRITERS)
def test_a_full_device_raises_and_stays_a_device(tmp_path, writer):
    node = tmp_path / "full.wav"
    try:
        os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 7))  # /dev/full
    except (PermissionError, OSError) as e:
        pytest.skip(f"cannot make a device node here: {e}")
    with pytest.raises(OSError, match="full.wav"):
        WRITERS[writer](node)
    assert stat.S_ISCHR(os.lstat(node).st_mode)


@pytest.mark.parametrize("writer", WRITERS)
def test_a_complete_write_replaces_the_file_behind_a_link(tmp_path, writer):
    target = tmp_path / "out.wav"
    target.write_bytes(b"old contents")
    os.symlink(target, tmp_path / "link.wav")
    WRITERS[writer](tmp_path / "link.wav")
    WRITERS[writer](tmp_path / "fresh.wav")
    assert os.path.islink(tmp_path / "link.wav")
    assert target.read_bytes() == (tmp_path / "fresh.wav").read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["fresh.wav", "link.wav",
                                            "out.wav"]


def test_f0_text_is_the_library_layout_in_a_comma_locale(tmp_path, clib):
    # The library's own text writer, in the C locale, is the reference.
    f0 = np.array([0.0, 120.5, 133.333333, 0.0, 98.25])
    t = np.arange(f0.size) * 0.005
    clib.WriteF0(str(tmp_path / "lib.txt").encode(), f0.size, 5.0,
                 capi.ptr(t), capi.ptr(f0), 1)
    kalvo.write_f0(tmp_path / "py.txt", f0, text=True)
    assert (tmp_path / "py.txt").read_bytes() == \
        (tmp_path / "lib.txt").read_bytes()

    locales = tmp_path / "locales"
    locales.mkdir()
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                           str(locales / "de_DE.UTF-8")],
                          capture_output=True)
    if made.returncode not in (0, 1) or not (locales / "de_DE.UTF-8").exists():
        pytest.skip("no comma locale can be made (localedef, de_DE)")
    out = _run(f"""
        import locale
        import numpy as np
        import kalvo
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        f0 = np.array({f0.tolist()!r})
        kalvo.write_f0({str(tmp_path / "de.txt")!r}, f0, text=True)
        back = kalvo.read_f0({str(tmp_path / "de.txt")!r})
        print(back.frame_period, np.array_equal(back.f0, np.round(f0, 5)))
        try:
            kalvo.synthesize(np.r_[f0, 9000.5], np.ones((6, 513)),
                             np.full((6, 513), 0.5), 16000)
        except ValueError as e:
            print(e)
    """, LOCPATH=str(locales))
    assert (tmp_path / "de.txt").read_bytes() == \
        (tmp_path / "lib.txt").read_bytes()
    assert out.splitlines() == [
        "5.0 True",
        "f0: frame 5: F0 9000.5 Hz is not below fs / 2 (8000 Hz)"]
