// SPDX-License-Identifier: BSD-3-Clause
// FFT plans and split-radix kernels against an independent long-double DFT,
// round trips, the kernels' small fixed cases and a few golden outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <iomanip>
#include <limits>
#include <new>
#include <vector>

#include "kalvo/fft.h"
#include "support/signals.h"

namespace {

using LongComplex = std::complex<long double>;

// Checks the FFT plans and the lower-level kernels against a slow long-double DFT, against their
// own inverses, and against exact small cases and recorded values. A plan is made on the caller's
// buffers, can be executed repeatedly on whatever they then hold, and is destroyed at the end. The
// kernels work in place and need their tables first: makewt, then makect for real transforms.
// Sizes differ between the two levels, since a plan's n counts points while the n of cdft counts
// doubles, two per point. Error bounds grow with the logarithm of the size and are mostly relative
// to the input's norm.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Spectrum storage with the layout of fft_complex (two doubles per bin).
using Bins = std::vector<std::array<double, 2>>;
// The pointer is good only while the vector keeps its storage. Plans hold on to it between
// executions, so a Bins given to a plan must not be resized.
fft_complex *Data(Bins &b) { return reinterpret_cast<fft_complex *>(b.data()); }

constexpr long double kLongPi = 3.141592653589793238462643383279502884L;

// X[k] = sum_j x[j] exp(sign * 2 pi i jk / n), in long double, with the
// exponent reduced modulo n so the twiddles stay exact to long double.
std::vector<LongComplex> NaiveDft(const std::vector<LongComplex> &x,
                                  int sign) {
  const int n = static_cast<int>(x.size());
  std::vector<LongComplex> twiddle(n);
  for (int m = 0; m < n; ++m) {
    const long double angle = sign * 2.0L * kLongPi * m / n;
    twiddle[m] = LongComplex(cosl(angle), sinl(angle));
  }
  std::vector<LongComplex> out(n);
  for (int k = 0; k < n; ++k) {
    long double sum_re = 0.0L, sum_im = 0.0L;
    int index = 0;
    for (int j = 0; j < n; ++j) {
      // Plain products: std::complex's operator* adds slow NaN recovery.
      const long double xr = x[j].real(), xi = x[j].imag();
      const long double tr = twiddle[index].real(), ti = twiddle[index].imag();
      sum_re += xr * tr - xi * ti;
      sum_im += xr * ti + xi * tr;
      // index is j * k mod n, kept without a multiplication that could overflow. Since k < n, one
      // subtraction is enough: for n = 8 and k = 3 it runs 0, 3, 6, 1, 4, 7, 2, 5.
      index += k;
      if (index >= n) index -= n;
    }
    out[k] = LongComplex(sum_re, sum_im);
  }
  return out;
}

// The sizes passed in are powers of two, so this is the number of radix-2 levels: 1024 gives 10,
// and Tolerance(1024) is then 22 kEps, about 4.9e-15.
double Log2(int n) { return std::log2(static_cast<double>(n)); }

// Largest error against the reference, relative to the input's L2 norm
// (a DFT bin is of the order of that norm).
double MaxRelativeError(const std::vector<LongComplex> &reference,
                        const fft_complex *got, int bins, long double norm) {
  long double worst = 0.0L;
  for (int k = 0; k < bins; ++k) {
    // The computed bin is widened to long double before subtracting, so the comparison adds no
    // double rounding of its own.
    const LongComplex diff = LongComplex(got[k][0], got[k][1]) - reference[k];
    worst = std::max(worst, std::abs(diff));
  }
  return static_cast<double>(worst / norm);
}

long double Norm(const std::vector<LongComplex> &x) {
  long double s = 0.0L;
  // std::norm is the squared magnitude, so the root of the sum is the L2 norm.
  for (const LongComplex &v : x) s += std::norm(v);
  return sqrtl(s);
}

// Rounding bound used throughout: a few ulps per radix-2 level.
double Tolerance(int n) { return 2.0 * kEps * (Log2(n) + 1.0); }

// The golden values depend on the seed, on one draw per sample and on this scaling. Changing any
// of them changes the inputs those values were recorded from.
std::vector<double> UniformSignal(int n, uint64_t seed) {
  kalvo_test::TestRng rng(seed);
  std::vector<double> x(n);
  for (double &v : x) v = 2.0 * rng.Uniform() - 1.0;
  return x;
}

Bins UniformComplex(int n, uint64_t seed) {
  kalvo_test::TestRng rng(seed);
  Bins z(n);
  // Draws the real part first, then the imaginary part. The golden inputs depend on that order.
  for (std::array<double, 2> &v : z) {
    v[0] = 2.0 * rng.Uniform() - 1.0;
    v[1] = 2.0 * rng.Uniform() - 1.0;
  }
  return z;
}

//-----------------------------------------------------------------------------
// Every plan kind against the naive DFT, every power of two from 2 to 4096.

class PlanVsNaiveDft : public ::testing::TestWithParam<int> {};

TEST_P(PlanVsNaiveDft, RealToComplexHasNegativeExponent) {
  const int n = GetParam();
  std::vector<double> x = UniformSignal(n, 11 + n);
  Bins out(n);
  const std::vector<double> x_before = x;
  fft_plan plan = fft_plan_dft_r2c_1d(n, x.data(), Data(out), FFT_ESTIMATE);
  EXPECT_EQ(plan.direction, FFT_FORWARD);
  EXPECT_EQ(plan.complex_in, nullptr);
  EXPECT_EQ(plan.real_out, nullptr);
  fft_execute(plan);
  fft_destroy_plan(plan);
  // Callers reuse the input's zero padding across transforms.
  EXPECT_EQ(x, x_before);

  const std::vector<LongComplex> input(x.begin(), x.end());
  const std::vector<LongComplex> reference = NaiveDft(input, -1);
  // Only bins 0 to n/2 are compared. For real input the rest are conjugates of these and carry no
  // further information.
  EXPECT_LE(MaxRelativeError(reference, Data(out), n / 2 + 1, Norm(input)),
            Tolerance(n));
  // Bins 0 and n/2 are plain and alternating sums of real samples, so their imaginary parts must
  // be exactly zero, not merely small.
  EXPECT_EQ(out[0][1], 0.0);
  EXPECT_EQ(out[n / 2][1], 0.0);
}

TEST_P(PlanVsNaiveDft, ComplexToRealSumsTheHermitianCompletion) {
  const int n = GetParam();
  Bins in = UniformComplex(n, 23 + n);
  std::vector<double> out(n);
  fft_plan plan = fft_plan_dft_c2r_1d(n, Data(in), out.data(), FFT_ESTIMATE);
  EXPECT_EQ(plan.direction, FFT_BACKWARD);
  fft_execute(plan);

  // Bins 0 and n/2 count as real; bins above n/2 are conjugates of below.
  std::vector<LongComplex> full(n);
  full[0] = in[0][0];
  full[n / 2] = in[n / 2][0];
  // For n = 2 the loop does not run, because bins 0 and 1 are then the two purely real ones.
  for (int k = 1; k < n / 2; ++k) {
    full[k] = LongComplex(in[k][0], in[k][1]);
    full[n - k] = std::conj(full[k]);
  }
  const std::vector<LongComplex> reference = NaiveDft(full, +1);
  long double worst = 0.0L;
  for (int j = 0; j < n; ++j) {
    // A Hermitian spectrum has a real transform, so this confirms that the reference input was
    // completed correctly before its real parts are used.
    EXPECT_LE(fabsl(reference[j].imag()), 1e-12L);
    worst = std::max(worst, fabsl(out[j] - reference[j].real()));
  }
  EXPECT_LE(static_cast<double>(worst / Norm(full)), Tolerance(n));

  // The imaginary parts of bins 0 and n/2 have no effect at all.
  const std::vector<double> first = out;
  // The plan keeps a pointer to this buffer, so the edits are seen by the next execution without
  // making a new plan.
  in[0][1] = 1234.5;
  in[n / 2][1] = -987.25;
  fft_execute(plan);
  EXPECT_EQ(out, first);
  fft_destroy_plan(plan);
}

// The complex plans conjugate the kernel output: with x the input,
// FFT_FORWARD gives sum conj(x[j]) exp(-2 pi i jk/n) and any other
// direction sum conj(x[j]) exp(+2 pi i jk/n).
void CheckComplexPlan(int n, int direction, int exponent_sign) {
  Bins in = UniformComplex(n, 37 + n + direction);
  Bins out(n);
  fft_plan plan =
      fft_plan_dft_1d(n, Data(in), Data(out), direction, FFT_ESTIMATE);
  EXPECT_EQ(plan.direction, direction);
  EXPECT_EQ(plan.real_in, nullptr);
  fft_execute(plan);
  fft_destroy_plan(plan);

  std::vector<LongComplex> conjugated(n);
  // The reference gets the conjugated input because conj(sum x[j] e^(+it)) equals sum conj(x[j])
  // e^(-it). Conjugating a transform's output is the same as transforming conj(x) with the
  // opposite exponent.
  for (int j = 0; j < n; ++j) conjugated[j] = LongComplex(in[j][0], -in[j][1]);
  const std::vector<LongComplex> reference =
      NaiveDft(conjugated, exponent_sign);
  EXPECT_LE(MaxRelativeError(reference, Data(out), n, Norm(conjugated)),
            Tolerance(n));
}

TEST_P(PlanVsNaiveDft, ComplexForwardTransformsTheConjugate) {
  CheckComplexPlan(GetParam(), FFT_FORWARD, -1);
}

TEST_P(PlanVsNaiveDft, ComplexBackwardTransformsTheConjugate) {
  CheckComplexPlan(GetParam(), FFT_BACKWARD, +1);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, PlanVsNaiveDft,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512,
                                           1024, 2048, 4096));

