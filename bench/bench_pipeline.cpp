// SPDX-License-Identifier: BSD-3-Clause
// Speed of every analysis and synthesis stage and of the whole resynthesis
// pipeline (Harvest, voicing refinement, CheapTrick, D4C, Synthesis) at 16 and 44.1 kHz on 10 s
// and 60 s of a speech-like signal, on 1, 2, 4 and 8 threads. Arguments: fs,
// seconds, threads (1 calls the serial functions, more the parallel ones on
// a pool made once). The "rtf" counter is the real-time factor: wall time /
// audio duration. After the usual rows a table shows, per stage and input,
// the wall RTF for every thread count as columns and the parallel
// efficiency (speed-up / threads) at 4 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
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

// Closer to running speech than SpeechLike: syllables of about 180 ms voiced
// and 70 ms of fricative-like noise, F0 falling over 3 s phrases with jitter,
// a pause every phrase. Harvest spends more per second on such input (more
// short voiced runs, more candidates to refine) than on the steady vowel.
std::vector<double> SyllabicSpeech(int fs, double seconds) {
  const size_t n = static_cast<size_t>(fs * seconds);
  kalvo_test::Contour contour(n);
  kalvo_test::TestRng rng(5);
  double jitter = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / fs;
    const double phrase = t - 3.0 * static_cast<int>(t / 3.0);
    if (i % static_cast<size_t>(fs / 100) == 0) jitter = 8.0 * rng.Normal();
    contour[i] = 170.0 - 20.0 * phrase + jitter;
  }
  for (double t = 0.18; t < seconds; t += 0.25) kalvo_test::Silence(&contour, fs, t, t + 0.07);
  for (double t = 2.6; t < seconds; t += 3.0) kalvo_test::Silence(&contour, fs, t, t + 0.4);
  std::vector<double> x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  const std::vector<double> noise = kalvo_test::WhiteNoise(n, 0.02, 9);
  for (size_t i = 0; i < n && i < x.size(); ++i)
    if (contour[i] == 0.0) x[i] += noise[i];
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

// A null pool runs the serial functions.
void RunDio(const Material &m, KalvoPool *pool, std::vector<double> *positions,
            std::vector<double> *f0) {
  DioOption option;
  InitializeDioOption(&option);
  option.frame_period = kFramePeriod;
  if (pool == nullptr)
    Dio(m.x.data(), m.x_length(), m.p.fs, &option, positions->data(), f0->data());
  else
    DioParallel(m.x.data(), m.x_length(), m.p.fs, &option, pool, positions->data(),
                f0->data());
}

void RunStoneMask(const Material &m, KalvoPool *pool, const std::vector<double> &positions,
                  const std::vector<double> &f0, std::vector<double> *refined) {
  if (pool == nullptr)
    StoneMask(m.x.data(), m.x_length(), m.p.fs, positions.data(), f0.data(), m.f0_length(),
              refined->data());
  else
    StoneMaskParallel(m.x.data(), m.x_length(), m.p.fs, positions.data(), f0.data(),
                      m.f0_length(), pool, refined->data());
}

void RunHarvest(const Material &m, KalvoPool *pool, std::vector<double> *positions,
                std::vector<double> *f0) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  option.frame_period = kFramePeriod;
  if (pool == nullptr)
    Harvest(m.x.data(), m.x_length(), m.p.fs, &option, positions->data(), f0->data());
  else
    HarvestParallel(m.x.data(), m.x_length(), m.p.fs, &option, pool, positions->data(),
                    f0->data());
}

void RunCheapTrick(const Material &m, KalvoPool *pool, kalvo_frontend::FrameMatrix *rows) {
  CheapTrickOption option;
  InitializeCheapTrickOption(m.p.fs, &option);
  if (pool == nullptr)
    CheapTrick(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(), m.p.f0.data(),
               m.f0_length(), &option, rows->Rows());
  else
    CheapTrickParallel(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(),
                       m.p.f0.data(), m.f0_length(), &option, pool, rows->Rows());
}

