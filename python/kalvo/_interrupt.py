# SPDX-License-Identifier: BSD-3-Clause
"""Ctrl-C during a long call.

The extension's long calls release the GIL but cannot be cancelled, and
Python only raises KeyboardInterrupt between bytecodes of the main thread.
Called from the main thread, a long call therefore runs on a worker thread
while the main thread waits in short, interruptible steps: Ctrl-C raises
KeyboardInterrupt at once. The interrupted call finishes in the background
and its result is discarded; the process stays usable (the library keeps
no state between calls that another call could see, and its random
generator is per thread).
"""

import functools
import threading
import types

# How often the waiting main thread looks for signals, seconds.
POLL = 0.05

# The extension's calls that can take long (analysis, synthesis, codec).
# The set writer (write_parameter_set) is not one: it looks for Ctrl-C
# itself between blocks, so that an interrupted set is never finished.
LONG_CALLS = frozenset({
    "analyze", "analyze_to_files", "dio", "harvest", "stonemask", "cheaptrick",
    "d4c", "synthesis",
    "transform", "code_spectral_envelope", "decode_spectral_envelope",
    "code_aperiodicity", "decode_aperiodicity", "sp_to_mcep", "mcep_to_sp",
})


def call(function, *args, **kwargs):
    """function(*args, **kwargs), interruptible by Ctrl-C in the main
    thread; elsewhere a plain call."""
    if threading.current_thread() is not threading.main_thread():
        return function(*args, **kwargs)
    outcome = {}

    def run():
        try:
            outcome["value"] = function(*args, **kwargs)
        except BaseException as error:  # handed to the caller below
            outcome["error"] = error

    worker = threading.Thread(target=run, name="kalvo-call", daemon=True)
    worker.start()
    while worker.is_alive():
        worker.join(POLL)  # KeyboardInterrupt surfaces here
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def wrap(module, names=LONG_CALLS):
    """A namespace with module's attributes, the long calls wrapped."""
    space = types.SimpleNamespace(__name__=module.__name__,
                                  __file__=module.__file__,
                                  __doc__=module.__doc__)
    for name in dir(module):
        if name.startswith("__"):
            continue
        value = getattr(module, name)
        if name in names:
            value = functools.wraps(value)(functools.partial(call, value))
        setattr(space, name, value)
    return space
