// SPDX-License-Identifier: BSD-3-Clause
// The FFT's vector paths (plain, AVX, AVX-512, chosen at run time) give the
// same bits as each other for every transform and size, including the
// signed zeros of zero-padded input. Paths the processor lacks are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fft_paths.h"
#include "kalvo/fft.h"
#include "support/signals.h"

namespace {

using kalvo_fft::FftPath;

// Noise in the first half, then zeros of both signs (the zero padding the
// analysis stages pass), and a few exact zeros inside the noise.
std::vector<double> Input(int count, uint64_t seed) {
  std::vector<double> x = kalvo_test::WhiteNoise(count, 0.4, seed);
  for (int i = count / 2; i < count; ++i) x[i] = (i % 3 == 0) ? -0.0 : 0.0;
  for (int i = 1; i < count / 2; i += 7) x[i] = (i % 2 == 0) ? 0.0 : -0.0;
  return x;
}

// Every output of the plan transforms and the raw kernels of size n on the
// current path, concatenated.
std::vector<double> AllOutputs(int n) {
  std::vector<double> all;
  auto append = [&all](const double *p, int count) {
    all.insert(all.end(), p, p + count);
  };
  std::vector<double> real = Input(n, 11);
  std::vector<double> spectrum(n + 2);
  fft_plan r2c = fft_plan_dft_r2c_1d(
      n, real.data(), reinterpret_cast<fft_complex *>(spectrum.data()), 0);
  fft_execute(r2c);
  fft_destroy_plan(r2c);
  append(spectrum.data(), n + 2);

  std::vector<double> bins = Input(n + 2, 12);
  std::vector<double> back(n);
  fft_plan c2r = fft_plan_dft_c2r_1d(
      n, reinterpret_cast<fft_complex *>(bins.data()), back.data(), 0);
  fft_execute(c2r);
  fft_destroy_plan(c2r);
  append(back.data(), n);

  std::vector<double> z = Input(2 * n, 13);
  std::vector<double> zout(2 * n);
  for (int direction : {FFT_FORWARD, FFT_BACKWARD}) {
    fft_plan c2c = fft_plan_dft_1d(n, reinterpret_cast<fft_complex *>(z.data()),
                                   reinterpret_cast<fft_complex *>(zout.data()),
                                   direction, 0);
    fft_execute(c2c);
    fft_destroy_plan(c2c);
    append(zout.data(), 2 * n);
  }

  // The kernels on caller tables (the real pass without the plan's bin
  // twiddles).
  std::vector<int> ip(n + 2);
  std::vector<double> w(n);
  ip[0] = 0;
  makewt(n / 4, ip.data(), w.data());
  makect(n / 4, ip.data(), w.data() + n / 4);
  for (int sign : {1, -1}) {
    std::vector<double> a = Input(n, 14);
    rdft(n, sign, a.data(), ip.data(), w.data());
    append(a.data(), n);
    a = Input(n, 15);
    cdft(n, sign, a.data(), ip.data(), w.data());
    append(a.data(), n);
  }
  return all;
}

class FftPaths : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { kalvo_fft::FftSetPath(kalvo_fft::FftWidestPath()); }
};

TEST_P(FftPaths, EveryPathGivesTheScalarBits) {
  const int n = GetParam();
  kalvo_fft::FftSetPath(kalvo_fft::kFftPathScalar);
  const std::vector<double> scalar = AllOutputs(n);
  const FftPath widest = kalvo_fft::FftWidestPath();
  if (widest == kalvo_fft::kFftPathScalar)
    GTEST_SKIP() << "no vector path on this processor";
  for (FftPath path : {kalvo_fft::kFftPathAvx, kalvo_fft::kFftPathAvx512}) {
    if (path > widest) {
      std::printf("path %d not available on this processor\n", path);
      continue;
    }
    kalvo_fft::FftSetPath(path);
    const std::vector<double> wide = AllOutputs(n);
    ASSERT_EQ(wide.size(), scalar.size());
    for (size_t i = 0; i < scalar.size(); ++i)
      ASSERT_EQ(std::memcmp(&wide[i], &scalar[i], sizeof(double)), 0)
          << "path " << path << ", n " << n << ", output " << i << ": "
          << wide[i] << " vs " << scalar[i];
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftPaths,
                         ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512,
                                           1024, 2048, 4096, 8192, 16384,
                                           32768, 65536));

TEST(FftPaths, SetterCapsAtTheWidestPath) {
  const FftPath widest = kalvo_fft::FftWidestPath();
  kalvo_fft::FftSetPath(kalvo_fft::kFftPathAvx512);
  EXPECT_EQ(kalvo_fft::FftSetPath(kalvo_fft::kFftPathScalar), widest);
  EXPECT_EQ(kalvo_fft::FftSetPath(widest), kalvo_fft::kFftPathScalar);
}

}  // namespace
