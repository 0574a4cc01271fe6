// SPDX-License-Identifier: BSD-3-Clause
// The F0 text reader of the shared layer on arbitrary bytes, with the grid
// inferred and with a given grid: an accepted file has at least two frames,
// finite non-negative F0 values and times exactly on the grid it reports.
#include <cmath>
#include <cstdint>
#include <string>

#include "frontend/f0text.h"
#include "fuzz_support.h"
#include "kalvo/limits.h"

namespace {

void CheckAccepted(const kalvo_frontend::F0Text &t, double frame_period) {
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  KALVO_FUZZ_CHECK(t.f0.size() >= 2 && t.f0.size() == t.temporal_positions.size());
  KALVO_FUZZ_CHECK(t.frame_period >= ranges.frame_period_min &&
                   t.frame_period <= ranges.frame_period_max);
  if (frame_period > 0.0) KALVO_FUZZ_CHECK(t.frame_period == frame_period);
  for (size_t i = 0; i < t.f0.size(); ++i) {
    KALVO_FUZZ_CHECK(std::isfinite(t.f0[i]) && t.f0[i] >= 0.0);
    KALVO_FUZZ_CHECK(t.temporal_positions[i] == static_cast<double>(i) * t.frame_period / 1000.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size > kMaxInputBytes || !WriteScratch(data, size)) return 0;
  (void)kalvo_frontend::LooksLikeF0Text(ScratchPath());
  for (double frame_period : {0.0, 5.0}) {
    kalvo_frontend::F0Text text;
    std::string error;
    if (kalvo_frontend::ReadF0Text(ScratchPath(), frame_period, &text, &error))
      CheckAccepted(text, frame_period);
    else
      KALVO_FUZZ_CHECK(!error.empty());
  }
  return 0;
}
