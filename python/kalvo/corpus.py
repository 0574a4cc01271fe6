# SPDX-License-Identifier: BSD-3-Clause
"""Corpus extraction: analysis of every audio file (WAV, FLAC, OGG, AIFF,
MP3) under a directory on a Dask distributed cluster.

Each IN_DIR/rel/name.wav gives OUT_DIR/rel/name.npz holding the members of
``NPZ_KEYS`` (stored uncompressed unless ``compress``). OUT_DIR/manifest.json
lists every file with its status; it is rewritten as files finish and never
lists an output this run has not checked or made. Runs are resumable: a file
whose output exists with the same options is skipped; outputs are written to
a temporary name and renamed, so an interrupted run leaves no partial file
behind (and the temporaries of a killed run are removed by the next one),
and Ctrl-C writes the manifest of what finished before raising
KeyboardInterrupt. Every input's header (format, rate, length) is checked
against the options before any output is written, and inputs whose outputs
would share a name are refused.

The workers read and write the files themselves, so with a remote scheduler
IN_DIR and OUT_DIR must be visible to every worker at the same paths.
``workers=0`` analyses in this process without Dask.
"""

import contextlib
import json
import os
import re
import secrets
import signal
import stat
import sys
import tempfile
import threading
import time
import warnings

import numpy as np

import kalvo
from kalvo import _checks as _c

__all__ = ["extract", "find_audio", "analyze_file", "NPZ_KEYS"]

MANIFEST = "manifest.json"
INDEX = "index.html"
AUDIO_SUFFIXES = (".wav", ".flac", ".ogg", ".aif", ".aiff", ".mp3")

#: The members of the output .npz files, in the order they are written
#: (those marked "with mcep" only when it is asked for).
NPZ_KEYS = (
    ("f0", "F0 per frame in Hz, 0 where unvoiced (float64)"),
    ("t", "frame times in s (float64)"),
    ("sp", "envelope: fft_size // 2 + 1 bins per frame, or coded"),
    ("mcep", "with mcep: the full envelope's mel-cepstrum, order + 1 a frame"),
    ("mcep_alpha", "with mcep: its all-pass constant"),
    ("ap", "aperiodicity: fft_size // 2 + 1 bins, or band values"),
    ("fs", "sampling rate in Hz"),
    ("frame_period", "frame hop in ms"),
    ("fft_size", "FFT size of sp and ap"),
    ("number_of_dimensions", "coefficients of the coded sp, 0 for full rows"),
    ("ap_coded", "whether ap holds band values"),
    ("x_length", "samples of the input"),
    ("source", "the input's path relative to IN_DIR"),
    ("options", "JSON text of the analysis options"),
)

# How often the manifest (and with report the index) is rewritten while
# files finish, in seconds: often enough to resume from, cheap on big runs.
_MANIFEST_INTERVAL = 1.0


