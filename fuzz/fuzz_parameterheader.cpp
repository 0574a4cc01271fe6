// SPDX-License-Identifier: BSD-3-Clause
// The parameter-file header record on arbitrary bytes, straight from
// memory and through a memory stream: no scratch file. Both parsers must
// agree, and an accepted header must say exactly what its bytes say.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "kalvo/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size > kMaxInputBytes) return 0;
  KalvoParameterHeader h;
  const int code = ParseParameterHeader(data, size, &h);
  KALVO_FUZZ_CHECK(code >= kKalvoHeaderOk && code <= kKalvoHeaderOutOfRange);

  if (size > 0) {
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    KALVO_FUZZ_CHECK(fp != nullptr);
    KalvoParameterHeader s;
    const int stream_code = ReadParameterHeader(fp, &s);
    KALVO_FUZZ_CHECK(stream_code == code);
    // The stream stops right after the header.
    if (code == kKalvoHeaderOk) KALVO_FUZZ_CHECK(std::ftell(fp) == s.header_bytes);
    if (code == kKalvoHeaderOk) KALVO_FUZZ_CHECK(std::memcmp(&s, &h, sizeof h) == 0);
    std::fclose(fp);
  }
  if (code != kKalvoHeaderOk) return 0;

  const bool f0_file = std::memcmp(data, "F0  ", 4) == 0;
  KALVO_FUZZ_CHECK(std::memcmp(h.type, data, 4) == 0 && h.type[4] == '\0');
  KALVO_FUZZ_CHECK(h.header_bytes == (f0_file ? 24 : 48));
  KALVO_FUZZ_CHECK(size >= static_cast<size_t>(h.header_bytes));
  KALVO_FUZZ_CHECK(h.f0_length == LoadInt(data + 8) && h.f0_length >= 0);
  KALVO_FUZZ_CHECK(SameBits(h.frame_period, LoadDouble(data + 16)));
  if (f0_file) {
    KALVO_FUZZ_CHECK(h.row_width == 1 && std::isfinite(h.frame_period) && h.frame_period > 0.0);
  } else {
    KALVO_FUZZ_CHECK(h.fft_size == LoadInt(data + 28) && h.number_of_dimensions == LoadInt(data + 36) &&
                     h.fs == LoadInt(data + 44));
    const int width = h.number_of_dimensions != 0 ? h.number_of_dimensions : h.fft_size / 2 + 1;
    KALVO_FUZZ_CHECK(h.row_width == width && width >= 1);
  }
  KALVO_FUZZ_CHECK(h.file_bytes == h.header_bytes + 8LL * h.f0_length * h.row_width);
  return 0;
}
