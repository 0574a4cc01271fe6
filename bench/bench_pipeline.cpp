// Speed of every analysis and synthesis stage and of the whole resynthesis
// pipeline (Harvest, CheapTrick, D4C, Synthesis) at 16 and 44.1 kHz on 10 s
// and 60 s of a speech-like signal. Arguments: fs, seconds. The "rtf"
// counter is the real-time factor: CPU time / audio duration.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "frontend/parameter_set.h"
#include "kalvo/kalvo.h"
#include "support/signals.h"

namespace {

const double kFramePeriod = 5.0;  // ms

// Pulses through vowel-like formants with vibrato, a pause every 2.5 s and a
// little noise.
std::vector<double> SpeechLike(int fs, double seconds) {
  kalvo_test::Contour contour = kalvo_test::VibratoContour(140.0, 25.0, 4.5, fs, seconds);
  for (double t = 1.5; t < seconds; t += 2.5) kalvo_test::Silence(&contour, fs, t, t + 0.3);
  std::vector<double> x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 35.0, 3);
  return x;
}

// One input and the parameters every stage after it consumes, computed once
// per (fs, seconds) outside the timed loops.
struct Material {
  double seconds = 0.0;
  std::vector<double> x;
  std::vector<double> dio_f0;
  kalvo_frontend::ParameterSet p;  // Harvest, CheapTrick, D4C at the defaults
  int x_length() const { return static_cast<int>(x.size()); }
  int f0_length() const { return p.f0_length(); }
};

void RunDio(const Material &m, std::vector<double> *positions, std::vector<double> *f0) {
  DioOption option;
  InitializeDioOption(&option);
  option.frame_period = kFramePeriod;
  Dio(m.x.data(), m.x_length(), m.p.fs, &option, positions->data(), f0->data());
}

void RunHarvest(const Material &m, std::vector<double> *positions, std::vector<double> *f0) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  option.frame_period = kFramePeriod;
  Harvest(m.x.data(), m.x_length(), m.p.fs, &option, positions->data(), f0->data());
}

void RunCheapTrick(const Material &m, kalvo_frontend::FrameMatrix *rows) {
  CheapTrickOption option;
  InitializeCheapTrickOption(m.p.fs, &option);
  CheapTrick(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(), m.p.f0.data(),
             m.f0_length(), &option, rows->Rows());
}

void RunD4C(const Material &m, kalvo_frontend::FrameMatrix *rows) {
  D4COption option;
  InitializeD4COption(&option);
  D4C(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(), m.p.f0.data(),
      m.f0_length(), m.p.fft_size, &option, rows->Rows());
}

kalvo_frontend::AnalysisSettings Settings() {
  kalvo_frontend::AnalysisSettings s;
  s.frame_period = kFramePeriod;
  return s;
}

const Material &GetMaterial(int fs, double seconds) {
  static std::map<std::pair<int, int>, std::unique_ptr<Material>> cache;
  std::unique_ptr<Material> &slot = cache[{fs, static_cast<int>(seconds)}];
  if (slot) return *slot;
  slot.reset(new Material);
  Material &m = *slot;
  m.seconds = seconds;
  m.x = SpeechLike(fs, seconds);
  kalvo_frontend::Analyze(m.x.data(), m.x_length(), fs, Settings(), &m.p);
  std::vector<double> positions(m.f0_length());
  m.dio_f0.resize(m.f0_length());
  RunDio(m, &positions, &m.dio_f0);
  return m;
}

const Material &Setup(const benchmark::State &state) {
  return GetMaterial(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
}

void SetRealTimeFactor(benchmark::State &state, double seconds) {
  state.counters["rtf"] = benchmark::Counter(
      seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Dio(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> positions(m.f0_length()), f0(m.f0_length());
  for (auto _ : state) {
    RunDio(m, &positions, &f0);
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_StoneMask(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> refined(m.f0_length());
  for (auto _ : state) {
    StoneMask(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(), m.dio_f0.data(),
              m.f0_length(), refined.data());
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_DioStoneMask(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> positions(m.f0_length()), f0(m.f0_length()), refined(m.f0_length());
  for (auto _ : state) {
    RunDio(m, &positions, &f0);
    StoneMask(m.x.data(), m.x_length(), m.p.fs, positions.data(), f0.data(), m.f0_length(),
              refined.data());
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_Harvest(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> positions(m.f0_length()), f0(m.f0_length());
  for (auto _ : state) {
    RunHarvest(m, &positions, &f0);
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_CheapTrick(benchmark::State &state) {
  const Material &m = Setup(state);
  kalvo_frontend::FrameMatrix rows(m.f0_length(), m.p.fft_size / 2 + 1);
  for (auto _ : state) {
    RunCheapTrick(m, &rows);
    benchmark::DoNotOptimize(rows.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_D4C(benchmark::State &state) {
  const Material &m = Setup(state);
  kalvo_frontend::FrameMatrix rows(m.f0_length(), m.p.fft_size / 2 + 1);
  for (auto _ : state) {
    RunD4C(m, &rows);
    benchmark::DoNotOptimize(rows.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_Synthesis(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> y;
  for (auto _ : state) {
    kalvo_frontend::Synthesize(m.p, &y);
    benchmark::DoNotOptimize(y.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

// What `kalvo resynth` does (without a transformation): every stage from the
// waveform back to a waveform, the parameter set included.
void BM_Resynth(benchmark::State &state) {
  const Material &m = Setup(state);
  for (auto _ : state) {
    kalvo_frontend::ParameterSet p;
    kalvo_frontend::Analyze(m.x.data(), m.x_length(), m.p.fs, Settings(), &p);
    std::vector<double> y;
    kalvo_frontend::Synthesize(p, &y);
    benchmark::DoNotOptimize(y.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void Inputs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"fs", "s"});
  for (int fs : {16000, 44100})
    for (int seconds : {10, 60}) b->Args({fs, seconds});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Dio)->Apply(Inputs);
BENCHMARK(BM_StoneMask)->Apply(Inputs);
BENCHMARK(BM_DioStoneMask)->Apply(Inputs);
BENCHMARK(BM_Harvest)->Apply(Inputs);
BENCHMARK(BM_CheapTrick)->Apply(Inputs);
BENCHMARK(BM_D4C)->Apply(Inputs);
BENCHMARK(BM_Synthesis)->Apply(Inputs);
BENCHMARK(BM_Resynth)->Apply(Inputs);

}  // namespace

BENCHMARK_MAIN();