TEST(ComplexPlan, AnyDirectionOtherThanForwardRunsBackward) {
  const int n = 64;
  Bins in = UniformComplex(n, 5);
  Bins expected(n), got(n);
  fft_plan backward =
      fft_plan_dft_1d(n, Data(in), Data(expected), FFT_BACKWARD, 0);
  // 7 stands for an arbitrary direction value. Both plans read the same input, so the outputs have
  // to agree exactly and not just within a tolerance.
  fft_plan other = fft_plan_dft_1d(n, Data(in), Data(got), 7, 0);
  fft_execute(backward);
  fft_execute(other);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(got[k][0], expected[k][0]);
    EXPECT_EQ(got[k][1], expected[k][1]);
  }
  fft_destroy_plan(backward);
  fft_destroy_plan(other);
}

//-----------------------------------------------------------------------------
// Round trips, up to 2^20 points.

class PlanRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(PlanRoundTrip, RealToComplexToRealGivesNTimesTheInput) {
  const int n = GetParam();
  std::vector<double> x = UniformSignal(n, 101 + n);
  Bins spectrum(n);
  std::vector<double> y(n);
  fft_plan forward = fft_plan_dft_r2c_1d(n, x.data(), Data(spectrum), 0);
  fft_plan backward = fft_plan_dft_c2r_1d(n, Data(spectrum), y.data(), 0);
  // The backward plan reads the buffer that the forward plan fills, so the two executions cannot
  // be swapped.
  fft_execute(forward);
  fft_execute(backward);
  double worst = 0.0;
  for (int j = 0; j < n; ++j)
    worst = std::max(worst, std::fabs(y[j] / n - x[j]));
  // Twice the single-transform bound, as the rounding of two transforms adds up.
  EXPECT_LE(worst, 2.0 * Tolerance(n));
  fft_destroy_plan(forward);
  fft_destroy_plan(backward);
}

