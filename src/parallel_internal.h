// SPDX-License-Identifier: BSD-3-Clause
// Work splitting over a KalvoPool (src/threadpool.cpp) for the parallel
// stages. Internal: not installed, not exported.
//
// Every helper runs the whole range on the calling thread, in order, when
// the pool is null or has one thread: the serial stages are these same calls
// with no pool.
#ifndef KALVO_SRC_PARALLEL_INTERNAL_H_
#define KALVO_SRC_PARALLEL_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "kalvo/parallel.h"

namespace kalvo_parallel {

// Threads a call on pool uses, the calling thread included; 1 for null.
int GetThreads(const KalvoPool *pool);

// Runs task(i, worker) once for every i in [0, count), on the pool's threads
// and the calling thread, and returns when all have finished. worker, in
// [0, GetThreads(pool)), names the thread (0 the calling one): tasks with the
// same worker never overlap, so per-worker scratch needs no lock. Tasks must not touch
// each other's outputs. An exception thrown by a task is rethrown here once
// every task has ended.
void Run(KalvoPool *pool, int count,
         const std::function<void(int, int)> &task);

// Splits [0, count) into contiguous ranges (a few per thread, for balance;
// the whole range with one thread) and runs body(begin, end, worker) on
// each.
void ForRanges(KalvoPool *pool, int count,
               const std::function<void(int, int, int)> &body);

// As ForRanges over the items [begin, end) of a serial loop over
// draws_before.size() - 1 items that draw from the Gaussian generator:
// draws_before[i] (non-decreasing) is the number of randn() calls the loop
// makes before item i, counted from the calling thread's current state. Each
// range starts from that state advanced to its first item; afterwards the
// calling thread's generator stands where the whole loop leaves it,
// draws_before.back() draws on.
// ranges_per_thread sets how finely the items are split (4 by default; more
// when items differ much in cost, so that no range holds up the call).
void ForRangesWithDraws(KalvoPool *pool, int begin, int end,
                        const std::vector<uint64_t> &draws_before,
                        const std::function<void(int, int, int)> &body,
                        int ranges_per_thread = 4);

// As ForRangesWithDraws, and in the same call on the pool extra(k, worker)
// for every k in [0, extra_count), in any order beside the ranges: work that
// does not draw and touches none of the ranges' outputs. One thread runs the
// ranges in order, then the extra tasks in order.
void ForRangesWithDrawsAlongside(KalvoPool *pool, int begin, int end,
                                 const std::vector<uint64_t> &draws_before,
                                 const std::function<void(int, int, int)> &body,
                                 int ranges_per_thread, int extra_count,
                                 const std::function<void(int, int)> &extra);

// CPUs a cgroup's quota grants, rounded up (at most GetKalvoMaxThreads()),
// from the text of its files: cgroup v2's cpu.max ("QUOTA PERIOD" or "max
// PERIOD") with period null, or cgroup v1's cpu.cfs_quota_us (-1 for none)
// and cpu.cfs_period_us. 0 when there is no quota or the text is malformed.
int GetCpuQuotaFromCgroupText(const char *quota, const char *period);

}  // namespace kalvo_parallel

#endif  // KALVO_SRC_PARALLEL_INTERNAL_H_
