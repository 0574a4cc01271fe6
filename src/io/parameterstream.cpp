// SPDX-License-Identifier: BSD-3-Clause
// Envelope and aperiodicity files written a block of rows at a time.
#include "kalvo/parameterstream.h"

#include <cstdio>

#include "kalvo/limits.h"
#include "parameterio_internal.h"

// Writes the header at opening and then rows in order, with success settled at closing.
// KalvoRowWriter carries the rows still owed and a failed flag; once that flag is set, WriteRows
// refuses further blocks, but CloseRowWriter must still be called to release the file.
int OpenRowWriter(const char *filename, int aperiodicity_flag, int fs,
                  int f0_length, double frame_period, int fft_size,
                  int number_of_dimensions, KalvoRowWriter *writer) {
  writer->file = nullptr;
  // With number_of_dimensions 0 a row has fft_size / 2 + 1 values: 1024 gives 513.
  writer->row_width =
      number_of_dimensions != 0 ? number_of_dimensions : fft_size / 2 + 1;
  writer->rows_left = f0_length;
  writer->failed = 0;
  FILE *fp = std::fopen(filename, "wb");
  if (fp == nullptr) {
    std::puts("File cannot be opened.");
    return 0;
  }
  if (!kalvo_parameterio::WriteMatrixHeader(
          fp,
          GetParameterFileTag(aperiodicity_flag ? kKalvoAperiodicityFile
                                                : kKalvoEnvelopeFile),
          fs, f0_length, frame_period, fft_size, number_of_dimensions)) {
    std::fclose(fp);
    std::puts("File cannot be written.");
    return 0;
  }
  writer->file = fp;
  return 1;
}

int WriteRows(KalvoRowWriter *writer, const double *const *rows, int count) {
  if (writer->file == nullptr || writer->failed) return 0;
  if (count < 0 || count > writer->rows_left) {
    writer->failed = 1;
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (!kalvo_parameterio::WriteDoubles(writer->file, rows[i],
                                         writer->row_width)) {
      writer->failed = 1;
      return 0;
    }
  }
  writer->rows_left -= count;
  return 1;
}

int CloseRowWriter(KalvoRowWriter *writer) {
  if (writer->file == nullptr) return 0;
  // The header already states f0_length rows, so a file closed with rows missing counts as a
  // failure.
  int ok = !writer->failed && writer->rows_left == 0;
  // fclose flushes buffered bytes, so a write error can first appear here.
  if (std::fclose(writer->file) != 0) ok = 0;
  writer->file = nullptr;
  if (!ok) std::puts("File cannot be written.");
  return ok;
}
