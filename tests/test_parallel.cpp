// SPDX-License-Identifier: BSD-3-Clause
// The parallel stages against their serial twins: for every thread count the
// same output bytes and the same next draw of the calling thread's
// generator. Run under ThreadSanitizer this also covers the pool.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/d4c.h"
#include "kalvo/dio.h"
#include "kalvo/harvest.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "kalvo/stonemask.h"
#include "kalvo/synthesis.h"
#include "fft_parallel.h"
#include "fft_paths.h"
#include "kalvo/fft.h"
#include "parallel_internal.h"
#include "randn_internal.h"
#include "support/bits.h"
#include "support/signals.h"

namespace {

const double kFramePeriod = 5.0;

using kalvo_test::Rows;
using kalvo_test::SameBits;

std::vector<const double *> ConstRows(const std::vector<std::vector<double>> &m) {
  std::vector<const double *> rows;
  for (const std::vector<double> &row : m) rows.push_back(row.data());
  return rows;
}

// A voiced stretch with a pause and noise: voiced, unvoiced and skipped
// frames, pulses at both rates.
std::vector<double> MakeSignal(int fs, double seconds) {
  kalvo_test::Contour c =
      kalvo_test::VibratoContour(170.0, 40.0, 5.0, fs, seconds);
  if (seconds > 0.2) kalvo_test::Silence(&c, fs, 0.18, 0.26);
  std::vector<double> x =
      kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 25.0, 7);
  return x;
}

// Puts the calling thread's generator away from its seed; the stages that
// reseed must not depend on it and the others must not move it.
void StirGenerator() {
  randn_reseed();
  for (int i = 0; i < 5; ++i) randn();
}

struct Outputs {
  std::vector<double> temporal_positions;
  std::vector<double> dio_f0;
  std::vector<double> refined_f0;
  std::vector<double> harvest_f0;
  std::vector<double> voicing_f0;
  std::vector<double> strength_f0, strength;
  std::vector<std::vector<double>> spectrogram;
  std::vector<std::vector<double>> aperiodicity;
  std::vector<double> y;
  // The calling thread's next draw after each stage.
  std::vector<double> next_draws;
};

