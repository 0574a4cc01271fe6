"""Corpus extraction: analysis of every WAV file under a directory on a Dask
distributed cluster.

Each IN_DIR/rel/name.wav gives OUT_DIR/rel/name.npz holding ``f0``, ``t``,
``sp`` (full rows, or coded to ``sp_dimensions`` coefficients), ``ap``,
``fs``, ``frame_period``, ``fft_size``, ``number_of_dimensions`` (0 for full
rows), ``source`` and ``options`` (JSON text of the analysis options).
OUT_DIR/manifest.json lists every file with its status. Runs are resumable:
a file whose output exists with the same options is skipped; outputs are
written to a temporary name and renamed, so an interrupted run leaves no
partial file behind.

The workers read and write the files themselves, so with a remote scheduler
IN_DIR and OUT_DIR must be visible to every worker at the same paths.
``workers=0`` analyses in this process without Dask.
"""

import contextlib
import json
import os
import sys
import tempfile
import time
import uuid

import numpy as np

import kalvo

__all__ = ["extract", "find_audio", "analyze_file"]

MANIFEST = "manifest.json"
AUDIO_SUFFIXES = (".wav",)


def extract(in_dir, out_dir, *, scheduler=None, workers=None, client=None,
            f0="harvest", voicing="refined", frame_period=5.0,
            sp_dimensions=None, progress=True, report=False, threads=1):
    """Analyses every audio file of in_dir into out_dir; returns the
    manifest (also written to out_dir/manifest.json).

    scheduler: address of a running Dask scheduler; otherwise a LocalCluster
    of ``workers`` processes (default: one per CPU) is started, or an existing
    ``client`` is used. threads: the library's threads for each file (0:
    every core of the worker); a LocalCluster then starts one worker per
    ``threads`` CPUs unless ``workers`` is given. progress: print one line per file to stderr.
    report: also write OUT_DIR/rel/name.html (see kalvo.report) per file and
    OUT_DIR/index.html listing them all.
    """
    in_dir = os.path.abspath(os.fspath(in_dir))
    out_dir = os.path.abspath(os.fspath(out_dir))
    if not os.path.isdir(in_dir):
        raise NotADirectoryError(f"{in_dir!r} is not a directory")
    if sum(x is not None for x in (scheduler, workers, client)) > 1:
        raise ValueError("give at most one of scheduler, workers and client")
    if workers is not None and workers < 0:
        raise ValueError(f"workers must be >= 0, got {workers}")
    options = _options(f0, voicing, frame_period, sp_dimensions)
    threads = kalvo._threads(threads)
    say = _reporter(progress)

    sources = find_audio(in_dir, exclude=out_dir)
    entries = {}
    todo = []
    for rel in sources:
        out = _output_path(out_dir, rel)
        done = _finished(out, rel, options)
        if done is not None and report:
            done = _with_page(done, out_dir)
        if done is not None:
            entries[rel] = dict(done, status="skipped")
        else:
            todo.append(rel)
    say(f"{len(sources)} audio files, {len(sources) - len(todo)} already "
        f"done, {len(todo)} to analyse")

    started = time.monotonic()
    for count, entry in enumerate(_run(in_dir, out_dir, todo, options,
                                       scheduler, workers, client, report,
                                       threads), 1):
        entries[entry["source"]] = entry
        detail = (f"{entry['frames']} frames" if entry["status"] == "done"
                  else entry["error"])
        say(f"[{count}/{len(todo)}] {entry['status']}: {entry['source']} "
            f"({detail})")

    manifest = {
        "version": kalvo.__version__,
        "options": options,
        "files": [entries[rel] for rel in sources],
    }
    os.makedirs(out_dir, exist_ok=True)
    _write_atomically(os.path.join(out_dir, MANIFEST),
                      lambda f: f.write(json.dumps(manifest, indent=1)
                                        .encode()))
    if report:
        from .report import write_index
        write_index(os.path.join(out_dir, "index.html"), manifest)
    errors = sum(e["status"] == "error" for e in manifest["files"])
    say(f"finished in {time.monotonic() - started:.1f} s, {errors} errors")
    return manifest


def find_audio(in_dir, exclude=None):
    """Relative paths of the audio files under in_dir, sorted."""
    found = []
    for root, dirs, files in os.walk(in_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and (
            exclude is None or
            os.path.abspath(os.path.join(root, d)) != exclude))
        for name in files:
            if name.lower().endswith(AUDIO_SUFFIXES):
                found.append(os.path.relpath(os.path.join(root, name), in_dir))
    return sorted(found)


