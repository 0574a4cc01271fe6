// SPDX-License-Identifier: BSD-3-Clause
// Texts of the status codes.
#include "kalvo/status.h"

// The result points to a string literal, so it stays valid for the whole program and the caller
// must neither free nor modify it.
const char *KalvoStatusText(int status) {
  switch (status) {
    case KALVO_OK: return "success";
    case KALVO_ERROR_ARGUMENT: return "invalid argument";
    case KALVO_ERROR_SIGNAL: return "the signal holds non-finite or huge samples";
    case KALVO_ERROR_PARAMETERS: return "invalid parameter set";
    case KALVO_ERROR_TOO_LONG: return "the output would be too long";
    case KALVO_ERROR_MEMORY: return "out of memory";
    case KALVO_ERROR_OPEN: return "the file cannot be opened";
    case KALVO_ERROR_READ: return "the file cannot be read";
    case KALVO_ERROR_WRITE: return "the file cannot be written";
    case KALVO_ERROR_FORMAT: return "unsupported file format";
    case KALVO_ERROR_SEGMENT: return "no segment step fits this frame period and rate";
    case KALVO_ERROR_INTERNAL: return "internal error";
    // Catches every int without a case above, so the result is never null; a newly added code
    // reads as unknown until it gets its own case.
    default: return "unknown status";
  }
}
