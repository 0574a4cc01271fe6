// SPDX-License-Identifier: BSD-3-Clause
// Event series of a band-filtered signal, shared by the two F0 estimators
// (implemented in src/zerocrossings.cpp). Internal to the library: C++
// linkage, not exported.
//
// Typical calling sequence:
//   ZeroCrossings zc = {};                       // null pointers, zero counts
//   GetFourZeroCrossingIntervals(signal, y_length, actual_fs, &zc);
//   ... read the four groups (first number_of_xxx entries are valid) ...
//   DestroyZeroCrossings(&zc);
#ifndef KALVO_SRC_ZEROCROSSINGS_H_
#define KALVO_SRC_ZEROCROSSINGS_H_

#include "kalvo/parallel.h"

// Four kinds of events: negative-going zero crossings, positive-going zero
// crossings, peaks and dips. For each kind, intervals[k] is an instantaneous
// F0 in Hz (sampling rate / distance in samples between events k and k + 1)
// and locations[k] the time in seconds of the midpoint of those two events.
// Each array holds y_length doubles once filled.
typedef struct {
  double *negative_interval_locations;
  double *negative_intervals;
  int number_of_negatives;
  double *positive_interval_locations;
  double *positive_intervals;
  int number_of_positives;
  double *peak_interval_locations;
  double *peak_intervals;
  int number_of_peaks;
  double *dip_interval_locations;
  double *dip_intervals;
  int number_of_dips;
} ZeroCrossings;

// Allocates the eight arrays of zero_crossings (y_length doubles each, array
// new) and fills the four series from filtered_signal[0..y_length-1] sampled
// at actual_fs Hz. filtered_signal is overwritten (negated and differenced).
// zero_crossings must come in with null pointers; release it with
// DestroyZeroCrossings. With a pool the signal is scanned in pieces at once
// (the same values).
void GetFourZeroCrossingIntervals(double *filtered_signal, int y_length,
                                  double actual_fs,
                                  ZeroCrossings *zero_crossings,
                                  KalvoPool *pool = nullptr);

// Releases every non-null array of zero_crossings and nulls the pointers.
void DestroyZeroCrossings(ZeroCrossings *zero_crossings);

#endif  // KALVO_SRC_ZEROCROSSINGS_H_
