// SPDX-License-Identifier: BSD-3-Clause
// Mel-cepstrum: spectral envelopes as the cepstrum of their log spectrum on
// a frequency axis warped by a first-order all-pass filter, the
// representation most speech synthesis models are trained on, and back.
//
// Typical calling sequence (the caller allocates every array):
//   double alpha = GetMelCepstrumAlpha(fs);      // 0.41 at 16 kHz
//   // spectrogram:  f0_length rows of fft_size / 2 + 1 powers (CheapTrick)
//   // mel_cepstrum: f0_length rows of order + 1 coefficients
//   SpectralEnvelopeToMelCepstrum(spectrogram, f0_length, fft_size, order,
//                                 alpha, mel_cepstrum);
//   MelCepstrumToSpectralEnvelope(mel_cepstrum, f0_length, order, alpha,
//                                 fft_size, spectrogram);
//
// Definition. For a power spectrum P(w) the coefficients c~(m), m = 0 ..
// order, satisfy
//   ln P(w) / 2 = sum_m c~(m) cos(m b(w)),
//   b(w) = w + 2 atan(alpha sin w / (1 - alpha cos w)),
// so that c~(0) is the mean log amplitude and ln |H| of the minimum-phase
// filter exp(sum_m c~(m) z~^-m), z~^-1 = (z^-1 - alpha) / (1 - alpha z^-1),
// is the log amplitude of the envelope. They are computed as the real
// cepstrum of ln P over the fft_size bins (c(0) halved), then warped by the
// all-pass frequency transformation (the recursion of Oppenheim and
// Johnson), truncated to order + 1 terms; the inverse warps back with
// -alpha to fft_size / 2 + 1 terms. alpha 0 is the plain cepstrum. The
// truncation smooths the envelope: converting back gives the envelope
// smoothed on the warped axis, not the input itself.
//
// All functions are stateless and allocate and release their own scratch;
// concurrent calls on different arrays are independent. Inputs and outputs
// must not alias. f0_length 0 writes nothing.
#ifndef KALVO_MCEP_H_
#define KALVO_MCEP_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// The all-pass constant whose warped frequency axis is closest (least
// squares over 0 .. fs / 2, to 0.001) to the mel scale
// 1000 / ln 2 * ln(1 + f / 1000 Hz) at fs Hz (> 0): 0.31 at 8 kHz, 0.41 at
// 16 kHz, 0.455 at 22.05 kHz, 0.544 at 44.1 kHz, 0.554 at 48 kHz. A
// suggestion: any alpha in (-1, 1) is valid.
KALVO_EXPORT double GetMelCepstrumAlpha(int fs);

// Mel-cepstrum of every frame of a spectral envelope.
//   spectrogram: f0_length rows of fft_size / 2 + 1 strictly positive,
//      finite powers.
//   fft_size: a power of two, at least 4.
//   order: 0 .. fft_size / 2; each row gets order + 1 coefficients.
//   alpha: all-pass constant, -1 < alpha < 1.
//   mel_cepstrum: f0_length caller-allocated rows of at least order + 1
//      doubles; every row is written.
// Outside these ranges the call returns without writing anything.
KALVO_EXPORT void SpectralEnvelopeToMelCepstrum(
    const double *const *spectrogram, int f0_length, int fft_size, int order,
    double alpha, double **mel_cepstrum);

// Spectral envelope (powers) of every frame of a mel-cepstrum made with the
// same alpha.
//   mel_cepstrum: f0_length rows of order + 1 finite coefficients.
//   order, alpha, fft_size: as for SpectralEnvelopeToMelCepstrum.
//   spectrogram: f0_length caller-allocated rows of at least
//      fft_size / 2 + 1 doubles; bins 0 .. fft_size / 2 are written with
//      positive powers (exp of the decoded log power).
// Outside these ranges the call returns without writing anything.
KALVO_EXPORT void MelCepstrumToSpectralEnvelope(
    const double *const *mel_cepstrum, int f0_length, int order, double alpha,
    int fft_size, double **spectrogram);

KALVO_END_C_DECLS

#endif  // KALVO_MCEP_H_
