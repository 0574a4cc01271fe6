"""Corpus extraction on a two-process Dask LocalCluster: outputs equal to
serial analysis, a manifest, resumption."""

import json
import os
import subprocess
import sys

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
    assert "is not a WAV file" in manifest["files"][1]["error"]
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
    ({"sp_dimensions": 0}, "sp_dimensions must be >= 1"),
])
def test_option_errors(corpus, tmp_path, kwargs, message):
    with pytest.raises(ValueError, match=message):
        kalvo.corpus.extract(corpus, tmp_path / "out", **kwargs)