// Forward then backward complex plans return n x[(n - j) mod n]: each plan
// conjugates its output, so the pair reverses the sequence.
TEST_P(PlanRoundTrip, ComplexForwardThenBackwardReversesTheInput) {
  const int n = GetParam();
  Bins z = UniformComplex(n, 202 + n);
  Bins spectrum(n), y(n);
  fft_plan forward =
      fft_plan_dft_1d(n, Data(z), Data(spectrum), FFT_FORWARD, 0);
  fft_plan backward =
      fft_plan_dft_1d(n, Data(spectrum), Data(y), FFT_BACKWARD, 0);
  fft_execute(forward);
  fft_execute(backward);
  double worst = 0.0;
  for (int j = 0; j < n; ++j) {
    // The outer remainder maps j = 0 to 0 instead of n. For n = 8, j = 3 is compared with sample
    // 5.
    const int source = (n - j) % n;
    worst = std::max(worst, std::fabs(y[j][0] / n - z[source][0]));
    worst = std::max(worst, std::fabs(y[j][1] / n - z[source][1]));
  }
  EXPECT_LE(worst, 2.0 * Tolerance(n));
  fft_destroy_plan(forward);
  fft_destroy_plan(backward);
}

// These sizes can go far beyond the naive comparison, whose cost grows as n squared: at 2^20
// points it would take about 10^12 inner steps.
INSTANTIATE_TEST_SUITE_P(Sizes, PlanRoundTrip,
                         ::testing::Values(2, 4, 8, 32, 512, 1024, 8192, 65536,
                                           1 << 20));

