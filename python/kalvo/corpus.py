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
            sp_dimensions=None, progress=True, report=False, max_memory=None):
    """Analyses every audio file of in_dir into out_dir; returns the
    manifest (also written to out_dir/manifest.json, also when the run
    stops early, for the files that finished).

    scheduler: address of a running Dask scheduler; otherwise a LocalCluster
    of ``workers`` processes (default: one per CPU) is started, or an existing
    ``client`` is used. progress: print one line per file to stderr.
    report: also write OUT_DIR/rel/name.html (see kalvo.report) per file and
    OUT_DIR/index.html listing them all.
    max_memory: bytes one analysis may take in this process (default half
    the physical memory). Each file's need is estimated from its length
    before scheduling: a file too big for a Dask worker's memory limit runs
    alone in this process after the others; one above max_memory is
    recorded as failed with the reason.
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
    local_limit = _memory_limit(max_memory)
    try:
        for count, entry in enumerate(_run(in_dir, out_dir, todo, options,
                                           scheduler, workers, client,
                                           local_limit, report), 1):
            entries[entry["source"]] = entry
            detail = (f"{entry['frames']} frames"
                      if entry["status"] == "done" else entry["error"])
            say(f"[{count}/{len(todo)}] {entry['status']}: "
                f"{entry['source']} ({detail})")
    finally:
        # What finished is recorded even when the run stops early.
        manifest = {
            "version": kalvo.__version__,
            "options": options,
            "files": [entries[rel] for rel in sources if rel in entries],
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


def analyze_file(source, output, rel, options, page=None):
    """Analyses the file source (rel: its path relative to the corpus) into
    output, a .npz; returns its manifest entry. Runs on the workers; failures
    are reported in the entry, not raised. page: also write the report
    page there."""
    try:
        x, fs = kalvo.read_wav(source)
        a = kalvo.analyze(x, fs, f0=options["f0"],
                          voicing=options["voicing"],
                          frame_period=options["frame_period"])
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
         local_limit, report=False):
    """Yields the manifest entries of the files in todo as they finish."""
    if not todo:
        return
    jobs = [(os.path.join(in_dir, rel), _output_path(out_dir, rel), rel,
             options, _page_path(out_dir, rel) if report else None)
            for rel in todo]
    needs = {job[2]: _memory_need(job[0], options) for job in jobs}
    if workers == 0:
        parallel, alone, refused = _plan(needs, None, local_limit)
        yield from refused
        for job in jobs:
            if job[2] in alone or job[2] in parallel:
                yield analyze_file(*job)
        return

    from distributed import Client, LocalCluster, as_completed

    cluster = None
    own_client = client is None
    if own_client:
        if scheduler is None:
            cluster = LocalCluster(
                n_workers=workers or os.cpu_count() or 1,
                threads_per_worker=1, processes=True,
                dashboard_address=None,
                local_directory=tempfile.gettempdir())
            client = Client(cluster)
        else:
            client = Client(scheduler)
    try:
        parallel, alone, refused = _plan(needs, _worker_limit(client),
                                         local_limit)
        yield from refused
        futures = {client.submit(analyze_file, *job, pure=False): job[2]
                   for job in jobs if job[2] in parallel}
        for future in as_completed(futures):
            try:
                yield future.result()
            except Exception as error:  # a worker lost: this file only
                yield _failed(futures[future],
                              f"{type(error).__name__}: {error}")
    finally:
        if own_client:
            client.close()
        if cluster is not None:
            cluster.close()
    # Files too big for a worker: one at a time here, no neighbours.
    for job in jobs:
        if job[2] in alone:
            yield analyze_file(*job)


def _failed(rel, reason):
    return {"source": rel, "status": "error", "error": reason}


def _memory_need(path, options):
    """Estimated peak bytes of analysing the WAV file at path (from its
    header), or None when the header cannot say."""
    try:
        length = kalvo._kalvo.audio_length(os.fsencode(path))
        with open(path, "rb") as f:
            header = f.read(28)
    except OSError:
        return None
    if length < 1 or len(header) < 28:
        return None
    fs = int.from_bytes(header[24:28], "little")
    if fs < 1:
        return None
    return kalvo._kalvo.analysis_memory_estimate(
        length, fs, options["f0"], options["frame_period"])


def _memory_limit(max_memory):
    if max_memory is not None:
        return int(max_memory)
    pages = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    return max(pages // 2, 256 << 20)


def _worker_limit(client):
    """The smallest memory limit of the cluster's workers (None: none)."""
    limits = [w.get("memory_limit") or 0 for w in
              client.scheduler_info().get("workers", {}).values()]
    limits = [limit for limit in limits if limit > 0]
    return min(limits) if limits else None


def _plan(needs, worker_limit, local_limit):
    """Splits files by estimated need: (parallel, alone, refused entries)."""
    parallel, alone, refused = set(), set(), []
    for rel, need in needs.items():
        if need is None or worker_limit is None or need <= worker_limit:
            if need is not None and need > local_limit:
                refused.append(_failed(rel, _too_big(need, local_limit)))
            else:
                parallel.add(rel)
        elif need <= local_limit:
            alone.add(rel)
        else:
            refused.append(_failed(rel, _too_big(need, local_limit)))
    return parallel, alone, refused


def _too_big(need, limit):
    return (f"MemoryError: needs about {need / 2**20:.0f} MiB, more than the "
            f"{limit / 2**20:.0f} MiB allowed")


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
