// SPDX-License-Identifier: BSD-3-Clause
// The aperiodicity band grid shared by D4C and the aperiodicity codec: the
// band count, the coarse curve's fixed points and its interpolation to the
// spectral bins.
#include "aperiodicitybands.h"

#include <cmath>

#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"
#include "kmath.h"

int GetNumberOfAperiodicities(int fs) {
  // The cast drops the fraction, so a band counts only if it lies at least 3000 Hz below fs / 2:
  // 16000 Hz gives 5000 / 3000, hence 1; 44100 Hz hits the 15000 cap, hence 5.
  return static_cast<int>(
      MyMinDouble(15000.0, 0.5 * fs - kFrequencyInterval) /
      kFrequencyInterval);
}

void InitializeCoarseAperiodicity(int fs, int number_of_aperiodicities,
                                  double *coarse_frequency_axis,
                                  double *coarse_aperiodicity) {
  // With a count from GetNumberOfAperiodicities, the last band stays below fs / 2, so the axis
  // ascends strictly.
  for (int i = 0; i <= number_of_aperiodicities; ++i)
    coarse_frequency_axis[i] = i * kFrequencyInterval;
  coarse_frequency_axis[number_of_aperiodicities + 1] = 0.5 * fs;
  coarse_aperiodicity[0] = kLowestAperiodicityDb;
  coarse_aperiodicity[number_of_aperiodicities + 1] = kHighestAperiodicityDb;
}

void InitializeAperiodicity(int f0_length, int fft_size,
                            double **aperiodicity) {
  for (int i = 0; i < f0_length; ++i)
    for (int j = 0; j <= fft_size / 2; ++j)
      aperiodicity[i][j] = KALVO_APERIODIC_VALUE;
}

void GetAperiodicity(const double *coarse_frequency_axis,
                     const double *coarse_aperiodicity,
                     int number_of_aperiodicities,
                     const double *frequency_axis, int fft_size,
                     double *aperiodicity) {
  // Interpolation runs in dB, with the output array holding the intermediate values: midway
  // between -60 and about 0 lies -30 dB, a ratio near 0.032.
  interp1(coarse_frequency_axis, coarse_aperiodicity,
          number_of_aperiodicities + 2, frequency_axis, fft_size / 2 + 1,
          aperiodicity);
  // Exponent of the amplitude ratio: -60 dB becomes -3, hence 0.001.
  for (int i = 0; i <= fft_size / 2; ++i) aperiodicity[i] /= 20.0;
  kmath::pow_array(10.0, aperiodicity, fft_size / 2 + 1, aperiodicity);
}