void RunD4C(const Material &m, KalvoPool *pool, kalvo_frontend::FrameMatrix *rows) {
  D4COption option;
  InitializeD4COption(&option);
  if (pool == nullptr)
    D4C(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(), m.p.f0.data(),
        m.f0_length(), m.p.fft_size, &option, rows->Rows());
  else
    D4CParallel(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(), m.p.f0.data(),
                m.f0_length(), m.p.fft_size, &option, pool, rows->Rows());
}

// One pool per thread count for the whole run; none for one thread.
KalvoPool *GetPool(int threads) {
  if (threads <= 1) return nullptr;
  static std::map<int, KalvoPool *> pools;
  KalvoPool *&pool = pools[threads];
  if (pool == nullptr) pool = CreateKalvoPool(threads);
  return pool;
}

kalvo_frontend::AnalysisSettings Settings(KalvoPool *pool) {
  kalvo_frontend::AnalysisSettings s;
  s.frame_period = kFramePeriod;
  s.pool = pool;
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
  kalvo_frontend::Analyze(m.x.data(), m.x_length(), fs, kalvo_frontend::Resolve(Settings(GetPool(8))), &m.p);
  std::vector<double> positions(m.f0_length());
  m.dio_f0.resize(m.f0_length());
  RunDio(m, GetPool(8), &positions, &m.dio_f0);
  return m;
}

