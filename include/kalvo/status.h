// SPDX-License-Identifier: BSD-3-Clause
// Status codes of the interfaces added beyond the original ones (the
// high-level pipeline of kalvo/pipeline.h, the audio files of
// kalvo/audiofile.h). The original functions keep their own results and
// messages.
//
// Typical use:
//   KalvoStatus status = KalvoAnalyze(x, x_length, fs, &settings, &set);
//   if (status != KALVO_OK) fprintf(stderr, "%s\n", KalvoStatusText(status));
#ifndef KALVO_STATUS_H_
#define KALVO_STATUS_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Zero is success; every failure is negative. Codes keep their values
// across releases; new ones are added at the end.
typedef enum {
  KALVO_OK = 0,
  KALVO_ERROR_ARGUMENT = -1,      // a null pointer, or a value outside its range
  KALVO_ERROR_SIGNAL = -2,        // samples not finite, or beyond the library's magnitude
  KALVO_ERROR_PARAMETERS = -3,    // a parameter set that is inconsistent or out of range
  KALVO_ERROR_TOO_LONG = -4,      // an output longer than the synthesizers can write
  KALVO_ERROR_MEMORY = -5,        // an allocation failed
  KALVO_ERROR_OPEN = -6,          // a file cannot be opened or created
  KALVO_ERROR_READ = -7,          // a file cannot be read, or is not of the kind asked for
  KALVO_ERROR_WRITE = -8,         // a file cannot be written completely
  KALVO_ERROR_FORMAT = -9,        // a file format or encoding that is not supported
  KALVO_ERROR_SEGMENT = -10,      // piecewise F0 impossible at this frame period and rate
  KALVO_ERROR_INTERNAL = -11      // an unexpected failure inside the library
} KalvoStatus;

// A constant one-line English text for status (no trailing newline, no
// full stop), in static storage; "unknown status" for a value outside the
// enum. Never null; thread-safe.
KALVO_EXPORT const char *KalvoStatusText(int status);

KALVO_END_C_DECLS

#endif  // KALVO_STATUS_H_
