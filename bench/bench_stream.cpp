// SPDX-License-Identifier: BSD-3-Clause
// The realtime budget of the live pipeline (streaming analysis, pitch
// change, realtime synthesis; frontend/stream_transform.h) at 48 kHz on one
// core with the default settings: the CPU time of each block against the
// block's duration, for several block sizes. The synthesis runs on the
// transformer's own thread, so the CPU of the whole process is counted.
// Counters: load (CPU / audio duration), median and worst block (CPU /
// block duration).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "frontend/stream_transform.h"
#include "support/signals.h"

namespace {

double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// 6 s of a gliding voice with two pauses, at fs.
std::vector<double> Voice(int fs) {
  kalvo_test::Contour f0 = kalvo_test::VibratoContour(130.0, 25.0, 4.5, fs, 6.0);
  kalvo_test::Silence(&f0, fs, 1.8, 2.2);
  kalvo_test::Silence(&f0, fs, 4.0, 4.3);
  std::vector<double> x = kalvo_test::HarmonicComplex(f0, fs, 0.3);
  kalvo_test::ApplyCascade(kalvo_test::DefaultFormants(), fs, &x);
  kalvo_test::AddNoise(&x, 35.0, 11);
  return x;
}

void BM_StreamBudget48k(benchmark::State &state) {
  const int fs = 48000;
  const int block = static_cast<int>(state.range(0));
  const std::vector<double> x = Voice(fs);
  kalvo_frontend::TransformSettings transform;
  transform.semitones = 3.0;
  std::vector<double> ratios;
  double cpu = 0.0;
  long long samples = 0;
  for (auto _ : state) {
    kalvo_frontend::StreamTransformer stream(fs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT,
                                             transform);
    std::vector<double> y;
    for (size_t done = 0; done < x.size(); done += block) {
      const int take = static_cast<int>(std::min<size_t>(block, x.size() - done));
      const double before = ProcessSeconds();
      stream.Process(x.data() + done, take, &y);
      const double spent = ProcessSeconds() - before;
      cpu += spent;
      ratios.push_back(spent * fs / take);
    }
    stream.Finish(&y);
    samples += static_cast<long long>(x.size());
    benchmark::DoNotOptimize(y.data());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["load"] = cpu * fs / static_cast<double>(samples);
  state.counters["median_block"] = ratios[ratios.size() / 2];
  state.counters["p99_block"] = ratios[ratios.size() * 99 / 100];
  state.counters["worst_block"] = ratios.back();
}
BENCHMARK(BM_StreamBudget48k)->Arg(128)->Arg(256)->Arg(1024)->Arg(4096)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
