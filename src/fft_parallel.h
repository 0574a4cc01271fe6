// SPDX-License-Identifier: BSD-3-Clause
// The whole-signal transform on a pool: rdft (kalvo/fft.h) with its passes
// over the whole array split into parts and its split-radix blocks spread
// over the threads. Every butterfly is the one rdft computes, so the bytes
// are rdft's for any pool. Internal: not installed, not exported.
#ifndef KALVO_SRC_FFT_PARALLEL_H_
#define KALVO_SRC_FFT_PARALLEL_H_

#include "kalvo/parallel.h"

namespace kalvo_fft_parallel {

// rdft(n, sign, a, index_table, trig_table), on the calling thread alone for
// a null or one-thread pool and for short transforms.
void RdftParallel(int n, int sign, double *a, int *index_table,
                  double *trig_table, KalvoPool *pool);

}  // namespace kalvo_fft_parallel

#endif  // KALVO_SRC_FFT_PARALLEL_H_