// Every stage with the given pool; a null pool calls the serial functions.
Outputs Analyse(const std::vector<double> &x, int fs, KalvoPool *pool,
                bool serial) {
  Outputs out;
  const int x_length = static_cast<int>(x.size());

  DioOption dio_option;
  InitializeDioOption(&dio_option);
  const int f0_length = GetSamplesForDIO(fs, x_length, kFramePeriod);
  out.temporal_positions.resize(f0_length);
  out.dio_f0.resize(f0_length);
  StirGenerator();
  if (serial)
    Dio(x.data(), x_length, fs, &dio_option, out.temporal_positions.data(),
        out.dio_f0.data());
  else
    DioParallel(x.data(), x_length, fs, &dio_option, pool,
                out.temporal_positions.data(), out.dio_f0.data());
  out.next_draws.push_back(randn());

  out.refined_f0.resize(f0_length);
  StirGenerator();
  if (serial)
    StoneMask(x.data(), x_length, fs, out.temporal_positions.data(),
              out.dio_f0.data(), f0_length, out.refined_f0.data());
  else
    StoneMaskParallel(x.data(), x_length, fs, out.temporal_positions.data(),
                      out.dio_f0.data(), f0_length, pool,
                      out.refined_f0.data());
  out.next_draws.push_back(randn());

  HarvestOption harvest_option;
  InitializeHarvestOption(&harvest_option);
  std::vector<double> harvest_positions(f0_length);
  out.harvest_f0.resize(f0_length);
  StirGenerator();
  if (serial)
    Harvest(x.data(), x_length, fs, &harvest_option, harvest_positions.data(),
            out.harvest_f0.data());
  else
    HarvestParallel(x.data(), x_length, fs, &harvest_option, pool,
                    harvest_positions.data(), out.harvest_f0.data());
  out.next_draws.push_back(randn());

  // Harvest's voicing with DIO's values where Harvest has none keeps both
  // voiced and unvoiced frames in play.
  const std::vector<double> &f0 = out.harvest_f0;
  CheapTrickOption cheaptrick_option;
  InitializeCheapTrickOption(fs, &cheaptrick_option);
  const int fft_size = cheaptrick_option.fft_size;
  out.spectrogram.assign(f0_length, std::vector<double>(fft_size / 2 + 1));
  std::vector<double *> spectrogram = Rows(&out.spectrogram);
  StirGenerator();
  if (serial)
    CheapTrick(x.data(), x_length, fs, out.temporal_positions.data(), f0.data(),
               f0_length, &cheaptrick_option, spectrogram.data());
  else
    CheapTrickParallel(x.data(), x_length, fs, out.temporal_positions.data(),
                       f0.data(), f0_length, &cheaptrick_option, pool,
                       spectrogram.data());
  out.next_draws.push_back(randn());

  D4COption d4c_option;
  InitializeD4COption(&d4c_option);
  out.aperiodicity.assign(f0_length, std::vector<double>(fft_size / 2 + 1));
  std::vector<double *> aperiodicity = Rows(&out.aperiodicity);
  StirGenerator();
  if (serial)
    D4C(x.data(), x_length, fs, out.temporal_positions.data(), f0.data(),
        f0_length, fft_size, &d4c_option, aperiodicity.data());
  else
    D4CParallel(x.data(), x_length, fs, out.temporal_positions.data(),
                f0.data(), f0_length, fft_size, &d4c_option, pool,
                aperiodicity.data());
  out.next_draws.push_back(randn());

  const int y_length =
      static_cast<int>((f0_length - 1) * kFramePeriod / 1000.0 * fs) + 1;
  out.y.resize(y_length);
  std::vector<const double *> spectrogram_rows = ConstRows(out.spectrogram);
  std::vector<const double *> aperiodicity_rows = ConstRows(out.aperiodicity);
  StirGenerator();
  if (serial)
    Synthesis(f0.data(), f0_length, spectrogram_rows.data(),
              aperiodicity_rows.data(), fft_size, kFramePeriod, fs, y_length,
              out.y.data());
  else
    SynthesisParallel(f0.data(), f0_length, spectrogram_rows.data(),
                      aperiodicity_rows.data(), fft_size, kFramePeriod, fs,
                      pool, y_length, out.y.data());
  out.next_draws.push_back(randn());

  // The refinement of DIO's contour: its runs end in unvoiced stretches on
  // both sides.
  VoicingOption voicing_option;
  InitializeVoicingOption(&voicing_option);
  out.voicing_f0.resize(f0_length);
  StirGenerator();
  if (serial)
    RefineVoicing(x.data(), x_length, fs, out.temporal_positions.data(),
                  out.refined_f0.data(), f0_length, &voicing_option,
                  out.voicing_f0.data());
  else
    RefineVoicingParallel(x.data(), x_length, fs,
                          out.temporal_positions.data(), out.refined_f0.data(),
                          f0_length, &voicing_option, pool,
                          out.voicing_f0.data());
  out.next_draws.push_back(randn());
  out.strength_f0.resize(f0_length);
  out.strength.resize(f0_length);
  if (serial)
    RefineVoicingWithStrength(x.data(), x_length, fs, out.temporal_positions.data(),
                              out.refined_f0.data(), f0_length, &voicing_option,
                              out.strength_f0.data(), out.strength.data());
  else
    RefineVoicingWithStrengthParallel(x.data(), x_length, fs,
                                      out.temporal_positions.data(), out.refined_f0.data(),
                                      f0_length, &voicing_option, pool,
                                      out.strength_f0.data(), out.strength.data());
  out.next_draws.push_back(randn());
  return out;
}