def extract(in_dir, out_dir, *, scheduler=None, workers=None, client=None,
            f0="harvest", voicing="refined", frame_period=5.0,
            sp_dimensions=None, f0_floor=None, f0_ceil=None, float32=False,
            ap_coded=False, compress=False, progress=True, report=False,
            max_memory=None, threads=1, mcep=None, alpha=None, strict=False,
            window=None, pitch_range=None):
    """Analyses every audio file of in_dir into out_dir; returns the
    manifest (also written to out_dir/manifest.json, also when the run
    stops early, for the files that finished).

    scheduler: address of a running Dask scheduler; otherwise a LocalCluster
    of ``workers`` processes (default: one per CPU) is started, or an existing
    ``client`` is used. compress: store the .npz members deflated (the same
    arrays; about a fifth smaller, several times slower to write). progress:
    print one line per file to stderr with the elapsed time, the rate and
    the time left. report: also write OUT_DIR/rel/name.html (see
    kalvo.report) per file and OUT_DIR/index.html listing them all.
    max_memory: bytes one analysis may take in this process (default half
    the physical memory). Each file's need is estimated from its length
    before scheduling: a file too big for a Dask worker's memory limit runs
    alone in this process after the others; one above max_memory is
    recorded as failed with the reason.
    threads: the library's threads for each file (0: every core of the
    worker); a LocalCluster then starts one worker per ``threads`` CPUs
    unless ``workers`` is given.
    mcep: also store the envelope's mel-cepstrum to this order
    (kalvo.sp_to_mcep of the full envelope, before any coding) with the
    all-pass constant alpha (default kalvo.mcep_alpha of each file's rate).
    strict: an input shorter than its header says is refused with the
    others before anything is written (by default it is analysed as it is,
    with a note in its manifest entry).
    window, pitch_range: the pages' spectrogram window (ms) and F0 axis
    (lo, hi) in Hz, as for kalvo.report; only with report.

    Raises ValueError before writing anything when an option is out of
    range, when inputs would write the same output, or when an input cannot
    be analysed with these options (unreadable, its rate or length out of
    the library's range); the message lists every such input.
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
                       f0_ceil, float32, ap_coded, mcep, alpha)
    if (window is not None or pitch_range is not None) and not report:
        raise ValueError("window and pitch_range shape the pages: they need "
                         "report")
    options.update(_page_options(window, pitch_range))
    threads = kalvo._threads(threads)
    say = _reporter(progress)

    sources, others = _scan(in_dir, exclude=out_dir)
    for rel, kind in others:
        say(f"skipping {rel}: a {kind}, not a regular file")
    _check_names(sources, report)
    headers = _check_inputs(in_dir, sources, options, strict)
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
    seconds = {rel: headers[rel].frames / headers[rel].fs for rel in todo}
    size = sum(_output_bytes(headers[rel].fs, headers[rel].frames, options)
               for rel in todo)
    say(f"{len(sources)} audio files, {len(sources) - len(todo)} already "
        f"done, {len(todo)} to analyse ({_clock(sum(seconds.values()))} of "
        f"audio, about {_size(size)} to write)")
    if replaced:
        say(f"replacing {replaced} output{'s' if replaced != 1 else ''} "
            "made with other options (or damaged)")
    for path, pid in _remove_stale(out_dir, exclude=in_dir):
        say(f"removed {path}, left by " + (f"process {pid} which no longer "
                                           "runs" if pid else "an earlier run"))

    # Before any output is replaced, the manifest lists only the outputs
    # checked above; it grows as files finish.
    write_manifest = _manifest_writer(out_dir, options, sources, entries,
                                      report)
    write_manifest()
    line = _progress_line(len(todo), sum(seconds.values()))
    local_limit = _memory_limit(max_memory)
    try:
        needs = {rel: _memory_need(headers[rel], options) for rel in todo}
        for entry in _run(in_dir, out_dir, todo, needs, options, scheduler,
                          workers, client, local_limit, report, threads,
                          compress, strict):
            entries[entry["source"]] = entry
            detail = (f"{entry['frames']} frames"
                      if entry["status"] == "done" else entry["error"])
            notes = "".join(f"; {n}" for n in entry.get("notes", ()))
            say(f"{line(seconds[entry['source']])} {entry['status']}: "
                f"{entry['source']} ({detail}{notes})")
            write_manifest(at_most_every=_MANIFEST_INTERVAL)
    finally:
        # What finished is recorded even when the run stops early.
        manifest = write_manifest()
    errors = sum(e["status"] == "error" for e in manifest["files"])
    say(f"finished in {line(None):.1f} s, {errors} errors")
    return manifest


def _manifest_writer(out_dir, options, sources, entries, report):
    """write(at_most_every=None) writes the manifest of the entries so far
    (and the index with report) and returns it, or returns None when the
    last write is more recent than at_most_every seconds."""
    last = [None, -float("inf")]

    def write(at_most_every=None):
        now = time.monotonic()
        if at_most_every is not None and now - last[1] < at_most_every:
            return None
        last[:] = [_write_manifest(out_dir, options, sources, entries), now]
        if report:
            from .report import write_index
            write_index(os.path.join(out_dir, INDEX), last[0])
        return last[0]
    return write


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


def _progress_line(count, audio_seconds):
    """line(seconds) counts one finished file of that much audio and returns
    the progress prefix "[3/12 00:05<00:12, 1.9 files/s]", the time left
    from the audio still to analyse; line(None) returns the elapsed time."""
    started = time.monotonic()
    state = {"files": 0, "audio": 0.0}

    def line(seconds):
        elapsed = time.monotonic() - started
        if seconds is None:
            return elapsed
        state["files"] += 1
        state["audio"] += seconds
        left = ((audio_seconds - state["audio"]) * elapsed / state["audio"]
                if state["audio"] > 0 else 0.0)
        rate = state["files"] / elapsed if elapsed > 0 else 0.0
        return (f"[{state['files']}/{count} {_clock(elapsed)}<{_clock(left)}"
                f", {rate:.1f} files/s]")
    return line


def _clock(seconds):
    """00:05, 12:34 or 1:02:03."""
    minutes, s = divmod(int(round(max(seconds, 0.0))), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02d}:{s:02d}" if hours else f"{minutes:02d}:{s:02d}"


def _size(count):
    """123 bytes, 4.5 kB, ... 6.7 GB."""
    if count < 1000:
        return f"{count:.0f} bytes"
    for unit in ("kB", "MB", "GB"):
        count /= 1000
        if count < 1000 or unit == "GB":
            return f"{count:.1f} {unit}"


def _output_bytes(fs, samples, options):
    """Bytes of the arrays of one output (uncompressed, the small members
    left out) for an input of that many samples at fs."""
    frames = int(samples * 1000.0 / fs / options["frame_period"]) + 1
    fft_size = _fft_size(fs, options)
    sp = options["sp_dimensions"] or fft_size // 2 + 1
    ap = (kalvo.number_of_aperiodicities(fs) if options["ap_coded"]
          else fft_size // 2 + 1)
    mcep = options["mcep"] + 1 if "mcep" in options else 0
    itemsize = 4 if options["float32"] else 8
    return frames * (16 + (sp + ap + mcep) * itemsize)


def _fft_size(fs, options):
    """The envelope's FFT size that analyze takes at fs."""
    return kalvo.cheaptrick_fft_size(
        fs, **({} if options["f0_floor"] is None
               else {"f0_floor": options["f0_floor"]}))


