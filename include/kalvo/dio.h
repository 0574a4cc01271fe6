// SPDX-License-Identifier: BSD-3-Clause
// DIO: fast F0 contour estimation from the spacing of waveform events in a
// set of logarithmically spaced bands.
//
// Typical calling sequence:
//   DioOption option;
//   InitializeDioOption(&option);          // then change fields if needed
//   int f0_length = GetSamplesForDIO(fs, x_length, option.frame_period);
//   double *temporal_positions = caller-allocated, f0_length doubles;
//   double *f0 = caller-allocated, f0_length doubles;
//   Dio(x, x_length, fs, &option, temporal_positions, f0);
//   (optionally refine f0 with StoneMask, kalvo/stonemask.h)
#ifndef KALVO_DIO_H_
#define KALVO_DIO_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

typedef struct {
  double f0_floor;            // lowest F0 searched, Hz (default 71.0)
  double f0_ceil;             // highest F0 searched, Hz (default 800.0);
                              // keep it above f0_floor, or nothing is voiced
  double channels_in_octave;  // bands per octave (default 2.0), > 0
  double frame_period;        // frame hop, milliseconds (default 5.0), > 0
  int speed;                  // decimation factor (default 1); values outside
                              // 1..12 are clamped to that range
  double allowed_range;       // relative F0 tolerance of the contour fixing
                              // (default 0.1)
} DioOption;

// Writes the defaults listed above into *option (caller's record).
KALVO_EXPORT void InitializeDioOption(DioOption *option);

// Number of frames of the contour for x_length samples at fs Hz with a hop
// of frame_period milliseconds: (int)(x_length * 1000.0 / fs / frame_period)
// + 1. fs > 0, x_length >= 0, frame_period > 0.
KALVO_EXPORT int GetSamplesForDIO(int fs, int x_length, double frame_period);

// Estimates the F0 contour of x (x_length samples at fs Hz, nominally in
// [-1, 1]). temporal_positions and f0 are caller-allocated arrays of
// GetSamplesForDIO(fs, x_length, option->frame_period) doubles each; frame i
// lies at temporal_positions[i] = i * frame_period / 1000 seconds and f0[i]
// is in Hz, 0 for unvoiced frames. Frame 0 is always unvoiced. Inputs too
// short for the contour fixing (fewer frames than about 1000 / frame_period /
// f0_floor, 35 ms with the defaults) give an all-zero f0. Samples are not
// checked: one NaN or infinite sample spreads through the whole-signal
// transform and leaves every frame unvoiced; every frame is still written,
// with 0 or a finite F0.
KALVO_EXPORT void Dio(const double *x, int x_length, int fs,
                      const DioOption *option, double *temporal_positions,
                      double *f0);

KALVO_END_C_DECLS

#endif  // KALVO_DIO_H_
