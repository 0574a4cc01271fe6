// SPDX-License-Identifier: BSD-3-Clause
// Harvest: the robust F0 estimator. Slower than DIO, with fewer octave
// errors and a better voiced/unvoiced decision, and a smoothed contour.
//
// Typical calling sequence:
//   HarvestOption option;
//   InitializeHarvestOption(&option);
//   option.frame_period = 5.0;                  // optional changes
//   int f0_length = GetSamplesForHarvest(fs, x_length, option.frame_period);
//   double *temporal_positions = caller-allocated f0_length doubles;
//   double *f0 = caller-allocated f0_length doubles;
//   Harvest(x, x_length, fs, &option, temporal_positions, f0);
//
// The estimator keeps no state between calls and is re-entrant.
#ifndef KALVO_HARVEST_H_
#define KALVO_HARVEST_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Options of Harvest. Fill with InitializeHarvestOption, then change fields
// if needed; Harvest only reads the record.
typedef struct {
  // Lowest F0 searched, Hz (default 71.0). Must be positive and below
  // f0_ceil; lower values lengthen the analysis windows.
  double f0_floor;
  // Highest F0 searched, Hz (default 800.0). Keep f0_ceil * 1.1 well below
  // half the working rate of about 8000 Hz (i.e. below about 3600 Hz).
  double f0_ceil;
  // Frame hop of the output, milliseconds (default 5.0). Positive. The
  // analysis always runs on a 1 ms grid; other periods take the nearest
  // 1 ms frame.
  double frame_period;
} HarvestOption;

// Writes the defaults: f0_floor 71.0 Hz, f0_ceil 800.0 Hz, frame_period
// 5.0 ms. option is caller-allocated.
KALVO_EXPORT void InitializeHarvestOption(HarvestOption *option);

// Number of frames Harvest writes for x_length samples at fs Hz with a hop
// of frame_period ms: (int)(x_length * 1000.0 / fs / frame_period) + 1.
// fs > 0, x_length >= 0, frame_period > 0.
KALVO_EXPORT int GetSamplesForHarvest(int fs, int x_length,
                                      double frame_period);

// Estimates the F0 contour of x (x_length >= 1 samples at fs Hz, nominally
// in [-1, 1]; inputs shorter than a few tens of milliseconds come out
// unvoiced). fs of at least 8000 Hz is recommended; higher rates are
// decimated to about 8 kHz (by a factor of at most 12).
// temporal_positions and f0 are caller-allocated, each holding
// GetSamplesForHarvest(fs, x_length, option->frame_period) doubles.
// Writes temporal_positions[i] = i * frame_period / 1000 seconds and f0[i] in
// Hz, 0 for unvoiced frames. Voiced values lie near [f0_floor, f0_ceil]
// (the final smoothing may move them slightly outside).
// Samples are not checked: one NaN or infinite sample leaves every frame
// unvoiced, and samples so large that their powers overflow (about 1e150)
// lose the voiced frames; every frame is still written, with 0 or a finite
// F0.
// Working band: the decimation filter (a third-order recursion run forwards
// and backwards) rolls off slowly above the working Nyquist frequency of
// 3675 or 4000 Hz. Between 4.4 and 5.6 kHz it removes only about 4-18 dB
// at 16000 Hz, 4-13 dB at 22050 Hz and 2-7 dB at 48000 Hz, so strong
// components there fold back into the working band. A high F0 with strong
// harmonics above about 4 kHz can therefore come out unvoiced at 22050 Hz
// and above (a steady 700 Hz harmonic tone does) while the same tone at
// 16000 Hz is voiced; low-pass filtering the input below about 3.5 kHz
// first keeps such voices voiced.
KALVO_EXPORT void Harvest(const double *x, int x_length, int fs,
                          const HarvestOption *option,
                          double *temporal_positions, double *f0);

KALVO_END_C_DECLS

#endif  // KALVO_HARVEST_H_
