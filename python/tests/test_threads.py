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
