// SPDX-License-Identifier: BSD-3-Clause
// The frame matrix's block and row pointers, and the set's sizes.
#include "frontend/set_types.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <new>
#include <utility>

namespace kalvo_frontend {

namespace {

// n zeroed doubles (null for none); throws std::bad_alloc as a vector would.
double *AllocateZeroed(size_t n) {
  // calloc may return null for a zero size, which the test below would take for a lack of memory.
  if (n == 0) return nullptr;
  // Memory from calloc has to be released with free, not delete.
  void *p = std::calloc(n, sizeof(double));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<double *>(p);
}

}  // namespace

FrameMatrix::FrameMatrix(const FrameMatrix &other)
    : rows_(other.rows_), width_(other.width_), data_(AllocateZeroed(other.size())) {
  std::copy(other.data(), other.data() + size(), data());
  // The row pointers are rebuilt, not copied, because the other matrix's pointers lead into its
  // own buffer.
  Relink();
}

FrameMatrix &FrameMatrix::operator=(const FrameMatrix &other) {
  // Without this test, self-assignment would free the buffer it is about to copy from.
  if (this == &other) return *this;
  // The new buffer is allocated before reset frees the old one, so a std::bad_alloc leaves this
  // matrix unchanged.
  data_.reset(AllocateZeroed(other.size()));
  rows_ = other.rows_;
  width_ = other.width_;
  std::copy(other.data(), other.data() + size(), data());
  Relink();
  return *this;
}

// The moved buffer stays where it is, so the pointers stay valid.
FrameMatrix::FrameMatrix(FrameMatrix &&other) noexcept
    : rows_(other.rows_), width_(other.width_), data_(std::move(other.data_)),
      pointers_(std::move(other.pointers_)) {
  // The source gave up its buffer, so its counts must drop to zero with it.
  other.rows_ = other.width_ = 0;
  other.pointers_.clear();
}

FrameMatrix &FrameMatrix::operator=(FrameMatrix &&other) noexcept {
  rows_ = other.rows_;
  width_ = other.width_;
  data_ = std::move(other.data_);
  pointers_ = std::move(other.pointers_);
  other.rows_ = other.width_ = 0;
  other.pointers_.clear();
  return *this;
}

// The old buffer goes first, so two are never held at once and the old values are lost. Widening
// before the product matters: 100000 rows of 32769 values exceed the range of a 32-bit int.
void FrameMatrix::Resize(int rows, int width) {
  data_.reset();
  rows_ = 0;
  width_ = 0;
  data_.reset(AllocateZeroed(static_cast<size_t>(rows) * static_cast<size_t>(width)));
  rows_ = rows;
  width_ = width;
  Relink();
}

void FrameMatrix::Relink() {
  pointers_.resize(static_cast<size_t>(rows_));
  for (int i = 0; i < rows_; ++i) pointers_[i] = Row(i);
}

int ParameterSet::synthesis_length() const {
  return GetSynthesisLength(f0_length(), frame_period, fs);
}

// fft_size must be set beforehand, as it gives the row width: 1024 makes 513 values.
void ParameterSet::Allocate(int frames) {
  temporal_positions.assign(static_cast<size_t>(frames), 0.0);
  f0.assign(static_cast<size_t>(frames), 0.0);
  spectrogram.Resize(frames, fft_size / 2 + 1);
  aperiodicity.Resize(frames, fft_size / 2 + 1);
}

}  // namespace kalvo_frontend
