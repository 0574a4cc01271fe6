// SPDX-License-Identifier: BSD-3-Clause
// Spectral frame helpers: FFT length rule, min/max helpers, Nuttall window,
// DC correction, linear smoothing, work records and minimum-phase spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "kalvo/common.h"
#include "kalvo/matlabfunctions.h"
#include "support/signals.h"

namespace {

// A quiet NaN does two jobs below. As an argument it makes comparisons unordered, and as an output
// fill it exposes skipped bins, because EXPECT_NEAR fails on NaN and isnan proves that a bin was
// left alone.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.141592653589793;

// ------------------------------------------------------- GetSuitableFFTSize

TEST(GetSuitableFFTSize, StatedValues) {
  EXPECT_EQ(GetSuitableFFTSize(1000), 1024);
  // The result is strictly greater than the argument, so an exact power of two moves up to the
  // next one.
  EXPECT_EQ(GetSuitableFFTSize(1024), 2048);
  EXPECT_EQ(GetSuitableFFTSize(1), 2);
  EXPECT_EQ(GetSuitableFFTSize(2), 4);
  EXPECT_EQ(GetSuitableFFTSize(3), 4);
}

TEST(GetSuitableFFTSize, SmallestPowerOfTwoAboveEveryNeighbourOfAPower) {
  // The loop stops at 29 because 2 * p is then 2^30, which still fits in a 32-bit int; k = 30
  // would overflow it. At k = 1 the three inputs are 1, 2 and 3, with results 2, 4 and 4.
  for (int k = 1; k <= 29; ++k) {
    const int p = 1 << k;
    EXPECT_EQ(GetSuitableFFTSize(p - 1), p) << "2^" << k << " - 1";
    EXPECT_EQ(GetSuitableFFTSize(p), 2 * p) << "2^" << k;
    EXPECT_EQ(GetSuitableFFTSize(p + 1), 2 * p) << "2^" << k << " + 1";
  }
}

// ----------------------------------------------------------- min/max helpers

TEST(MinMaxHelpers, ChooseAndUnorderedComparisonsReturnTheSecond) {
  EXPECT_EQ(MyMinInt(3, -4), -4);
  EXPECT_EQ(MyMinInt(-4, 3), -4);
  EXPECT_EQ(MyMaxInt(3, -4), 3);
  EXPECT_EQ(MyMaxInt(-4, 3), 3);
  EXPECT_EQ(MyMinDouble(1.5, 2.5), 1.5);
  EXPECT_EQ(MyMaxDouble(1.5, 2.5), 2.5);

  // Every ordered comparison with NaN is false, so the choice falls through to the second
  // argument. Argument order therefore matters here, unlike std::fmin and std::fmax, which return
  // the number in either position.
  EXPECT_EQ(MyMinDouble(kNaN, 1.0), 1.0);
  EXPECT_TRUE(std::isnan(MyMinDouble(1.0, kNaN)));
  EXPECT_EQ(MyMaxDouble(kNaN, 1.0), 1.0);
  EXPECT_TRUE(std::isnan(MyMaxDouble(1.0, kNaN)));

  // Equal values: the second argument is returned.
  EXPECT_TRUE(std::signbit(MyMinDouble(0.0, -0.0)));
  // Zeros of opposite sign compare equal, so EXPECT_EQ could not tell which argument came back;
  // the sign bit can.
  EXPECT_FALSE(std::signbit(MyMinDouble(-0.0, 0.0)));
  EXPECT_TRUE(std::signbit(MyMaxDouble(0.0, -0.0)));
}

// ------------------------------------------------------------ NuttallWindow

TEST(NuttallWindow, StatedFivePointValues) {
  double y[5];
  NuttallWindow(5, y);
  EXPECT_NEAR(y[0], 0.0, 1e-15);
  EXPECT_NEAR(y[4], 0.0, 1e-15);
  EXPECT_NEAR(y[2], 1.0, 1e-15);
  // Samples 1 and 3 lie a quarter of the span from each end. There the first and third cosine
  // terms of the window vanish and the second is -1, which leaves 0.355768 - 0.144232 = 0.211536.
  EXPECT_NEAR(y[1], 0.211536, 1e-15);
  EXPECT_NEAR(y[3], 0.211536, 1e-15);
}

TEST(NuttallWindow, SymmetricZeroEndedAndPeakedForManyLengths) {
  const int lengths[] = {2, 3, 4, 7, 64, 255, 1024};
  for (int n : lengths) {
    std::vector<double> y(n);
    NuttallWindow(n, y.data());
    EXPECT_NEAR(y[0], 0.0, 1e-15) << n;
    EXPECT_NEAR(y[n - 1], 0.0, 1e-15) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(y[i], y[n - 1 - i], 1e-14) << n << " at " << i;
      // The bounds allow for rounding, since cosine terms that cancel at the ends may leave a tiny
      // negative value.
      EXPECT_GE(y[i], -1e-15);
      EXPECT_LE(y[i], 1.0 + 1e-15);
    }
    // Only odd lengths have a sample at the centre, such as index 3 of 7. For even lengths the
    // peak falls between two samples, so no sample has to reach 1.
    if (n % 2 == 1) {
      EXPECT_NEAR(y[n / 2], 1.0, 1e-15) << n;
    }
  }
  // With a single sample the position i / (n - 1) becomes 0 / 0, and the test pins the NaN that
  // results.
  double one;
  NuttallWindow(1, &one);
  EXPECT_TRUE(std::isnan(one));
}

