# SPDX-License-Identifier: BSD-3-Clause
"""Runs the README's Python installation lines and its Python example
exactly as written, in a scratch copy of the source tree with its own HOME,
offline, and with a first `python3` on PATH that is not Debian's.

Usage: run_python_steps.py SOURCE_DIR WORK_DIR
"""

import os
import re
import shutil
import stat
import subprocess
import sys

TREE = ["CMakeLists.txt", "cmake", "include", "src", "frontend", "report",
        "python", "examples"]


def blocks(readme):
    """The first sh and python blocks of the README's Python section."""
    section = readme.split("\n## Python", 1)[1].split("\n## ", 1)[0]
    sh = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    py = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    return sh, py


def main(source, work):
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "tree")
    for name in TREE:
        src = os.path.join(source, name)
        dst = os.path.join(root, name)
        if os.path.isdir(src):
            shutil.copytree(src, dst, ignore=shutil.ignore_patterns(
                "build", "*.egg-info", "__pycache__"))
        else:
            os.makedirs(root, exist_ok=True)
            shutil.copy(src, dst)
    # A first python3 on PATH that is not Debian's, as on many machines.
    decoy = os.path.join(work, "decoy")
    os.makedirs(decoy)
    fake = os.path.join(decoy, "python3")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\necho 'not the Debian python3' >&2\nexit 97\n")
    os.chmod(fake, stat.S_IRWXU)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1", NPY_NUM_BUILD_JOBS="4",
               # Only installability is tested: compile quickly.
               CFLAGS="-O0",
               PATH=decoy + os.pathsep + os.environ.get("PATH", ""))
    for key in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME"):
        env.pop(key, None)

    with open(os.path.join(source, "README.md")) as f:
        sh, py = blocks(f.read())
    done = subprocess.run(["bash", "-euc", sh], cwd=root, env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"README install lines failed:\n{sh}\n{done.stdout}\n"
                 f"{done.stderr}")
    python = os.path.join(home, ".venvs", "kalvo", "bin", "python")
    # The installed files: the type stubs and the project's licence too.
    listed = subprocess.run(
        [python, "-c", "import importlib.metadata as m; d = m.distribution('kalvo'); "
         "print('\\n'.join(f'{f} {d.locate_file(f)}' for f in d.files))"],
        cwd=root, env=env, capture_output=True, text=True)
    files = dict(line.split(" ", 1) for line in listed.stdout.splitlines())
    licences = [path for name, path in files.items() if name.endswith(".dist-info/LICENSE")]
    with open(os.path.join(source, "LICENSE"), "rb") as f:
        licence = f.read()
    if (listed.returncode != 0 or not {"kalvo/py.typed", "kalvo/__init__.pyi"} <= files.keys()
            or len(licences) != 1 or open(licences[0], "rb").read() != licence):
        sys.exit("the installed files lack py.typed, the stubs or the project's LICENSE:\n"
                 f"{listed.stdout}{listed.stderr}")
    done = subprocess.run([python, "-c", py], cwd=root, env=env,
                          capture_output=True, text=True)
    if done.returncode != 0 or not os.path.getsize(
            os.path.join(root, "up3.flac")):
        sys.exit(f"README example failed:\n{py}\n{done.stdout}\n{done.stderr}")
    print("README Python lines ran:", sh.strip().splitlines()[-1])


if __name__ == "__main__":
    main(*sys.argv[1:3])
