// The library's worker threads: a pool of parked threads that, with the
// calling thread, take the tasks of one call at a time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kalvo/parallel.h"
#include "parallel_internal.h"
#include "randn_internal.h"

// Helpers beyond this many threads only add contention for the call lock
// and memory.
static const int kMaxPoolThreads = 256;

// Two locks split the work. call_mutex is held for a whole job, so jobs from different callers
// queue up; mutex guards the job fields briefly and pairs with both condition variables. Where
// both are taken, call_mutex comes first. A task must not start another multi-task Run on its own
// pool, as call_mutex is still held.
struct KalvoPool {
  int threads = 1;  // the calling thread included
  std::vector<std::thread> workers;

  // One call at a time owns the pool.
  std::mutex call_mutex;

  // The current job, guarded by mutex; tasks are claimed through next.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  const std::function<void(int, int)> *task = nullptr;
  int count = 0;
  // Runs past count: each draining thread takes one surplus index before it stops.
  std::atomic<int> next{0};
  int busy_workers = 0;
  // Job number; a worker compares it with the last one it saw, so a spurious wake-up starts
  // nothing.
  unsigned long generation = 0;
  bool stopping = false;
  std::exception_ptr failure;
};

namespace {

// Claims and runs tasks until none is left; records the first failure.
void Drain(KalvoPool *pool, const std::function<void(int, int)> &task, int count,
           int worker) {
  for (;;) {
    // Relaxed order is enough: the atomic add hands out each index once, and the job's data
    // reaches the workers through mutex.
    const int i = pool->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    try {
      task(i, worker);
    } catch (...) {
      // Only the failing task is abandoned; the loop goes on claiming the rest.
      std::lock_guard<std::mutex> lock(pool->mutex);
      if (!pool->failure) pool->failure = std::current_exception();
    }
  }
}

void WorkerLoop(KalvoPool *pool, int worker) {
  // Matches the initial generation, so a worker that first gets the lock after a job was posted
  // still joins it.
  unsigned long seen = 0;
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    pool->wake.wait(lock, [&] {
      return pool->stopping || pool->generation != seen;
    });
    if (pool->stopping) return;
    seen = pool->generation;
    const std::function<void(int, int)> *task = pool->task;
    const int count = pool->count;
    // The task pointer stays valid unlocked because Run waits for busy_workers to reach zero
    // before returning.
    lock.unlock();
    Drain(pool, *task, count, worker);
    lock.lock();
    if (--pool->busy_workers == 0) pool->finished.notify_one();
  }
}

}  // namespace

int GetKalvoMaxThreads(void) { return kMaxPoolThreads; }

int GetKalvoHardwareThreads(void) {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kMaxPoolThreads));
}

KalvoPool *CreateKalvoPool(int number_of_threads) {
  const int threads =
      number_of_threads < 1 ? GetKalvoHardwareThreads()
                            : std::min(number_of_threads, kMaxPoolThreads);
  KalvoPool *pool = new (std::nothrow) KalvoPool;
  if (pool == nullptr) return nullptr;
  try {
    // Inside the try because it can throw too; the pool is then left with the calling thread
    // alone.
    pool->workers.reserve(threads - 1);
    for (int i = 1; i < threads; ++i)
      pool->workers.emplace_back(WorkerLoop, pool, i);
  } catch (...) {
    // Fewer threads than asked for: the pool works with those it has.
  }
  pool->threads = static_cast<int>(pool->workers.size()) + 1;
  return pool;
}

void DestroyKalvoPool(KalvoPool *pool) {
  if (pool == nullptr) return;
  {
    // Waits for a running job to end. Both locks are released before the joins, since workers need
    // mutex to wake and exit.
    std::lock_guard<std::mutex> call(pool->call_mutex);
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stopping = true;
  }
  pool->wake.notify_all();
  for (std::thread &worker : pool->workers) worker.join();
  delete pool;
}

int GetKalvoPoolThreads(const KalvoPool *pool) {
  return kalvo_parallel::GetThreads(pool);
}

namespace kalvo_parallel {

int GetThreads(const KalvoPool *pool) {
  return pool == nullptr ? 1 : pool->threads;
}

void Run(KalvoPool *pool, int count, const std::function<void(int, int)> &task) {
  if (count <= 0) return;
  // The serial path takes no lock, and an exception leaves at once, skipping the remaining tasks.
  if (GetThreads(pool) == 1 || count == 1) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  std::lock_guard<std::mutex> call(pool->call_mutex);
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->task = &task;
    pool->count = count;
    pool->next.store(0, std::memory_order_relaxed);
    // Counts every worker, even those that will find no task left, so none can carry an old job
    // into the next reset of next.
    pool->busy_workers = static_cast<int>(pool->workers.size());
    pool->failure = nullptr;
    ++pool->generation;
  }
  pool->wake.notify_all();
  Drain(pool, task, count, 0);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->busy_workers == 0; });
    pool->task = nullptr;
    failure = pool->failure;
    pool->failure = nullptr;
  }
  // Thrown only after all workers have finished with the caller's task.
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Four ranges per thread even out unequal frames; one range with one thread.
int GetRangeCount(const KalvoPool *pool, int count, int per_thread = 4) {
  const int threads = GetThreads(pool);
  return threads == 1 ? 1 : std::min(count, threads * std::max(1, per_thread));
}

int RangeStart(int count, int ranges, int k) {
  // The product is widened to avoid overflow. For count 10 and 4 ranges the bounds are 0, 2, 5, 7,
  // 10: no gaps or overlaps.
  return static_cast<int>(static_cast<long long>(count) * k / ranges);
}

}  // namespace

void ForRanges(KalvoPool *pool, int count,
               const std::function<void(int, int, int)> &body) {
  if (count <= 0) return;
  const int ranges = GetRangeCount(pool, count);
  Run(pool, ranges, [&](int k, int worker) {
    body(RangeStart(count, ranges, k), RangeStart(count, ranges, k + 1),
         worker);
  });
}

void ForRangesWithDraws(KalvoPool *pool, int begin, int end,
                        const std::vector<uint64_t> &draws_before,
                        const std::function<void(int, int, int)> &body,
                        int ranges_per_thread) {
  ForRangesWithDrawsAlongside(pool, begin, end, draws_before, body,
                              ranges_per_thread, 0, nullptr);
}

void ForRangesWithDrawsAlongside(KalvoPool *pool, int begin, int end,
                                 const std::vector<uint64_t> &draws_before,
                                 const std::function<void(int, int, int)> &body,
                                 int ranges_per_thread, int extra_count,
                                 const std::function<void(int, int)> &extra) {
  // Every range jumps from this one state by its own offset, so its draws don't depend on which
  // thread runs it or when.
  const kalvo_randn::State start = kalvo_randn::GetState();
  const int count = end - begin;
  const int ranges =
      count > 0 ? GetRangeCount(pool, count, ranges_per_thread) : 0;
  Run(pool, ranges + std::max(0, extra_count), [&](int k, int worker) {
    // Extra tasks follow the ranges: with 16 ranges, k = 17 calls extra(1).
    if (k >= ranges) {
      extra(k - ranges, worker);
      return;
    }
    const int first = begin + RangeStart(count, ranges, k);
    kalvo_randn::SetState(kalvo_randn::JumpAhead(start, draws_before[first]));
    body(first, begin + RangeStart(count, ranges, k + 1), worker);
  });
  // Ranges left the state wherever they ended; this sets it to the final total. draws_before must
  // not be empty, even without frames.
  kalvo_randn::SetState(kalvo_randn::JumpAhead(start, draws_before.back()));
}

}  // namespace kalvo_parallel
