// SPDX-License-Identifier: BSD-3-Clause
// Sample positions derived from caller-given frame times, made safe to turn
// into int indices: a time far outside the signal (or NaN) must not overflow
// the index arithmetic. Internal to the library: not installed, not exported.
// Every position a valid call produces passes through unchanged.
#ifndef KALVO_SRC_SAMPLEPOSITIONS_H_
#define KALVO_SRC_SAMPLEPOSITIONS_H_

#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"

namespace kalvo_positions {

// Largest magnitude whose rounding, minus one, still fits an int.
constexpr double kIndexLimit = 2147483647.0;

// position (samples) pinned to [-kIndexLimit, kIndexLimit]; NaN goes to the
// lower end, where every read clamps to the first sample.
inline double ClampToIndexRange(double position) {
  if (position > kIndexLimit) return kIndexLimit;
  if (position >= -kIndexLimit) return position;
  return -kIndexLimit;
}

// Rounded centre sample of a window of 2 * half_window_length + 1 samples
// whose shape does not depend on its position, over a signal of x_length
// samples. A centre from which every read clamps to the first (last) sample
// is moved to the nearest such centre, which reads exactly the same samples,
// so the centre plus any offset within the window stays an int. NaN reads
// the first sample.
inline int GetWindowOrigin(double position, int half_window_length,
                           int x_length) {
  const double lowest = -half_window_length - 2.0;
  const double highest = MyMinDouble(x_length + half_window_length + 1.0,
                                     kIndexLimit - half_window_length);
  if (position > highest) return matlab_round(highest);
  if (position >= lowest) return matlab_round(position);
  return matlab_round(lowest);
}

// Frame index floor(frame) or ceil(frame) of a frame position, pinned to
// 0 .. last_frame before the conversion; NaN gives last_frame.
inline int PinFrameIndex(double rounded_frame, int last_frame) {
  return static_cast<int>(
      MyMaxDouble(MyMinDouble(rounded_frame, last_frame), 0.0));
}

}  // namespace kalvo_positions

#endif  // KALVO_SRC_SAMPLEPOSITIONS_H_
