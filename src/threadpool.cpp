// SPDX-License-Identifier: BSD-3-Clause
// The library's worker threads: a pool of parked threads that, with the
// calling thread, take the tasks of one call at a time.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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

struct KalvoPool {
  int threads = 1;  // the calling thread included
  std::vector<std::thread> workers;
  // Set in a child process after fork(): the workers are the parent's, so
  // the next call starts the child's own.
  bool orphaned = false;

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

// Starts workers 1 .. threads - 1 (as many as the system gives).
void StartWorkers(KalvoPool *pool, int threads) {
  try {
    pool->workers.reserve(threads - 1);
    for (int i = static_cast<int>(pool->workers.size()) + 1; i < threads; ++i)
      pool->workers.emplace_back(WorkerLoop, pool, i);
  } catch (...) {
    // Fewer threads than asked for: the pool works with those it has.
  }
}

// Every live pool, so that a child process can disown its parent's workers.
std::mutex &RegistryMutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}

std::vector<KalvoPool *> &Registry() {
  static auto *pools = new std::vector<KalvoPool *>;
  return *pools;
}

// The parent's thread handles, never joined nor detached in a child: the
// threads do not exist there and their descriptors are reused.
std::vector<std::thread> &Disowned() {
  static auto *threads = new std::vector<std::thread>;
  return *threads;
}

extern "C" void LockRegistryForFork() { RegistryMutex().lock(); }
extern "C" void UnlockRegistryAfterFork() { RegistryMutex().unlock(); }

// In the child only the forking thread exists: every lock a parent thread
// held is reset, and each pool is left without workers until its next call.
extern "C" void ResetPoolsInChild() {
  new (&RegistryMutex()) std::mutex;
  for (KalvoPool *pool : Registry()) {
    new (&pool->call_mutex) std::mutex;
    new (&pool->mutex) std::mutex;
    new (&pool->wake) std::condition_variable;
    new (&pool->finished) std::condition_variable;
    for (std::thread &worker : pool->workers) Disowned().push_back(std::move(worker));
    pool->workers.clear();
    pool->task = nullptr;
    pool->count = 0;
    pool->busy_workers = 0;
    pool->generation = 0;
    pool->failure = nullptr;
    pool->orphaned = pool->threads > 1;
  }
}

void Register(KalvoPool *pool) {
  static const bool handlers = pthread_atfork(LockRegistryForFork, UnlockRegistryAfterFork,
                                              ResetPoolsInChild) == 0;
  (void)handlers;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(pool);
}

void Unregister(KalvoPool *pool) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::vector<KalvoPool *> &pools = Registry();
  pools.erase(std::remove(pools.begin(), pools.end(), pool), pools.end());
}

// ---- the CPUs this process may use ----

// CPUs in the calling thread's affinity mask; 0 when it cannot be read.
int AffinityCpus() {
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
    cpu_set_t *set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

std::string ReadSmallFile(const std::string &path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text.size() > 4096 ? std::string() : text;
}

// Where a cgroup of this process (v2 "0::PATH", v1 "N:...cpu...:PATH")
// is seen in the file system.
struct CgroupPlace {
  std::string mount;
  std::string path;  // below the mount
  bool v2 = false;
};

std::vector<CgroupPlace> FindCgroups() {
  std::vector<CgroupPlace> places;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  // mountinfo: ID PARENT MAJ:MIN ROOT MOUNT OPTIONS... - FSTYPE SOURCE SUPER
  std::vector<std::pair<std::string, std::string>> v2_mounts, v1_mounts;  // root, mount
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount, word;
    fields >> id >> parent >> dev >> root >> mount;
    while (fields >> word && word != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    if (type == "cgroup2") v2_mounts.emplace_back(root, mount);
    if (type == "cgroup" && ("," + super + ",").find(",cpu,") != std::string::npos)
      v1_mounts.emplace_back(root, mount);
  }
  std::ifstream groups("/proc/self/cgroup");
  while (std::getline(groups, line)) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    const bool v1 = ("," + controllers + ",").find(",cpu,") != std::string::npos;
    if (!v2 && !v1) continue;
    for (const auto &m : v2 ? v2_mounts : v1_mounts) {
      // The mount shows the hierarchy from its root down.
      std::string below = path;
      if (m.first != "/") {
        if (path.compare(0, m.first.size(), m.first) != 0) continue;
        below = path.substr(m.first.size());
      }
      places.push_back(CgroupPlace{m.second, below, v2});
    }
  }
  return places;
}

