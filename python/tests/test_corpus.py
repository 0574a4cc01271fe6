# SPDX-License-Identifier: BSD-3-Clause
"""Corpus extraction on a two-process Dask LocalCluster: outputs equal to
serial analysis, a manifest, resumption, inputs refused before any output,
and a killed run that leaves no lie behind."""

import json
import os
import re
import signal
import stat
import subprocess
import sys
import wave
import zipfile

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced

pytest.importorskip("distributed")

MCEP_KEYS = ("mcep", "mcep_alpha")  # only with mcep
FILES = {"a.wav": (16000, 0.3, 120.0, 160.0),
         "sub/b.wav": (22050, 0.25, 200.0, 150.0),
         "sub/deeper/c.WAV": (8000, 0.2, 100.0, 110.0)}


@pytest.fixture
def corpus(tmp_path):
    root = tmp_path / "in"
    for i, (rel, (fs, seconds, f_start, f_end)) in enumerate(FILES.items()):
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        kalvo.write_wav(root / rel, voiced(fs, seconds, f_start, f_end, i), fs)
    (root / "notes.txt").write_text("ignored")
    return root


def command(*args):
    return subprocess.run([sys.executable, "-m", "kalvo", "corpus", *args],
                          capture_output=True, text=True, timeout=240)


def serial(path):
    x, fs = kalvo.read_wav(path)
    return kalvo.analyze(x, fs)


def check_outputs(root, out, sp_dimensions=0):
    for rel in FILES:
        expected = serial(root / rel)
        with np.load(out / (os.path.splitext(rel)[0] + ".npz")) as data:
            assert data.files == [key for key, _ in kalvo.corpus.NPZ_KEYS
                                  if key not in MCEP_KEYS]
            sp = expected.sp
            if sp_dimensions:
                sp = kalvo.code_spectral_envelope(
                    sp, expected.fs, number_of_dimensions=sp_dimensions)
            for name, value in (("f0", expected.f0), ("t", expected.t),
                                ("sp", sp), ("ap", expected.ap)):
                assert_bits(data[name], value)
            assert int(data["fs"]) == expected.fs
            assert int(data["fft_size"]) == expected.fft_size
            assert int(data["number_of_dimensions"]) == sp_dimensions
            assert str(data["source"]) == rel


def statuses(out):
    manifest = json.loads((out / "manifest.json").read_text())
    return {e["source"]: e["status"] for e in manifest["files"]}, manifest


def test_local_cluster_matches_serial_analysis_and_resumes(corpus, tmp_path):
    out = tmp_path / "out"
    done = command(str(corpus), str(out), "--workers", "2")
    assert done.returncode == 0, done.stderr
    stated = re.search(r"^3 audio files, 0 already done, 3 to analyse "
                       r"\(00:01 of audio, about ([\d.]+) MB to write\)$",
                       done.stderr, re.M)
    written = sum(p.stat().st_size for p in out.rglob("*.npz"))
    assert stated and abs(float(stated.group(1)) * 1e6 / written - 1) < 0.05
    # Progress: elapsed<left, rate, then the file.
    assert re.search(r"^\[3/3 \d\d:\d\d<\d\d:\d\d, \d+\.\d files/s\] done: "
                     r"\S+ \(\d+ frames\)$", done.stderr, re.M), done.stderr
    check_outputs(corpus, out)
    status, manifest = statuses(out)
    assert status == {"a.wav": "done", "sub/b.wav": "done",
                      "sub/deeper/c.WAV": "done"}
    entry = manifest["files"][0]
    assert entry["frames"] == serial(corpus / "a.wav").f0.size
    assert not temporaries(out)

    # A second run (in this process) skips them all.
    stamps = {p: p.stat().st_mtime_ns for p in out.rglob("*.npz")}
    done = command(str(corpus), str(out), "--workers", "0")
    assert done.returncode == 0, done.stderr
    assert "3 audio files, 3 already done, 0 to analyse" in done.stderr
    assert {p: p.stat().st_mtime_ns for p in out.rglob("*.npz")} == stamps
    assert set(statuses(out)[0].values()) == {"skipped"}


