// SPDX-License-Identifier: BSD-3-Clause
// The library's elementary functions against MPFR at 160 bits, on the
// argument ranges the library calls them with (and a little beyond).
//
// The default run draws 10^5 arguments per function (fixed seed), spread
// over its ranges. KALVO_KMATH_SAMPLES=N draws N arguments per function and
// range instead, on up to six threads, and prints the worst error and the share of
// correctly rounded results of every range; the long run uses N = 10^7:
//   KALVO_KMATH_SAMPLES=10000000 build/tests/test_kmath
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kmath.h"

namespace {

enum class Function { kExp, kExp2, kLog, kLog10, kPow, kCos, kSin, kSinCos, kAtan2 };

enum class Draw {
  kUniform,     // x uniform in [lo, hi]
  kLogUniform,  // x = 10^u, u uniform in [lo, hi]
  kPowBase10,   // x = 10, y uniform in [lo, hi] (dB / 20)
  kPowMixed,    // x log-uniform in [1e-3, 1e3], y uniform in [lo, hi]
  kPowInteger,  // x = 2, y an integer in [lo, hi]
  kInteger,     // x an integer in [lo, hi]
  kAtan2Box,    // y, x uniform in [lo, hi]^2
};

struct Range {
  const char *name;
  Function function;
  Draw draw;
  double lo, hi;
  double bound_ulp;  // worst error allowed
};

// Where the library calls each function (see src/): windows and twiddles
// take angles in [-2 pi, 2 pi] (|x| <~ 1e3 for the longest band-pass
// filters and phase terms); exp and log see envelopes, cepstra and mel
// values over most of the double range; pow serves 10^(dB/20) and 2^k.
const Range kRanges[] = {
    {"exp [-1,1]", Function::kExp, Draw::kUniform, -1.0, 1.0, 0.55},
    {"exp [-708.39,709.78]", Function::kExp, Draw::kUniform, -708.39, 709.78, 0.55},
    // Subnormal results are rounded twice (to 53 bits, then to the grid).
    {"exp [-745,-708.4]", Function::kExp, Draw::kUniform, -745.0, -708.4, 1.0},
    {"exp2 [-20,20]", Function::kExp2, Draw::kUniform, -20.0, 20.0, 0.55},
    {"exp2 integers", Function::kExp2, Draw::kInteger, -1074.0, 1023.0, 0.0},
    {"log [0.5,2]", Function::kLog, Draw::kUniform, 0.5, 2.0, 0.51},
    {"log 10^[-307,308]", Function::kLog, Draw::kLogUniform, -307.0, 308.0, 0.51},
    {"log subnormal", Function::kLog, Draw::kLogUniform, -323.0, -308.0, 0.51},
    {"log10 [0.5,2]", Function::kLog10, Draw::kUniform, 0.5, 2.0, 0.51},
    {"log10 10^[-300,300]", Function::kLog10, Draw::kLogUniform, -300.0, 300.0, 0.51},
    {"pow 10^[-20,20]", Function::kPow, Draw::kPowBase10, -20.0, 20.0, 0.55},
    {"pow x^[-10,10]", Function::kPow, Draw::kPowMixed, -10.0, 10.0, 0.55},
    {"pow 2^k", Function::kPow, Draw::kPowInteger, -1000.0, 1000.0, 0.0},
    {"cos [-pi,pi]", Function::kCos, Draw::kUniform, -M_PI, M_PI, 1.0},
    {"cos [-1e3,1e3]", Function::kCos, Draw::kUniform, -1e3, 1e3, 1.0},
    {"cos [-1.6e6,1.6e6]", Function::kCos, Draw::kUniform, -1.6e6, 1.6e6, 1.0},
    {"cos 10^[6.3,15]", Function::kCos, Draw::kLogUniform, 6.3, 15.0, 1.0},
    {"sin [-pi,pi]", Function::kSin, Draw::kUniform, -M_PI, M_PI, 1.0},
    {"sin [-1e3,1e3]", Function::kSin, Draw::kUniform, -1e3, 1e3, 1.0},
    {"sin 10^[6.3,15]", Function::kSin, Draw::kLogUniform, 6.3, 15.0, 1.0},
    {"sincos [-pi,pi]", Function::kSinCos, Draw::kUniform, -M_PI, M_PI, 1.0},
    {"sincos [-1e3,1e3]", Function::kSinCos, Draw::kUniform, -1e3, 1e3, 1.0},
    {"atan2 [-1,1]^2", Function::kAtan2, Draw::kAtan2Box, -1.0, 1.0, 0.51},
    {"atan2 [-1e3,1e3]^2", Function::kAtan2, Draw::kAtan2Box, -1e3, 1e3, 0.51},
};

constexpr mpfr_prec_t kPrecision = 160;

struct Tally {
  double worst_ulp = 0.0;
  double worst_x = 0.0, worst_y = 0.0;
  std::uint64_t count = 0, correctly_rounded = 0;