//-----------------------------------------------------------------------------
// Plan behaviour

TEST(RealToComplexPlan, KnownSpectra) {
  for (int n : {2, 4, 8, 16, 64, 256, 1024, 4096}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n, 0.0);
    Bins out(n);
    fft_plan plan = fft_plan_dft_r2c_1d(n, x.data(), Data(out), FFT_ESTIMATE);

    x[0] = 1.0;  // unit impulse: every bin (1, 0)
    fft_execute(plan);
    for (int k = 0; k <= n / 2; ++k) {
      EXPECT_EQ(out[k][0], 1.0);
      EXPECT_EQ(out[k][1], 0.0);
    }
    // For n = 2, bin 1 is also bin n/2, so the two halves of the cosine fall together: the samples
    // 1, -1 give 2, not n/2 = 1.
    if (n >= 4) {
      for (int j = 0; j < n; ++j) x[j] = std::cos(kalvo_test::kTwoPi * j / n);
      fft_execute(plan);
      EXPECT_NEAR(out[1][0], n / 2.0, 1e-12 * n);
      EXPECT_NEAR(out[1][1], 0.0, 1e-12 * n);
      for (int j = 0; j < n; ++j) x[j] = std::sin(kalvo_test::kTwoPi * j / n);
      fft_execute(plan);
      EXPECT_NEAR(out[1][0], 0.0, 1e-12 * n);
      // The minus sign comes from the negative exponent: sin t = (e^(it) - e^(-it)) / 2i puts n /
      // 2i = -i n/2 in bin 1.
      EXPECT_NEAR(out[1][1], -n / 2.0, 1e-12 * n);
    }
    fft_destroy_plan(plan);
  }
}

TEST(RealToComplexPlan, SmallSizesAreExact) {
  double x2[2] = {3.0, 5.0};
  fft_complex out2[2];
  fft_plan p2 = fft_plan_dft_r2c_1d(2, x2, out2, FFT_ESTIMATE);
  fft_execute(p2);
  fft_destroy_plan(p2);
  // 3 + 5 = 8 and 3 - 5 = -2. Small integers are exact in double, which allows equality here.
  EXPECT_EQ(out2[0][0], 8.0);
  EXPECT_EQ(out2[1][0], -2.0);

  // (1, 2, 3, 4): a single two-point complex kernel, no post-processing.
  double x4[4] = {1.0, 2.0, 3.0, 4.0};
  fft_complex out4[4];
  fft_plan p4 = fft_plan_dft_r2c_1d(4, x4, out4, FFT_ESTIMATE);
  fft_execute(p4);
  fft_destroy_plan(p4);
  EXPECT_EQ(out4[0][0], 10.0);
  EXPECT_EQ(out4[0][1], 0.0);
  // Bin 1 is (1 - 3) - i(2 - 4) = -2 + 2i, and bin 2 is 1 - 2 + 3 - 4 = -2.
  EXPECT_EQ(out4[1][0], -2.0);
  EXPECT_EQ(out4[1][1], 2.0);
  EXPECT_EQ(out4[2][0], -2.0);
  EXPECT_EQ(out4[2][1], 0.0);

  // c2r of those spectra returns n times the input exactly.
  double y4[4];
  fft_plan q4 = fft_plan_dft_c2r_1d(4, out4, y4, FFT_ESTIMATE);
  fft_execute(q4);
  fft_destroy_plan(q4);
  // For sample 0, the bins 10, -2 + 2i, -2 and the implied -2 - 2i add up to 4, which is 4 * 1.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(y4[j], 4.0 * x4[j]);
}

TEST(ComplexPlan, ImaginaryImpulseGivesMinusIEverywhere) {
  for (int n : {2, 8, 32, 128, 2048}) {
    SCOPED_TRACE(n);
    Bins in(n), out(n);
    for (std::array<double, 2> &v : in) v[0] = v[1] = 0.0;
    in[0][1] = 1.0;
    fft_plan plan =
        fft_plan_dft_1d(n, Data(in), Data(out), FFT_FORWARD, FFT_ESTIMATE);
    fft_execute(plan);
    fft_destroy_plan(plan);
    for (int k = 0; k < n; ++k) {
      // An impulse at index 0 meets only the twiddle 1, so each bin is conj(i) = -i. The
      // comparison also accepts a negative zero, which conjugation can produce.
      EXPECT_EQ(out[k][0], 0.0);
      EXPECT_EQ(out[k][1], -1.0);
    }
  }
}

