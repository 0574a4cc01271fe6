// Aperiodicity steps shared by the estimator (src/d4c.cpp, where they are
// defined) and the aperiodicity decoder (src/codec.cpp). Internal to the
// library: C++ linkage, not exported.
#ifndef KALVO_SRC_APERIODICITY_INTERNAL_H_
#define KALVO_SRC_APERIODICITY_INTERNAL_H_

// Band spacing (and half width of the analysis band window), Hz.
constexpr double kFrequencyInterval = 3000.0;
// Fixed end points of every interpolated aperiodicity curve: dB at 0 Hz and
// at fs / 2.
constexpr double kLowestAperiodicityDb = -60.0;
constexpr double kHighestAperiodicityDb = -0.000000000001;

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

#endif  // KALVO_SRC_APERIODICITY_INTERNAL_H_
