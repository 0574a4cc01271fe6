// SPDX-License-Identifier: BSD-3-Clause
// Locale-independent number text through a C locale object.
#include "frontend/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kalvo_frontend {

// Converts between doubles and text with a '.' decimal point whatever the process's locale.
// Formatting switches the calling thread's locale around one snprintf, while parsing hands the
// locale object to strtod_l. Operation counts use decimal suffixes and byte counts powers of 1024;
// both parsers return -1 for text they refuse.
std::string FormatC(const char *format, double v) {
  char buf[512];
  int n;
  {
    const ScopedCLocale c;
    n = std::snprintf(buf, sizeof(buf), format, v);
  }
  if (n < 0) return std::string();
  // snprintf returns the length it wanted, which may exceed the buffer; longer text is cut to 511
  // characters.
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof(buf) - 1));
}

double ParseC(const char *text, char **end) { return strtod_l(text, end, CLocale()); }

std::string FormatNumber(double v) { return FormatC("%g", v); }

std::string FormatOperations(double operations) { return FormatC("%.2g", operations); }

double ParseOperations(const std::string &text) {
  char *end = nullptr;
  const double v = ParseC(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", so these are refused here.
  if (end == text.c_str() || !std::isfinite(v) || v < 0.0) return -1.0;
  const std::string unit(end);
  const char *const units[] = {"", "K", "M", "G", "T", "P"};
  double scale = 1.0;
  for (const char *u : units) {
    // "500G" matches at the fourth unit, where scale has reached 1e9, giving 5e11.
    if (unit == u) return v * scale;
    scale *= 1000.0;
  }
  return -1.0;
}

std::string FormatBytes(long long bytes) {
  const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  // 1536 becomes 1.5 KiB; the bound on u keeps the index inside units.
  while (v >= 1024.0 && u < 6) {
    v /= 1024.0;
    ++u;
  }
  return FormatC(u == 0 ? "%.0f" : "%.1f", v) + " " + units[u];
}

long long ParseBytes(const std::string &text) {
  const char *s = text.c_str();
  char *end = nullptr;
  const double v = ParseC(s, &end);
  if (end == s || !std::isfinite(v) || v < 0.0) return -1;
  std::string unit(end);
  // Suffixes are peeled from the end: "GiB" becomes "Gi", then "G".
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back();
  if (unit.size() == 2 && (unit[1] == 'i' || unit[1] == 'I')) unit.pop_back();
  double scale = 1.0;
  if (unit.empty()) scale = 1.0;
  else if (unit == "K" || unit == "k") scale = 1024.0;
  else if (unit == "M" || unit == "m") scale = 1024.0 * 1024.0;
  else if (unit == "G" || unit == "g") scale = 1024.0 * 1024.0 * 1024.0;
  else if (unit == "T" || unit == "t") scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
  else return -1;
  const double bytes = v * scale;
  // Just below 2^63, beyond which the cast would be undefined.
  if (!(bytes < 9.2e18)) return -1;
  return static_cast<long long>(bytes);
}

}  // namespace kalvo_frontend
