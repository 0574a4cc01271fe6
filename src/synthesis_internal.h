// SPDX-License-Identifier: BSD-3-Clause
// Per-pulse steps shared by the batch and the realtime synthesizers
// (src/synthesis.cpp defines them). Internal: not installed, not exported.
//
// One pulse response is built as
//   envelope and aperiodic ratio of the pulse (frame lookup is the caller's,
//     then InterpolateSpectralEnvelope / InterpolateAperiodicRatio);
//   periodic part: GetPeriodicMinimumPhaseSpectrum, an optional sub-sample
//     delay by the caller, GetCenteredInverseWaveform, the caller's DC removal
//     (its window from GetDCRemover);
//   aperiodic part: GetAperiodicResponse;
//   MixPulseResponse.
// All spectral loops run over bins 0..fft_size/2.
#ifndef KALVO_SRC_SYNTHESIS_INTERNAL_H_
#define KALVO_SRC_SYNTHESIS_INTERNAL_H_

#include "kalvo/common.h"

namespace kalvo_synthesis {

// Raised-cosine window of `length` points (even) normalised to sum 1.
// Nothing is written when length < 2.
void GetDCRemover(int length, double *dc_remover);

// Envelope of a pulse from the magnitudes of one or two frame rows: |front|
// alone when !interpolate, else |front|*(1 - a) + |next|*a.
void InterpolateSpectralEnvelope(const double *front, const double *next,
                                 bool interpolate, double a, int fft_size,
                                 double *spectral_envelope);

// Squared clamped aperiodicity of a pulse, interpolated as above before
// squaring.
void InterpolateAperiodicRatio(const double *front, const double *next,
                               bool interpolate, double a, int fft_size,
                               double *aperiodic_ratio);

// Minimum-phase spectrum of the periodic power (1 - ratio) * envelope,
// written into inverse_real_fft->spectrum[0..fft_size/2].
void GetPeriodicMinimumPhaseSpectrum(const double *spectral_envelope,
                                     const double *aperiodic_ratio,
                                     int fft_size,
                                     const MinimumPhaseAnalysis *minimum_phase,
                                     const InverseRealFFT *inverse_real_fft);

// Inverse transform of inverse_real_fft->spectrum, halves swapped so that
// the time origin sits at index fft_size/2; fft_size values into waveform.
void GetCenteredInverseWaveform(int fft_size,
                                const InverseRealFFT *inverse_real_fft,
                                double *waveform);

// Noise of the pulse spacing (noise_length samples drawn from randn, at
// most fft_size of them kept) shaped by the minimum-phase response of
// envelope * ratio (voiced) or of the envelope alone (current_vuv == 0).
// floor_voiced_log adds 1e-12 inside the voiced logarithm.
void GetAperiodicResponse(int noise_length, int fft_size,
                          const double *spectral_envelope,
                          const double *aperiodic_ratio, double current_vuv,
                          bool floor_voiced_log,
                          const ForwardRealFFT *forward_real_fft,
                          const InverseRealFFT *inverse_real_fft,
                          const MinimumPhaseAnalysis *minimum_phase,
                          double *aperiodic_response);

// response = (periodic * sqrt(noise_length) + aperiodic) / fft_size.
void MixPulseResponse(const double *periodic_response,
                      const double *aperiodic_response, int noise_length,
                      int fft_size, double *response);

}  // namespace kalvo_synthesis

#endif  // KALVO_SRC_SYNTHESIS_INTERNAL_H_
