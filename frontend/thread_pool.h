// SPDX-License-Identifier: BSD-3-Clause
// An owned pool of the library's threads.
#ifndef KALVO_FRONTEND_THREAD_POOL_H_
#define KALVO_FRONTEND_THREAD_POOL_H_

#include "kalvo/parallel.h"

namespace kalvo_frontend {

// An owned pool of `threads` threads in all (the calling thread included);
// one thread makes none and runs everything on the calling thread.
class ThreadPool {
 public:
  explicit ThreadPool(int threads)
      : pool_(threads > 1 ? CreateKalvoPool(threads) : nullptr) {}
  ~ThreadPool() { DestroyKalvoPool(pool_); }
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;
  KalvoPool *get() const { return pool_; }
  int threads() const { return GetKalvoPoolThreads(pool_); }

 private:
  KalvoPool *pool_;
};

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_THREAD_POOL_H_