// ------------------------------------------------------------- DCCorrection

struct DcCase {
  double f0;
  int fs;
  int fft_size;
};

class DcCorrection : public ::testing::TestWithParam<DcCase> {};

// Bin i gains the input linearly interpolated at the fractional bin
// f0 fft_size / fs - i; bins above (int)(fft_size f0 / fs) are untouched.
TEST_P(DcCorrection, AddsTheSpectrumReflectedAboutHalfF0) {
  const DcCase c = GetParam();
  const int bins = c.fft_size / 2 + 1;
  kalvo_test::TestRng rng(9);
  std::vector<double> input(bins);
  for (double &v : input) v = 0.1 + rng.Uniform();
  // The NaN fill lets the last loop distinguish an untouched bin from one that was written with
  // any ordinary value.
  std::vector<double> output(bins, kNaN);
  DCCorrection(input.data(), c.f0, c.fs, c.fft_size, output.data());

  // The cast truncates, so upper is the last bin for which f0_bin - i is not negative. For 100 Hz
  // at 16000 Hz and 1024 points, f0_bin is 6.4 and upper is 6.
  const int upper = static_cast<int>(c.fft_size * c.f0 / c.fs);
  const double f0_bin = c.f0 * c.fft_size / c.fs;
  for (int i = 0; i <= upper; ++i) {
    // With f0_bin = 6.4, bin 0 gains input[6] + 0.4 * (input[7] - input[6]), and bin 6 gains the
    // same blend of input[0] and input[1]. Reading k + 1 requires f0 to stay below the top bin.
    double p = f0_bin - i;
    int k = static_cast<int>(std::floor(p));
    double replica = input[k] + (p - k) * (input[k + 1] - input[k]);
    EXPECT_NEAR(output[i], input[i] + replica, 1e-12) << "bin " << i;
  }
  for (int i = upper + 1; i < bins; ++i)
    EXPECT_TRUE(std::isnan(output[i])) << "bin " << i << " written";

  // In place gives the same result.
  std::vector<double> in_place = input;
  // Low and high bins read each other: with f0_bin = 6.4, bin 0 needs bins 6 and 7 while bin 6
  // needs bins 0 and 1. Adding each replica as soon as it is computed would feed updated values
  // into later bins, so this exact comparison guards against that.
  DCCorrection(in_place.data(), c.f0, c.fs, c.fft_size, in_place.data());
  for (int i = 0; i <= upper; ++i) EXPECT_EQ(in_place[i], output[i]);
  for (int i = upper + 1; i < bins; ++i) EXPECT_EQ(in_place[i], input[i]);
}

// The 500 Hz case puts f0 exactly on bin 16, so the interpolation weight is zero and bin 16 gains
// bin 0. The 15.6 Hz case gives 0.9984 bins, just short of one, so upper truncates to 0.
INSTANTIATE_TEST_SUITE_P(
    Grids, DcCorrection,
    ::testing::Values(DcCase{100.0, 16000, 1024}, DcCase{233.3, 16000, 1024},
                      DcCase{71.0, 44100, 2048}, DcCase{500.0, 8000, 256},
                      DcCase{12.0, 16000, 1024},  // below one bin: bin 0 only
                      DcCase{15.6, 16000, 1024}));