  void Merge(const Tally &o) {
    if (o.worst_ulp > worst_ulp) {
      worst_ulp = o.worst_ulp;
      worst_x = o.worst_x;
      worst_y = o.worst_y;
    }
    count += o.count;
    correctly_rounded += o.correctly_rounded;
  }
};

// Error of `value` in units of the last place of the exact `truth`.
double UlpError(double value, const mpfr_t truth, mpfr_t scratch) {
  if (mpfr_zero_p(truth)) return value == 0.0 ? 0.0 : HUGE_VAL;
  mpfr_set_d(scratch, value, MPFR_RNDN);
  mpfr_sub(scratch, scratch, truth, MPFR_RNDN);
  const mpfr_exp_t e = std::max<mpfr_exp_t>(mpfr_get_exp(truth), -1021);
  mpfr_mul_2si(scratch, scratch, 53 - e, MPFR_RNDN);
  return std::fabs(mpfr_get_d(scratch, MPFR_RNDN));
}

class Checker {
 public:
  Checker() {
    mpfr_inits2(kPrecision, x_, y_, truth_, scratch_, static_cast<mpfr_ptr>(nullptr));
  }
  ~Checker() { mpfr_clears(x_, y_, truth_, scratch_, static_cast<mpfr_ptr>(nullptr)); }

  void Score(double value, double x, double y, Tally *tally) {
    const double err = UlpError(value, truth_, scratch_);
    ++tally->count;
    if (value == mpfr_get_d(truth_, MPFR_RNDN)) ++tally->correctly_rounded;
    if (err > tally->worst_ulp) {
      tally->worst_ulp = err;
      tally->worst_x = x;
      tally->worst_y = y;
    }
  }

  void Check(const Range &r, double x, double y, Tally *tally) {
    mpfr_set_d(x_, x, MPFR_RNDN);
    mpfr_set_d(y_, y, MPFR_RNDN);
    switch (r.function) {
      case Function::kExp:
        mpfr_exp(truth_, x_, MPFR_RNDN);
        Score(kmath::exp(x), x, y, tally);
        break;
      case Function::kExp2:
        mpfr_exp2(truth_, x_, MPFR_RNDN);
        Score(kmath::exp2(x), x, y, tally);
        break;
      case Function::kLog:
        mpfr_log(truth_, x_, MPFR_RNDN);
        Score(kmath::log(x), x, y, tally);
        break;
      case Function::kLog10:
        mpfr_log10(truth_, x_, MPFR_RNDN);
        Score(kmath::log10(x), x, y, tally);
        break;
      case Function::kPow:
        mpfr_pow(truth_, x_, y_, MPFR_RNDN);
        Score(kmath::pow(x, y), x, y, tally);
        break;
      case Function::kCos:
        mpfr_cos(truth_, x_, MPFR_RNDN);
        Score(kmath::cos(x), x, y, tally);
        break;
      case Function::kSin:
        mpfr_sin(truth_, x_, MPFR_RNDN);
        Score(kmath::sin(x), x, y, tally);
        break;
      case Function::kSinCos: {
        double s, c;
        kmath::sincos(x, &s, &c);
        mpfr_sin(truth_, x_, MPFR_RNDN);
        Score(s, x, y, tally);
        mpfr_cos(truth_, x_, MPFR_RNDN);
        Score(c, x, y, tally);
        break;
      }
      case Function::kAtan2:
        mpfr_atan2(truth_, y_, x_, MPFR_RNDN);
        Score(kmath::atan2(y, x), x, y, tally);
        break;
    }
  }

