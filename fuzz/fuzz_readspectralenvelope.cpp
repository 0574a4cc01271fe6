// SPDX-License-Identifier: BSD-3-Clause
// ReadSpectralEnvelope on arbitrary bytes.
#include "fuzz_matrix_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return kalvo_fuzz::FuzzMatrixReader(data, size, false);
}
