// SPDX-License-Identifier: BSD-3-Clause
// StoneMask: frame-by-frame refinement of a coarse F0 contour by the
// instantaneous frequency of the first harmonics.
//
// Typical calling sequence:
//   Dio(x, x_length, fs, &option, temporal_positions, f0);   // kalvo/dio.h
//   double *refined_f0 = caller-allocated, f0_length doubles (may be f0);
//   StoneMask(x, x_length, fs, temporal_positions, f0, f0_length, refined_f0);
#ifndef KALVO_STONEMASK_H_
#define KALVO_STONEMASK_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// x: x_length (>= 1) samples at fs Hz. temporal_positions (seconds) and f0
// (Hz, 0 = unvoiced) hold f0_length doubles each. Writes f0_length doubles
// into the caller's refined_f0, which may be the f0 array itself (each frame
// depends only on its own inputs).
// Per frame: an input F0 of 40 Hz or less, above fs / 12, or NaN, gives 0;
// a refined value more than 20 % away from the input, or not a number (as
// NaN, infinite or overflowing samples give), keeps the input; otherwise the
// refined value is written. Windows running past either end of x repeat the
// end samples, at any distance: a frame time far outside the signal (or NaN,
// which reads the first sample) still reads only x[0 .. x_length - 1].
KALVO_EXPORT void StoneMask(const double *x, int x_length, int fs,
                            const double *temporal_positions, const double *f0,
                            int f0_length, double *refined_f0);

KALVO_END_C_DECLS

#endif  // KALVO_STONEMASK_H_
