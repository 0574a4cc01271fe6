// SPDX-License-Identifier: BSD-3-Clause
// The envelope and aperiodicity readers share their layout; one body
// drives either, sized the way a caller sizes it: rows and row width come
// from GetHeaderInformation.
#ifndef KALVO_FUZZ_FUZZ_MATRIX_READER_H_
#define KALVO_FUZZ_FUZZ_MATRIX_READER_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kalvo/limits.h"
#include "kalvo/parameterio.h"

namespace kalvo_fuzz {

inline int ReadMatrix(bool aperiodicity, const char *path, double **rows) {
  return aperiodicity ? ReadAperiodicity(path, rows) : ReadSpectralEnvelope(path, rows);
}

inline int FuzzMatrixReader(const uint8_t *data, size_t size, bool aperiodicity) {
  const char *type_tag = aperiodicity ? "AP  " : "SPEC";
  if (size > kMaxInputBytes || !WriteScratch(data, size)) return 0;
  const char *path = ScratchPath();

  const double frames = GetHeaderInformation(path, "NOF ");
  const double fft_size = GetHeaderInformation(path, "FFT ");
  const double dimensions = GetHeaderInformation(path, "NOD ");
  const double width =
      dimensions != 0.0 ? dimensions : static_cast<double>(static_cast<int>(fft_size) / 2 + 1);
  const double doubles = static_cast<double>(size / 8);
  const bool plausible = frames >= 0 && width >= 1 && frames * width <= doubles;
  // The header record foretells the reader's verdict.
  KalvoParameterHeader h;
  const bool predicted = ParseParameterHeader(data, size, &h) == kKalvoHeaderOk &&
                         std::strcmp(h.type, type_tag) == 0 &&
                         h.file_bytes == static_cast<long long>(size);
  KALVO_FUZZ_CHECK(!predicted || plausible);
  if (!plausible) {
    // Nothing can be allocated for this header: the reader must refuse it
    // before touching a row (null would fault).
    KALVO_FUZZ_CHECK(ReadMatrix(aperiodicity, path, nullptr) == 0);
    return 0;
  }

  const size_t n = static_cast<size_t>(frames), w = static_cast<size_t>(width);
  const double kSentinel = -12345.0;
  // One allocation per row, so a row overrun is caught on its own.
  std::vector<std::vector<double>> rows(n);
  std::vector<double *> pointers(n);
  for (size_t i = 0; i < n; ++i) {
    rows[i].assign(w, kSentinel);
    pointers[i] = rows[i].data();
  }
  const bool accepted = ReadMatrix(aperiodicity, path, pointers.data()) == 1;
  KALVO_FUZZ_CHECK(accepted == predicted);
  if (!accepted) {
    for (const std::vector<double> &row : rows)
      for (double v : row) KALVO_FUZZ_CHECK(SameBits(v, kSentinel));
    return 0;
  }
  // Accepted: exactly the header and n rows of w doubles, read verbatim.
  KALVO_FUZZ_CHECK(size == 48 + 8 * n * w);
  KALVO_FUZZ_CHECK(std::memcmp(data, type_tag, 4) == 0);
  KALVO_FUZZ_CHECK(std::memcmp(data + 4, "NOF ", 4) == 0 && std::memcmp(data + 12, "FP  ", 4) == 0 &&
                   std::memcmp(data + 24, "FFT ", 4) == 0 && std::memcmp(data + 32, "NOD ", 4) == 0 &&
                   std::memcmp(data + 40, "FS  ", 4) == 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < w; ++j)
      KALVO_FUZZ_CHECK(SameBits(rows[i][j], LoadDouble(data + 48 + 8 * (i * w + j))));
  return 0;
}

}  // namespace kalvo_fuzz

#endif  // KALVO_FUZZ_FUZZ_MATRIX_READER_H_