// ---------------------------------------------------------- LinearSmoothing

struct SmoothingCase {
  int fs;
  int fft_size;
  // Full width of the averaging box in Hz, not the half width.
  double width;
};

// Mean of the piecewise-constant mirrored spectrum over
// [f - width/2, f + width/2]; bin j spans [(j - 0.5) df, (j + 0.5) df].
double NaiveBoxAverage(const std::vector<double> &power, double df,
                       double width, double f) {
  // Index of the top bin, about which the spectrum folds: half + 1 reads half - 1, just as -1
  // reads 1. Only one fold is handled, so the box must not reach further than half bins past
  // either edge.
  const int half = static_cast<int>(power.size()) - 1;
  auto mirrored = [&](int j) {
    if (j < 0) return power[-j];
    if (j > half) return power[2 * half - j];
    return power[j];
  };
  double lo = f - width / 2.0, hi = f + width / 2.0;
  double sum = 0.0;
  // The range is deliberately one bin too wide on each side, so rounding cannot drop a partly
  // covered bin. Bins outside the box give b <= a and are skipped before mirrored() is called.
  int first = static_cast<int>(std::floor(lo / df - 0.5)) - 1;
  int last = static_cast<int>(std::ceil(hi / df + 0.5)) + 1;
  for (int j = first; j <= last; ++j) {
    // Clip the bin to the box. With df = 15.625, width = 100 and f = 0, bins -2 to 2 count in full
    // for 78.125 Hz, and bins -3 and 3 add 10.9375 Hz each, for a total of 100.
    double a = std::fmax(lo, (j - 0.5) * df);
    double b = std::fmin(hi, (j + 0.5) * df);
    if (b > a) sum += (b - a) * mirrored(j);
  }
  return sum / width;
}

class LinearSmoothingTest : public ::testing::TestWithParam<SmoothingCase> {};

// The overlaps sum to the width, so a constant must come back unchanged. The edge bins are the
// sensitive ones: without mirroring, the box would average in missing energy and they would sag.
TEST_P(LinearSmoothingTest, ConstantSpectrumStaysConstant) {
  const SmoothingCase c = GetParam();
  const int bins = c.fft_size / 2 + 1;
  std::vector<double> input(bins, 0.37), output(bins, kNaN);
  LinearSmoothing(input.data(), c.width, c.fs, c.fft_size, output.data());
  for (int i = 0; i < bins; ++i)
    EXPECT_NEAR(output[i], 0.37, 1e-12) << "bin " << i;
}

TEST_P(LinearSmoothingTest, MatchesNaiveBoxAverageOfTheMirroredSpectrum) {
  const SmoothingCase c = GetParam();
  const int bins = c.fft_size / 2 + 1;
  const double df = static_cast<double>(c.fs) / c.fft_size;
  kalvo_test::TestRng rng(13);
  std::vector<double> input(bins), output(bins, kNaN);
  for (double &v : input) v = rng.Uniform() + 0.01;
  LinearSmoothing(input.data(), c.width, c.fs, c.fft_size, output.data());
  for (int i = 0; i < bins; ++i) {
    double expected = NaiveBoxAverage(input, df, c.width, i * df);
    EXPECT_NEAR(output[i], expected, 1e-10) << "bin " << i;
  }

  // In place gives the same result.
  std::vector<double> in_place = input;
  LinearSmoothing(in_place.data(), c.width, c.fs, c.fft_size, in_place.data());
  // Exact equality is intended: separate and shared buffers must go through identical arithmetic,
  // with no smoothed bin read back as input.
  EXPECT_EQ(in_place, output);
}

// In bins, the widths run from 0.08 (20 Hz against 250 Hz bins), where the box stays inside one
// bin and returns it unchanged, through exactly 1 (15.625 Hz), to 38.4 (1200 Hz), where the box
// reaches 19.2 bins past the edges.
INSTANTIATE_TEST_SUITE_P(
    Widths, LinearSmoothingTest,
    ::testing::Values(SmoothingCase{16000, 1024, 100.0},
                      SmoothingCase{16000, 1024, 266.7},
                      SmoothingCase{16000, 1024, 15.625},
                      SmoothingCase{44100, 2048, 70.0},
                      SmoothingCase{8000, 256, 1200.0},
                      SmoothingCase{16000, 64, 20.0}));