void ExpectSame(const Outputs &serial, const Outputs &parallel) {
  EXPECT_TRUE(SameBits(serial.temporal_positions, parallel.temporal_positions));
  EXPECT_TRUE(SameBits(serial.dio_f0, parallel.dio_f0)) << "Dio";
  EXPECT_TRUE(SameBits(serial.refined_f0, parallel.refined_f0)) << "StoneMask";
  EXPECT_TRUE(SameBits(serial.harvest_f0, parallel.harvest_f0)) << "Harvest";
  EXPECT_TRUE(SameBits(serial.voicing_f0, parallel.voicing_f0))
      << "RefineVoicing";
  EXPECT_TRUE(SameBits(serial.voicing_f0, parallel.strength_f0))
      << "RefineVoicingWithStrength's contour";
  EXPECT_TRUE(SameBits(serial.strength, parallel.strength))
      << "RefineVoicingWithStrength's strength";
  EXPECT_TRUE(SameBits(serial.spectrogram, parallel.spectrogram))
      << "CheapTrick";
  EXPECT_TRUE(SameBits(serial.aperiodicity, parallel.aperiodicity)) << "D4C";
  EXPECT_TRUE(SameBits(serial.y, parallel.y)) << "Synthesis";
  EXPECT_TRUE(SameBits(serial.next_draws, parallel.next_draws))
      << "next generator draws";
}

struct Case {
  int fs;
  double seconds;
  int threads;
};

class ParallelStages : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelStages, SerialBytesAndGenerator) {
  const Case c = GetParam();
  const std::vector<double> x = MakeSignal(c.fs, c.seconds);
  const Outputs serial = Analyse(x, c.fs, nullptr, true);
  KalvoPool *pool = CreateKalvoPool(c.threads);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(GetKalvoPoolThreads(pool), c.threads);
  ExpectSame(serial, Analyse(x, c.fs, pool, false));
  // The pool is reusable: a second round gives the same again.
  ExpectSame(serial, Analyse(x, c.fs, pool, false));
  DestroyKalvoPool(pool);
}

// 0.5 s holds about 100 frames and 150 pulses; 40 ms holds 9 frames, fewer
// than the 12 threads. 22050 Hz makes Harvest decimate. 4.5 s is long enough
// for the whole-signal transforms and decimations to run on the pool, and
// straddles the decimation's blocks.
INSTANTIATE_TEST_SUITE_P(
    Threads, ParallelStages,
    ::testing::Values(Case{16000, 0.5, 1}, Case{16000, 0.5, 2},
                      Case{16000, 0.5, 3}, Case{16000, 0.5, 8},
                      Case{22050, 0.5, 3}, Case{16000, 0.04, 12},
                      Case{16000, 4.5, 3}, Case{44100, 4.5, 8}),
    [](const ::testing::TestParamInfo<Case> &info) {
      return std::to_string(info.param.fs) + "Hz_" +
             std::to_string(static_cast<int>(info.param.seconds * 1000)) +
             "ms_" + std::to_string(info.param.threads) + "threads";
    });

