// SPDX-License-Identifier: BSD-3-Clause
// Steps of the parameter-file readers and writers (src/io/parameterio.cpp)
// shared with the row writer and reader (src/io/parameterstream.cpp,
// src/io/parameterrowreader.cpp). Internal: not installed, not exported.
#ifndef KALVO_SRC_IO_PARAMETERIO_INTERNAL_H_
#define KALVO_SRC_IO_PARAMETERIO_INTERNAL_H_

#include <cstdint>
#include <cstdio>

namespace kalvo_parameterio {

// The 48-byte header of an envelope or aperiodicity file, opened by type_tag.
// Returns 1 when every byte was written.
int WriteMatrixHeader(FILE *fp, const char *type_tag, int fs, int f0_length,
                      double frame_period, int fft_size,
                      int number_of_dimensions);

// count doubles, little-endian. Returns 1 when every byte was written.
int WriteDoubles(FILE *fp, const double *x, int count);

// 1 when the stream holds exactly expected_bytes (it must be seekable); the
// position is kept. Prints nothing.
int HasFileSize(FILE *fp, int64_t expected_bytes);

// count little-endian doubles into x. Returns 0 when the stream ends first
// (x then partly written). Prints nothing.
int ReadDoubles(FILE *fp, int count, double *x);

}  // namespace kalvo_parameterio

#endif  // KALVO_SRC_IO_PARAMETERIO_INTERNAL_H_
