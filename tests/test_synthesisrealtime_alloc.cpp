// SPDX-License-Identifier: BSD-3-Clause
// The realtime synthesizer's memory promise: once initialized, Synthesis2,
// FinishSynthesizer, IsLocked, RefreshSynthesizer and a refused
// AddParameters allocate nothing.
// This program replaces the global operator new, through which every array
// of the library is allocated, with a counting one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "kalvo/limits.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/synthesisrealtime.h"
#include "support/signals.h"

namespace {
long g_allocations = 0;
}  // namespace

// Out of line, as the deletes below, so that the compiler does not pair an
// inlined malloc or free with the callers' new- and delete-expressions.
__attribute__((noinline)) void *operator new(std::size_t size) {
  ++g_allocations;
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}

namespace {

template <typename Call>
long AllocationsOf(Call call) {
  const long before = g_allocations;
  call();
  return g_allocations - before;
}

struct AllocationCase {
  int fs;
  int buffer_size;
  int set_size;  // frames per AddParameters
  int ring_size;
};

class RealtimeAllocations : public ::testing::TestWithParam<AllocationCase> {};

// 1.5 s of vibrato with an unvoiced gap: every block, including those that
// release sets and cross voicing changes, is produced without allocating.
TEST_P(RealtimeAllocations, NoneAfterInitialization) {
  const AllocationCase c = GetParam();
  const int fft_size = 1024;
  const double frame_period = 5.0;
  const double seconds = 1.5;
  kalvo_test::Contour contour =
      kalvo_test::VibratoContour(160.0, 30.0, 4.0, c.fs, seconds);
  kalvo_test::Silence(&contour, c.fs, 0.6, 0.8);
  const int f0_length = static_cast<int>(seconds * 1000.0 / frame_period) + 1;
  const int bins = fft_size / 2 + 1;
  std::vector<double> f0(f0_length);
  std::vector<std::vector<double>> sp(f0_length), ap(f0_length);
  std::vector<double *> sp_rows(f0_length), ap_rows(f0_length);
  for (int i = 0; i < f0_length; ++i) {
    f0[i] = kalvo_test::ContourAt(contour, c.fs, i * frame_period / 1000.0);
    sp[i].assign(bins, 1e-3 * (1.0 + 0.5 * (i % 3)));
    ap[i].assign(bins, f0[i] > 0.0 ? 0.05 : 0.999999999999);
    sp_rows[i] = sp[i].data();
    ap_rows[i] = ap[i].data();
  }

  randn_reseed();
  KalvoSynthesizer s;
  InitializeSynthesizer(c.fs, frame_period, fft_size, c.buffer_size,
                        c.ring_size, &s);
  long blocks = 0;
  for (int frame = 0; frame < f0_length; frame += c.set_size) {
    const int n = std::min(c.set_size, f0_length - frame);
    ASSERT_EQ(AddParameters(&f0[frame], n, &sp_rows[frame], &ap_rows[frame], &s), 1);
    for (;;) {
      int produced = 0;
      ASSERT_EQ(AllocationsOf([&] { produced = Synthesis2(&s); }), 0)
          << "block " << blocks;
      if (produced == 0) break;
      ++blocks;
    }
  }
  EXPECT_GT(blocks, 0);
  // Finishing the stream hands out the rest without allocating either.
  const int y_length = GetSynthesisLength(f0_length, frame_period, c.fs);
  for (int produced = 1; produced > 0;)
    ASSERT_EQ(AllocationsOf([&] { produced = FinishSynthesizer(y_length, &s); }), 0);
  EXPECT_EQ(AllocationsOf([&] { RefreshSynthesizer(&s); }), 0);

  // A full ring refuses the next set without allocating.
  for (int i = 0; i < c.ring_size; ++i)
    ASSERT_EQ(AddParameters(&f0[2 * i], 2, &sp_rows[2 * i], &ap_rows[2 * i], &s), 1);
  int accepted = 1;
  EXPECT_EQ(AllocationsOf([&] {
              accepted = AddParameters(&f0[0], 2, &sp_rows[0], &ap_rows[0], &s);
            }),
            0);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(AllocationsOf([&] { IsLocked(&s); }), 0);
  DestroySynthesizer(&s);
}

INSTANTIATE_TEST_SUITE_P(
    BlocksAndSets, RealtimeAllocations,
    ::testing::Values(AllocationCase{16000, 64, 4, 32},
                      AllocationCase{16000, 1024, 1, 64},
                      AllocationCase{44100, 256, 16, 8},
                      AllocationCase{16000, 128, 8, 2}));

}  // namespace
