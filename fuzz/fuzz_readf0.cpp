// SPDX-License-Identifier: BSD-3-Clause
// ReadF0 on arbitrary bytes, sized the way a caller sizes it: the frame
// count comes from GetHeaderInformation.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.h"
#include "kalvo/limits.h"
#include "kalvo/parameterio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size > kMaxInputBytes || !WriteScratch(data, size)) return 0;
  const char *path = ScratchPath();

  const double frames = GetHeaderInformation(path, "NOF ");
  const double frame_period = GetHeaderInformation(path, "FP  ");
  const bool plausible = frames >= 0 && frames <= static_cast<double>(size / 8);
  // The header record foretells the reader's verdict.
  KalvoParameterHeader h;
  const bool predicted = ParseParameterHeader(data, size, &h) == kKalvoHeaderOk &&
                         std::strcmp(h.type, "F0  ") == 0 &&
                         h.file_bytes == static_cast<long long>(size);
  KALVO_FUZZ_CHECK(!predicted || plausible);
  if (!plausible) {
    // Nothing can be allocated for this header: the reader must refuse it
    // before touching an array (null would fault).
    KALVO_FUZZ_CHECK(ReadF0(path, nullptr, nullptr) == 0);
    return 0;
  }

  const size_t n = static_cast<size_t>(frames);
  const double kSentinel = -12345.0;
  std::vector<double> temporal_positions(n, kSentinel), f0(n, kSentinel);
  const bool accepted = ReadF0(path, temporal_positions.data(), f0.data()) == 1;
  KALVO_FUZZ_CHECK(accepted == predicted);
  if (!accepted) {
    for (size_t i = 0; i < n; ++i)
      KALVO_FUZZ_CHECK(SameBits(f0[i], kSentinel) && SameBits(temporal_positions[i], kSentinel));
    return 0;
  }
  // Accepted: the layout is exactly the header and n doubles, read verbatim.
  KALVO_FUZZ_CHECK(size == 24 + 8 * n);
  KALVO_FUZZ_CHECK(std::memcmp(data, "F0  NOF ", 8) == 0 && std::memcmp(data + 12, "FP  ", 4) == 0);
  KALVO_FUZZ_CHECK(std::isfinite(frame_period) && frame_period > 0.0);
  for (size_t i = 0; i < n; ++i) {
    KALVO_FUZZ_CHECK(SameBits(f0[i], LoadDouble(data + 24 + 8 * i)));
    KALVO_FUZZ_CHECK(SameBits(temporal_positions[i], (static_cast<int>(i) / 1000.0) * frame_period));
  }
  return 0;
}
