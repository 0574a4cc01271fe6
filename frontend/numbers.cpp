// SPDX-License-Identifier: BSD-3-Clause
// Locale-independent number text through a C locale object.
#include "frontend/numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kalvo_frontend {

namespace {

// The C locale always exists; the object is made once and never freed.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

ScopedCLocale::ScopedCLocale() : previous_(uselocale(CLocale())) {}

ScopedCLocale::~ScopedCLocale() { uselocale(previous_); }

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
