// SPDX-License-Identifier: BSD-3-Clause
// The live engine: two lock-free rings and the worker between them.
#include "frontend/live_engine.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace kalvo_frontend {

namespace {

// Input the ring holds while the worker is busy elsewhere, s.
constexpr double kRingSeconds = 2.0;
// The worker's longest sleep without a cycle (it also wakes to stop), ms.
constexpr long kWaitMs = 50;

}  // namespace

LiveEngine::LiveEngine(int fs, const KalvoAnalysisSettings *analysis, double lookahead,
                       const TransformSettings &transform, int period)
    : stream_(fs, analysis, lookahead, transform), period_(std::max(1, period)) {
  sem_init(&ready_, 0, 0);
  if (stream_.status() != KALVO_OK) return;
  const KalvoStreamAnalyzerInfo &info = stream_.info();
  const long long chunk =
      static_cast<long long>(info.chunk_frames * info.frame_period * info.fs / 1000.0);
  delay_ = stream_.latency_bound() + 2LL * period_ + chunk;
  const size_t room = static_cast<size_t>(kRingSeconds * fs) + 4 * static_cast<size_t>(period_);
  input_.reset(new SpscRing(room));
  output_.reset(new SpscRing(room + static_cast<size_t>(delay_)));
  output_->WriteZeros(static_cast<size_t>(delay_));
  block_in_.resize(static_cast<size_t>(period_));
  x_.resize(block_in_.size());
  // The transformer hands out at most what was pushed so far plus its
  // backlog; room for a few blocks keeps the vector from growing.
  y_.reserve(static_cast<size_t>(16 * period_ + 8 * kStreamSynthesisBlock + chunk));
  block_out_.resize(y_.capacity());
}

LiveEngine::~LiveEngine() {
  Stop();
  sem_destroy(&ready_);
}

void LiveEngine::Start() {
  if (worker_.joinable() || status() != KALVO_OK) return;
  stop_.store(false);
  worker_ = std::thread([this] { Work(); });
}

void LiveEngine::Stop() {
  if (!worker_.joinable()) return;
  stop_.store(true);
  sem_post(&ready_);
  worker_.join();
}

void LiveEngine::Exchange(const float *in, float *out, int n) {
  const size_t count = static_cast<size_t>(std::max(0, n));
  if (input_ == nullptr) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  const size_t taken = input_->Write(in, count);
  input_samples_.fetch_add(static_cast<long long>(taken), std::memory_order_relaxed);
  if (taken < count)
    overrun_samples_.fetch_add(static_cast<long long>(count - taken), std::memory_order_relaxed);
  // Samples that come after their time are dropped: the delay stays fixed.
  if (owed_ > 0)
    owed_ -= static_cast<long long>(output_->Read(nullptr, static_cast<size_t>(owed_)));
  const size_t got = owed_ > 0 ? 0 : output_->Read(out, count);
  if (got < count) {
    std::fill(out + got, out + count, 0.0f);
    owed_ += static_cast<long long>(count - got);
    underrun_samples_.fetch_add(static_cast<long long>(count - got), std::memory_order_relaxed);
  }
  sem_post(&ready_);
}

LiveFigures LiveEngine::figures() const {
  LiveFigures f;
  f.input_samples = input_samples_.load();
  f.processed_samples = processed_samples_.load();
  f.underrun_samples = underrun_samples_.load();
  f.overrun_samples = overrun_samples_.load();
  f.failed = failed_.load();
  return f;
}

// Pushes what the input ring holds through the pipeline, a period at a
// time, and the output into the output ring.
void LiveEngine::ProcessAvailable() {
  for (;;) {
    const size_t n = input_->Read(block_in_.data(), block_in_.size());
    if (n == 0) return;
    std::copy(block_in_.begin(), block_in_.begin() + static_cast<long>(n), x_.begin());
    y_.clear();
    if (stream_.Process(x_.data(), static_cast<int>(n), &y_) != KALVO_OK) {
      failed_.store(true);
      return;
    }
    if (block_out_.size() < y_.size()) block_out_.resize(y_.size());
    std::copy(y_.begin(), y_.end(), block_out_.begin());
    // The output ring has room for its delay and the input ring's whole
    // content, so this always fits.
    output_->Write(block_out_.data(), y_.size());
    processed_samples_.fetch_add(static_cast<long long>(n));
  }
}

void LiveEngine::Work() {
  while (!stop_.load() && !failed_.load()) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kWaitMs * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&ready_, &until) != 0 && errno == EINTR) {
    }
    ProcessAvailable();
  }
}

}  // namespace kalvo_frontend