def temporaries(out):
    return [p for p in out.rglob(".*") if ".tmp-" in p.name or
            p.name.startswith(".partial-")]


def write_pcm(path, fs, frames, channels=1):
    """A 16-bit WAV at any rate, also one the library refuses."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(fs)
        w.writeframes(b"\0\1" * frames * channels)


@pytest.mark.parametrize("extra, kwargs, message", [
    ({"six.wav": (6000, 3000)}, {},
     r"1 input cannot be analysed with these options:\n  six.wav: "
     r"unsupported sampling rate .*6000 Hz"),
    ({"z/empty.wav": (16000, 0)}, {}, "z/empty.wav: it holds no samples"),
    ({"bad.wav": b"not a wav file"}, {},
     "bad.wav: not a readable audio file"),
    ({"a.flac": (16000, 800)}, {}, "a.flac and a.wav would both write a.npz"),
    ({"index.aiff": (16000, 800)}, {"report": True},
     "index.aiff: its page would replace index.html"),
    ({"six.wav": (6000, 3000), "bad.wav": b"x"}, {"frame_period": 1000.0},
     r"2 inputs cannot be analysed with these options:\n  bad.wav: .*\n"
     r"  six.wav: "),
])
def test_inputs_refused_before_any_output(corpus, tmp_path, extra, kwargs,
                                          message):
    """Every input is checked from its name and header before the first
    analysis: a bad one late in the corpus leaves nothing written."""
    for rel, content in extra.items():
        (corpus / rel).parent.mkdir(exist_ok=True)
        if isinstance(content, bytes):
            (corpus / rel).write_bytes(content)
        else:
            write_pcm(corpus / rel, *content)
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match=message):
        kalvo.corpus.extract(corpus, out, workers=0, progress=False, **kwargs)
    assert not list(out.iterdir())
    if not kwargs:
        done = command(str(corpus), str(out), "--workers", "0")
        assert done.returncode == 1 and re.search(message, done.stderr)
        assert "Traceback" not in done.stderr and not list(out.iterdir())


def test_fifo_and_devices_are_skipped_unopened(corpus, tmp_path):
    """Also: what reading a file warns of is kept with its entry, and names
    reach the terminal with their control characters escaped."""
    os.mkfifo(corpus / "pipe.wav")
    write_pcm(corpus / "stereo.wav", 16000, 1600, channels=2)
    write_pcm(corpus / "\x1b[2Jodd.wav", 16000, 1600)
    (corpus / "null.wav").symlink_to("/dev/null")
    out = tmp_path / "out"
    done = command(str(corpus), str(out), "--workers", "0")  # would hang
    assert done.returncode == 0, done.stderr
    assert "skipping null.wav: a character device, not a regular file" \
        in done.stderr
    assert "skipping pipe.wav: a FIFO, not a regular file" in done.stderr
    assert "\x1b" not in done.stderr and "done: \\x1b[2Jodd.wav (" in done.stderr
    status, manifest = statuses(out)
    assert set(status) == set(FILES) | {"stereo.wav", "\x1b[2Jodd.wav"}
    notes = {e["source"]: e.get("notes") for e in manifest["files"]}
    assert notes.pop("stereo.wav") == ["stereo.wav: 2 channels mixed down "
                                       "to mono"]
    assert set(notes.values()) == {None}
    assert "done: stereo.wav (21 frames; stereo.wav: 2 channels mixed" \
        in done.stderr


def test_resume_redoes_missing_and_changed_outputs(corpus, tmp_path):
    out = tmp_path / "out"
    kalvo.corpus.extract(corpus, out, workers=0, progress=False)
    os.remove(out / "sub" / "b.npz")
    manifest = kalvo.corpus.extract(corpus, out, workers=0, progress=False)
    assert [e["status"] for e in manifest["files"]] == \
        ["skipped", "done", "skipped"]
    # Other options make every output stale.
    manifest = kalvo.corpus.extract(corpus, out, workers=0, progress=False,
                                    sp_dimensions=20)
    assert {e["status"] for e in manifest["files"]} == {"done"}
    check_outputs(corpus, out, sp_dimensions=20)
    # So does the other voicing decision, which the manifest records.
    assert manifest["options"]["voicing"] == "refined"
    manifest = kalvo.corpus.extract(corpus, out, workers=0, progress=False,
                                    sp_dimensions=20, voicing="estimator")
    assert {e["status"] for e in manifest["files"]} == {"done"}
    assert manifest["options"]["voicing"] == "estimator"


@pytest.mark.parametrize("kwargs, message", [
    ({"f0": "yin"}, 'f0 must be "harvest" or "dio"'),
    ({"voicing": "both"}, 'voicing must be "refined" or "estimator"'),
    ({"workers": -1}, "workers must be >= 0"),
    ({"workers": 2, "scheduler": "tcp://x:1"}, "at most one of"),
    ({"sp_dimensions": 0}, r"sp_dimensions must be in \[1, "),
    ({"frame_period": 0.1}, "frame_period must be >= 0.5"),
    ({"f0_floor": 90.0, "f0_ceil": 80.0}, "f0_ceil must be above f0_floor"),
    # Limits that depend on an input's rate, found from the headers before
    # anything is analysed.
    ({"sp_dimensions": 1000}, "a.wav: sp_dimensions must be at most 257 at "
                              "16000 Hz"),
    ({"f0_ceil": 3700.0}, "a.wav: f0_ceil must lie below 3636.36 Hz for "
                          "harvest at 16000 Hz"),
    ({"ap_coded": True}, r"sub/deeper/c.WAV: ap_coded needs a sampling rate "
                         "of at least 12000 Hz"),
    ({"mcep": 300}, r"1 input .*\n  sub/deeper/c.WAV: mcep must be at most "
                    "256 at 8000 Hz$"),
    ({"mcep": 0}, "mcep must be in"),
    ({"mcep": 24, "alpha": 1.0}, "alpha"),
    ({"alpha": 0.3}, "alpha needs mcep"),
    ({"window": 10.0}, "window and pitch_range shape the pages: they need "
                       "report"),
    ({"report": True, "window": 1e6}, "window must be"),
    ({"report": True, "pitch_range": (300.0, 100.0)}, "lo < hi"),
])
def test_option_errors(corpus, tmp_path, kwargs, message):
    with pytest.raises(ValueError, match=message):
        kalvo.corpus.extract(corpus, tmp_path / "out",
                             **{"workers": 0, **kwargs})
    assert not (tmp_path / "out").exists()


def test_memory_estimate_schedules_big_files_alone_or_refuses_them(corpus,
                                                                   tmp_path):
    plan = kalvo.corpus._plan
    parallel, alone, refused = plan({"s": 10, "m": 50, "l": 500, "u": None},
                                    worker_limit=20, local_limit=100)
    assert (parallel, alone) == ({"s", "u"}, {"m"})
    assert [e["source"] for e in refused] == ["l"]
    assert "needs about" in refused[0]["error"]
    # In this process every file above the limit is refused; the manifest
    # still lists each file with its reason.
    out = tmp_path / "out"
    manifest = kalvo.corpus.extract(corpus, out, workers=0, progress=False,
                                    max_memory=1)
    status = {e["source"]: e for e in manifest["files"]}
    assert {r: e["status"] for r, e in status.items()} == {
        "a.wav": "error", "sub/b.wav": "error", "sub/deeper/c.WAV": "error"}
    assert "more than the 0 MiB allowed" in status["a.wav"]["error"]
    assert statuses(out)[1] == manifest


def test_stored_forms_and_input_length(tmp_path):
    """float32, coded aperiodicity, stored or deflated members and the
    input's sample count, against serial analysis; other formats than WAV
    are read."""
    root = tmp_path / "in"
    root.mkdir()
    x = voiced(16000, 0.3, 120.0, 160.0, 7)
    kalvo.write_audio(root / "a.flac", x, 16000)
    y, fs = kalvo.read_audio(root / "a.flac")
    expected = kalvo.analyze(y, fs, f0_floor=60.0, f0_ceil=400.0)
    members = {}
    for compress, method in ((False, zipfile.ZIP_STORED),
                             (True, zipfile.ZIP_DEFLATED)):
        out = tmp_path / f"out-{compress}"
        manifest = kalvo.corpus.extract(root, out, workers=0, progress=False,
                                        float32=True, ap_coded=True,
                                        f0_floor=60.0, f0_ceil=400.0,
                                        compress=compress)
        assert manifest["files"][0]["x_length"] == x.size
        with zipfile.ZipFile(out / "a.npz") as z:
            assert {i.compress_type for i in z.infolist()} == {method}
        with np.load(out / "a.npz") as data:
            members[compress] = {k: data[k] for k in data.files}
    data = members[False]
    assert data["sp"].dtype == np.float32
    assert_bits(data["sp"], expected.sp.astype(np.float32))
    assert_bits(data["ap"], kalvo.code_aperiodicity(expected.ap, fs)
                .astype(np.float32))
    assert bool(data["ap_coded"]) and int(data["x_length"]) == x.size
    assert_bits(data["f0"], expected.f0)
    # Compression stores the same arrays.
    assert members[True].keys() == data.keys()
    for key, value in data.items():
        assert_bits(members[True][key], value)


def test_rerun_reports_replaced_outputs(corpus, tmp_path):
    out = tmp_path / "out"
    assert command(str(corpus), str(out), "--workers", "0").returncode == 0
    done = command(str(corpus), str(out), "--workers", "0",
                   "--frame-period", "10")
    assert "replacing 3 outputs made with other options" in done.stderr


def copies(tmp_path, count):
    """IN_DIR of count copies of 1.5 s (00.wav, 01.wav, ...), and OUT_DIR."""
    root = tmp_path / "in"
    root.mkdir()
    x = voiced(16000, 1.5, 120.0, 160.0, 3)
    for i in range(count):
        kalvo.write_wav(root / f"{i:02d}.wav", x, 16000)
    return root, tmp_path / "out"


@pytest.mark.parametrize("workers", ["0", "2"])
def test_interrupt_writes_the_manifest_and_resumes(tmp_path, workers):
    """Ctrl-C (SIGINT to the whole process group, as a terminal sends it) in
    the middle of a run, in-process or on a local cluster: exit 130 without a
    traceback, a manifest of the files finished, and a rerun that skips
    them."""
    root, out = copies(tmp_path, 12)
    # SIGINT may be ignored where the tests run (a background job): the
    # child takes the default disposition, as under a terminal.
    run = subprocess.Popen(
        [sys.executable, "-m", "kalvo", "corpus", str(root), str(out),
         "--workers", workers], stderr=subprocess.PIPE, text=True,
        start_new_session=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    for line in run.stderr:
        if line.startswith("[1/12 "):
            os.killpg(run.pid, signal.SIGINT)
            break
    rest = run.stderr.read()
    assert run.wait(timeout=120) == 130
    assert "Traceback" not in rest and "interrupted" in rest
    with open(out / "manifest.json") as f:
        finished = json.load(f)["files"]
    assert 1 <= len(finished) < 12
    assert {e["status"] for e in finished} == {"done"}
    for e in finished:
        assert (out / e["output"]).exists()
    # Workers may finish the files in hand after the manifest was written:
    # those outputs are complete and are skipped too.
    done = command(str(root), str(out), "--workers", "0")
    assert done.returncode == 0
    skipped = int(re.search(r"(\d+) already done", done.stderr).group(1))
    assert len(finished) <= skipped < 12


def test_killed_rerun_leaves_no_lie_and_its_temporaries_go(tmp_path):
    """A rerun with other options killed (SIGKILL) after its first file: the
    manifest describes only outputs made with the options it names, and
    the next run removes what the killed one left."""
    root, out = copies(tmp_path, 8)
    kalvo.corpus.extract(root, out, workers=0, progress=False)
    run = subprocess.Popen(
        [sys.executable, "-m", "kalvo", "corpus", str(root), str(out),
         "--workers", "0", "--f0", "dio"], stderr=subprocess.PIPE, text=True)
    for line in run.stderr:
        if line.startswith("[1/8 "):
            run.kill()
            break
    run.wait(timeout=60)
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["options"]["f0"] == "dio"
    for e in manifest["files"]:
        with np.load(out / e["output"]) as data:
            assert json.loads(str(data["options"])) == manifest["options"]
    # What a kill inside a write leaves: temporaries of a process that no
    # longer runs, and those of earlier versions.
    left = [out / f".03.npz.tmp-{run.pid}-a1b2c3",
            out / f".manifest.json.tmp-{run.pid}-zzzzzz",
            out / ".partial-0123456789abcdef0123456789abcdef-04.npz",
            out / ".partial-index.html-k2j4h_9x"]
    for path in left:
        path.write_bytes(b"partial")
    kept = out / f".05.npz.tmp-{os.getpid()}-a1b2c3"  # a live writer's
    kept.write_bytes(b"partial")
    done = command(str(root), str(out), "--workers", "0", "--f0", "dio")
    assert done.returncode == 0, done.stderr
    for path in left:
        assert f"removed {path.name}, left by " in done.stderr
    assert temporaries(out) == [kept]
    status, manifest = statuses(out)
    assert set(status.values()) <= {"done", "skipped"} and len(status) == 8
    for e in manifest["files"]:
        with np.load(out / e["output"]) as data:
            assert json.loads(str(data["options"])) == manifest["options"]


def test_non_utf8_name_through_pages_and_index(tmp_path):
    """A Latin-1 file name: its .npz and page are written under the same
    bytes, the page and the index show U+FFFD for the byte and link the
    page; the index has the pages' mode under the umask."""
    from kalvo.report import page_summary

    root = tmp_path / "in"
    root.mkdir()
    name = os.fsdecode(b"caf\xe9")
    kalvo.write_wav(root / f"{name}.wav", voiced(16000, 0.3, 120.0, 160.0, 4),
                    16000)
    out = tmp_path / "out"
    previous = os.umask(0o022)
    try:
        manifest = kalvo.corpus.extract(root, out, workers=0, progress=False,
                                        report=True)
    finally:
        os.umask(previous)
    assert [e["status"] for e in manifest["files"]] == ["done"], manifest
    page = os.path.join(os.fsencode(out), b"caf\xe9.html")
    assert page_summary(os.fsdecode(page))["name"] == "caf\ufffd.wav"
    index = (out / "index.html").read_bytes().decode("utf-8")
    assert '<a href="caf%E9.html">caf\ufffd.wav</a>' in index
    assert stat.S_IMODE((out / "index.html").stat().st_mode) == 0o644
    assert stat.S_IMODE(os.stat(page).st_mode) == 0o644
    assert json.loads((out / "manifest.json").read_text())["files"][0][
        "source"] == f"{name}.wav"


