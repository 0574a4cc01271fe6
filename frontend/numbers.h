// SPDX-License-Identifier: BSD-3-Clause
// Numbers as text in the C locale whatever the process's locale is (a
// host such as Python may set LC_NUMERIC to one with a decimal comma):
// every file, record and page the front ends write or read goes through
// these.
#ifndef KALVO_FRONTEND_NUMBERS_H_
#define KALVO_FRONTEND_NUMBERS_H_

#include <locale.h>

#include <string>

namespace kalvo_frontend {

// The calling thread formats and parses in the C locale while this lives
// (uselocale); for snprintf calls with several numbers.
// The C locale object (made once, never freed).
inline locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Inline, so that the audio library uses it without linking this layer.
class ScopedCLocale {
 public:
  ScopedCLocale() : previous_(uselocale(CLocale())) {}
  ~ScopedCLocale() { uselocale(previous_); }
  ScopedCLocale(const ScopedCLocale &) = delete;
  ScopedCLocale &operator=(const ScopedCLocale &) = delete;

 private:
  locale_t previous_;
};

// v as snprintf(format, v) writes it in the C locale; format takes one
// double ("%.5f", "%g", "%.17g").
std::string FormatC(const char *format, double v);

// strtod in the C locale: the same syntax and *end, a '.' decimal point.
double ParseC(const char *text, char **end);

// 1e12, "2.5e+11": operations for messages.
std::string FormatOperations(double operations);
// Parses "5e12", "500G", "2T" (decimal suffixes K, M, G, T, P); -1 when
// malformed.
double ParseOperations(const std::string &text);
// v as printf's %g writes it: "100", "0.005", "1e+06".
std::string FormatNumber(double v);
// "1.5 GiB", "320 MiB", "12 KiB".
std::string FormatBytes(long long bytes);
// Parses "512M", "2G", "1.5GiB", "100000" (bytes); -1 when malformed.
long long ParseBytes(const std::string &text);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_NUMBERS_H_