def output_rates(rates=(16000, 22050, 44100, 48000), **kwargs):
    """Output bytes per second of audio at each rate with these options
    (extract's keywords; the defaults without)."""
    options = _options(**{**dict(f0="harvest", voicing="refined",
                                 frame_period=5.0, sp_dimensions=None,
                                 f0_floor=None, f0_ceil=None, float32=False,
                                 ap_coded=False), **kwargs})
    return {fs: _output_bytes(fs, fs, options) for fs in rates}


def _check_names(sources, report):
    """Refuses inputs whose outputs would land on one path: a.wav beside
    a.flac, or with report an input whose page would be the index."""
    owners, problems = {}, []
    for rel in sources:
        stem = os.path.splitext(rel)[0]
        if stem in owners:
            problems.append(f"{owners[stem]} and {rel} would both write "
                            f"{stem}.npz")
        else:
            owners[stem] = rel
    index = os.path.splitext(INDEX)[0]
    if report and index in owners:
        problems.append(f"{owners[index]}: its page would replace {INDEX}, "
                        "the corpus listing")
    _refuse(problems, "{} would write the same output; rename them",
            "input pair", "input pairs")


def _check_inputs(in_dir, sources, options, strict=False):
    """Every input's header (format, rate, length; with strict whether the
    file holds what it promises) against the library's ranges and the
    options, before anything is written; returns the headers by relative
    path."""
    headers, problems = {}, []
    for rel in sources:
        try:
            info = headers[rel] = kalvo.audio_info(os.path.join(in_dir, rel),
                                                   strict=strict)
        except OSError as error:
            problems.append(f"{rel}: {error.strerror or error}")
            continue
        except ValueError as error:
            problems.append(_named(str(error), os.path.join(in_dir, rel),
                                   rel))
            continue
        problem = _input_problem(info, options)
        if problem:
            problems.append(f"{rel}: {problem}")
    _refuse(problems, "{} cannot be analysed with these options", "input",
            "inputs")
    return headers


def _named(text, path, rel):
    """A message about the file at path, led by rel instead."""
    return (rel + text[len(path):] if text.startswith(path + ": ")
            else f"{rel}: {text}")


def _input_problem(info, options):
    """Why an input of this header cannot be analysed, or None."""
    fs = info.fs  # the header reader refuses rates out of the library's range
    if info.frames < 1:
        return "it holds no samples"
    if info.frames > _c.MAX_LENGTH:
        return f"{info.frames} samples, more than {_c.MAX_LENGTH}"
    try:
        _c.frame_period(options["frame_period"], info.frames, fs)
    except ValueError as error:
        return str(error)
    if options["f0_ceil"] is not None:
        limit = (kalvo._kalvo.f0_ceil_limit_dio(fs, 1)
                 if options["f0"] == "dio"
                 else kalvo._kalvo.f0_ceil_limit_harvest(fs))
        if options["f0_ceil"] >= limit:
            return (f"f0_ceil must lie below {limit:g} Hz for "
                    f"{options['f0']} at {fs} Hz")
    if options["sp_dimensions"]:
        fft_size = _fft_size(fs, options)
        if options["sp_dimensions"] > fft_size // 4 + 1:
            return (f"sp_dimensions must be at most {fft_size // 4 + 1} at "
                    f"{fs} Hz")
    if "mcep" in options and options["mcep"] > _fft_size(fs, options) // 2:
        return (f"mcep must be at most {_fft_size(fs, options) // 2} at "
                f"{fs} Hz")
    if options["ap_coded"] and kalvo.number_of_aperiodicities(fs) < 1:
        return f"ap_coded needs a sampling rate of at least 12000 Hz, got {fs}"
    return None