def test_npz_members_listed_once():
    """The README and --help list the members the code writes."""
    keys = [key for key, _ in kalvo.corpus.NPZ_KEYS]
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    listed = re.search(r"Each \.npz holds (.*?) \(`kalvo\.corpus\.NPZ_KEYS`",
                       text).group(1)
    assert re.findall(r"`(\w+)`", listed) == keys
    shown = command("--help").stdout
    assert re.findall(r"^  (\w+)  ", shown.split("members of each .npz:")[1],
                      re.M) == keys


def test_mel_cepstrum_of_the_stored_envelope_and_resumes(corpus, tmp_path):
    """The mcep member is sp_to_mcep of the stored envelope with each rate's
    suggested alpha, or the one given; the order and alpha are options that
    a resume compares."""
    out = tmp_path / "out"
    done = command(str(corpus), str(out), "--workers", "0", "--mcep", "24")
    assert done.returncode == 0, done.stderr
    for rel, (fs, *_) in FILES.items():
        with np.load(out / (os.path.splitext(rel)[0] + ".npz")) as data:
            assert data.files == [key for key, _ in kalvo.corpus.NPZ_KEYS]
            assert float(data["mcep_alpha"]) == kalvo.mcep_alpha(fs)
            assert_bits(data["mcep"], kalvo.sp_to_mcep(
                data["sp"], 24, kalvo.mcep_alpha(fs)))
    assert statuses(out)[1]["options"]["mcep"] == 24
    # Another alpha redoes every file; the same options skip them.
    done = command(str(corpus), str(out), "--workers", "0", "--mcep", "24",
                   "--alpha", "0.3")
    assert "replacing 3 outputs made with other options" in done.stderr
    done = command(str(corpus), str(out), "--workers", "0", "--mcep", "24",
                   "--alpha", "0.3")
    assert "3 already done" in done.stderr
    with np.load(out / "a.npz") as data:
        assert float(data["mcep_alpha"]) == 0.3
        assert_bits(data["mcep"], kalvo.sp_to_mcep(data["sp"], 24, 0.3))
    # Coded and single-precision envelopes: the mel-cepstrum is still that of
    # the full envelope, stored in the same precision.
    expected = serial(corpus / "a.wav")
    manifest = kalvo.corpus.extract(corpus, tmp_path / "coded", workers=0,
                                    progress=False, mcep=24, sp_dimensions=40,
                                    float32=True)
    assert {e["status"] for e in manifest["files"]} == {"done"}
    with np.load(tmp_path / "coded" / "a.npz") as data:
        assert_bits(data["mcep"], kalvo.sp_to_mcep(
            expected.sp, 24, kalvo.mcep_alpha(16000)).astype(np.float32))
    assert command(str(corpus), str(out), "--alpha", "0.3").returncode == 1


