// SPDX-License-Identifier: BSD-3-Clause
// Peak heap of the parallel estimators against their serial forms. This
// program replaces the global operator new, through which every array of the
// library is allocated, with one that keeps the live and the peak byte
// counts (allocated sizes, not pages: the figures do not depend on what
// else runs on the machine).
#include <gtest/gtest.h>
#include <malloc.h>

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

// Sizes as the allocator gives them, so that a block from an allocator
// this program does not replace (a sanitizer's nothrow form) is still freed
// right.
void *Counted(std::size_t size) {
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  const long long live = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Uncounted(void *p) {
  if (p == nullptr) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

__attribute__((noinline)) void *operator new(std::size_t size) {
  if (void *p = Counted(size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void *operator new[](std::size_t size) {
  return operator new(size);
}
__attribute__((noinline)) void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return Counted(size);
}
__attribute__((noinline)) void *operator new[](std::size_t size,
                                               const std::nothrow_t &) noexcept {
  return Counted(size);
}
__attribute__((noinline)) void operator delete(void *p) noexcept { Uncounted(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { Uncounted(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { Uncounted(p); }
__attribute__((noinline)) void operator delete[](void *p, std::size_t) noexcept {
  Uncounted(p);
}
__attribute__((noinline)) void operator delete(void *p, const std::nothrow_t &) noexcept {
  Uncounted(p);
}
__attribute__((noinline)) void operator delete[](void *p, const std::nothrow_t &) noexcept {
  Uncounted(p);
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