// The whole-signal transform on a pool against rdft on one thread: both
// directions, both leaf sizes of the split-radix tree (lengths 4^k and
// 2 * 4^k), every vector path and thread counts that split the passes
// unevenly.
TEST(Parallel, WholeSignalTransformGivesTheSerialBits) {
  const kalvo_fft::FftPath widest = kalvo_fft::FftWidestPath();
  for (int n : {1 << 16, 1 << 17, 1 << 20}) {
    std::vector<int> ip(n + 2);
    std::vector<double> w(n);
    ip[0] = 0;
    makewt(n / 4, ip.data(), w.data());
    makect(n / 4, ip.data(), w.data() + n / 4);
    std::vector<double> input(n);
    uint32_t word = 7;
    for (double &v : input) v = static_cast<int32_t>(word = word * 1664525u + 1013904223u) / 2.0e9;
    for (int path = kalvo_fft::kFftPathScalar; path <= widest; ++path) {
      kalvo_fft::FftSetPath(static_cast<kalvo_fft::FftPath>(path));
      for (int sign : {1, -1}) {
        std::vector<double> serial = input;
        rdft(n, sign, serial.data(), ip.data(), w.data());
        for (int threads : {2, 3, 8}) {
          KalvoPool *pool = CreateKalvoPool(threads);
          std::vector<double> parallel = input;
          kalvo_fft_parallel::RdftParallel(n, sign, parallel.data(), ip.data(), w.data(), pool);
          DestroyKalvoPool(pool);
          ASSERT_EQ(std::memcmp(parallel.data(), serial.data(), sizeof(double) * n), 0)
              << "n " << n << ", sign " << sign << ", path " << path << ", threads " << threads;
        }
      }
    }
  }
  kalvo_fft::FftSetPath(widest);
}

TEST(Parallel, NullPoolIsOneThread) {
  EXPECT_EQ(GetKalvoPoolThreads(nullptr), 1);
  const std::vector<double> x = MakeSignal(16000, 0.3);
  ExpectSame(Analyse(x, 16000, nullptr, true),
             Analyse(x, 16000, nullptr, false));
  KalvoPool *pool = CreateKalvoPool(0);
  EXPECT_EQ(GetKalvoPoolThreads(pool), GetKalvoHardwareThreads());
  DestroyKalvoPool(pool);
  DestroyKalvoPool(nullptr);
}

// Two threads share one pool: their calls take turns and both get the
// serial bytes.
TEST(Parallel, CallsFromTwoThreadsShareAPool) {
  const std::vector<double> x = MakeSignal(16000, 0.3);
  const Outputs serial = Analyse(x, 16000, nullptr, true);
  KalvoPool *pool = CreateKalvoPool(3);
  Outputs a, b;
  std::thread other([&] { a = Analyse(x, 16000, pool, false); });
  b = Analyse(x, 16000, pool, false);
  other.join();
  DestroyKalvoPool(pool);
  ExpectSame(serial, a);
  ExpectSame(serial, b);
}

bool SameOutputs(const Outputs &a, const Outputs &b) {
  return SameBits(a.temporal_positions, b.temporal_positions) && SameBits(a.dio_f0, b.dio_f0) &&
         SameBits(a.refined_f0, b.refined_f0) && SameBits(a.harvest_f0, b.harvest_f0) &&
         SameBits(a.voicing_f0, b.voicing_f0) && SameBits(a.spectrogram, b.spectrogram) &&
         SameBits(a.aperiodicity, b.aperiodicity) && SameBits(a.y, b.y) &&
         SameBits(a.next_draws, b.next_draws);
}

