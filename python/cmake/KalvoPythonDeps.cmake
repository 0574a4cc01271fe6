# SPDX-License-Identifier: BSD-3-Clause
# Looks for what the Python package builds with: Debian's /usr/bin/python3
# (when present) with its development files, pybind11 and numpy.
# Sets KALVO_PYTHON_DEPS_FOUND and, when something is missing,
# KALVO_PYTHON_MISSING (a readable list).
if(EXISTS /usr/bin/python3 AND NOT DEFINED Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
      "Interpreter the Python package is built for")
endif()
if(DEFINED Python3_EXECUTABLE AND NOT DEFINED PYTHON_EXECUTABLE)
  set(PYTHON_EXECUTABLE ${Python3_EXECUTABLE} CACHE FILEPATH
      "Interpreter the Python package is built for")
endif()

set(KALVO_PYTHON_MISSING "")
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python3_Interpreter_FOUND)
  list(APPEND KALVO_PYTHON_MISSING "python3")
elseif(NOT Python3_Development.Module_FOUND)
  list(APPEND KALVO_PYTHON_MISSING "python3-dev")
endif()
if(Python3_Interpreter_FOUND)
  find_package(pybind11 CONFIG QUIET)
  if(NOT pybind11_FOUND)
    list(APPEND KALVO_PYTHON_MISSING "pybind11-dev")
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
                  RESULT_VARIABLE _kalvo_numpy_status
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT _kalvo_numpy_status EQUAL 0)
    list(APPEND KALVO_PYTHON_MISSING "python3-numpy")
  endif()
endif()

if(KALVO_PYTHON_MISSING STREQUAL "")
  set(KALVO_PYTHON_DEPS_FOUND ON)
else()
  set(KALVO_PYTHON_DEPS_FOUND OFF)
endif()
