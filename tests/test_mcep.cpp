// SPDX-License-Identifier: BSD-3-Clause
// Mel-cepstrum against its definition: an envelope built from a short
// mel-cepstrum through the warped cosine series is taken back to those
// coefficients and rebuilt, at several all-pass constants; calls outside
// the ranges write nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kalvo/mcep.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSentinel = -12345.0;
constexpr int kFFTSize = 4096;
constexpr int kBins = kFFTSize / 2 + 1;

// ln P(w) / 2 = sum_m c(m) cos(m b(w)) on the bins of kFFTSize.
std::vector<double> EnvelopeOf(const std::vector<double> &c, double alpha) {
  std::vector<double> sp(kBins);
  for (int k = 0; k < kBins; ++k) {
    const double w = 2.0 * kPi * k / kFFTSize;
    const double b = w + 2.0 * std::atan(alpha * std::sin(w) / (1.0 - alpha * std::cos(w)));
    double log_amplitude = 0.0;
    for (size_t m = 0; m < c.size(); ++m) log_amplitude += c[m] * std::cos(m * b);
    sp[k] = std::exp(2.0 * log_amplitude);
  }
  return sp;
}

class MelCepstrumDefinition : public ::testing::TestWithParam<double> {};

TEST_P(MelCepstrumDefinition, TakesTheSeriesBackAndRebuildsIt) {
  const double alpha = GetParam();
  const std::vector<double> c = {-3.0, 1.2, -0.6, 0.35, 0.2, -0.15, 0.08, -0.05, 0.02};
  const int order = static_cast<int>(c.size()) - 1;
  std::vector<double> sp = EnvelopeOf(c, alpha);
  const double *sp_rows[] = {sp.data()};
  std::vector<double> mcep(order + 2, kSentinel);
  double *mcep_rows[] = {mcep.data()};
  SpectralEnvelopeToMelCepstrum(sp_rows, 1, kFFTSize, order, alpha, mcep_rows);
  for (int m = 0; m <= order; ++m) EXPECT_NEAR(mcep[m], c[m], 1e-9) << "m " << m;
  EXPECT_EQ(mcep[order + 1], kSentinel);

  std::vector<double> back(kBins + 1, kSentinel);
  double *back_rows[] = {back.data()};
  const double *c_rows[] = {c.data()};
  MelCepstrumToSpectralEnvelope(c_rows, 1, order, alpha, kFFTSize, back_rows);
  for (int k = 0; k < kBins; ++k)
    EXPECT_NEAR(std::log(back[k]), std::log(sp[k]), 1e-9) << "bin " << k;
  EXPECT_EQ(back[kBins], kSentinel);
}

INSTANTIATE_TEST_SUITE_P(Alphas, MelCepstrumDefinition, ::testing::Values(0.0, 0.41, 0.554, -0.3));

TEST(MelCepstrum, CallsOutsideTheRangesWriteNothing) {
  std::vector<double> sp(kBins, 1.0), out(kBins, kSentinel);
  const double *in[] = {sp.data()};
  double *rows[] = {out.data()};
  struct Case {
    int fft_size, order;
    double alpha;
  };
  for (const Case &c : {Case{kFFTSize, -1, 0.4}, Case{kFFTSize, kFFTSize / 2 + 1, 0.4},
                        Case{kFFTSize, 10, 1.0}, Case{kFFTSize, 10, -1.0}, Case{1000, 10, 0.4},
                        Case{2, 1, 0.4}}) {
    SpectralEnvelopeToMelCepstrum(in, 1, c.fft_size, c.order, c.alpha, rows);
    MelCepstrumToSpectralEnvelope(in, 1, c.order, c.alpha, c.fft_size, rows);
    for (double v : out) ASSERT_EQ(v, kSentinel) << c.fft_size << " " << c.order << " " << c.alpha;
  }
}

TEST(MelCepstrum, SuggestedAlphaFitsTheMelScale) {
  EXPECT_EQ(GetMelCepstrumAlpha(16000), 0.41);
  EXPECT_EQ(GetMelCepstrumAlpha(44100), 0.544);
  // Higher rates warp more: the mel scale is flatter above a few kHz.
  double previous = 0.0;
  for (int fs : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}) {
    const double alpha = GetMelCepstrumAlpha(fs);
    EXPECT_GT(alpha, previous) << fs;
    previous = alpha;
  }
  EXPECT_EQ(GetMelCepstrumAlpha(0), 0.0);
}

}  // namespace
