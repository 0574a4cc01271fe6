"""Corpus extraction: analysis of every audio file (WAV, FLAC, OGG, AIFF,
MP3) under a directory on a Dask distributed cluster.

Each IN_DIR/rel/name.wav gives OUT_DIR/rel/name.npz (compressed) holding
``f0``, ``t``, ``sp`` (full rows, or coded to ``sp_dimensions``
coefficients), ``ap`` (full rows, or coded band values with ``ap_coded``),
``fs``, ``frame_period``, ``fft_size``, ``number_of_dimensions`` (0 for full
rows), ``ap_coded``, ``x_length`` (samples of the input), ``source`` and
``options`` (JSON text of the analysis options); ``float32`` stores sp and
ap in single precision. OUT_DIR/manifest.json lists every file with its
status. Runs are resumable: a file whose output exists with the same
options is skipped; outputs are written to a temporary name and renamed, so
an interrupted run leaves no partial file behind, and Ctrl-C writes the
manifest of what finished before raising KeyboardInterrupt. Options are
checked against every input's header before any analysis starts.

The workers read and write the files themselves, so with a remote scheduler
IN_DIR and OUT_DIR must be visible to every worker at the same paths.
``workers=0`` analyses in this process without Dask.
"""

import contextlib
import json
import os
import signal
import sys
import tempfile
import threading
import time
import uuid
import warnings

import numpy as np

import kalvo
from kalvo import _checks as _c

__all__ = ["extract", "find_audio", "analyze_file"]

MANIFEST = "manifest.json"
AUDIO_SUFFIXES = (".wav", ".flac", ".ogg", ".aif", ".aiff", ".mp3")


