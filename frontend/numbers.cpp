// SPDX-License-Identifier: BSD-3-Clause
// Locale-independent number text through a C locale object.
#include "frontend/numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kalvo_frontend {

std::string FormatC(const char *format, double v) {
  char buf[512];
  int n;
  {
    const ScopedCLocale c;
    n = std::snprintf(buf, sizeof(buf), format, v);
  }
  if (n < 0) return std::string();
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof(buf) - 1));
}

double ParseC(const char *text, char **end) { return strtod_l(text, end, CLocale()); }

}  // namespace kalvo_frontend
