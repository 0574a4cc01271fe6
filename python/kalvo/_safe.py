"""Parameter sets written as one unit, like the command-line tool.

Each file goes to a temporary ".NAME.tmp-PID-XXXXXX" beside the file it will
replace (symlinks followed, so a link stays a link), and all are renamed
once complete; a device or FIFO is written directly. PREFIX.json, the set's
record (sizes and SHA-256 digests), is written last, so a set cut short
between its renames reads as mixed to ``kalvo synth``. An exception or
KeyboardInterrupt removes the temporaries.
"""

import contextlib
import hashlib
import json
import os
import re
import secrets
import stat
import warnings


def _direct(path):
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


_TEMP = re.compile(r"^\..+\.tmp-(\d+)-[0-9A-Za-z]{6}$")


def remove_stale(directory):
    """Removes temporaries of processes that no longer run, with a warning
    (what a SIGKILL leaves behind)."""
    try:
        names = os.listdir(directory)
    except OSError:
        return
    for name in names:
        match = _TEMP.match(name)
        if not match or int(match.group(1)) == os.getpid():
            continue
        try:
            os.kill(int(match.group(1)), 0)
            continue  # still running (or not ours to ask)
        except ProcessLookupError:
            pass
        except (PermissionError, OverflowError):
            continue
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
                warnings.warn(f"removed {path}, left by process "
                              f"{match.group(1)} which no longer runs",
                              stacklevel=4)


def temp_beside(path):
    """The resolved target and a fresh temporary name beside it."""
    target = os.path.realpath(path)
    directory, name = os.path.split(target)
    remove_stale(directory)
    temp = os.path.join(directory, f".{name}.tmp-{os.getpid()}-"
                        f"{secrets.token_hex(3)}")
    return target, temp


def digest(path):
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while block := f.read(1 << 16):
            h.update(block)
            size += len(block)
    return size, h.hexdigest()


def write_set(prefix, writers, version, input=None, options=None):
    """writers: (extension, write(path)) for ".f0", ".sp", ".ap"."""
    staged = []  # (temp or None, target)
    try:
        for extension, write in writers:
            path = prefix + extension
            if _direct(path):
                write(path)
                staged.append((None, path))
                continue
            target, temp = temp_beside(path)
            staged.append((temp, target))
            write(temp)
        for temp, target in staged:
            if temp is not None:
                os.replace(temp, target)
    except BaseException:
        for temp, _ in staged:
            if temp is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(temp)
        raise
    if any(temp is None for temp, _ in staged):
        return
    files = {}
    for (extension, _), (_, target) in zip(writers, staged):
        size, sha = digest(target)
        files[extension[1:]] = {"name": os.path.basename(prefix + extension),
                                "bytes": size, "sha256": sha}
    record = {"kalvo_parameter_set": 1, "version": version, "input": input,
              "options": options or {}, "files": files}
    target, temp = temp_beside(prefix + ".json")
    try:
        with open(temp, "x") as f:
            json.dump(record, f, indent=1)
        os.replace(temp, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temp)
        raise
