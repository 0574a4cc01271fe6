// SPDX-License-Identifier: BSD-3-Clause
// Bindings of the shared layer's audio files, output level and safe output.
#ifndef KALVO_PYTHON_AUDIO_BINDINGS_H_
#define KALVO_PYTHON_AUDIO_BINDINGS_H_

#include <locale.h>
#include <pybind11/pybind11.h>

#include <string>

#include "frontend/safe_output.h"

void AddAudioBindings(pybind11::module_ &m);

// The whole file at path through the shared layer's safe output (a
// temporary renamed into place, devices written directly), with the GIL
// released while write runs. Raises OSError with the reason; returns the
// notices of removed stale temporaries ("" when none).
std::string WriteSafely(const std::string &path, const kalvo_frontend::FileWriter &write);

// OSError(errno, reason) becomes FileNotFoundError, PermissionError, ...
// as the errno says; no errno gives a plain OSError.
[[noreturn]] void ThrowOSError(const std::string &reason, int error_number = 0);

// The C locale for the calling thread while it lives, so that the shared
// layer reads and writes numbers with '.' whatever the host program set
// with setlocale (Python's locale.setlocale changes the C library's).
class CLocaleScope {
 public:
  CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_ != static_cast<locale_t>(0)) previous_ = uselocale(c_);
  }
  ~CLocaleScope() {
    if (c_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(c_);
  }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  locale_t c_;
  locale_t previous_ = static_cast<locale_t>(0);
};

#endif  // KALVO_PYTHON_AUDIO_BINDINGS_H_
