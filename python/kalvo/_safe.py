# SPDX-License-Identifier: BSD-3-Clause
"""Parameter sets written as one unit, like the command-line tool.

Each file goes to the shared layer's temporary beside the file it will
replace (frontend/safe_output: symlinks followed, so a link stays a link;
a device or FIFO is written directly), and all are renamed once complete.
PREFIX.json, the set's record (sizes and SHA-256 digests), is written last
by the tool's own writer, so a set cut short between its renames reads as
mixed to ``kalvo synth``. An exception or KeyboardInterrupt removes the
temporaries.
"""

import warnings

from . import _kalvo


def write_set(prefix, writers, input="", options=()):
    """writers: (extension, write(path)) for ".f0", ".sp", ".ap"; options:
    (name, value) string pairs for the record."""
    outputs = []
    try:
        for extension, write in writers:
            out = _kalvo.Output(prefix + extension)
            outputs.append(out)
            for line in out.notes.splitlines():
                warnings.warn(line.removeprefix("kalvo: note: "),
                              stacklevel=4)
            write(out.path)
        for out in outputs:
            out.commit()
    finally:
        for out in outputs:
            out.discard()  # nothing left to remove once committed
    if not any(out.direct for out in outputs):
        _kalvo.write_set_manifest(prefix, input, list(options))
