// SPDX-License-Identifier: BSD-3-Clause
// Bindings of the report page generator, as the submodule _report.
#ifndef KALVO_PYTHON_REPORT_BINDINGS_H_
#define KALVO_PYTHON_REPORT_BINDINGS_H_

#include <pybind11/pybind11.h>

void AddReportBindings(pybind11::module_ &m);

#endif  // KALVO_PYTHON_REPORT_BINDINGS_H_