// The tightest CPU quota of the process's cgroup and its ancestors; 0 for
// none.
int CgroupCpus() {
  int cpus = 0;
  for (const CgroupPlace &place : FindCgroups()) {
    std::string dir = place.path;
    for (;;) {
      const std::string base = place.mount + (dir == "/" ? "" : dir);
      const std::string quota = ReadSmallFile(base + (place.v2 ? "/cpu.max" : "/cpu.cfs_quota_us"));
      const std::string period = place.v2 ? "" : ReadSmallFile(base + "/cpu.cfs_period_us");
      const int here = kalvo_parallel::GetCpuQuotaFromCgroupText(
          quota.c_str(), place.v2 ? nullptr : period.c_str());
      if (here > 0 && (cpus == 0 || here < cpus)) cpus = here;
      if (dir.empty() || dir == "/") break;
      const size_t slash = dir.find_last_of('/');
      dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
    }
  }
  return cpus;
}

}  // namespace

int GetKalvoMaxThreads(void) { return kMaxPoolThreads; }

int GetKalvoHardwareThreads(void) {
  const unsigned machine = std::thread::hardware_concurrency();
  int n = machine == 0 ? 1 : static_cast<int>(std::min<unsigned>(machine, kMaxPoolThreads));
  const int allowed = AffinityCpus();
  if (allowed > 0) n = std::min(n, allowed);
  const int quota = CgroupCpus();
  if (quota > 0) n = std::min(n, quota);
  return std::max(1, n);
}

KalvoPool *CreateKalvoPool(int number_of_threads) {
  const int threads =
      number_of_threads < 1 ? GetKalvoHardwareThreads()
                            : std::min(number_of_threads, kMaxPoolThreads);
  KalvoPool *pool = new (std::nothrow) KalvoPool;
  if (pool == nullptr) return nullptr;
  try {
    Register(pool);
  } catch (...) {
    delete pool;  // out of memory
    return nullptr;
  }
  StartWorkers(pool, threads);
  pool->threads = static_cast<int>(pool->workers.size()) + 1;
  return pool;
}

void DestroyKalvoPool(KalvoPool *pool) {
  if (pool == nullptr) return;
  Unregister(pool);
  {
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

namespace {

// A whole number of microseconds at the start of text, after blanks; -1
// when there is none.
long long Microseconds(const char *text, const char **end) {
  char *stop = nullptr;
  const long long v = std::strtoll(text, &stop, 10);
  *end = stop;
  return stop == text || v < 0 ? -1 : v;
}

}  // namespace

int GetCpuQuotaFromCgroupText(const char *quota, const char *period) {
  if (quota == nullptr) return 0;
  const char *end = nullptr;
  long long q, p;
  if (period == nullptr) {
    // cgroup v2 cpu.max: "QUOTA PERIOD", or "max PERIOD" for none.
    q = Microseconds(quota, &end);
    p = q < 0 ? -1 : Microseconds(end, &end);
  } else {
    // cgroup v1: cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
    q = Microseconds(quota, &end);
    p = Microseconds(period, &end);
  }
  if (q <= 0 || p <= 0) return 0;
  return static_cast<int>(std::min<long long>((q + p - 1) / p, kMaxPoolThreads));
}

int GetThreads(const KalvoPool *pool) {
  return pool == nullptr ? 1 : pool->threads;
}

void Run(KalvoPool *pool, int count, const std::function<void(int, int)> &task) {
  if (count <= 0) return;
  if (GetThreads(pool) == 1 || count == 1) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  std::lock_guard<std::mutex> call(pool->call_mutex);
  if (pool->orphaned) {
    // The first call in a forked child starts the child's own workers.
    pool->orphaned = false;
    StartWorkers(pool, pool->threads);
  }
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->task = &task;
    pool->count = count;
    pool->next.store(0, std::memory_order_relaxed);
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
