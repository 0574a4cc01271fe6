// SPDX-License-Identifier: BSD-3-Clause
// rdft over a pool. The complex kernel's first stage, its permutation and
// the real pass are split into ranges of their steps; below the first
// stage the blocks of the split-radix tree (kalvo/fft_kernels.h) are
// independent: the stages of the upper levels run a block per task, and
// each block of the level with enough of them for every thread is finished
// whole by one task.
#include "fft_parallel.h"

#include <cmath>
#include <vector>

#include "fft_kernels.h"
#include "kalvo/fft.h"
#include "parallel_internal.h"

namespace kalvo_fft_parallel {

namespace {

// Shorter transforms (in doubles) run on the calling thread: the work of a
// pass would not pay for waking the pool.
constexpr int kMinimumParallelLength = 1 << 16;

// Blocks per thread on the level whose blocks are finished whole.
constexpr int kBlocksPerThread = 8;

struct Block {
  int offset;  // in doubles
  int type;    // 1: plain DFT, 0: the pending-twiddle kind
};

void Stage(int size, const Block &block, double *a, int nw, double *w) {
  if (block.type != 0)
    cftmdl1(size, &a[block.offset], &w[nw - size / 2]);
  else
    cftmdl2(size, &a[block.offset], &w[nw - size]);
}

// Everything below a block whose own stage has run. A plain block's tree is
// cftrec4's; a pending-twiddle block's quarters are of the types 1, 0, 1, 0.
void Finish(int size, int leaf, int type, double *a, int nw, double *w) {
  if (size == leaf) return cftleaf(size, type, a, nw, w);
  if (type != 0) return cftrec4(size, a, nw, w);
  const int quarter = size / 4;
  for (int c = 0; c < 4; ++c) Stage(quarter, {c * quarter, c % 2 == 0 ? 1 : 0}, a, nw, w);
  for (int c = 0; c < 4; ++c) Finish(quarter, leaf, c % 2 == 0 ? 1 : 0, &a[c * quarter], nw, w);
}

// cftrec4 after the first stage: the quarters of a block are of the types
// 1, 0, 1 and the block's own.
void LaterStagesParallel(int n, double *a, int nw, double *w, KalvoPool *pool) {
  int leaf = n;
  while (leaf > 512) leaf /= 4;
  const int wanted = kalvo_parallel::GetThreads(pool) * kBlocksPerThread;
  std::vector<Block> blocks = {{0, 1}};
  int size = n;
  while (size > leaf && static_cast<int>(blocks.size()) < wanted) {
    const int quarter = size / 4;
    std::vector<Block> children;
    children.reserve(blocks.size() * 4);
    for (const Block &b : blocks)
      for (int c = 0; c < 4; ++c)
        children.push_back({b.offset + c * quarter, c == 3 ? b.type : (c % 2 == 0 ? 1 : 0)});
    blocks.swap(children);
    size = quarter;
    if (size == leaf || static_cast<int>(blocks.size()) >= wanted) break;
    kalvo_parallel::Run(pool, static_cast<int>(blocks.size()),
                        [&](int i, int) { Stage(size, blocks[i], a, nw, w); });
  }
  kalvo_parallel::Run(pool, static_cast<int>(blocks.size()), [&](int i, int) {
    Stage(size, blocks[i], a, nw, w);
    Finish(size, leaf, blocks[i].type, &a[blocks[i].offset], nw, w);
  });
}

// [0, count) in parts of multiples of step (the last takes the rest).
int PartStart(int count, int parts, int step, int k) {
  if (k >= parts) return count;
  return static_cast<int>(static_cast<long long>(count / step) * k / parts) * step;
}

void FirstStageParallel(int n, bool conjugate_input, double *a, double *w, KalvoPool *pool) {
  // Steps j = 4, 8, ..., n/8 - 4, in parts of whole eights for the wide loops.
  const int steps = n / 8 - 4;
  const int parts = kalvo_parallel::GetThreads(pool) * 2;
  kalvo_parallel::Run(pool, parts, [&](int k, int) {
    // An empty part leaves point 0 and the points about n/8 to its
    // neighbours.
    const int begin = 4 + PartStart(steps, parts, 8, k);
    const int end = 4 + PartStart(steps, parts, 8, k + 1);
    if (begin < end) kalvo_fft_kernels::FirstStageRange(n, conjugate_input, a, w, begin, end);
  });
}

void RealPassParallel(int n, bool backward, double *a, int nc, const double *c, KalvoPool *pool) {
  // Bin pairs j = 2, 4, ..., n/2 - 2, in parts of whole eights.
  const int bins = n / 2 - 2;
  const int parts = kalvo_parallel::GetThreads(pool) * 2;
  kalvo_parallel::Run(pool, parts, [&](int k, int) {
    const int begin = 2 + PartStart(bins, parts, 8, k);
    const int end = 2 + PartStart(bins, parts, 8, k + 1);
    if (begin < end) kalvo_fft_kernels::RealPassRange(n, backward, a, nc, c, begin, end);
  });
}

void BitReverseParallel(int n, bool conjugate, const int *index_table, double *a,
                        KalvoPool *pool) {
  // Group k moves k + 1 pairs of groups: parts of equal area under k.
  const int groups = kalvo_fft_kernels::BitReverseGroupCount(n);
  const int parts = kalvo_parallel::GetThreads(pool) * 4;
  auto start = [&](int k) {
    return k >= parts ? groups
                      : static_cast<int>(groups * std::sqrt(static_cast<double>(k) / parts));
  };
  kalvo_parallel::Run(pool, parts, [&](int k, int) {
    kalvo_fft_kernels::BitReverseRange(n, conjugate, index_table, a, start(k), start(k + 1));
  });
}

}  // namespace

void RdftParallel(int n, int sign, double *a, int *index_table, double *trig_table,
                  KalvoPool *pool) {
  if (kalvo_parallel::GetThreads(pool) == 1 || n < kMinimumParallelLength)
    return rdft(n, sign, a, index_table, trig_table);
  const int nw = index_table[0];
  const int nc = index_table[1];
  double *w = trig_table;
  double *c = trig_table + nw;
  if (sign >= 0) {
    FirstStageParallel(n, false, a, &w[nw - n / 4], pool);
    LaterStagesParallel(n, a, nw, w, pool);
    BitReverseParallel(n, false, index_table, a, pool);
    RealPassParallel(n, false, a, nc, c, pool);
    const double difference = a[0] - a[1];
    a[0] += a[1];
    a[1] = difference;
  } else {
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    RealPassParallel(n, true, a, nc, c, pool);
    FirstStageParallel(n, true, a, &w[nw - n / 4], pool);
    LaterStagesParallel(n, a, nw, w, pool);
    BitReverseParallel(n, true, index_table, a, pool);
  }
}

}  // namespace kalvo_fft_parallel
