// SPDX-License-Identifier: BSD-3-Clause
// The aperiodicity band grid shared by the estimator (src/d4c.cpp) and the
// aperiodicity codec (src/codec.cpp), defined in src/aperiodicitybands.cpp:
// bands every 3000 Hz below min(15000, fs / 2 - 3000) Hz, and the coarse
// curve through them that is interpolated to the spectral bins. Internal to
// the library: C++ linkage, not exported. The band count itself is the
// exported GetNumberOfAperiodicities of the codec interface.
#ifndef KALVO_SRC_APERIODICITYBANDS_H_
#define KALVO_SRC_APERIODICITYBANDS_H_

#include "kalvo/codec.h"

// Band spacing (and half width of the analysis band window), Hz.
constexpr double kFrequencyInterval = 3000.0;
// Fixed end points of every interpolated aperiodicity curve: dB at 0 Hz and
// at fs / 2.
constexpr double kLowestAperiodicityDb = -60.0;
constexpr double kHighestAperiodicityDb = -0.000000000001;

// Coarse curve of number_of_aperiodicities bands: coarse_frequency_axis gets
// 0, 3000, ..., 3000 * number_of_aperiodicities and fs / 2 Hz, and
// coarse_aperiodicity its two fixed end points (dB); the band values
// coarse_aperiodicity[1 .. number_of_aperiodicities] are the caller's. Both
// arrays hold number_of_aperiodicities + 2 doubles, allocated by the caller.
void InitializeCoarseAperiodicity(int fs, int number_of_aperiodicities,
                                  double *coarse_frequency_axis,
                                  double *coarse_aperiodicity);

// Sets bins 0 .. fft_size / 2 of every row to 0.999999999999 (fully
// aperiodic).
void InitializeAperiodicity(int f0_length, int fft_size,
                            double **aperiodicity);

// Interpolates the number_of_aperiodicities + 2 coarse points (Hz, dB:
// 0 Hz first, fs / 2 last) linearly at the fft_size / 2 + 1 frequencies of
// frequency_axis and writes them to aperiodicity as amplitude ratios.
// Each caller builds frequency_axis with its own arithmetic.
void GetAperiodicity(const double *coarse_frequency_axis,
                     const double *coarse_aperiodicity,
                     int number_of_aperiodicities,
                     const double *frequency_axis, int fft_size,
                     double *aperiodicity);

#endif  // KALVO_SRC_APERIODICITYBANDS_H_