def extract(in_dir, out_dir, *, scheduler=None, workers=None, client=None,
            f0="harvest", voicing="refined", frame_period=5.0,
            sp_dimensions=None, f0_floor=None, f0_ceil=None, float32=False,
            ap_coded=False, progress=True, report=False, max_memory=None,
            threads=1):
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
    threads: the library's threads for each file (0: every core of the
    worker); a LocalCluster then starts one worker per ``threads`` CPUs
    unless ``workers`` is given.
    """
    in_dir = os.path.abspath(os.fspath(in_dir))
    out_dir = os.path.abspath(os.fspath(out_dir))
    if not os.path.isdir(in_dir):
        raise NotADirectoryError(f"{in_dir!r} is not a directory")
    if sum(x is not None for x in (scheduler, workers, client)) > 1:
        raise ValueError("give at most one of scheduler, workers and client")
    if workers is not None and workers < 0:
        raise ValueError(f"workers must be >= 0, got {workers}")
    options = _options(f0, voicing, frame_period, sp_dimensions, f0_floor,
                       f0_ceil, float32, ap_coded)
    threads = kalvo._threads(threads)
    say = _reporter(progress)

    sources = find_audio(in_dir, exclude=out_dir)
    entries = {}
    todo = []
    replaced = 0
    for rel in sources:
        out = _output_path(out_dir, rel)
        done = _finished(out, rel, options)
        if done is not None and report:
            done = _with_page(done, out_dir)
        if done is not None:
            entries[rel] = dict(done, status="skipped")
        else:
            todo.append(rel)
            replaced += os.path.exists(out)
    _check_inputs(in_dir, todo, options)
    say(f"{len(sources)} audio files, {len(sources) - len(todo)} already "
        f"done, {len(todo)} to analyse")
    if replaced:
        say(f"replacing {replaced} output{'s' if replaced != 1 else ''} "
            "made with other options (or damaged)")

    started = time.monotonic()
    local_limit = _memory_limit(max_memory)
    try:
        for count, entry in enumerate(_run(in_dir, out_dir, todo, options,
                                           scheduler, workers, client,
                                           local_limit, report, threads), 1):
            entries[entry["source"]] = entry
            detail = (f"{entry['frames']} frames"
                      if entry["status"] == "done" else entry["error"])
            say(f"[{count}/{len(todo)}] {entry['status']}: "
                f"{entry['source']} ({detail})")
    finally:
        # What finished is recorded even when the run stops early.
        manifest = _write_manifest(out_dir, options, sources, entries)
        if report:
            from .report import write_index
            write_index(os.path.join(out_dir, "index.html"), manifest)
    errors = sum(e["status"] == "error" for e in manifest["files"])
    say(f"finished in {time.monotonic() - started:.1f} s, {errors} errors")
    return manifest


def _write_manifest(out_dir, options, sources, entries):
    """manifest.json of the files finished so far, in corpus order."""
    manifest = {
        "version": kalvo.__version__,
        "options": options,
        "files": [entries[rel] for rel in sources if rel in entries],
    }
    os.makedirs(out_dir, exist_ok=True)
    _write_atomically(os.path.join(out_dir, MANIFEST),
                      lambda f: f.write(json.dumps(manifest, indent=1)
                                        .encode()))
    return manifest


def _check_inputs(in_dir, todo, options):
    """The options against each input's header, before anything is
    analysed; unreadable files are left to be reported per file."""
    for rel in todo:
        try:
            fs = kalvo.audio_info(os.path.join(in_dir, rel)).fs
        except (OSError, ValueError):
            continue
        if options["f0_ceil"] is not None:
            limit = (kalvo._kalvo.f0_ceil_limit_dio(fs, 1)
                     if options["f0"] == "dio"
                     else kalvo._kalvo.f0_ceil_limit_harvest(fs))
            if options["f0_ceil"] >= limit:
                raise ValueError(f"{rel}: f0_ceil must lie below {limit:g} Hz "
                                 f"for {options['f0']} at {fs} Hz")
        if options["sp_dimensions"]:
            fft_size = kalvo.cheaptrick_fft_size(
                fs, **({} if options["f0_floor"] is None
                       else {"f0_floor": options["f0_floor"]}))
            if options["sp_dimensions"] > fft_size // 4 + 1:
                raise ValueError(f"{rel}: sp_dimensions must be at most "
                                 f"{fft_size // 4 + 1} at {fs} Hz")
        if options["ap_coded"] and kalvo.number_of_aperiodicities(fs) < 1:
            raise ValueError(f"{rel}: ap_coded needs a sampling rate of at "
                             f"least 12000 Hz, got {fs}")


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
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # stereo mixdown
            x, fs = kalvo.read_audio(source)
        f0_range = {k: options[k] for k in ("f0_floor", "f0_ceil")
                    if options[k] is not None}
        a = kalvo.analyze(x, fs, f0=options["f0"],
                          voicing=options["voicing"],
                          frame_period=options["frame_period"],
                          threads=threads, **f0_range)
        sp, ap = a.sp, a.ap
        dimensions = options["sp_dimensions"] or 0
        if dimensions:
            sp = kalvo.code_spectral_envelope(sp, fs,
                                              number_of_dimensions=dimensions)
        if options["ap_coded"]:
            ap = kalvo.code_aperiodicity(ap, fs)
        if options["float32"]:
            sp, ap = sp.astype(np.float32), ap.astype(np.float32)
        os.makedirs(os.path.dirname(output), exist_ok=True)
        _write_atomically(output, lambda f: np.savez_compressed(
            f, f0=a.f0, t=a.t, sp=sp, ap=ap, fs=np.int64(fs),
            frame_period=np.float64(a.frame_period),
            fft_size=np.int64(a.fft_size),
            number_of_dimensions=np.int64(dimensions),
            ap_coded=np.bool_(options["ap_coded"]),
            x_length=np.int64(a.x_length),
            source=np.str_(rel), options=np.str_(_options_text(options))))
        if page is not None:
            from .report import page_summary, report
            report(x, fs, page, f0=options["f0"], voicing=options["voicing"],
                   frame_period=options["frame_period"], name=rel)
            figures = page_summary(page)  # the index shows the page's figures
    except Exception as error:  # reported per file, the run goes on
        return {"source": rel, "status": "error",
                "error": f"{type(error).__name__}: {error}"}
    entry = _entry(rel, a.f0.size, fs, a.fft_size, dimensions, a.x_length,
                   "done")
    return entry if page is None else _page_entry(entry, figures)


def _run(in_dir, out_dir, todo, options, scheduler, workers, client,
         local_limit, report=False, threads=1):
    """Yields the manifest entries of the files in todo as they finish."""
    if not todo:
        return
    jobs = [(os.path.join(in_dir, rel), _output_path(out_dir, rel), rel,
             options, _page_path(out_dir, rel) if report else None, threads)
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
            with _sigint_ignored():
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
    """Estimated peak bytes of analysing the audio file at path (from its
    header), or None when the header cannot say."""
    try:
        info = kalvo.audio_info(path)
    except (OSError, ValueError):
        return None
    if info.frames < 1 or info.fs < 1:
        return None
    return kalvo._kalvo.analysis_memory_estimate(
        info.frames, info.fs, options["f0"], options["frame_period"])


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


@contextlib.contextmanager
def _sigint_ignored():
    """SIGINT ignored while the local workers start: they inherit that, so
    Ctrl-C in a terminal reaches only this process, which stops them."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def _options(f0, voicing, frame_period, sp_dimensions, f0_floor, f0_ceil,
             float32, ap_coded):
    """The options with the library's ranges checked (per-rate limits are
    checked against each input by _check_inputs)."""
    if f0 not in ("harvest", "dio"):
        raise ValueError(f'f0 must be "harvest" or "dio", got {f0!r}')
    if voicing not in ("refined", "estimator"):
        raise ValueError('voicing must be "refined" or "estimator", '
                         f"got {voicing!r}")
    frame_period = _c.frame_period(frame_period)
    if sp_dimensions is not None:
        sp_dimensions = _c.integer("sp_dimensions", sp_dimensions, 1,
                                   _c.MAX_FFT_SIZE // 4 + 1)
    if f0_floor is not None:
        f0_floor = _c.number("f0_floor", f0_floor, low=_c.F0_FLOOR_MIN,
                             high=_c.F0_FLOOR_MAX)
    if f0_ceil is not None:
        f0_ceil = _c.number("f0_ceil", f0_ceil, low=_c.F0_FLOOR_MIN)
        floor = f0_floor if f0_floor is not None else (
            kalvo._DIO if f0 == "dio" else kalvo._HARVEST)["f0_floor"]
        if f0_ceil <= floor:
            raise ValueError(f"f0_ceil must be above f0_floor, got {f0_ceil} "
                             f"<= {floor}")
    return {"f0": f0, "voicing": voicing, "frame_period": frame_period,
            "sp_dimensions": sp_dimensions, "f0_floor": f0_floor,
            "f0_ceil": f0_ceil, "float32": bool(float32),
            "ap_coded": bool(ap_coded), "version": kalvo.__version__}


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
                          int(data["number_of_dimensions"]),
                          int(data["x_length"]), "done")
    except Exception:  # missing or damaged: analyse again
        return None


def _entry(rel, frames, fs, fft_size, dimensions, x_length, status):
    return {"source": rel, "output": os.path.splitext(rel)[0] + ".npz",
            "status": status, "frames": int(frames), "fs": int(fs),
            "fft_size": int(fft_size), "number_of_dimensions": int(dimensions),
            "x_length": int(x_length)}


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
