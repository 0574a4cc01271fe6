// Speech-like synthesis parameters shared by the synthesis benchmarks: 2 s
// of a vibrato contour with an unvoiced gap, one formant envelope for every
// frame, and aperiodicity 0.05 in voiced frames.
#ifndef KALVO_BENCH_SYNTHESIS_PARAMETERS_H_
#define KALVO_BENCH_SYNTHESIS_PARAMETERS_H_

#include <vector>

#include "support/signals.h"

namespace kalvo_bench {

constexpr double kSeconds = 2.0;
constexpr double kFramePeriod = 5.0;  // ms

struct Parameters {
  int fs;
  int fft_size;
  std::vector<double> f0;
  std::vector<std::vector<double>> spectrogram, aperiodicity;
  std::vector<double *> spectrogram_rows, aperiodicity_rows;
  int f0_length() const { return static_cast<int>(f0.size()); }
  int y_length() const {
    return static_cast<int>((f0_length() - 1) * kFramePeriod / 1000.0 * fs) + 1;
  }
};

// fft_size as chosen for a 71 Hz floor: 1024 up to 24 kHz, 2048 above.
inline void MakeParameters(int fs, Parameters *p) {
  p->fs = fs;
  p->fft_size = fs <= 24000 ? 1024 : 2048;
  kalvo_test::Contour c = kalvo_test::VibratoContour(150.0, 40.0, 4.0, fs, kSeconds);
  kalvo_test::Silence(&c, fs, 0.9, 1.1);
  int f0_length = static_cast<int>(kSeconds * 1000.0 / kFramePeriod) + 1;
  int bins = p->fft_size / 2 + 1;
  std::vector<double> envelope(bins);
  for (int k = 0; k < bins; ++k)
    envelope[k] = 1e-3 * kalvo_test::CascadePowerResponse(kalvo_test::DefaultFormants(), fs,
                                                          static_cast<double>(fs) * k / p->fft_size);
  for (int i = 0; i < f0_length; ++i) {
    double f0 = kalvo_test::ContourAt(c, fs, i * kFramePeriod / 1000.0);
    p->f0.push_back(f0);
    p->spectrogram.push_back(envelope);
    p->aperiodicity.push_back(std::vector<double>(bins, f0 > 0.0 ? 0.05 : 0.999999999999));
  }
  for (int i = 0; i < f0_length; ++i) {
    p->spectrogram_rows.push_back(p->spectrogram[i].data());
    p->aperiodicity_rows.push_back(p->aperiodicity[i].data());
  }
}

}  // namespace kalvo_bench

#endif  // KALVO_BENCH_SYNTHESIS_PARAMETERS_H_