// --------------------------------------------------------------- work records

TEST(WorkRecords, BuffersAreBoundToThePlans) {
  const int n = 32;
  ForwardRealFFT forward;
  InverseRealFFT inverse;
  InverseComplexFFT complex_inverse;
  MinimumPhaseAnalysis minimum_phase;
  InitializeForwardRealFFT(n, &forward);
  InitializeInverseRealFFT(n, &inverse);
  InitializeInverseComplexFFT(n, &complex_inverse);
  InitializeMinimumPhaseAnalysis(n, &minimum_phase);

  EXPECT_EQ(forward.fft_size, n);
  EXPECT_EQ(inverse.fft_size, n);
  EXPECT_EQ(complex_inverse.fft_size, n);
  EXPECT_EQ(minimum_phase.fft_size, n);

  // Forward then inverse through the records' own buffers gives n x.
  std::vector<double> x = kalvo_test::WhiteNoise(n, 1.0, 4);
  for (int i = 0; i < n; ++i) forward.waveform[i] = x[i];
  // Execution takes only the plan, so samples must already be in the record's own waveform buffer,
  // and the result appears in its spectrum buffer.
  fft_execute(forward.forward_fft);
  // Bin 1 against a naive DFT (negative exponent).
  std::complex<double> bin1 = 0.0;
  for (int i = 0; i < n; ++i)
    bin1 += x[i] * std::polar(1.0, -2.0 * kPi * i / n);
  EXPECT_NEAR(forward.spectrum[1][0], bin1.real(), 1e-12);
  EXPECT_NEAR(forward.spectrum[1][1], bin1.imag(), 1e-12);
  // A real signal needs only bins 0 to n / 2; the rest are their complex conjugates.
  for (int k = 0; k <= n / 2; ++k) {
    inverse.spectrum[k][0] = forward.spectrum[k][0];
    inverse.spectrum[k][1] = forward.spectrum[k][1];
  }
  fft_execute(inverse.inverse_fft);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(inverse.waveform[i], n * x[i], 1e-12);

  // The complex inverse plan reads input and writes output.
  for (int k = 0; k < n; ++k) {
    // A single unit bin transforms to a complex exponential of magnitude 1 at each of the 32
    // outputs, so the energy is n. This checks the scaling and the buffer binding, but not the
    // sign of the exponent.
    complex_inverse.input[k][0] = k == 3 ? 1.0 : 0.0;
    complex_inverse.input[k][1] = 0.0;
  }
  fft_execute(complex_inverse.inverse_fft);
  double energy = 0.0;
  for (int i = 0; i < n; ++i)
    energy += complex_inverse.output[i][0] * complex_inverse.output[i][0] +
              complex_inverse.output[i][1] * complex_inverse.output[i][1];
  EXPECT_NEAR(energy, n, 1e-12);

  DestroyForwardRealFFT(&forward);
  DestroyInverseRealFFT(&inverse);
  DestroyInverseComplexFFT(&complex_inverse);
  DestroyMinimumPhaseAnalysis(&minimum_phase);
}

// ------------------------------------------------------ minimum-phase spectrum

class MinimumPhase : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Each test gets a new record, released in TearDown even when an expectation fails. Tests fill
    // log_spectrum, call GetMinimumPhaseSpectrum, then read minimum_phase_spectrum.
    InitializeMinimumPhaseAnalysis(GetParam(), &analysis_);
  }
  void TearDown() override { DestroyMinimumPhaseAnalysis(&analysis_); }
  MinimumPhaseAnalysis analysis_;
};

// A log amplitude of 0 means amplitude 1. Transforms of all zeros stay exactly zero and exp(0) is
// exactly 1, so no tolerance is needed.
TEST_P(MinimumPhase, FlatLogSpectrumGivesUnity) {
  const int n = GetParam();
  for (int k = 0; k <= n / 2; ++k) analysis_.log_spectrum[k] = 0.0;
  GetMinimumPhaseSpectrum(&analysis_);
  for (int k = 0; k <= n / 2; ++k) {
    EXPECT_EQ(analysis_.minimum_phase_spectrum[k][0], 1.0) << k;
    EXPECT_EQ(analysis_.minimum_phase_spectrum[k][1], 0.0) << k;
  }
}

