// SPDX-License-Identifier: BSD-3-Clause
// Bindings of the streaming analyzer and the streaming resynthesis.
#ifndef KALVO_PYTHON_STREAM_BINDINGS_H_
#define KALVO_PYTHON_STREAM_BINDINGS_H_

#include <pybind11/pybind11.h>

void AddStreamBindings(pybind11::module_ &m);

#endif  // KALVO_PYTHON_STREAM_BINDINGS_H_
