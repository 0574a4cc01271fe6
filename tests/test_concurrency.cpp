// SPDX-License-Identifier: BSD-3-Clause
// Concurrency: the whole analysis and both synthesizers run on 8 threads at
// once, two threads per input signal sharing that signal's array, and every
// result must be bit-identical to the same calls made one after the other
// on the main thread. Run under ThreadSanitizer this also shows that the
// calls share no unsynchronised state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/d4c.h"
#include "kalvo/dio.h"
#include "kalvo/harvest.h"
#include "kalvo/limits.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/stonemask.h"
#include "kalvo/synthesis.h"
#include "kalvo/synthesisrealtime.h"
#include "support/bits.h"
#include "support/signals.h"

namespace {

using kalvo_test::Rows;
using kalvo_test::SameBits;

const int kThreads = 8;
const double kFramePeriod = 5.0;

struct Input {
  int fs;
  std::vector<double> x;
};

// Everything one job computes, compared bit for bit.
struct Result {
  std::vector<double> temporal_positions;
  std::vector<double> dio_f0;
  std::vector<double> refined_f0;
  std::vector<double> harvest_f0;
  std::vector<std::vector<double>> spectrogram;
  std::vector<std::vector<double>> aperiodicity;
  std::vector<double> batch;
  std::vector<double> realtime;
};

std::vector<Input> MakeInputs() {
  std::vector<Input> inputs;
  {
    const int fs = 16000;
    kalvo_test::Contour c = kalvo_test::VibratoContour(180.0, 30.0, 4.0, fs, 0.3);
    kalvo_test::Silence(&c, fs, 0.12, 0.16);
    inputs.push_back({fs, kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants())});
  }
  {
    const int fs = 22050;
    std::vector<double> x =
        kalvo_test::HarmonicComplex(kalvo_test::GlideContour(110.0, 260.0, fs, 0.25), fs);
    kalvo_test::AddNoise(&x, 20.0, 3);
    inputs.push_back({fs, x});
  }
  {
    const int fs = 44100;
    inputs.push_back(
        {fs, kalvo_test::HarmonicComplex(kalvo_test::ConstantContour(140.0, fs, 0.2), fs)});
  }
  {
    const int fs = 8000;
    inputs.push_back({fs, kalvo_test::WhiteNoise(static_cast<size_t>(0.3 * fs), 0.2, 9)});
  }
  return inputs;
}

// Feeds the frames in sets of 7 to a realtime synthesizer of its own and
// collects every block it delivers.
void RunRealtime(int fs, int fft_size, Result *r, std::vector<double *> *spectrogram,
                 std::vector<double *> *aperiodicity) {
  const int buffer_size = 256, ring_size = 6, set_size = 7;
  const int f0_length = static_cast<int>(r->refined_f0.size());
  KalvoSynthesizer synthesizer;
  InitializeSynthesizer(fs, kFramePeriod, fft_size, buffer_size, ring_size, &synthesizer);
  randn_reseed();  // the synthesizer draws from this thread's generator
  for (int first = 0; first < f0_length;) {
    const int n = f0_length - first < set_size ? f0_length - first : set_size;
    if (AddParameters(&r->refined_f0[first], n, &(*spectrogram)[first],
                      &(*aperiodicity)[first], &synthesizer) == 1) {
      first += n;
      continue;
    }
    if (IsLocked(&synthesizer)) break;  // cannot happen with these sizes
    while (Synthesis2(&synthesizer) == 1)
      r->realtime.insert(r->realtime.end(), synthesizer.buffer, synthesizer.buffer + buffer_size);
  }
  while (Synthesis2(&synthesizer) == 1)
    r->realtime.insert(r->realtime.end(), synthesizer.buffer, synthesizer.buffer + buffer_size);
  DestroySynthesizer(&synthesizer);
}