int ThreadsOfThisProcess() {
  int n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A child forked after its parent's pools were used, one of them busy in
// another thread at the moment of the fork, gets the serial bytes from
// both pools with threads of its own; the parent's pools keep working.
TEST(Parallel, PoolsWorkInAForkedChild) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators are not made consistent across fork(): a
  // child forked while the busy pool's workers allocate can wait forever
  // on a lock they held. glibc's malloc is (the Release suite runs this).
  GTEST_SKIP() << "fork with busy threads under a sanitizer's allocator";
#endif
  const std::vector<double> x = MakeSignal(16000, 0.3);
  const Outputs serial = Analyse(x, 16000, nullptr, true);
  KalvoPool *idle = CreateKalvoPool(4);
  KalvoPool *busy = CreateKalvoPool(3);
  ExpectSame(serial, Analyse(x, 16000, idle, false));
  std::atomic<bool> stop(false);
  std::atomic<int> rounds(0);
  std::thread other([&] {
    while (!stop) {
      Analyse(x, 16000, busy, false);
      ++rounds;
    }
  });
  while (rounds == 0) std::this_thread::yield();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a hang ends the child instead of the suite
    const int before = ThreadsOfThisProcess();
    const bool same = SameOutputs(serial, Analyse(x, 16000, idle, false)) &&
                      SameOutputs(serial, Analyse(x, 16000, busy, false)) &&
                      SameOutputs(serial, Analyse(x, 16000, idle, false));
    const bool own_threads = before == 1 && ThreadsOfThisProcess() == 1 + 3 + 2;
    DestroyKalvoPool(idle);
    DestroyKalvoPool(busy);
    _exit(same ? (own_threads ? 0 : 3) : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  stop = true;
  other.join();
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed (signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: other bytes, 3: not its own workers";
  ExpectSame(serial, Analyse(x, 16000, idle, false));
  DestroyKalvoPool(idle);
  DestroyKalvoPool(busy);
}

// The default thread count follows the calling thread's affinity mask.
TEST(Parallel, DefaultThreadsFollowTheAffinityMask) {
  const int unrestricted = GetKalvoHardwareThreads();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  for (const int k : {1, 2, 3}) {
    if (k > static_cast<int>(cpus.size())) break;
    int seen = 0, pool_threads = 0;
    std::thread restricted([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int i = 0; i < k; ++i) CPU_SET(cpus[static_cast<size_t>(i)], &some);
      if (sched_setaffinity(0, sizeof(some), &some) != 0) return;
      seen = GetKalvoHardwareThreads();
      KalvoPool *pool = CreateKalvoPool(0);
      pool_threads = GetKalvoPoolThreads(pool);
      DestroyKalvoPool(pool);
    });
    restricted.join();
    EXPECT_EQ(seen, std::min(k, unrestricted)) << k << " CPUs allowed";
    EXPECT_EQ(pool_threads, seen);
  }
  EXPECT_EQ(GetKalvoHardwareThreads(), unrestricted);
}

TEST(Parallel, CgroupQuotasRoundUpToWholeCpus) {
  struct Quota {
    const char *quota;
    const char *period;  // null: cgroup v2's cpu.max
    int cpus;
  };
  const Quota cases[] = {
      {"max 100000\n", nullptr, 0},   {"200000 100000\n", nullptr, 2},
      {"150000 100000", nullptr, 2},  {"50000 100000", nullptr, 1},
      {"", nullptr, 0},               {"lots 100000", nullptr, 0},
      {"100000", nullptr, 0},         {"100000000000 1000", nullptr, GetKalvoMaxThreads()},
      {"-1\n", "100000\n", 0},        {"300000\n", "100000\n", 3},
      {"250000", "100000", 3},        {"100000", "", 0},
      {"", "", 0},
  };
  for (const Quota &c : cases)
    EXPECT_EQ(kalvo_parallel::GetCpuQuotaFromCgroupText(c.quota, c.period), c.cpus)
        << "'" << c.quota << "' '" << (c.period ? c.period : "(v2)") << "'";
}

// Envelope and aperiodicity computed block by block (as the command-line
// tool writes them) give the rows of the whole call, and the generator ends
// where the whole call leaves it.
TEST(Parallel, FrameBlocksGiveTheWholeCallsRows) {
  const int fs = 16000;
  const std::vector<double> x = MakeSignal(fs, 0.5);
  const int x_length = static_cast<int>(x.size());
  const Outputs serial = Analyse(x, fs, nullptr, true);
  const int f0_length = static_cast<int>(serial.harvest_f0.size());
  const double *t = serial.temporal_positions.data();
  const double *f0 = serial.harvest_f0.data();
  CheapTrickOption cheaptrick_option;
  InitializeCheapTrickOption(fs, &cheaptrick_option);
  const int fft_size = cheaptrick_option.fft_size;
  D4COption d4c_option;
  InitializeD4COption(&d4c_option);

  KalvoPool *pool = CreateKalvoPool(3);
  std::vector<double> voicing(f0_length);
  D4CVoicingParallel(x.data(), x_length, fs, t, f0, f0_length, pool,
                     voicing.data());
  std::vector<std::vector<double>> spectrogram, aperiodicity;
  double sp_draw = 0.0, ap_draw = 0.0;
  for (int first = 0; first < f0_length; first += 7) {
    const int count = std::min(7, f0_length - first);
    std::vector<std::vector<double>> sp(count, std::vector<double>(fft_size / 2 + 1));
    std::vector<std::vector<double>> ap(count, std::vector<double>(fft_size / 2 + 1));
    std::vector<double *> sp_rows = Rows(&sp), ap_rows = Rows(&ap);
    StirGenerator();
    CheapTrickFramesParallel(x.data(), x_length, fs, t, f0, f0_length,
                             &cheaptrick_option, first, count, pool,
                             sp_rows.data());
    sp_draw = randn();
    D4CFramesParallel(x.data(), x_length, fs, t, f0, f0_length, fft_size,
                      &d4c_option, voicing.data(), first, count, pool,
                      ap_rows.data());
    ap_draw = randn();
    spectrogram.insert(spectrogram.end(), sp.begin(), sp.end());
    aperiodicity.insert(aperiodicity.end(), ap.begin(), ap.end());
  }
  DestroyKalvoPool(pool);
  EXPECT_TRUE(SameBits(serial.spectrogram, spectrogram));
  EXPECT_TRUE(SameBits(serial.aperiodicity, aperiodicity));
  EXPECT_EQ(sp_draw, serial.next_draws[3]);
  EXPECT_EQ(ap_draw, serial.next_draws[4]);

  // A range beyond the contour writes nothing.
  std::vector<double> untouched(fft_size / 2 + 1, -1.0);
  double *row = untouched.data();
  CheapTrickFramesParallel(x.data(), x_length, fs, t, f0, f0_length,
                           &cheaptrick_option, f0_length, 1, nullptr, &row);
  D4CFramesParallel(x.data(), x_length, fs, t, f0, f0_length, fft_size,
                    &d4c_option, voicing.data(), -1, 1, nullptr, &row);
  EXPECT_EQ(untouched, std::vector<double>(fft_size / 2 + 1, -1.0));
}

// The jump ahead lands where that many draws land, including across the
// powers of two it is built from.
TEST(Parallel, GeneratorJumpMatchesDraws) {
  for (uint64_t draws : {0ull, 1ull, 2ull, 3ull, 1000ull, 65537ull, 300001ull}) {
    randn_reseed();
    randn();
    const kalvo_randn::State start = kalvo_randn::GetState();
    for (uint64_t i = 0; i < draws; ++i) randn();
    const double expected = randn();
    kalvo_randn::SetState(kalvo_randn::JumpAhead(start, draws));
    EXPECT_EQ(randn(), expected) << draws << " draws";
  }
}

// Bulk draws and skips, mixed with single draws, follow the one sequence;
// the fills span the size from which they run in stretches side by side.
TEST(Parallel, GeneratorFillAndSkipFollowTheDraws) {
  randn_reseed();
  std::vector<double> expected(2000);
  for (double &v : expected) v = randn();
  randn_reseed();
  std::vector<double> got(2000, -99.0);
  got[0] = randn();
  kalvo_randn::Fill(&got[1], 0);
  kalvo_randn::Fill(&got[1], 100);
  kalvo_randn::Skip(50);
  kalvo_randn::Skip(-3);
  got[151] = randn();
  kalvo_randn::Fill(&got[152], 191);
  kalvo_randn::Fill(&got[343], 192);
  kalvo_randn::Fill(&got[535], 1001);
  got[1536] = randn();
  kalvo_randn::Fill(&got[1537], 463);
  for (int i = 0; i < 2000; ++i) {
    if (i > 100 && i < 151) continue;
    ASSERT_EQ(got[i], expected[i]) << "draw " << i;
  }
}

}  // namespace