def _refuse(problems, heading, one, many, shown=20):
    """ValueError listing the problems (the first shown of them)."""
    if not problems:
        return
    count = len(problems)
    more = count - shown
    lines = problems[:shown] + ([f"... and {more} more"] if more > 0 else [])
    raise ValueError(heading.format(f"{count} {one if count == 1 else many}")
                     + ":\n  " + "\n  ".join(lines))


def find_audio(in_dir, exclude=None):
    """Relative paths of the audio files under in_dir, sorted (regular
    files only: a FIFO or device named like audio is left out)."""
    return _scan(in_dir, exclude)[0]


def _scan(in_dir, exclude=None):
    """(audio files, [(path, kind)] of entries named like audio that are no
    regular files), relative to in_dir and sorted. Nothing is opened."""
    found, others = [], []
    for root, dirs, files in os.walk(in_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and (
            exclude is None or
            os.path.abspath(os.path.join(root, d)) != exclude))
        for name in files:
            if not name.lower().endswith(AUDIO_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, in_dir)
            try:
                mode = os.stat(path).st_mode
            except OSError:
                found.append(rel)  # the header check names the reason
                continue
            if stat.S_ISREG(mode):
                found.append(rel)
            else:
                others.append((rel, _kind(mode)))
    return sorted(found), sorted(others)


def _kind(mode):
    for test, kind in ((stat.S_ISFIFO, "FIFO"), (stat.S_ISSOCK, "socket"),
                       (stat.S_ISCHR, "character device"),
                       (stat.S_ISBLK, "block device")):
        if test(mode):
            return kind
    return "special file"


def analyze_file(source, output, rel, options, page=None, threads=1,
                 compress=False, strict=False):
    """Analyses the file source (rel: its path relative to the corpus) into
    output, a .npz; returns its manifest entry. Runs on the workers; failures
    are reported in the entry, not raised. page: also write the report
    page there. threads: the library's threads for the file. compress:
    deflate the members. strict: refuse a file cut short (read_audio's
    strict). Warnings of reading the file (a stereo mixdown, a file cut
    short) are kept in the entry's "notes"."""
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", UserWarning)
            x, fs = kalvo.read_audio(source, strict=strict)
        notes = [_named(str(w.message), source, rel) for w in caught]
        f0_range = {k: options[k] for k in ("f0_floor", "f0_ceil")
                    if options[k] is not None}
        a = kalvo.analyze(x, fs, f0=options["f0"],
                          voicing=options["voicing"],
                          frame_period=options["frame_period"],
                          threads=threads, **f0_range)
        sp, ap = a.sp, a.ap
        mcep = {}
        if "mcep" in options:
            alpha = (options["mcep_alpha"] if options["mcep_alpha"] is not None
                     else kalvo.mcep_alpha(fs))
            mcep = dict(mcep=kalvo.sp_to_mcep(sp, options["mcep"], alpha),
                        mcep_alpha=np.float64(alpha))
        dimensions = options["sp_dimensions"] or 0
        if dimensions:
            sp = kalvo.code_spectral_envelope(sp, fs,
                                              number_of_dimensions=dimensions)
        if options["ap_coded"]:
            ap = kalvo.code_aperiodicity(ap, fs)
        if options["float32"]:
            sp, ap = sp.astype(np.float32), ap.astype(np.float32)
            if mcep:
                mcep["mcep"] = mcep["mcep"].astype(np.float32)
        members = dict(
            f0=a.f0, t=a.t, sp=sp, **mcep, ap=ap, fs=np.int64(fs),
            frame_period=np.float64(a.frame_period),
            fft_size=np.int64(a.fft_size),
            number_of_dimensions=np.int64(dimensions),
            ap_coded=np.bool_(options["ap_coded"]),
            x_length=np.int64(a.x_length),
            source=np.str_(rel), options=np.str_(_options_text(options)))
        save = np.savez_compressed if compress else np.savez
        os.makedirs(os.path.dirname(output), exist_ok=True)
        _write_atomically(output, lambda f: save(f, **members))
        if page is not None:
            from .report import page_summary, report
            report(x, fs, page, f0=options["f0"], voicing=options["voicing"],
                   frame_period=options["frame_period"], name=rel,
                   window=options.get("page_window"),
                   pitch_range=options.get("page_pitch_range"))
            figures = page_summary(page)  # the index shows the page's figures
    except Exception as error:  # reported per file, the run goes on
        return {"source": rel, "status": "error",
                "error": f"{type(error).__name__}: {error}"}
    entry = _entry(rel, a.f0.size, fs, a.fft_size, dimensions, a.x_length,
                   "done")
    if notes:
        entry["notes"] = notes
    return entry if page is None else _page_entry(entry, figures)