// Executions depend on the input only: a reused plan, a fresh plan and an
// in-place complex plan give identical bits.
TEST(Plan, ExecutionsAreRepeatableAndInPlaceWorks) {
  const int n = 2048;
  std::vector<double> x = UniformSignal(n, 77);
  Bins a(n), b(n);
  fft_plan reused = fft_plan_dft_r2c_1d(n, x.data(), Data(a), 0);
  const std::vector<double> original = x;
  // Runs the plan on different data in between, so that anything left in its working storage would
  // show in the second result.
  for (double &v : x) v = 0.25;
  fft_execute(reused);
  // Assigning a vector of the same size refills the existing buffer, which matters because the
  // plan still points at it.
  x = original;
  fft_execute(reused);
  fft_plan fresh = fft_plan_dft_r2c_1d(n, x.data(), Data(b), 0);
  fft_execute(fresh);
  for (int k = 0; k <= n / 2; ++k) {
    EXPECT_EQ(a[k][0], b[k][0]);
    EXPECT_EQ(a[k][1], b[k][1]);
  }
  fft_destroy_plan(reused);
  fft_destroy_plan(fresh);

  Bins z = UniformComplex(n, 78);
  Bins separate(n);
  // Copied before either plan runs, so both start from the same samples. For the in-place plan
  // this one vector is input and output.
  Bins in_place = z;
  fft_plan p1 = fft_plan_dft_1d(n, Data(z), Data(separate), FFT_BACKWARD, 0);
  fft_plan p2 =
      fft_plan_dft_1d(n, Data(in_place), Data(in_place), FFT_BACKWARD, 0);
  fft_execute(p1);
  fft_execute(p2);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(separate[k][0], in_place[k][0]);
    EXPECT_EQ(separate[k][1], in_place[k][1]);
  }
  fft_destroy_plan(p1);
  fft_destroy_plan(p2);
}

TEST(Plan, UnrepresentableSizesFailLikeExhaustedMemory) {
  // Two elements are enough because the size has to be refused before any buffer is used. For 1 <<
  // 30 points, 2n is 2^31, one more than INT_MAX.
  fft_complex dummy[2];
  double real[2];
  // 2n doubles of the complex kernel would leave int range.
  EXPECT_THROW(fft_plan_dft_1d(1 << 30, dummy, dummy, FFT_FORWARD, 0),
               std::bad_alloc);
  EXPECT_THROW(fft_plan_dft_1d(INT_MAX, dummy, dummy, FFT_FORWARD, 0),
               std::bad_alloc);
  // A negative size is reported through the same exception and not through a plan the caller would
  // have to check.
  EXPECT_THROW(fft_plan_dft_r2c_1d(-8, real, dummy, 0), std::bad_alloc);
  EXPECT_THROW(fft_plan_dft_c2r_1d(-8, dummy, real, 0), std::bad_alloc);
}

//-----------------------------------------------------------------------------
// Kernels

TEST(Kernels, FourPointComplexExample) {
  const double input[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  struct Case {
    int sign;
    double expected[8];
  };
  // The input is an impulse at point 1, so bin k is exp(sign * 2 pi i k / 4): 1, i, -1, -i for
  // sign 1, and 1, -i, -1, i for sign -1.
  const Case cases[] = {{1, {1, 0, 0, 1, -1, 0, 0, -1}},
                        {-1, {1, 0, 0, -1, -1, 0, 0, 1}}};
  int ip[8];
  double w[8];
  // The twiddle table has a quarter as many entries as the transform has doubles: 8 / 4 = 2. It
  // serves both signs.
  makewt(2, ip, w);
  for (const Case &c : cases) {
    double a[8];
    // cdft overwrites its argument, so each sign needs a fresh copy.
    std::copy(input, input + 8, a);
    cdft(8, c.sign, a, ip, w);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], c.expected[i]) << c.sign;
  }
}

