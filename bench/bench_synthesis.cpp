// SPDX-License-Identifier: BSD-3-Clause
// Speed of batch synthesis and of the realtime synthesizer on 2 s of
// speech-like parameters (vibrato with an unvoiced gap, formant envelope).
// Counters: rtf = wall-clock processing time / audio duration (below 1 is
// faster than real time); for the realtime synthesizer also the worst
// Synthesis2 call against the duration of one block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "kalvo/matlabfunctions.h"
#include "kalvo/synthesis.h"
#include "kalvo/synthesisrealtime.h"
#include "support/signals.h"
#include "synthesis_parameters.h"

namespace {

using kalvo_bench::kFramePeriod;
using kalvo_bench::MakeParameters;
using kalvo_frontend::ParameterSet;

void BM_Synthesis(benchmark::State &state) {
  ParameterSet p;
  MakeParameters(static_cast<int>(state.range(0)), &p);
  std::vector<double> y;
  double elapsed = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    kalvo_frontend::Synthesize(p, &y);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double audio = static_cast<double>(p.synthesis_length()) / p.fs;
  state.counters["rtf"] = elapsed / (audio * state.iterations());
}
BENCHMARK(BM_Synthesis)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond);

// Streams the frames in sets of four (20 ms) and pulls every block as soon
// as it can be produced; each Synthesis2 call that delivers a block is timed.
void BM_Synthesis2(benchmark::State &state) {
  ParameterSet p;
  MakeParameters(static_cast<int>(state.range(0)), &p);
  const int buffer_size = static_cast<int>(state.range(1));
  const int kSetSize = 4;
  double worst_block = 0.0, elapsed = 0.0;
  long blocks = 0;
  for (auto _ : state) {
    auto run_start = std::chrono::steady_clock::now();
    randn_reseed();
    KalvoSynthesizer s;
    InitializeSynthesizer(p.fs, kFramePeriod, p.fft_size, buffer_size, 32, &s);
    for (int frame = 0; frame < p.f0_length(); frame += kSetSize) {
      int n = std::min(kSetSize, p.f0_length() - frame);
      AddParameters(&p.f0[frame], n, p.spectrogram.Rows() + frame, p.aperiodicity.Rows() + frame,
                    &s);
      for (;;) {
        auto start = std::chrono::steady_clock::now();
        int produced = Synthesis2(&s);
        auto stop = std::chrono::steady_clock::now();
        if (produced == 0) break;
        benchmark::DoNotOptimize(s.buffer[0]);
        worst_block = std::max(worst_block, std::chrono::duration<double>(stop - start).count());
        ++blocks;
      }
    }
    DestroySynthesizer(&s);
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
  }
  double audio = static_cast<double>(p.synthesis_length()) / p.fs;
  double block_duration = static_cast<double>(buffer_size) / p.fs;
  state.counters["rtf"] = elapsed / (audio * state.iterations());
  state.counters["block_ms"] = block_duration * 1e3;
  state.counters["worst_block_ms"] = worst_block * 1e3;
  state.counters["worst_over_block"] = worst_block / block_duration;
  state.counters["blocks"] = static_cast<double>(blocks) / state.iterations();
}
BENCHMARK(BM_Synthesis2)
    ->ArgsProduct({{16000, 48000}, {64, 256, 1024}})
    ->ArgNames({"fs", "block"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
