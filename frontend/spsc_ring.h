// SPDX-License-Identifier: BSD-3-Clause
// A lock-free ring of float samples between one writing thread and one
// reading thread: neither side ever waits, locks or allocates. The counts
// of samples written and read only grow (64 bits do not wrap in practice);
// each side publishes its own with release order and reads the other's
// with acquire order.
#ifndef KALVO_FRONTEND_SPSC_RING_H_
#define KALVO_FRONTEND_SPSC_RING_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvo_frontend {

class SpscRing {
 public:
  // Room for at least capacity samples (rounded up to a power of two).
  explicit SpscRing(size_t capacity) {
    size_t size = 1;
    while (size < capacity) size *= 2;
    buffer_.assign(size, 0.0f);
  }
  SpscRing(const SpscRing &) = delete;
  SpscRing &operator=(const SpscRing &) = delete;

  size_t capacity() const { return buffer_.size(); }

  // Writer: copies up to n samples in; returns how many fitted.
  size_t Write(const float *x, size_t n) {
    const uint64_t head = written_.load(std::memory_order_relaxed);
    const uint64_t tail = read_.load(std::memory_order_acquire);
    n = std::min(n, capacity() - static_cast<size_t>(head - tail));
    for (size_t i = 0; i < n; ++i) buffer_[(head + i) & (capacity() - 1)] = x[i];
    written_.store(head + n, std::memory_order_release);
    return n;
  }
  // Writer: n zeros, as Write.
  size_t WriteZeros(size_t n) {
    const uint64_t head = written_.load(std::memory_order_relaxed);
    const uint64_t tail = read_.load(std::memory_order_acquire);
    n = std::min(n, capacity() - static_cast<size_t>(head - tail));
    for (size_t i = 0; i < n; ++i) buffer_[(head + i) & (capacity() - 1)] = 0.0f;
    written_.store(head + n, std::memory_order_release);
    return n;
  }

  // Reader: copies up to n samples out (y null: drops them); returns how
  // many there were.
  size_t Read(float *y, size_t n) {
    const uint64_t tail = read_.load(std::memory_order_relaxed);
    const uint64_t head = written_.load(std::memory_order_acquire);
    n = std::min(n, static_cast<size_t>(head - tail));
    if (y != nullptr)
      for (size_t i = 0; i < n; ++i) y[i] = buffer_[(tail + i) & (capacity() - 1)];
    read_.store(tail + n, std::memory_order_release);
    return n;
  }
  // Reader: samples ready to read.
  size_t Available() const {
    return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_relaxed));
  }

 private:
  std::vector<float> buffer_;
  alignas(64) std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SPSC_RING_H_