TEST(Kernels, OnePointComplexIsUnchanged) {
  int ip[2];
  double w[1] = {0};
  // With two doubles the table size 2 / 4 rounds down to 0, yet makewt still writes ip[0] and
  // ip[1].
  makewt(0, ip, w);
  for (int sign : {1, -1}) {
    double a[2] = {0.75, -3.5};
    cdft(2, sign, a, ip, w);
    EXPECT_EQ(a[0], 0.75);
    EXPECT_EQ(a[1], -3.5);
  }
}

TEST(Kernels, SmallTablesTouchOnlyTheirSlots) {
  constexpr double kSentinel = -7.0;
  // Up to two entries makewt records only its bookkeeping in ip[0] and ip[1]. The sentinels show
  // that the rest of ip and all of w stay as they were.
  for (int nw : {0, 1, 2}) {
    int ip[6] = {-1, -1, -1, -1, -1, -1};
    double w[8];
    std::fill(w, w + 8, kSentinel);
    makewt(nw, ip, w);
    EXPECT_EQ(ip[0], nw);
    EXPECT_EQ(ip[1], 1);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(ip[i], -1);
    for (double v : w) EXPECT_EQ(v, kSentinel);
  }
  // makect writes ip[1] and leaves ip[0], the size stored by makewt, alone. Since makewt sets
  // ip[1] to 1, makect has to run after it.
  int ip[4] = {5, -1, -1, -1};
  double c[4];
  std::fill(c, c + 4, kSentinel);
  makect(1, ip, c);
  EXPECT_EQ(ip[0], 5);
  EXPECT_EQ(ip[1], 1);
  EXPECT_EQ(ip[2], -1);
  for (double v : c) EXPECT_EQ(v, kSentinel);
}

TEST(Kernels, SixteenEntryTwiddleTable) {
  const double pi = 3.141592653589793;
  int ip[8];
  double w[16];
  std::fill(w, w + 16, 99.0);
  makewt(16, ip, w);
  // Three levels lie one after another, starting at entries 0, 8 and 12 with 8, 4 and 2 values.
  // Each begins with 1 and cos(pi / 4). That makes 14 values for a table of 16, and entry 14 keeps
  // its filler.
  const double expected[14] = {1.0,
                               std::cos(pi / 4),
                               0.5 / std::cos(pi / 16),
                               0.5 / std::cos(3 * pi / 16),
                               std::cos(pi / 8),
                               std::sin(pi / 8),
                               std::cos(3 * pi / 8),
                               -std::sin(3 * pi / 8),
                               1.0,
                               std::cos(pi / 4),
                               std::cos(pi / 8),
                               std::sin(pi / 8),
                               1.0,
                               std::cos(pi / 4)};
  for (int i = 0; i < 14; ++i) EXPECT_DOUBLE_EQ(w[i], expected[i]) << i;
  EXPECT_EQ(w[14], 99.0);
  EXPECT_EQ(ip[0], 16);
  EXPECT_EQ(ip[1], 1);
  EXPECT_EQ(ip[2], 0);
  EXPECT_EQ(ip[3], 16);
}

TEST(Kernels, CosineTable) {
  const int nc = 64;
  int ip[2];
  std::vector<double> c(nc);
  makect(nc, ip, c.data());
  EXPECT_EQ(ip[1], nc);
  // c[j] = 0.5 cos(j pi / (2 nc)) for 0 < j < nc and c[0] = cos(pi/4).
  EXPECT_DOUBLE_EQ(c[0], std::cos(3.141592653589793 / 4));
  // Entry 0 does not follow the formula, so the loop starts at 1. Doubles between 0.25 and 0.5 are
  // about 5.6e-17 apart, so 1e-16 lets the largest entries differ by one step.
  for (int j = 1; j < nc; ++j)
    EXPECT_NEAR(c[j], 0.5 * std::cos(j * 3.141592653589793 / (2 * nc)), 1e-16)
        << j;
}

// Reverses the lowest bits of p and ignores those above. With 4 bits, 3 (0011) becomes 12 (1100).
// Applying it twice gives p back, so it serves as both source and target index.
int BitReversed(int p, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((p >> b) & 1) << (bits - 1 - b);
  return r;
}

