"""Long calls release the GIL: a thread pool gives the serial results, bit
for bit, and runs faster than serial calls."""

import os
import time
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


def _cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


@pytest.mark.serial
@pytest.mark.skipif(_cpus() < 2, reason="needs two CPUs")
def test_four_threads_are_faster_than_serial():
    fs = 16000
    items = [voiced(fs, 0.6, 100.0 + 20 * i, 200.0, i) for i in range(4)]

    def work(x):
        return kalvo.harvest(x, fs)[0]

    expected = [work(x) for x in items]           # also warms up
    best_serial = best_parallel = float("inf")
    with ThreadPoolExecutor(4) as pool:
        # Best of a few rounds: a busy machine slows single rounds, not all.
        for _ in range(3):
            start = time.perf_counter()
            for x in items:
                work(x)
            best_serial = min(best_serial, time.perf_counter() - start)
            start = time.perf_counter()
            results = list(pool.map(work, items))
            best_parallel = min(best_parallel, time.perf_counter() - start)
            for a, b in zip(results, expected):
                assert_bits(a, b)
            if best_parallel < 0.8 * best_serial:
                break
    assert best_parallel < 0.8 * best_serial, (best_parallel, best_serial)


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
