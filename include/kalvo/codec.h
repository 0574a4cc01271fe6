// SPDX-License-Identifier: BSD-3-Clause
// Parameter codec: spectral envelopes to mel-cepstrum-like coefficients, and
// aperiodicity to band values in dB, and back.
//
// Typical calling sequence (the caller allocates every array):
//   // spectrogram: f0_length rows of fft_size / 2 + 1 powers (CheapTrick)
//   // coded_sp:    f0_length rows of number_of_dimensions doubles
//   CodeSpectralEnvelope(spectrogram, f0_length, fs, fft_size,
//                        number_of_dimensions, coded_sp);
//   DecodeSpectralEnvelope(coded_sp, f0_length, fs, fft_size,
//                          number_of_dimensions, spectrogram);
//
//   int n = GetNumberOfAperiodicities(fs);
//   // aperiodicity: f0_length rows of fft_size / 2 + 1 ratios (D4C)
//   // coded_ap:     f0_length rows of n doubles
//   CodeAperiodicity(aperiodicity, f0_length, fs, fft_size, coded_ap);
//   DecodeAperiodicity(coded_ap, f0_length, fs, fft_size, aperiodicity);
//
// All functions are stateless and allocate and release their own scratch;
// concurrent calls on different arrays are independent. Inputs and outputs
// must not alias. f0_length 0 writes nothing.
#ifndef KALVO_CODEC_H_
#define KALVO_CODEC_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Codes every frame of a spectral envelope: natural log, resampling onto a
// grid uniform on the mel scale from 40 Hz to min(fs / 2, 20000) Hz, cosine
// transform, first number_of_dimensions coefficients kept. Coefficient 0 is
// the mean log power (ln P for a flat envelope of power P).
//   spectrogram: f0_length rows of fft_size / 2 + 1 strictly positive
//      powers at fs * k / fft_size Hz.
//   fs: sampling frequency in Hz (> 80).
//   fft_size: a multiple of 4, at least 8 (in practice a power of two).
//   number_of_dimensions: 1 .. fft_size / 4 + 1. Outside that range the call
//      returns without writing anything.
//   coded_spectral_envelope: f0_length caller-allocated rows of at least
//      number_of_dimensions doubles; every row is written.
KALVO_EXPORT void CodeSpectralEnvelope(const double *const *spectrogram,
                                       int f0_length, int fs, int fft_size,
                                       int number_of_dimensions,
                                       double **coded_spectral_envelope);

// Restores full-resolution envelopes from coefficients made by
// CodeSpectralEnvelope with the same fs and fft_size. Fewer dimensions give
// an envelope smoothed on the mel scale; bins below 40 Hz and above the top
// of the mel grid repeat the nearest decoded value.
//   coded_spectral_envelope: f0_length rows of number_of_dimensions values.
//   fs, fft_size: as for CodeSpectralEnvelope.
//   number_of_dimensions: 1 .. fft_size / 4 + 1. Outside that range the call
//      returns without writing anything.
//   spectrogram: f0_length caller-allocated rows of at least
//      fft_size / 2 + 1 doubles; bins 0 .. fft_size / 2 are written with
//      strictly positive powers.
KALVO_EXPORT void DecodeSpectralEnvelope(
    const double *const *coded_spectral_envelope, int f0_length, int fs,
    int fft_size, int number_of_dimensions, double **spectrogram);

// Number of coded aperiodicity bands for a sampling frequency (Hz):
// trunc(min(15000, fs / 2 - 3000) / 3000), i.e. 0 below 12000 Hz, 1 at 16000,
// 2 at 22050, 3 at 24000, 4 at 32000 and 5 from 36000 up. The bands lie at
// 3000, 6000, ... Hz.
KALVO_EXPORT int GetNumberOfAperiodicities(int fs);

// Codes every aperiodicity frame as its dB values at the band frequencies
// 3000 * (b + 1) Hz, b = 0 .. GetNumberOfAperiodicities(fs) - 1, linearly
// interpolated between bins.
//   aperiodicity: f0_length rows of fft_size / 2 + 1 strictly positive
//      amplitude ratios at fs * k / fft_size Hz (fft_size even, >= 2).
//   coded_aperiodicity: f0_length caller-allocated rows of
//      GetNumberOfAperiodicities(fs) doubles (dB, <= 0 for D4C output).
KALVO_EXPORT void CodeAperiodicity(const double *const *aperiodicity,
                                   int f0_length, int fs, int fft_size,
                                   double **coded_aperiodicity);

// Restores aperiodicity rows from band values. A frame whose band values
// average above -0.5 dB is taken as unvoiced and set to 0.999999999999 in
// every bin; any other frame becomes the piecewise-linear dB curve through
// -60 dB at 0 Hz, the band values, and -1e-12 dB at fs / 2. With no bands
// (fs below 12000 Hz) every frame is that straight line.
//   coded_aperiodicity: f0_length rows of GetNumberOfAperiodicities(fs) dB
//      values.
//   fs, fft_size: as for CodeAperiodicity.
//   aperiodicity: f0_length caller-allocated rows of at least
//      fft_size / 2 + 1 doubles; bins 0 .. fft_size / 2 are written with
//      ratios in (0, 1] for band values <= 0 dB.
KALVO_EXPORT void DecodeAperiodicity(const double *const *coded_aperiodicity,
                                     int f0_length, int fs, int fft_size,
                                     double **aperiodicity);

KALVO_END_C_DECLS

#endif  // KALVO_CODEC_H_
