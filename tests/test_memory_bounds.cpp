// SPDX-License-Identifier: BSD-3-Clause
// Peak heap of the parallel estimators against their serial forms. This
// program replaces the global operator new, through which every array of the
// library is allocated, with one that keeps the live and the peak byte
// counts (allocation sizes, not pages: the figures do not depend on what
// else runs on the machine).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "kalvo/dio.h"
#include "kalvo/parallel.h"
#include "support/signals.h"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
// Keeps the size in front of each block; 16 bytes keep the alignment.
constexpr std::size_t kHeader = 16;

}  // namespace

__attribute__((noinline)) void *operator new(std::size_t size) {
  char *p = static_cast<char *>(std::malloc(size + kHeader));
  if (p == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t *>(p) = size;
  const long long live = g_live += static_cast<long long>(size);
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p + kHeader;
}
__attribute__((noinline)) void operator delete(void *p) noexcept {
  if (p == nullptr) return;
  char *block = static_cast<char *>(p) - kHeader;
  g_live -= static_cast<long long>(*reinterpret_cast<std::size_t *>(block));
  std::free(block);
}
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

// Heap bytes above the level at the start that the call holds at its peak.
template <typename Call>
long long PeakOf(Call call) {
  const long long start = g_live.load();
  g_peak = start;
  call();
  return g_peak.load() - start;
}

// DIO's whole-length band filter and plans are the call's, not the
// threads': the peak stays within a fifth of the serial one on any count,
// with the serial bits.
TEST(MemoryBounds, DioPeakDoesNotGrowWithThreads) {
  const int fs = 16000;
  const double seconds = 20.0;
  const std::vector<double> x = kalvo_test::PulseTrain(
      kalvo_test::VibratoContour(150.0, 20.0, 3.0, fs, seconds), fs,
      kalvo_test::DefaultFormants(), 0.5);
  DioOption option;
  InitializeDioOption(&option);
  const int f0_length =
      GetSamplesForDIO(fs, static_cast<int>(x.size()), option.frame_period);
  std::vector<double> t(f0_length), serial(f0_length), f0(f0_length);
  const long long one = PeakOf([&] {
    Dio(x.data(), static_cast<int>(x.size()), fs, &option, t.data(), serial.data());
  });
  EXPECT_GT(one, 8LL * static_cast<long long>(x.size()));
  for (int threads : {2, 4, 8}) {
    KalvoPool *pool = CreateKalvoPool(threads);
    const long long peak = PeakOf([&] {
      DioParallel(x.data(), static_cast<int>(x.size()), fs, &option, pool, t.data(),
                  f0.data());
    });
    DestroyKalvoPool(pool);
    EXPECT_LE(peak, one * 6 / 5) << threads << " threads: " << peak << " bytes, serial " << one;
    EXPECT_EQ(f0, serial) << threads << " threads";
  }
}

}  // namespace