// A log spectrum with a short cepstrum, c0 + sum c_q cos(q w), has the
// minimum-phase log spectrum c0 + sum c_q exp(-i q w).
TEST_P(MinimumPhase, ShortCepstrumGivesTheAnalyticPhase) {
  const int n = GetParam();
  // The highest term is q = 4, below n / 2 = 8 for the smallest size, so the cepstrum does not
  // wrap at any tested length. At w = 0 the terms sum to 0.35, giving a real value of exp(0.35).
  const double c[] = {0.4, -0.3, 0.2, 0.1, -0.05};
  for (int k = 0; k <= n / 2; ++k) {
    double w = 2.0 * kPi * k / n;
    double value = c[0];
    for (int q = 1; q < 5; ++q) value += c[q] * std::cos(q * w);
    analysis_.log_spectrum[k] = value;
  }
  // Copied before the call, so the magnitude check does not depend on what the call leaves in
  // log_spectrum.
  std::vector<double> log_amplitude(analysis_.log_spectrum,
                                    analysis_.log_spectrum + n / 2 + 1);
  GetMinimumPhaseSpectrum(&analysis_);
  for (int k = 0; k <= n / 2; ++k) {
    double w = 2.0 * kPi * k / n;
    std::complex<double> log_m = c[0];
    for (int q = 1; q < 5; ++q) log_m += c[q] * std::polar(1.0, -q * w);
    std::complex<double> expected = std::exp(log_m);
    std::complex<double> got(analysis_.minimum_phase_spectrum[k][0],
                             analysis_.minimum_phase_spectrum[k][1]);
    // The real part of log_m is the input log amplitude, so the magnitude must survive unchanged.
    // The next check compares the complex values and so covers the phase as well.
    EXPECT_NEAR(std::abs(got), std::exp(log_amplitude[k]), 1e-12) << k;
    EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MinimumPhase,
                         ::testing::Values(16, 64, 512, 2048));

// A cascade of two-pole resonators is minimum phase, so its response is the
// minimum-phase spectrum of its own log amplitude.
TEST(MinimumPhaseSpectrum, ReproducesAResonatorCascade) {
  const int fs = 16000;
  // A resonator's cepstrum decays but never ends, and its tail folds back in a finite transform. A
  // long transform keeps that error within the 1e-9 tolerance.
  const int n = 4096;
  std::vector<kalvo_test::Resonator> formants = kalvo_test::DefaultFormants();
  MinimumPhaseAnalysis analysis;
  InitializeMinimumPhaseAnalysis(n, &analysis);
  for (int k = 0; k <= n / 2; ++k) {
    double f = static_cast<double>(k) * fs / n;
    // Half the log of the power is the log of the amplitude, which is the scale log_spectrum uses.
    analysis.log_spectrum[k] =
        0.5 * std::log(kalvo_test::CascadePowerResponse(formants, fs, f));
  }
  std::vector<double> log_amplitude(analysis.log_spectrum,
                                    analysis.log_spectrum + n / 2 + 1);
  GetMinimumPhaseSpectrum(&analysis);

  for (int k = 0; k <= n / 2; ++k) {
    double w = 2.0 * kPi * k / n;
    std::complex<double> h = 1.0;
    for (const kalvo_test::Resonator &r : formants) {
      double a1, a2, g;
      kalvo_test::ResonatorCoefficients(r, fs, &a1, &a2, &g);
      // Each section contributes g / (1 - a1 z^-1 - a2 z^-2) evaluated at z = exp(i w), and the
      // product over the sections is the cascade's complex response.
      h *= g / (1.0 - a1 * std::polar(1.0, -w) - a2 * std::polar(1.0, -2 * w));
    }
    std::complex<double> got(analysis.minimum_phase_spectrum[k][0],
                             analysis.minimum_phase_spectrum[k][1]);
    EXPECT_NEAR(std::log(std::abs(got)), log_amplitude[k], 1e-9) << k;
    // Dividing by the expected magnitude makes the error relative, so deep valleys are held to the
    // same precision as formant peaks.
    EXPECT_NEAR(std::abs(got - h) / std::abs(h), 0.0, 1e-9) << k;
  }
  DestroyMinimumPhaseAnalysis(&analysis);
}

}  // namespace
