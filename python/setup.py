"""Builds the extension module with the library's sources compiled in, so
that the installed package needs no separate libkalvo. The rest of the
metadata is in pyproject.toml."""

import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

# Compile the sources in parallel (NPY_NUM_BUILD_JOBS overrides the count).
ParallelCompile("NPY_NUM_BUILD_JOBS").install()

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def relative(pattern):
    return sorted(os.path.relpath(p, here)
                  for p in glob.glob(os.path.join(root, pattern)))


# The shared C++ layer (frontend/) comes along: kalvo.transform runs it.
sources = (["src/_kalvo.cpp"] + relative("src/*.cpp") +
           relative("tools/*.cpp") + relative("utils/*.cpp") +
           relative("frontend/*.cpp"))

extension = Pybind11Extension(
    "kalvo._kalvo",
    sources,
    include_dirs=[os.path.relpath(os.path.join(root, "include"), here),
                  os.path.relpath(root, here)],
    define_macros=[("KALVO_BUILDING_LIBRARY", None)],
    # Bit-for-bit results: no contraction into fused multiply-adds and no
    # value-changing optimisations, as in the CMake build.
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math"],
    cxx_std=17,
)

setup(ext_modules=[extension])
