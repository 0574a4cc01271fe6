"""Corpus extraction on a two-process Dask LocalCluster: outputs equal to
serial analysis, a manifest, resumption."""

import json
import os
import re
import signal
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced

pytest.importorskip("distributed")

FILES = {"a.wav": (16000, 0.3, 120.0, 160.0),
         "sub/b.wav": (22050, 0.25, 200.0, 150.0),
         "sub/deeper/c.WAV": (8000, 0.2, 100.0, 110.0)}


@pytest.fixture
def corpus(tmp_path):
    root = tmp_path / "in"
    for i, (rel, (fs, seconds, f_start, f_end)) in enumerate(FILES.items()):
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        kalvo.write_wav(root / rel, voiced(fs, seconds, f_start, f_end, i), fs)
    (root / "bad.wav").write_bytes(b"not a wav file")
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
    assert done.returncode == 1, done.stderr     # bad.wav fails, others not
    assert "4 audio files, 0 already done, 4 to analyse" in done.stderr
    check_outputs(corpus, out)
    status, manifest = statuses(out)
    assert status == {"a.wav": "done", "bad.wav": "error",
                      "sub/b.wav": "done", "sub/deeper/c.WAV": "done"}
    entry = manifest["files"][0]
    assert entry["frames"] == serial(corpus / "a.wav").f0.size
    assert "not a readable audio file" in manifest["files"][1]["error"]
    assert not [p for p in out.rglob(".partial-*")]

    # Without the broken file, a second run (in this process) skips them all.
    (corpus / "bad.wav").unlink()
    stamps = {p: p.stat().st_mtime_ns for p in out.rglob("*.npz")}
    done = command(str(corpus), str(out), "--workers", "0")
    assert done.returncode == 0, done.stderr
    assert "3 audio files, 3 already done, 0 to analyse" in done.stderr
    assert {p: p.stat().st_mtime_ns for p in out.rglob("*.npz")} == stamps
    assert set(statuses(out)[0].values()) == {"skipped"}


def test_resume_redoes_missing_and_changed_outputs(corpus, tmp_path):
    out = tmp_path / "out"
    (corpus / "bad.wav").unlink()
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
])
def test_option_errors(corpus, tmp_path, kwargs, message):
    with pytest.raises(ValueError, match=message):
        kalvo.corpus.extract(corpus, tmp_path / "out",
                             **{"workers": 0, **kwargs})
    assert not list((tmp_path / "out").glob("**/*.npz"))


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
        "a.wav": "error", "bad.wav": "error", "sub/b.wav": "error",
        "sub/deeper/c.WAV": "error"}
    assert "more than the 0 MiB allowed" in status["a.wav"]["error"]
    assert "not a readable audio file" in status["bad.wav"]["error"]
    assert statuses(out)[1] == manifest


def test_stored_forms_and_input_length(tmp_path):
    """float32, coded aperiodicity, compressed members and the input's
    sample count, against serial analysis; other formats than WAV are read."""
    root = tmp_path / "in"
    root.mkdir()
    x = voiced(16000, 0.3, 120.0, 160.0, 7)
    kalvo.write_audio(root / "a.flac", x, 16000)
    out = tmp_path / "out"
    manifest = kalvo.corpus.extract(root, out, workers=0, progress=False,
                                    float32=True, ap_coded=True,
                                    f0_floor=60.0, f0_ceil=400.0)
    y, fs = kalvo.read_audio(root / "a.flac")
    expected = kalvo.analyze(y, fs, f0_floor=60.0, f0_ceil=400.0)
    with np.load(out / "a.npz") as data:
        assert data["sp"].dtype == np.float32
        assert_bits(data["sp"], expected.sp.astype(np.float32))
        assert_bits(data["ap"], kalvo.code_aperiodicity(expected.ap, fs)
                    .astype(np.float32))
        assert bool(data["ap_coded"]) and int(data["x_length"]) == x.size
        assert_bits(data["f0"], expected.f0)
    assert manifest["files"][0]["x_length"] == x.size
    with zipfile.ZipFile(out / "a.npz") as z:
        assert {i.compress_type for i in z.infolist()} == \
            {zipfile.ZIP_DEFLATED}


def test_rerun_reports_replaced_outputs(corpus, tmp_path):
    out = tmp_path / "out"
    assert command(str(corpus), str(out), "--workers", "0").returncode == 1
    done = command(str(corpus), str(out), "--workers", "0",
                   "--frame-period", "10")
    assert "replacing 3 outputs made with other options" in done.stderr


@pytest.mark.parametrize("workers", ["0", "2"])
def test_interrupt_writes_the_manifest_and_resumes(tmp_path, workers):
    """Ctrl-C (SIGINT to the whole process group, as a terminal sends it) in
    the middle of a run, in-process or on a local cluster: exit 130 without a
    traceback, a manifest of the files finished, and a rerun that skips
    them."""
    import signal
    root = tmp_path / "in"
    root.mkdir()
    x = voiced(16000, 1.5, 120.0, 160.0, 3)
    for i in range(12):
        kalvo.write_wav(root / f"{i:02d}.wav", x, 16000)
    out = tmp_path / "out"
    # SIGINT may be ignored where the tests run (a background job): the
    # child takes the default disposition, as under a terminal.
    run = subprocess.Popen(
        [sys.executable, "-m", "kalvo", "corpus", str(root), str(out),
         "--workers", workers], stderr=subprocess.PIPE, text=True,
        start_new_session=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    for line in run.stderr:
        if line.startswith("[1/12]"):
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
