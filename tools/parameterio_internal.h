// Steps of the parameter-file writers (tools/parameterio.cpp) shared with
// the row writer (tools/parameterstream.cpp). Internal: not installed, not
// exported.
#ifndef KALVO_TOOLS_PARAMETERIO_INTERNAL_H_
#define KALVO_TOOLS_PARAMETERIO_INTERNAL_H_

#include <cstdio>

namespace kalvo_parameterio {

// The 48-byte header of an envelope ("SPEC") or aperiodicity ("AP  ") file.
// Returns 1 when every byte was written.
int WriteMatrixHeader(FILE *fp, const char *type_tag, int fs, int f0_length,
                      double frame_period, int fft_size,
                      int number_of_dimensions);

// count doubles, little-endian. Returns 1 when every byte was written.
int WriteDoubles(FILE *fp, const double *x, int count);

}  // namespace kalvo_parameterio

#endif  // KALVO_TOOLS_PARAMETERIO_INTERNAL_H_