const Material &Setup(const benchmark::State &state) {
  return GetMaterial(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
}

KalvoPool *Pool(const benchmark::State &state) {
  return GetPool(static_cast<int>(state.range(2)));
}

void SetRealTimeFactor(benchmark::State &state, double seconds) {
  state.counters["rtf"] = benchmark::Counter(
      seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Dio(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> positions(m.f0_length()), f0(m.f0_length());
  for (auto _ : state) {
    RunDio(m, Pool(state), &positions, &f0);
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_StoneMask(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> refined(m.f0_length());
  for (auto _ : state) {
    RunStoneMask(m, Pool(state), m.p.temporal_positions, m.dio_f0, &refined);
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_DioStoneMask(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> positions(m.f0_length()), f0(m.f0_length()), refined(m.f0_length());
  for (auto _ : state) {
    RunDio(m, Pool(state), &positions, &f0);
    RunStoneMask(m, Pool(state), positions, f0, &refined);
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_Harvest(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> positions(m.f0_length()), f0(m.f0_length());
  for (auto _ : state) {
    RunHarvest(m, Pool(state), &positions, &f0);
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

// Harvest on SyllabicSpeech, to set beside BM_Harvest.
void BM_HarvestSyllabic(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  static std::map<std::pair<int, int>, std::vector<double>> inputs;
  std::vector<double> &x = inputs[{fs, static_cast<int>(seconds)}];
  if (x.empty()) x = SyllabicSpeech(fs, seconds);
  Material m;
  m.seconds = seconds;
  m.x = x;
  m.p.fs = fs;
  const int n = GetSamplesForHarvest(fs, m.x_length(), kFramePeriod);
  std::vector<double> positions(n), f0(n);
  for (auto _ : state) {
    RunHarvest(m, Pool(state), &positions, &f0);
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state, seconds);
}

// The voicing refinement of DIO's contour (the resynth pipeline refines
// Harvest's).
void BM_RefineVoicing(benchmark::State &state) {
  const Material &m = Setup(state);
  VoicingOption option;
  InitializeVoicingOption(&option);
  std::vector<double> refined(m.f0_length());
  for (auto _ : state) {
    if (Pool(state) == nullptr)
      RefineVoicing(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(),
                    m.dio_f0.data(), m.f0_length(), &option, refined.data());
    else
      RefineVoicingParallel(m.x.data(), m.x_length(), m.p.fs, m.p.temporal_positions.data(),
                            m.dio_f0.data(), m.f0_length(), &option, Pool(state),
                            refined.data());
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_CheapTrick(benchmark::State &state) {
  const Material &m = Setup(state);
  kalvo_frontend::FrameMatrix rows(m.f0_length(), m.p.fft_size / 2 + 1);
  for (auto _ : state) {
    RunCheapTrick(m, Pool(state), &rows);
    benchmark::DoNotOptimize(rows.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_D4C(benchmark::State &state) {
  const Material &m = Setup(state);
  kalvo_frontend::FrameMatrix rows(m.f0_length(), m.p.fft_size / 2 + 1);
  for (auto _ : state) {
    RunD4C(m, Pool(state), &rows);
    benchmark::DoNotOptimize(rows.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

void BM_Synthesis(benchmark::State &state) {
  const Material &m = Setup(state);
  std::vector<double> y;
  for (auto _ : state) {
    kalvo_frontend::Synthesize(m.p, &y, Pool(state));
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
    kalvo_frontend::Analyze(m.x.data(), m.x_length(), m.p.fs, kalvo_frontend::Resolve(Settings(Pool(state))), &p);
    std::vector<double> y;
    kalvo_frontend::Synthesize(p, &y, Pool(state));
    benchmark::DoNotOptimize(y.data());
  }
  SetRealTimeFactor(state, m.seconds);
}

const int kThreadCounts[] = {1, 2, 4, 8};

void Inputs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"fs", "s", "threads"});
  for (int fs : {16000, 44100})
    for (int seconds : {10, 60})
      for (int threads : kThreadCounts) b->Args({fs, seconds, threads});
  b->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}

BENCHMARK(BM_Dio)->Apply(Inputs);
BENCHMARK(BM_StoneMask)->Apply(Inputs);
BENCHMARK(BM_DioStoneMask)->Apply(Inputs);
BENCHMARK(BM_Harvest)->Apply(Inputs);
BENCHMARK(BM_HarvestSyllabic)->Apply(Inputs);
BENCHMARK(BM_RefineVoicing)->Apply(Inputs);
BENCHMARK(BM_CheapTrick)->Apply(Inputs);
BENCHMARK(BM_D4C)->Apply(Inputs);
BENCHMARK(BM_Synthesis)->Apply(Inputs);
BENCHMARK(BM_Resynth)->Apply(Inputs);

// The console rows as usual, then the thread counts side by side.
class ThreadTableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // "BM_Stage/fs:16000/s:60/threads:4/real_time"
      const std::string name = run.benchmark_name();
      const size_t cut = name.find("/threads:");
      if (cut == std::string::npos) continue;
      const int threads = std::stoi(name.substr(cut + 9));
      const std::string row = name.substr(0, cut);
      if (rtf_.count(row) == 0) order_.push_back(row);
      const size_t s_at = row.find("/s:");
      const double seconds = std::stod(row.substr(s_at + 3));
      rtf_[row][threads] = run.GetAdjustedRealTime() / 1000.0 / seconds;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nwall-clock real-time factor by threads; efficiency = speed-up / threads\n");
    std::printf("%-34s", "stage/input");
    for (int t : kThreadCounts) std::printf("  threads=%-3d", t);
    std::printf("  eff@4  eff@8\n");
    for (const std::string &row : order_) {
      std::map<int, double> &r = rtf_[row];
      std::printf("%-34s", row.c_str());
      for (int t : kThreadCounts) {
        if (r.count(t))
          std::printf("  %-11.4f", r[t]);
        else
          std::printf("  %-11s", "-");
      }
      for (int t : {4, 8}) {
        if (r.count(1) && r.count(t) && r[t] > 0)
          std::printf("  %4.0f%%", 100.0 * r[1] / r[t] / t);
        else
          std::printf("  %5s", "-");
      }
      std::printf("\n");
    }
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<int, double>> rtf_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ThreadTableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
