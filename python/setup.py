# SPDX-License-Identifier: BSD-3-Clause
"""Builds the package's one extension module, kalvo._kalvo, through the
project's CMake build (../CMakeLists.txt) with the library compiled in, so
that the installed package needs no separate libkalvo: the sources, the
build id, the report page and the floating-point flags are CMake's. The
version is the project version of ../CMakeLists.txt, as for the library;
the rest of the metadata is in pyproject.toml.

CMAKE_BUILD_PARALLEL_LEVEL (or NPY_NUM_BUILD_JOBS) sets the compile jobs,
CMAKE_BUILD_TYPE the build type (default Release), as for CMake itself.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def release():
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*Kalvo\s+VERSION\s+([0-9.]+)",
                         f.read()).group(1)


def pybind11_dir():
    """pybind11's CMake files as its Python package names them, or None
    (CMake then looks where Debian's pybind11-dev puts them)."""
    try:
        import pybind11
        return pybind11.get_cmake_dir()
    except (ImportError, AttributeError):
        return None


class CMakeBuild(build_ext):
    """Configures the project with only the Python module, builds it and
    copies it where setuptools installs from."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("kalvo: building the module needs cmake (Debian: cmake)")
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = [cmake, "-S", root, "-B", build,
                     f"-DPython3_EXECUTABLE={sys.executable}",
                     f"-DPYTHON_EXECUTABLE={sys.executable}",  # pybind11's
                     "-DKALVO_BUILD_PYTHON=ON",
                     "-DKALVO_PYTHON_SELF_CONTAINED=ON"]
        configure += [f"-D{option}=OFF" for option in (
            "KALVO_BUILD_TESTS", "KALVO_BUILD_BENCHMARKS", "KALVO_BUILD_APPS",
            "KALVO_BUILD_EVAL", "KALVO_BUILD_FUZZ_REPLAY")]
        if pybind11_dir():
            configure.append(f"-Dpybind11_DIR={pybind11_dir()}")
        subprocess.run(configure, check=True)
        jobs = (os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or
                os.environ.get("NPY_NUM_BUILD_JOBS") or str(os.cpu_count()))
        subprocess.run([cmake, "--build", build, "--target", "_kalvo",
                        "--parallel", jobs], check=True)
        target = self.get_ext_fullpath(ext.name)
        built = os.path.join(build, "python", "kalvo",
                             os.path.basename(target))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(version=release(), ext_modules=[Extension("kalvo._kalvo", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
