"""Builds the extension module with the library's sources compiled in, so
that the installed package needs no separate libkalvo. The version is the
project version of ../CMakeLists.txt, as for the library; the rest of the
metadata is in pyproject.toml."""

import glob
import os
import re
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

# Compile the sources in parallel (NPY_NUM_BUILD_JOBS overrides the count).
ParallelCompile("NPY_NUM_BUILD_JOBS").install()

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def relative(pattern):
    return sorted(os.path.relpath(p, here)
                  for p in glob.glob(os.path.join(root, pattern)))


def release():
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*Kalvo\s+VERSION\s+([0-9.]+)",
                         f.read()).group(1)


def build_id():
    """First seven hex digits of the commit, as the CMake build takes them;
    None outside a git checkout of this tree (the library's fixed id)."""
    def git(*args):
        return subprocess.run(["git", *args], cwd=root, capture_output=True,
                              text=True, check=True).stdout.strip()
    try:
        if os.path.realpath(git("rev-parse", "--show-toplevel")) != \
                os.path.realpath(root):
            return None
        head = git("rev-parse", "--verify", "HEAD")
    except (OSError, subprocess.CalledProcessError):
        return None
    return head[:7] if re.fullmatch("[0-9a-f]+", head) else None


version_macros = [("KALVO_RELEASE", '"%s"' % release())]
commit = build_id()
if commit:
    version_macros.append(("KALVO_BUILD_ID", '"%s"' % commit))

sources = (["src/_kalvo.cpp", "src/audio_bindings.cpp", "src/stream_bindings.cpp"] +
           relative("src/*.cpp") + relative("tools/*.cpp") +
           relative("utils/*.cpp") + relative("frontend/*.cpp"))

extension = Pybind11Extension(
    "kalvo._kalvo",
    sources,
    include_dirs=[os.path.relpath(os.path.join(root, "include"), here),
                  os.path.relpath(root, here)],
    # Audio files go through libsndfile (libsndfile1-dev).
    libraries=["sndfile"],
    define_macros=[("KALVO_BUILDING_LIBRARY", None)] + version_macros,
    # Bit-for-bit results: no contraction into fused multiply-adds and no
    # value-changing optimisations, as in the CMake build.
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math"],
    cxx_std=17,
)



def page_assets():
    """The page template and script as a C++ source, as report/embed.cmake
    writes it for the CMake build."""
    out = os.path.join(here, "build", "page_assets.cpp")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    texts = [open(os.path.join(root, "report", name), encoding="utf-8").read()
             for name in ("page.html", "page.js")]
    with open(out, "w", encoding="utf-8") as f:
        f.write("namespace kalvo_report {\n"
                "extern const char kPageHtml[];\nextern const char kPageJs[];\n"
                f'const char kPageHtml[] = R"kalvo_page({texts[0]})kalvo_page";\n'
                f'const char kPageJs[] = R"kalvo_page({texts[1]})kalvo_page";\n'
                "}\n")
    return os.path.relpath(out, here)


# The report page generator with the shared C++ layer; libsndfile encodes
# the audio.
report = Pybind11Extension(
    "kalvo._report",
    ["src/_report.cpp", page_assets()] + relative("report/*.cpp") +
    relative("src/*.cpp") +
    relative("tools/*.cpp") + relative("utils/*.cpp") +
    relative("frontend/*.cpp"),
    include_dirs=[os.path.relpath(os.path.join(root, d), here)
                  for d in ("include", "report", ".")],
    define_macros=[("KALVO_BUILDING_LIBRARY", None)] + version_macros,
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math"],
    libraries=["sndfile"],
    cxx_std=17,
)

setup(version=release(), ext_modules=[extension, report])