def analyze_file(source, output, rel, options, page=None, threads=1):
    """Analyses the file source (rel: its path relative to the corpus) into
    output, a .npz; returns its manifest entry. Runs on the workers; failures
    are reported in the entry, not raised. page: also write the report
    page there. threads: the library's threads for the file."""
    try:
        x, fs = kalvo.read_wav(source)
        a = kalvo.analyze(x, fs, f0=options["f0"],
                          voicing=options["voicing"],
                          frame_period=options["frame_period"],
                          threads=threads)
        sp = a.sp
        dimensions = options["sp_dimensions"] or 0
        if dimensions:
            sp = kalvo.code_spectral_envelope(sp, fs,
                                              number_of_dimensions=dimensions)
        os.makedirs(os.path.dirname(output), exist_ok=True)
        _write_atomically(output, lambda f: np.savez(
            f, f0=a.f0, t=a.t, sp=sp, ap=a.ap, fs=np.int64(fs),
            frame_period=np.float64(a.frame_period),
            fft_size=np.int64(a.fft_size),
            number_of_dimensions=np.int64(dimensions),
            source=np.str_(rel), options=np.str_(_options_text(options))))
        if page is not None:
            from .report import page_summary, report
            report(x, fs, page, f0=options["f0"], voicing=options["voicing"],
                   frame_period=options["frame_period"], name=rel)
            figures = page_summary(page)  # the index shows the page's figures
    except Exception as error:  # reported per file, the run goes on
        return {"source": rel, "status": "error",
                "error": f"{type(error).__name__}: {error}"}
    entry = _entry(rel, a.f0.size, fs, a.fft_size, dimensions, "done")
    return entry if page is None else _page_entry(entry, figures)


def _run(in_dir, out_dir, todo, options, scheduler, workers, client,
         report=False, threads=1):
    """Yields the manifest entries of the files in todo as they finish."""
    if not todo:
        return
    jobs = [(os.path.join(in_dir, rel), _output_path(out_dir, rel), rel,
             options, _page_path(out_dir, rel) if report else None, threads)
            for rel in todo]
    if workers == 0:
        for job in jobs:
            yield analyze_file(*job)
        return

    from distributed import Client, LocalCluster, as_completed

    cluster = None
    own_client = client is None
    if own_client:
        if scheduler is None:
            cluster = LocalCluster(
                n_workers=workers or max(1, (os.cpu_count() or 1)
                                         // max(1, threads)),
                threads_per_worker=1, processes=True,
                dashboard_address=None,
                local_directory=tempfile.gettempdir())
            client = Client(cluster)
        else:
            client = Client(scheduler)
    try:
        futures = [client.submit(analyze_file, *job, pure=False)
                   for job in jobs]
        for future in as_completed(futures):
            yield future.result()
    finally:
        if own_client:
            client.close()
        if cluster is not None:
            cluster.close()


def _options(f0, voicing, frame_period, sp_dimensions):
    if f0 not in ("harvest", "dio"):
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    if voicing not in ("refined", "estimator"):
        raise ValueError('voicing must be "refined" or "estimator", '
                         f"got {voicing!r}")
    frame_period = float(frame_period)
    if not frame_period > 0:
        raise ValueError(f"frame_period must be > 0, got {frame_period}")
    if sp_dimensions is not None and sp_dimensions < 1:
        raise ValueError(f"sp_dimensions must be >= 1, got {sp_dimensions}")
    return {"f0": f0, "voicing": voicing, "frame_period": frame_period,
            "sp_dimensions": sp_dimensions, "version": kalvo.__version__}


def _options_text(options):
    return json.dumps(options, sort_keys=True)


def _output_path(out_dir, rel):
    return os.path.join(out_dir, os.path.splitext(rel)[0] + ".npz")


def _page_path(out_dir, rel):
    return os.path.join(out_dir, os.path.splitext(rel)[0] + ".html")


def _with_page(entry, out_dir):
    """The entry of a finished file with its page's summary figures, or None
    when the page is missing or unreadable."""
    from .report import page_summary
    figures = page_summary(_page_path(out_dir, entry["source"]))
    return None if figures is None else _page_entry(entry, figures)


def _page_entry(entry, figures):
    keys = ("duration", "voiced_share", "f0_median", "f0_min", "f0_max")
    return dict(entry, page=os.path.splitext(entry["source"])[0] + ".html",
                summary={k: figures[k] for k in keys})


def _finished(output, rel, options):
    """The manifest entry of an existing output made with these options, or
    None when the file must be (re)analysed."""
    try:
        with np.load(output) as data:
            if str(data["options"]) != _options_text(options):
                return None
            return _entry(rel, data["f0"].size,
                          int(data["fs"]), int(data["fft_size"]),
                          int(data["number_of_dimensions"]), "done")
    except Exception:  # missing or damaged: analyse again
        return None


def _entry(rel, frames, fs, fft_size, dimensions, status):
    return {"source": rel, "output": os.path.splitext(rel)[0] + ".npz",
            "status": status, "frames": int(frames), "fs": int(fs),
            "fft_size": int(fft_size), "number_of_dimensions": int(dimensions)}


def _write_atomically(path, write):
    """Writes through write(file) into a temporary file, then renames it."""
    directory, name = os.path.split(path)
    tmp = os.path.join(directory, f".partial-{uuid.uuid4().hex}-{name}")
    try:
        with open(tmp, "xb") as f:
            write(f)
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(tmp)
        raise


def _reporter(progress):
    if not progress:
        return lambda message: None
    return lambda message: print(message, file=sys.stderr, flush=True)