def _run(in_dir, out_dir, todo, needs, options, scheduler, workers, client,
         local_limit, report=False, threads=1, compress=False, strict=False):
    """Yields the manifest entries of the files in todo as they finish;
    needs: their estimated peak bytes."""
    if not todo:
        return
    jobs = [(os.path.join(in_dir, rel), _output_path(out_dir, rel), rel,
             options, _page_path(out_dir, rel) if report else None, threads,
             compress, strict)
            for rel in todo]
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


def _memory_need(info, options):
    """Estimated peak bytes of analysing an audio file of this header."""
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
             float32, ap_coded, mcep=None, alpha=None):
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
    options = {"f0": f0, "voicing": voicing, "frame_period": frame_period,
               "sp_dimensions": sp_dimensions, "f0_floor": f0_floor,
               "f0_ceil": f0_ceil, "float32": bool(float32),
               "ap_coded": bool(ap_coded), "version": kalvo.__version__}
    # Recorded only when asked for, so that the outputs of runs without
    # them keep their options text (and are not redone on a resume).
    if mcep is not None:
        options["mcep"] = _c.integer("mcep", mcep, 1, _c.MAX_FFT_SIZE // 2)
        options["mcep_alpha"] = None if alpha is None else kalvo._alpha(alpha)
    elif alpha is not None:
        raise ValueError("alpha needs mcep")
    return options


def _page_options(window, pitch_range):
    """The pages' window and F0 axis, checked as kalvo.report checks them,
    for the options (only those given)."""
    from .report import _page_view
    window, pitch_range = _page_view(window, pitch_range)
    return {key: value for key, value in (("page_window", window),
                                          ("page_pitch_range", pitch_range))
            if value is not None}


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
    """Writes through write(file) into a temporary file, then renames it.
    The temporary is named as the command-line tool names its own,
    ".NAME.tmp-PID-XXXXXX", so that either removes what a killed run of the
    other left."""
    directory, name = os.path.split(path)
    tmp = os.path.join(directory,
                       f".{name}.tmp-{os.getpid()}-{secrets.token_hex(3)}")
    try:
        with open(tmp, "xb") as f:
            write(f)
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(tmp)
        raise


_TEMP = re.compile(r"^\..+\.tmp-(\d+)-[0-9A-Za-z]{6}$")
# Temporaries of earlier versions, which named no process.
_OLD_TEMP = re.compile(r"^\.partial-([0-9a-f]{32}-.+|index\.html-.+)$")


def _remove_stale(out_dir, exclude):
    """Removes the temporaries under out_dir (but not under exclude) whose
    writer no longer runs (what a SIGKILL leaves behind); returns
    [(path, pid or None)]."""
    removed = []
    for root, dirs, files in os.walk(out_dir):
        dirs[:] = [d for d in dirs if os.path.join(root, d) != exclude]
        for name in files:
            match = _TEMP.match(name)
            if match:
                pid = int(match.group(1))
                if pid == os.getpid() or _running(pid):
                    continue
            elif _OLD_TEMP.match(name):
                pid = None
            else:
                continue
            path = os.path.join(root, name)
            with contextlib.suppress(OSError):
                if stat.S_ISREG(os.lstat(path).st_mode):
                    os.unlink(path)
                    removed.append((os.path.relpath(path, out_dir), pid))
    return removed


def _running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError):
        pass  # not ours to ask: left alone
    return True


def _reporter(progress):
    if not progress:
        return lambda message: None
    return lambda message: print(_printable(message), file=sys.stderr,
                                 flush=True)


def _printable(text):
    """text for a terminal: control characters as escapes (\\x1b, \\u2028),
    and the bytes of a name that are no UTF-8 as \\xNN."""
    def shown(c):
        if 0xDC80 <= ord(c) <= 0xDCFF:  # os.fsdecode's stand-in for a byte
            return f"\\x{ord(c) - 0xDC00:02x}"
        return c if c.isprintable() else c.encode("unicode_escape").decode()
    return "".join(map(shown, text))
