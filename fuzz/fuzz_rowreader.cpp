// SPDX-License-Identifier: BSD-3-Clause
// The row reader on arbitrary bytes: it accepts exactly the files the
// whole-file readers accept (as foretold by the header record) and gives
// their rows verbatim in blocks of any size. The first input byte picks the
// file type (bit 0) and the block size (the rest, 1 to 128 rows).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kalvo/limits.h"
#include "kalvo/parameterrowreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size < 1 || size > kMaxInputBytes) return 0;
  const bool aperiodicity = (data[0] & 1) != 0;
  const int block = 1 + (data[0] >> 1);
  ++data;
  --size;
  if (!WriteScratch(data, size)) return 0;

  KalvoParameterHeader h;
  const int kind = aperiodicity ? kKalvoAperiodicityFile : kKalvoEnvelopeFile;
  const bool predicted = ParseParameterHeader(data, size, &h) == kKalvoHeaderOk &&
                         std::strcmp(h.type, GetParameterFileTag(kind)) == 0 &&
                         h.file_bytes == static_cast<long long>(size);
  KalvoRowReader r;
  const bool opened = OpenRowReader(ScratchPath(), aperiodicity ? 1 : 0, &r) == 1;
  KALVO_FUZZ_CHECK(opened == predicted);
  if (!opened) {
    KALVO_FUZZ_CHECK(r.file == nullptr && r.status != kKalvoRowReaderOk);
    return 0;
  }
  KALVO_FUZZ_CHECK(r.header.file_bytes == h.file_bytes && r.rows_left == h.f0_length);

  // The file holds every row, so a block of them is at most the input.
  const size_t w = static_cast<size_t>(h.row_width);
  const size_t rows_per_block = h.f0_length > 0 ? static_cast<size_t>(block) : 0;
  std::vector<std::vector<double>> rows(rows_per_block, std::vector<double>(h.f0_length > 0 ? w : 0));
  std::vector<double *> pointers;
  for (std::vector<double> &row : rows) pointers.push_back(row.data());
  int first = 0;
  while (r.rows_left > 0) {
    const int count = r.rows_left < block ? r.rows_left : block;
    KALVO_FUZZ_CHECK(ReadRows(&r, pointers.data(), count) == 1);
    for (int i = 0; i < count; ++i)
      for (size_t j = 0; j < w; ++j)
        KALVO_FUZZ_CHECK(SameBits(rows[i][j], LoadDouble(data + 48 + 8 * ((first + i) * w + j))));
    first += count;
  }
  KALVO_FUZZ_CHECK(first == h.f0_length);
  // Past the last row nothing more is given, and nothing is written.
  double *none[1] = {nullptr};
  KALVO_FUZZ_CHECK(ReadRows(&r, none, 1) == 0 && r.status == kKalvoRowReaderTooManyRows);
  KALVO_FUZZ_CHECK(CloseRowReader(&r) == 0);
  return 0;
}
