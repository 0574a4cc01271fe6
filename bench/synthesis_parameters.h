// SPDX-License-Identifier: BSD-3-Clause
// Speech-like synthesis parameters shared by the synthesis benchmarks: 2 s
// of a vibrato contour with an unvoiced gap, one formant envelope for every
// frame, and aperiodicity 0.05 in voiced frames.
#ifndef KALVO_BENCH_SYNTHESIS_PARAMETERS_H_
#define KALVO_BENCH_SYNTHESIS_PARAMETERS_H_

#include <algorithm>
#include <vector>

#include "frontend/parameter_set.h"
#include "support/signals.h"

namespace kalvo_bench {

constexpr double kSeconds = 2.0;
constexpr double kFramePeriod = 5.0;  // ms

// fft_size as chosen for a 71 Hz floor: 1024 up to 24 kHz, 2048 above.
inline void MakeParameters(int fs, kalvo_frontend::ParameterSet *p) {
  p->fs = fs;
  p->frame_period = kFramePeriod;
  p->fft_size = fs <= 24000 ? 1024 : 2048;
  kalvo_test::Contour c = kalvo_test::VibratoContour(150.0, 40.0, 4.0, fs, kSeconds);
  kalvo_test::Silence(&c, fs, 0.9, 1.1);
  p->Allocate(static_cast<int>(kSeconds * 1000.0 / kFramePeriod) + 1);
  const int bins = p->fft_size / 2 + 1;
  std::vector<double> envelope(bins);
  for (int k = 0; k < bins; ++k)
    envelope[k] = 1e-3 * kalvo_test::CascadePowerResponse(kalvo_test::DefaultFormants(), fs,
                                                          static_cast<double>(fs) * k / p->fft_size);
  for (int i = 0; i < p->f0_length(); ++i) {
    p->temporal_positions[i] = i * kFramePeriod / 1000.0;
    p->f0[i] = kalvo_test::ContourAt(c, fs, p->temporal_positions[i]);
    std::copy(envelope.begin(), envelope.end(), p->spectrogram.Row(i));
    std::fill_n(p->aperiodicity.Row(i), bins, p->f0[i] > 0.0 ? 0.05 : 0.999999999999);
  }
}

}  // namespace kalvo_bench

#endif  // KALVO_BENCH_SYNTHESIS_PARAMETERS_H_