// Dio + StoneMask, Harvest, CheapTrick, D4C, Synthesis and the realtime
// synthesizer on one input, with default options.
Result Analyse(const Input &input) {
  const int fs = input.fs;
  const int x_length = static_cast<int>(input.x.size());
  const double *x = input.x.data();
  Result r;

  DioOption dio;
  InitializeDioOption(&dio);
  const int f0_length = GetSamplesForDIO(fs, x_length, dio.frame_period);
  r.temporal_positions.resize(f0_length);
  r.dio_f0.resize(f0_length);
  r.refined_f0.resize(f0_length);
  Dio(x, x_length, fs, &dio, r.temporal_positions.data(), r.dio_f0.data());
  StoneMask(x, x_length, fs, r.temporal_positions.data(), r.dio_f0.data(), f0_length,
            r.refined_f0.data());

  HarvestOption harvest;
  InitializeHarvestOption(&harvest);
  std::vector<double> harvest_positions(GetSamplesForHarvest(fs, x_length, kFramePeriod));
  r.harvest_f0.resize(harvest_positions.size());
  Harvest(x, x_length, fs, &harvest, harvest_positions.data(), r.harvest_f0.data());

  CheapTrickOption cheaptrick;
  InitializeCheapTrickOption(fs, &cheaptrick);
  const int fft_size = cheaptrick.fft_size;
  r.spectrogram.assign(f0_length, std::vector<double>(fft_size / 2 + 1));
  r.aperiodicity = r.spectrogram;
  std::vector<double *> spectrogram = Rows(&r.spectrogram);
  std::vector<double *> aperiodicity = Rows(&r.aperiodicity);
  CheapTrick(x, x_length, fs, r.temporal_positions.data(), r.refined_f0.data(), f0_length,
             &cheaptrick, spectrogram.data());
  D4COption d4c;
  InitializeD4COption(&d4c);
  D4C(x, x_length, fs, r.temporal_positions.data(), r.refined_f0.data(), f0_length, fft_size,
      &d4c, aperiodicity.data());

  r.batch.resize(static_cast<size_t>(GetSynthesisLength(f0_length, kFramePeriod, fs)));
  Synthesis(r.refined_f0.data(), f0_length, spectrogram.data(), aperiodicity.data(), fft_size,
            kFramePeriod, fs, static_cast<int>(r.batch.size()), r.batch.data());

  RunRealtime(fs, fft_size, &r, &spectrogram, &aperiodicity);
  return r;
}

void ExpectSame(const Result &expected, const Result &actual, int thread) {
  SCOPED_TRACE(testing::Message() << "thread " << thread);
  EXPECT_TRUE(SameBits(expected.temporal_positions, actual.temporal_positions));
  EXPECT_TRUE(SameBits(expected.dio_f0, actual.dio_f0)) << "Dio";
  EXPECT_TRUE(SameBits(expected.refined_f0, actual.refined_f0)) << "StoneMask";
  EXPECT_TRUE(SameBits(expected.harvest_f0, actual.harvest_f0)) << "Harvest";
  EXPECT_TRUE(SameBits(expected.spectrogram, actual.spectrogram)) << "CheapTrick";
  EXPECT_TRUE(SameBits(expected.aperiodicity, actual.aperiodicity)) << "D4C";
  EXPECT_TRUE(SameBits(expected.batch, actual.batch)) << "Synthesis";
  EXPECT_TRUE(SameBits(expected.realtime, actual.realtime)) << "Synthesis2";
}

TEST(Concurrency, EightThreadsMatchSerialCallsBitForBit) {
  const std::vector<Input> inputs = MakeInputs();

  std::vector<Result> serial;
  for (const Input &input : inputs) serial.push_back(Analyse(input));
  // The comparison must not be vacuous: voiced frames, sound and blocks.
  for (size_t s = 0; s < serial.size(); ++s) {
    double f0_sum = 0.0, energy = 0.0;
    for (double v : serial[s].refined_f0) f0_sum += v;
    for (double v : serial[s].batch) energy += v * v;
    if (s != 3) {  // input 3 is noise
      EXPECT_GT(f0_sum, 0.0) << "input " << s;
    }
    EXPECT_GT(energy, 0.0) << "input " << s;
    EXPECT_FALSE(serial[s].realtime.empty()) << "input " << s;
  }

  // Different work before the parallel run: a generator drawn from and a
  // different input first, so nothing depends on leftover state.
  randn();
  std::vector<Result> parallel(kThreads);
  std::atomic<int> ready(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Start together so that the calls really overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      parallel[t] = Analyse(inputs[(kThreads - 1 - t) % inputs.size()]);
    });
  }
  for (std::thread &thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t)
    ExpectSame(serial[(kThreads - 1 - t) % inputs.size()], parallel[t], t);
}

}  // namespace