def test_input_cut_short_refused_with_strict_noted_without(corpus, tmp_path):
    """A WAV shorter than its header says: with strict it is refused in the
    header check, before any output; without, analysed with a note."""
    whole = (corpus / "a.wav").read_bytes()
    (corpus / "t.wav").write_bytes(whole[:1000])
    promised = kalvo.audio_info(corpus / "a.wav").frames
    reason = (f"the header promises {promised} samples, the file holds "
              f"{(1000 - 44) // 2}")
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match=r"1 input cannot be analysed .*:\n"
                                         rf"  t.wav: {reason} \(strict"):
        kalvo.corpus.extract(corpus, out, workers=0, progress=False,
                             strict=True)
    done = command(str(corpus), str(out), "--workers", "0", "--strict")
    assert done.returncode == 1 and f"t.wav: {reason}" in done.stderr
    assert "Traceback" not in done.stderr and not list(out.iterdir())

    done = command(str(corpus), str(out), "--workers", "0")
    assert done.returncode == 0, done.stderr
    assert re.search(rf"done: t.wav \(\d+ frames; t.wav: {reason}; read as "
                     r"it is\)$", done.stderr, re.M), done.stderr
    entry = {e["source"]: e for e in statuses(out)[1]["files"]}["t.wav"]
    assert entry["notes"] == [f"t.wav: {reason}; read as it is"]
    assert entry["x_length"] == (1000 - 44) // 2


def test_page_window_and_pitch_range(corpus, tmp_path):
    """--window and --pitch-range reach every page (the F0 axis and the
    spectrogram shown first) and are options a resume compares."""
    from kalvo.report import _DATA_START

    out = tmp_path / "out"
    args = [str(corpus), str(out), "--workers", "0", "--report"]
    done = command(*args, "--window", "40", "--pitch-range", "70:300")
    assert done.returncode == 0, done.stderr
    for rel in FILES:
        text = (out / (os.path.splitext(rel)[0] + ".html")).read_text()
        start = text.index(_DATA_START) + len(_DATA_START)
        data = json.loads(text[start:text.index("</script>", start)])
        assert data["summary"]["pitch_range"] == [70.0, 300.0]
        assert data["spectrograms"][0]["band"] == "narrow"
    assert "replacing 3 outputs" in command(*args).stderr
    bad = command(*args, "--pitch-range", "70-300")
    assert bad.returncode == 2 and "is not LO:HI" in bad.stderr
