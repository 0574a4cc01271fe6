# SPDX-License-Identifier: BSD-3-Clause
"""Long calls release the GIL: a thread pool gives the serial results, bit
for bit, and other threads run while a call is in progress."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced


def pipeline(item):
    fs, x = item
    a = kalvo.analyze(x, fs)
    y = kalvo.synthesize(a.f0, a.sp, a.ap, fs)
    f0, t = kalvo.dio(x, fs)
    return a.f0, a.sp, a.ap, y, kalvo.stonemask(x, fs, t, f0)


def test_thread_pool_results_equal_serial_results():
    items = [(fs, voiced(fs, 0.3, 100.0 + 30 * i, 180.0, i))
             for i, fs in enumerate([16000, 22050, 16000, 44100, 8000,
                                     16000])]
    serial = [pipeline(item) for item in items]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(pipeline, items))
    for s, t in zip(serial, threaded):
        for a, b in zip(s, t):
            assert_bits(a, b)


def test_long_calls_let_other_threads_run():
    """While Harvest runs on one thread, another keeps executing Python code:
    the call does not hold the GIL. (Counts loop turns, not seconds.)"""
    fs = 16000
    x = voiced(fs, 3.0, 100.0, 200.0, 3)
    done = threading.Event()
    turns = 0

    def work():
        kalvo.harvest(x, fs)
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    while not done.is_set():
        turns += 1
    worker.join()
    # With the GIL held the loop could only run between switch intervals
    # before and after the call; a free interpreter turns it millions of
    # times during a call of a few hundred milliseconds.
    assert turns > 10000, turns


@pytest.mark.parametrize("threads", [0, 2, 3])
def test_library_threads_give_the_one_thread_bytes(threads):
    """threads= runs one call on the library's own threads: every wrapper
    and analyze give the bytes of threads=1, also from several Python
    threads at once (each with its own library threads)."""
    fs = 16000
    x = voiced(fs, 0.4, 120.0, 190.0, 5)

    def everything(n):
        a = kalvo.analyze(x, fs, threads=n)
        f0, t = kalvo.dio(x, fs, threads=n)
        return (a.f0, a.sp, a.ap,
                kalvo.synthesize(a.f0, a.sp, a.ap, fs, threads=n),
                f0, kalvo.stonemask(x, fs, t, f0, threads=n),
                kalvo.analyze(x, fs, f0="dio", threads=n).sp)

    expected = everything(1)
    with ThreadPoolExecutor(2) as pool:
        results = list(pool.map(everything, [threads, threads]))
    for result in results:
        for a, b in zip(expected, result):
            assert_bits(a, b)


@pytest.mark.parametrize("threads", [-1, 1.5, True, 100000])
def test_threads_out_of_range_is_refused(threads):
    x = voiced(16000, 0.1, 120.0, 150.0, 1)
    with pytest.raises((TypeError, ValueError)):
        kalvo.harvest(x, 16000, threads=threads)


def _os_threads():
    import os
    return len(os.listdir("/proc/self/task"))


def test_idle_library_threads_are_bounded():
    """Many concurrent calls with many library threads leave at most the
    idle limit of threads behind, whatever they asked for."""
    from kalvo import _kalvo as raw
    fs = 16000
    x = voiced(fs, 0.2, 120.0, 160.0, 5)
    before = _os_threads()
    with ThreadPoolExecutor(16) as pool:
        list(pool.map(lambda n: kalvo.harvest(x, fs, threads=n),
                      [64] * 16 + [5, 7, 0]))
    idle, limit = raw.idle_pool_threads()
    assert idle <= limit
    assert _os_threads() <= before + limit
    # The pools kept still serve: another round gives the same bytes.
    assert_bits(kalvo.harvest(x, fs, threads=5)[0],
                kalvo.harvest(x, fs, threads=1)[0])


def _harvest_in_child(item):
    fs, x, threads = item
    return kalvo.harvest(x, fs, threads=threads)[0]


def test_forked_children_run_the_library_threads():
    """A process forked after calls with threads=4 (multiprocessing's fork
    start method) runs its own calls with threads=4 to the same bytes."""
    import multiprocessing
    fs = 16000
    x = voiced(fs, 0.3, 110.0, 170.0, 6)
    expected = kalvo.harvest(x, fs, threads=4)[0]
    context = multiprocessing.get_context("fork")
    with context.Pool(2) as pool:
        results = pool.map_async(_harvest_in_child,
                                 [(fs, x, 4), (fs, x, 4), (fs, x, 0)]).get(120)
    for f0 in results:
        assert_bits(f0, expected)
