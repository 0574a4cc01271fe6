// SPDX-License-Identifier: BSD-3-Clause
// Envelope and aperiodicity files written a block of rows at a time, for
// callers that never hold every row: the bytes are those WriteSpectralEnvelope
// and WriteAperiodicity (kalvo/parameterio.h) write for the same rows.
//
// Typical calling sequence:
//   KalvoRowWriter w;
//   if (!OpenRowWriter("a.sp", 0, fs, f0_length, frame_period, fft_size, 0,
//                      &w)) handle the failure;
//   for each block: WriteRows(&w, rows, count);   // in frame order
//   if (!CloseRowWriter(&w)) handle the failure;   // every row written?
#ifndef KALVO_PARAMETERSTREAM_H_
#define KALVO_PARAMETERSTREAM_H_

#include <stdio.h>

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// The caller's record of one file being written; fields are the library's.
typedef struct {
  FILE *file;      // open between OpenRowWriter and CloseRowWriter
  int row_width;   // doubles per row
  int rows_left;   // rows the header promises that are not written yet
  int failed;      // 1 after a write error or a row beyond the promised ones
} KalvoRowWriter;

// Creates filename and writes the header of an envelope file
// (aperiodicity_flag 0) or an aperiodicity file (1), with the tag of
// GetParameterFileTag, of f0_length rows, with fs (Hz), frame_period (ms),
// fft_size and number_of_dimensions as in WriteSpectralEnvelope; rows hold
// number_of_dimensions doubles, or fft_size / 2 + 1 when it is 0. Returns 1,
// or 0 with "File cannot be opened." or "File cannot be written." printed
// (then nothing is to be closed).
KALVO_EXPORT int OpenRowWriter(const char *filename, int aperiodicity_flag,
                               int fs, int f0_length, double frame_period,
                               int fft_size, int number_of_dimensions,
                               KalvoRowWriter *writer);

// Appends rows[0 .. count - 1] (row_width doubles each, caller's). Returns
// 1, or 0 after a write error or when more rows are given than promised.
KALVO_EXPORT int WriteRows(KalvoRowWriter *writer, const double *const *rows,
                           int count);

// Closes the file. Returns 1 when exactly the promised rows were written
// without error, else 0 with "File cannot be written." printed.
KALVO_EXPORT int CloseRowWriter(KalvoRowWriter *writer);

KALVO_END_C_DECLS

#endif  // KALVO_PARAMETERSTREAM_H_