// bitrv2 moves point p to rev(p); bitrv2conj also negates every imaginary
// part. Both cases of the table walk (n/4^t ending at 32 and at 16).
TEST(Kernels, BitReversalMatchesNaivePermutation) {
  for (int n = 64; n <= (1 << 20); n *= 2) {
    SCOPED_TRACE(n);
    const int points = n / 2;
    // n counts doubles, so 64 means 32 points and 5 index bits.
    const int bits = static_cast<int>(Log2(points));
    std::vector<int> ip(2 + static_cast<int>(std::sqrt(n / 4.0)) + 1);
    std::vector<double> w(n / 4);
    // Besides the twiddles, makewt prepares the index entries in ip, so it must run before the two
    // permutations that take ip.
    makewt(n / 4, ip.data(), w.data());
    std::vector<double> a(n), b(n);
    for (int p = 0; p < points; ++p) {
      // Each point carries its own index, with 0.5 added in the imaginary part, so a misplaced
      // point and swapped parts are both noticed. These values are exact in double.
      a[2 * p] = p;
      a[2 * p + 1] = p + 0.5;
    }
    b = a;
    bitrv2(n, ip.data(), a.data());
    bitrv2conj(n, ip.data(), b.data());
    // Mismatches are counted so that a failure at half a million points gives one message per size
    // and not one per point.
    int wrong = 0;
    for (int p = 0; p < points; ++p) {
      const int r = BitReversed(p, bits);
      wrong += a[2 * r] != p || a[2 * r + 1] != p + 0.5;
      wrong += b[2 * r] != p || b[2 * r + 1] != -(p + 0.5);
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Kernels, FixedPermutations) {
  struct Case {
    void (*permute)(double *);
    int points;
    bool negated_index;
  };
  const Case cases[] = {{bitrv216, 16, false},
                        {bitrv216neg, 16, true},
                        {bitrv208, 8, false},
                        {bitrv208neg, 8, true}};
  for (const Case &c : cases) {
    // The trace reads 16 or 8 for the plain permutations and 116 or 108 for the negated ones.
    SCOPED_TRACE(c.points + 100 * c.negated_index);
    const int bits = static_cast<int>(Log2(c.points));
    double a[32];
    for (int p = 0; p < c.points; ++p) {
      a[2 * p] = p;
      a[2 * p + 1] = -p;
    }
    c.permute(a);
    for (int k = 0; k < c.points; ++k) {
      // The negated forms also reverse the output order. With 8 points, k = 2 becomes index 6
      // (110) and reads source 3 (011), while the plain form reads source 2. The remainder keeps k
      // = 0 at 0.
      const int index = c.negated_index ? (c.points - k) % c.points : k;
      const int source = BitReversed(index, bits);
      EXPECT_EQ(a[2 * k], source);
      EXPECT_EQ(a[2 * k + 1], -source);
    }
  }
}

// Tables built for a longer transform serve every shorter one: each stage
// finds its level from the end of the twiddle part.
TEST(Kernels, ComplexTransformWithOversizedTables) {
  const int nw = 4096;
  std::vector<int> ip(nw);
  std::vector<double> w(nw);
  makewt(nw, ip.data(), w.data());
  for (int n : {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) {
    for (int sign : {1, -1}) {
      // A negative number in the trace means sign -1.
      SCOPED_TRACE(n * sign);
      Bins z = UniformComplex(n / 2, 300 + n);
      std::vector<double> a(n);
      std::vector<LongComplex> input(n / 2);
      for (int j = 0; j < n / 2; ++j) {
        a[2 * j] = z[j][0];
        a[2 * j + 1] = z[j][1];
        input[j] = LongComplex(z[j][0], z[j][1]);
      }
      cdft(n, sign, a.data(), ip.data(), w.data());
      // The kernel is compared with the input as it is and with its own sign. The conjugation seen
      // in the complex plans does not apply here.
      const std::vector<LongComplex> reference = NaiveDft(input, sign);
      const fft_complex *got = reinterpret_cast<const fft_complex *>(a.data());
      EXPECT_LE(MaxRelativeError(reference, got, n / 2, Norm(input)),
                Tolerance(n / 2));
    }
  }
}

// rdft(n, 1) packs R[0], R[n/2], then R[k], I[k]; rdft(n, -1) returns n/2
// times the original.
TEST(Kernels, RealTransformPackingAndRoundTrip) {
  for (int n = 2; n <= 8192; n *= 2) {
    SCOPED_TRACE(n);
    const int nw = n / 4, nc = n / 4;
    // The lower bounds matter for the smallest sizes: n = 2 gives nw = nc = 0, but makewt still
    // writes two entries of ip, and w must not be empty.
    std::vector<int> ip(std::max(2, n / 2));
    std::vector<double> w(std::max(1, nw + nc));
    makewt(nw, ip.data(), w.data());
    // The cosine table follows directly after the nw twiddles in the same array, which is where
    // rdft is given both.
    makect(nc, ip.data(), w.data() + nw);
    const std::vector<double> x = UniformSignal(n, 400 + n);
    std::vector<double> a = x;
    rdft(n, 1, a.data(), ip.data(), w.data());
    if (n <= 1024) {
      std::vector<LongComplex> input(x.begin(), x.end());
      // Positive exponent, the opposite of the real-to-complex plan, so the imaginary parts have
      // the other sign there.
      const std::vector<LongComplex> reference = NaiveDft(input, +1);
      const double scale = static_cast<double>(Norm(input));
      // The bins are compared without dividing by the norm, so the relative bound is scaled up by
      // it instead.
      const double tolerance = Tolerance(n) * scale;
      EXPECT_NEAR(a[0], static_cast<double>(reference[0].real()), tolerance);
      // R[0] and R[n/2] have no imaginary part, which leaves slot 1 free for the second of them.
      // The n doubles thus hold the whole spectrum.
      EXPECT_NEAR(a[1], static_cast<double>(reference[n / 2].real()),
                  tolerance);
      for (int k = 1; k < n / 2; ++k) {
        EXPECT_NEAR(a[2 * k], static_cast<double>(reference[k].real()),
                    tolerance);
        EXPECT_NEAR(a[2 * k + 1], static_cast<double>(reference[k].imag()),
                    tolerance);
      }
    }
    rdft(n, -1, a.data(), ip.data(), w.data());
    double worst = 0.0;
    for (int j = 0; j < n; ++j)
      worst = std::max(worst, std::fabs(a[j] / (n / 2) - x[j]));
    EXPECT_LE(worst, 2.0 * Tolerance(n));
  }
}

//-----------------------------------------------------------------------------
// Golden outputs: exact bits of this implementation, so that any change in
// the order of operations shows up. Re-recorded once when the twiddle tables
// moved to the library's own cos and sin (last-ulp changes of five values).

TEST(Golden, FixedOutputsAreBitExact) {
  const int n = 1024;
  // The seeds and sizes are part of the recorded values, as is the draw order in UniformSignal and
  // UniformComplex.
  std::vector<double> x = UniformSignal(n, 2024);
  Bins spectrum(n);
  fft_plan r2c = fft_plan_dft_r2c_1d(n, x.data(), Data(spectrum), 0);
  fft_execute(r2c);
  fft_destroy_plan(r2c);

  const int m = 4096;
  Bins z = UniformComplex(m, 4096);
  Bins zout(m);
  fft_plan c2c = fft_plan_dft_1d(m, Data(z), Data(zout), FFT_BACKWARD, 0);
  fft_execute(c2c);
  fft_destroy_plan(c2c);

  const int l = 2048;
  Bins bins = UniformComplex(l, 2048);
  std::vector<double> y(l);
  fft_plan c2r = fft_plan_dft_c2r_1d(l, Data(bins), y.data(), 0);
  fft_execute(c2r);
  fft_destroy_plan(c2r);

  struct Value {
    double got;
    double expected;
  };
  // The picks include the first and last outputs of some transforms as well as inner ones, such as
  // spectrum[512], the last bin of a 1024-point real transform.
  const Value values[] = {
      {spectrum[0][0], -25.139745035731288},
      {spectrum[1][0], 0.70389622576276523},
      {spectrum[1][1], -13.857268877604421},
      {spectrum[255][0], -17.616798265548908},
      {spectrum[511][1], -11.131293410193686},
      {spectrum[512][0], -3.2263323620977626},
      {zout[1][0], -66.924863976556608},
      {zout[1000][1], 45.686865172919369},
      {zout[4095][0], 62.478122081935787},
      {y[0], -35.027035491363506},
      {y[777], -41.664949392647138},
      {y[2047], -37.866685209904766},
  };
  // The count follows the array, so entries can be added freely. Seventeen significant digits
  // identify a double uniquely, so the printed value can stand as an expected one without loss.
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
    EXPECT_EQ(values[i].got, values[i].expected)
        << i << ": " << std::setprecision(17) << values[i].got;
}

}  // namespace
