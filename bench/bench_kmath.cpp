// SPDX-License-Identifier: BSD-3-Clause
// Speed of the library's elementary functions (src/kmath.h), scalar and
// batch, beside the platform's libm, on 4096 arguments from the ranges the
// library uses. The "per_call" counter is the time of one evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kmath.h"

namespace {

// Compares three ways of evaluating the same function on the same arguments: the standard library
// call by call, kmath call by call, and kmath on a whole array. Arguments supplies the inputs for
// one Kind before timing starts, and SetPerCall divides the time by kCount, so the three figures
// can be read side by side.
constexpr int kCount = 4096;

enum Kind { kCos, kExp, kLog, kPow10 };

std::vector<double> Arguments(Kind kind) {
  std::vector<double> x(kCount);
  for (int i = 0; i < kCount; ++i) {
    // Midpoints of kCount equal cells, so u stays strictly between 0 and 1.
    const double u = (i + 0.5) / kCount;
    switch (kind) {
      case kCos: x[i] = -3.14159 + 6.28318 * u; break;  // window angles
      case kExp: x[i] = -30.0 + 40.0 * u; break;        // log envelopes
      // Varies mantissa and exponent together: 1 + u lies between 1 and 2, the exponent runs from
      // -40 to 19. Just above u = 0.5 the value is about 1.5 * 2^-10. All arguments are positive,
      // as log needs.
      case kLog: x[i] = std::ldexp(1.0 + u, -40 + static_cast<int>(60 * u)); break;
      case kPow10: x[i] = -3.0 + 3.0 * u; break;        // dB / 20
    }
  }
  return x;
}

void SetPerCall(benchmark::State &state) {
  // For example, 1000 iterations in 0.04096 s are 4096000 evaluations, or 10 ns each.
  state.counters["per_call"] = benchmark::Counter(
      kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Kind is a template parameter, so the switch in the inner loop is on a constant and need not cost
// a branch per element.
template <Kind kind>
void BM_Libm(benchmark::State &state) {
  const std::vector<double> x = Arguments(kind);
  std::vector<double> y(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      switch (kind) {
        case kCos: y[i] = std::cos(x[i]); break;
        case kExp: y[i] = std::exp(x[i]); break;
        case kLog: y[i] = std::log(x[i]); break;
        case kPow10: y[i] = std::pow(10.0, x[i]); break;
      }
    }
    benchmark::DoNotOptimize(y.data());
  }
  SetPerCall(state);
}

template <Kind kind>
void BM_KmathScalar(benchmark::State &state) {
  const std::vector<double> x = Arguments(kind);
  std::vector<double> y(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      switch (kind) {
        case kCos: y[i] = kmath::cos(x[i]); break;
        case kExp: y[i] = kmath::exp(x[i]); break;
        case kLog: y[i] = kmath::log(x[i]); break;
        case kPow10: y[i] = kmath::pow(10.0, x[i]); break;
      }
    }
    benchmark::DoNotOptimize(y.data());
  }
  SetPerCall(state);
}

// One library call handles all kCount elements, so the switch sits outside any element loop.
template <Kind kind>
void BM_KmathBatch(benchmark::State &state) {
  const std::vector<double> x = Arguments(kind);
  std::vector<double> y(kCount);
  for (auto _ : state) {
    switch (kind) {
      case kCos: kmath::cos_array(x.data(), kCount, y.data()); break;
      case kExp: kmath::exp_array(x.data(), kCount, y.data()); break;
      case kLog: kmath::log_array(x.data(), kCount, y.data()); break;
      case kPow10: kmath::pow_array(10.0, x.data(), kCount, y.data()); break;
    }
    benchmark::DoNotOptimize(y.data());
  }
  SetPerCall(state);
}

// Name replaces the template spelling in the report; the rows come in groups of libm, scalar and
// array for each function.
BENCHMARK(BM_Libm<kCos>)->Name("BM_LibmCos");
BENCHMARK(BM_KmathScalar<kCos>)->Name("BM_KmathCos");
BENCHMARK(BM_KmathBatch<kCos>)->Name("BM_KmathCosArray");
BENCHMARK(BM_Libm<kExp>)->Name("BM_LibmExp");
BENCHMARK(BM_KmathScalar<kExp>)->Name("BM_KmathExp");
BENCHMARK(BM_KmathBatch<kExp>)->Name("BM_KmathExpArray");
BENCHMARK(BM_Libm<kLog>)->Name("BM_LibmLog");
BENCHMARK(BM_KmathScalar<kLog>)->Name("BM_KmathLog");
BENCHMARK(BM_KmathBatch<kLog>)->Name("BM_KmathLogArray");
BENCHMARK(BM_Libm<kPow10>)->Name("BM_LibmPow10");
BENCHMARK(BM_KmathScalar<kPow10>)->Name("BM_KmathPow10");
BENCHMARK(BM_KmathBatch<kPow10>)->Name("BM_KmathPow10Array");

}  // namespace

BENCHMARK_MAIN();
