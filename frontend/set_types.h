// SPDX-License-Identifier: BSD-3-Clause
// The owning C++ form of a parameter set: the F0 contour, frame times,
// spectral envelope, aperiodicity and their grid, in frame matrices.
#ifndef KALVO_FRONTEND_SET_TYPES_H_
#define KALVO_FRONTEND_SET_TYPES_H_

#include <cstdlib>
#include <memory>
#include <vector>

namespace kalvo_frontend {

// rows x width doubles in one block, with the row pointers the C functions
// take. Copies and moves keep the pointers on their own block.
class FrameMatrix {
 public:
  FrameMatrix() = default;
  FrameMatrix(int rows, int width) { Resize(rows, width); }
  FrameMatrix(const FrameMatrix &other);
  FrameMatrix &operator=(const FrameMatrix &other);
  FrameMatrix(FrameMatrix &&other) noexcept;
  FrameMatrix &operator=(FrameMatrix &&other) noexcept;

  // Zero-filled rows x width (both >= 0).
  void Resize(int rows, int width);
  int rows() const { return rows_; }
  int width() const { return width_; }
  double *Row(int i) { return data_.get() + static_cast<size_t>(i) * width_; }
  const double *Row(int i) const { return data_.get() + static_cast<size_t>(i) * width_; }
  double **Rows() { return pointers_.data(); }
  const double *const *Rows() const { return pointers_.data(); }
  double *data() { return data_.get(); }
  const double *data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(double *p) const { std::free(p); }
  };
  void Relink();
  size_t size() const { return static_cast<size_t>(rows_) * static_cast<size_t>(width_); }
  int rows_ = 0;
  int width_ = 0;
  // From calloc: pages fresh from the system come zeroed, so a large matrix
  // costs no zeroing pass and its pages are first touched by the stages that
  // write its rows, in parallel.
  std::unique_ptr<double[], Free> data_;
  std::vector<double *> pointers_;
};

struct ParameterSet {
  int fs = 0;                  // Hz
  double frame_period = 0.0;   // ms
  int fft_size = 0;            // rows hold fft_size / 2 + 1 bins
  int input_length = 0;        // samples analysed; 0 when read from files
  std::vector<double> temporal_positions;  // s, one per frame
  std::vector<double> f0;                  // Hz, 0 = unvoiced
  // Voicing strength per frame, 0..1 (RefineVoicingWithStrength); empty
  // when the voicing stage did not run (estimator voicing, sets read back).
  std::vector<double> strength;
  FrameMatrix spectrogram;                 // f0_length x (fft_size / 2 + 1)
  FrameMatrix aperiodicity;                // f0_length x (fft_size / 2 + 1)

  int f0_length() const { return static_cast<int>(f0.size()); }
  // Samples Synthesize writes (GetSynthesisLength; -1 if too long).
  int synthesis_length() const;
  // Zero-filled arrays for f0_length frames at the current fft_size.
  void Allocate(int f0_length);
};

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SET_TYPES_H_