 private:
  mpfr_t x_, y_, truth_, scratch_;
};

void DrawArguments(const Range &r, std::mt19937_64 *rng, double *x, double *y) {
  std::uniform_real_distribution<double> u(r.lo, r.hi);
  *y = 0.0;
  switch (r.draw) {
    case Draw::kUniform: *x = u(*rng); break;
    case Draw::kLogUniform: *x = kmath::pow(10.0, u(*rng)); break;
    case Draw::kPowBase10: *x = 10.0; *y = u(*rng); break;
    case Draw::kPowMixed:
      *x = kmath::pow(10.0, std::uniform_real_distribution<double>(-3.0, 3.0)(*rng));
      *y = u(*rng);
      break;
    case Draw::kPowInteger: *x = 2.0; *y = std::floor(u(*rng)); break;
    case Draw::kInteger: *x = std::floor(u(*rng)); break;
    case Draw::kAtan2Box: *x = u(*rng); *y = u(*rng); break;
  }
}

// Chunks of 2^16 draws, chunk c seeded by (range, c): the same arguments for
// any number of threads.
Tally RunRange(int range_index, std::uint64_t samples, int threads) {
  const Range &r = kRanges[range_index];
  const std::uint64_t chunk = 1 << 16;
  const std::uint64_t chunks = (samples + chunk - 1) / chunk;
  std::atomic<std::uint64_t> next{0};
  std::vector<Tally> tallies(threads);
  auto work = [&](int t) {
    Checker checker;
    for (std::uint64_t c = next++; c < chunks; c = next++) {
      std::mt19937_64 rng(0x6b6d617468ULL + 1000003ULL * range_index + c);
      const std::uint64_t n = std::min(chunk, samples - c * chunk);
      for (std::uint64_t i = 0; i < n; ++i) {
        double x = 0.0, y = 0.0;
        DrawArguments(r, &rng, &x, &y);
        checker.Check(r, x, y, &tallies[t]);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto &th : pool) th.join();
  Tally total;
  for (const Tally &t : tallies) total.Merge(t);
  return total;
}

std::uint64_t SamplesPerRange(int ranges_of_function) {
  const char *env = std::getenv("KALVO_KMATH_SAMPLES");
  if (env != nullptr) return std::strtoull(env, nullptr, 10);
  return 100000 / ranges_of_function;
}

class KmathAccuracy : public ::testing::TestWithParam<Function> {};

TEST_P(KmathAccuracy, WithinBoundAgainstMpfr) {
  std::vector<int> mine;
  for (int i = 0; i < static_cast<int>(std::size(kRanges)); ++i)
    if (kRanges[i].function == GetParam()) mine.push_back(i);
  const bool long_run = std::getenv("KALVO_KMATH_SAMPLES") != nullptr;
  const int threads =
      long_run ? std::clamp(std::thread::hardware_concurrency(), 1u, 6u) : 1;
  for (int i : mine) {
    const Range &r = kRanges[i];
    const Tally t = RunRange(i, SamplesPerRange(static_cast<int>(mine.size())), threads);
    std::printf("%-22s n=%llu worst %.4f ulp (x=%.17g y=%.17g) correctly rounded %.5f%%\n",
                r.name, static_cast<unsigned long long>(t.count), t.worst_ulp,
                t.worst_x, t.worst_y, 100.0 * t.correctly_rounded / t.count);
    EXPECT_LE(t.worst_ulp, r.bound_ulp == 0.0 ? 0.0 : r.bound_ulp)
        << r.name << " at x=" << t.worst_x << " y=" << t.worst_y;
  }
}

// Zeros, infinities, NaN, negative arguments and the overflow edges follow
// C99: compared with the platform's libm, exactly where its result is 0,
// +-inf, NaN or +-1 and within 2 ulp elsewhere (the libm is not correctly
// rounded either).
TEST(KmathSpecialValues, FollowC99) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double args[] = {0.0,    -0.0,    1.0,   -1.0,      inf,
                         -inf,   nan,     0.5,   -2.0,      3.0,
                         709.79, -746.0,  1e-320, 0x1p-1074, 1e300};
  auto agree = [inf](double ours, double ref) {
    if (std::isnan(ref)) return std::isnan(ours);
    if (ref == 0.0 || std::isinf(ref) || std::fabs(ref) == 1.0)
      return ours == ref && std::signbit(ours) == std::signbit(ref);
    const double up = std::nextafter(std::nextafter(ref, inf), inf);
    const double down = std::nextafter(std::nextafter(ref, -inf), -inf);
    return ours >= down && ours <= up;
  };
  for (double x : args) {
    EXPECT_TRUE(agree(kmath::exp(x), std::exp(x))) << "exp " << x;
    EXPECT_TRUE(agree(kmath::exp2(x), std::exp2(x))) << "exp2 " << x;
    EXPECT_TRUE(agree(kmath::log(x), std::log(x))) << "log " << x;
    EXPECT_TRUE(agree(kmath::log10(x), std::log10(x))) << "log10 " << x;
    if (!(std::fabs(x) > 1e6)) {
      EXPECT_TRUE(agree(kmath::sin(x), std::sin(x))) << "sin " << x;
      EXPECT_TRUE(agree(kmath::cos(x), std::cos(x))) << "cos " << x;
    }
    for (double y : args) {
      EXPECT_TRUE(agree(kmath::pow(x, y), std::pow(x, y))) << "pow " << x << " " << y;
      EXPECT_TRUE(agree(kmath::atan2(y, x), std::atan2(y, x)))
          << "atan2 " << y << " " << x;
    }
  }
  // Huge arguments: no accuracy promised, but finite and in [-1, 1].
  for (double x : {0x1p51, 0x1.8p60, 1e300, -1.7976931348623157e308}) {
    double s, c;
    kmath::sincos(x, &s, &c);
    EXPECT_LE(std::fabs(s), 1.0) << x;
    EXPECT_LE(std::fabs(c), 1.0) << x;
    EXPECT_EQ(s, kmath::sin(x));
    EXPECT_EQ(c, kmath::cos(x));
  }
}

// The cosine is even to the bit, scalar and batch: the windows compute one
// half and mirror it.
TEST(KmathBatch, CosineIsEvenToTheBit) {
  std::mt19937_64 rng(20270102);
  std::vector<double> x;
  for (double scale : {0.8, 3.5, 40.0, 1e4, 2e6}) {
    std::uniform_real_distribution<double> u(0.0, scale);
    for (int i = 0; i < 3000; ++i) x.push_back(u(rng));
  }
  for (int i = 0; i < 4000; ++i) x.push_back(i * 0.000785);  // window angles
  for (double v : {0x1.921fb54442d18p-1, 0x1.921fb54442d18p+0, 0x1.921fb54442d18p+1,
                   2.5 * 0x1.921fb54442d18p+0, 1e-310, 1647100.0})
    x.push_back(v);
  const int n = static_cast<int>(x.size());
  std::vector<double> minus(n), plus(n), minus_cos(n);
  for (int i = 0; i < n; ++i) minus[i] = -x[i];
  kmath::cos_array(x.data(), n, plus.data());
  kmath::cos_array(minus.data(), n, minus_cos.data());
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(std::memcmp(&plus[i], &minus_cos[i], sizeof(double)), 0) << "cos_array " << x[i];
    const double a = kmath::cos(x[i]);
    const double b = kmath::cos(-x[i]);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "cos " << x[i];
  }
}

// The batch forms (four lanes at a time where the processor allows) give the
// scalar bits, including the lanes sent back to the scalar path and the
// tail of a length that is not a multiple of four.
TEST(KmathBatch, BitIdenticalToScalar) {
  std::mt19937_64 rng(20261221);
  std::vector<double> x;
  for (double scale : {0.7, 3.2, 100.0, 2e6, 1e12}) {
    std::uniform_real_distribution<double> u(-scale, scale);
    for (int i = 0; i < 4000; ++i) x.push_back(u(rng));
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                   0x1.921fb54442d18p-1, -0x1.921fb54442d18p-1, 1e-310, 1e300,
                   1647099.0, 1647100.0, -1647100.0})
    x.push_back(v);
  std::shuffle(x.begin(), x.end(), rng);
  // A smooth ramp, as window angles are: whole vectors in one quadrant,
  // where a single-output form may skip a kernel.
  for (int i = -3000; i < 3000; ++i) x.push_back(i * 0.00731);
  x.push_back(0.5);  // odd total: a scalar tail
  const int n = static_cast<int>(x.size());
  std::vector<double> c(n), s(n), c2(n), s2(n);
  kmath::sincos_array(x.data(), n, s.data(), c.data());
  kmath::cos_array(x.data(), n, c2.data());
  kmath::sin_array(x.data(), n, s2.data());
  for (int i = 0; i < n; ++i) {
    double si, ci;
    kmath::sincos(x[i], &si, &ci);
    const double co = kmath::cos(x[i]);
    ASSERT_EQ(std::memcmp(&s[i], &si, sizeof si), 0) << "sin " << x[i];
    ASSERT_EQ(std::memcmp(&c[i], &ci, sizeof ci), 0) << "cos " << x[i];
    ASSERT_EQ(std::memcmp(&c2[i], &co, sizeof co), 0) << "cos_array " << x[i];
    const double sn = kmath::sin(x[i]);
    ASSERT_EQ(std::memcmp(&s2[i], &sn, sizeof sn), 0) << "sin_array " << x[i];
    ASSERT_EQ(std::memcmp(&s[i], &sn, sizeof sn), 0) << "sincos vs sin " << x[i];
  }
  // exp and log over their whole domains, edges and specials included.
  std::vector<double> e, l;
  std::uniform_real_distribution<double> ue(-760.0, 720.0), ul(-330.0, 310.0);
  for (int i = 0; i < 12000; ++i) {
    e.push_back(ue(rng));
    l.push_back(std::pow(10.0, ul(rng)));
  }
  for (double v : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                   -707.0, 709.0, -708.4, 709.78, -745.2, 1.0, -1.0, 0x1p-1022,
                   0x1p-1074, 1.9999999999999998, 0.99999999999999989}) {
    e.push_back(v);
    l.push_back(v);
  }
  std::shuffle(e.begin(), e.end(), rng);
  std::shuffle(l.begin(), l.end(), rng);
  std::vector<double> ey(e.size()), ly(l.size()), l10y(l.size());
  kmath::exp_array(e.data(), static_cast<int>(e.size()), ey.data());
  kmath::log_array(l.data(), static_cast<int>(l.size()), ly.data());
  kmath::log10_array(l.data(), static_cast<int>(l.size()), l10y.data());
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double ex = kmath::exp(e[i]), lx = kmath::log(l[i]);
    const double l10x = kmath::log10(l[i]);
    ASSERT_EQ(std::memcmp(&ey[i], &ex, sizeof ex), 0) << "exp " << e[i];
    ASSERT_EQ(std::memcmp(&ly[i], &lx, sizeof lx), 0) << "log " << l[i];
    ASSERT_EQ(std::memcmp(&l10y[i], &l10x, sizeof l10x), 0) << "log10 " << l[i];
  }
  // pow with one base, as the decibel conversions use it.
  for (double base : {10.0, 0.5, 1e-3, 1.0, -2.0}) {
    std::vector<double> py = e, pout(e.size());
    for (double &v : py) v /= 20.0;
    py.push_back(0.0);
    py.push_back(-0.0);
    pout.resize(py.size());
    kmath::pow_array(base, py.data(), static_cast<int>(py.size()), pout.data());
    for (std::size_t i = 0; i < py.size(); ++i) {
      const double px = kmath::pow(base, py[i]);
      ASSERT_EQ(std::memcmp(&pout[i], &px, sizeof px), 0)
          << "pow " << base << " " << py[i];
    }
  }
  // In place.
  std::vector<double> y = x;
  kmath::cos_array(y.data(), n, y.data());
  EXPECT_EQ(std::memcmp(y.data(), c2.data(), n * sizeof(double)), 0);
}

std::string FunctionName(const ::testing::TestParamInfo<Function> &info) {
  static const char *const kNames[] = {"Exp", "Exp2", "Log", "Log10", "Pow",
                                       "Cos", "Sin", "SinCos", "Atan2"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(
    Functions, KmathAccuracy,
    ::testing::Values(Function::kExp, Function::kExp2, Function::kLog, Function::kLog10,
                      Function::kPow, Function::kCos, Function::kSin,
                      Function::kSinCos, Function::kAtan2),
    FunctionName);

}  // namespace
