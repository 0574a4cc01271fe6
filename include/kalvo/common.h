// SPDX-License-Identifier: BSD-3-Clause
// Spectral frame helpers: FFT work records, the FFT length rule, DC
// correction, spectral smoothing, the Nuttall window and minimum-phase spectra.
//
// Typical calling sequence for a work record:
//   ForwardRealFFT r; InitializeForwardRealFFT(fft_size, &r);
//   per frame: fill r.waveform[0..fft_size-1]; fft_execute(r.forward_fft);
//              read r.spectrum[0..fft_size/2]
//   DestroyForwardRealFFT(&r);
// The initialising functions allocate the record's buffers (fft_size
// elements each) and create its plans (fft_size a power of two, >= 2); the
// destroying functions release them. A record must not be used by two threads
// at once. All other arrays belong to the caller.
#ifndef KALVO_COMMON_H_
#define KALVO_COMMON_H_

#include "kalvo/fft.h"
#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Real waveform to spectrum. Buffers hold fft_size elements each.
typedef struct {
  int fft_size;
  double *waveform;
  fft_complex *spectrum;
  fft_plan forward_fft;
} ForwardRealFFT;

// Spectrum (bins 0..fft_size/2) to real waveform, unnormalised.
typedef struct {
  int fft_size;
  double *waveform;
  fft_complex *spectrum;
  fft_plan inverse_fft;
} InverseRealFFT;

// Complex-to-complex, direction FFT_BACKWARD.
typedef struct {
  int fft_size;
  fft_complex *input;
  fft_complex *output;
  fft_plan inverse_fft;
} InverseComplexFFT;

// Cepstral minimum-phase analysis: fill log_spectrum[0..fft_size/2] with a
// natural-log amplitude, call GetMinimumPhaseSpectrum, read
// minimum_phase_spectrum[0..fft_size/2].
typedef struct {
  int fft_size;
  double *log_spectrum;
  fft_complex *minimum_phase_spectrum;
  fft_complex *cepstrum;
  fft_plan inverse_fft;
  fft_plan forward_fft;
} MinimumPhaseAnalysis;

// Smallest power of two strictly greater than sample (1 <= sample < 2^30).
KALVO_EXPORT int GetSuitableFFTSize(int sample);

// Adds to the power bins below f0 (Hz, > 0) the spectrum reflected about
// f0/2; fs in Hz. input holds at least (int)(fft_size * f0 / fs) + 3 bins;
// output (caller's) may alias input; only bins 0..(int)(fft_size * f0 / fs)
// are written.
KALVO_EXPORT void DCCorrection(const double *input, double f0, int fs,
                               int fft_size, double *output);

// Moving average of width Hz (> 0, below fs/2) over the power bins
// 0..fft_size/2 of input, mirrored at both ends; fs in Hz. output (caller's,
// fft_size/2 + 1 values) may alias input.
KALVO_EXPORT void LinearSmoothing(const double *input, double width, int fs,
                                  int fft_size, double *output);

// Symmetric four-term Nuttall window of y_length (>= 2) samples into y
// (caller's); zero at both ends. y_length = 1 gives NaN.
KALVO_EXPORT void NuttallWindow(int y_length, double *y);

// Work records: store fft_size, allocate the buffers, create the plans with
// FFT_ESTIMATE. Destroy releases plans and buffers; fields are not reset.
KALVO_EXPORT void InitializeForwardRealFFT(int fft_size,
                                           ForwardRealFFT *forward_real_fft);
KALVO_EXPORT void DestroyForwardRealFFT(ForwardRealFFT *forward_real_fft);
KALVO_EXPORT void InitializeInverseRealFFT(int fft_size,
                                           InverseRealFFT *inverse_real_fft);
KALVO_EXPORT void DestroyInverseRealFFT(InverseRealFFT *inverse_real_fft);
KALVO_EXPORT void InitializeInverseComplexFFT(
    int fft_size, InverseComplexFFT *inverse_complex_fft);
KALVO_EXPORT void DestroyInverseComplexFFT(
    InverseComplexFFT *inverse_complex_fft);
KALVO_EXPORT void InitializeMinimumPhaseAnalysis(
    int fft_size, MinimumPhaseAnalysis *minimum_phase);
KALVO_EXPORT void DestroyMinimumPhaseAnalysis(
    MinimumPhaseAnalysis *minimum_phase);

// Minimum-phase spectrum whose natural-log amplitude is
// minimum_phase->log_spectrum[0..fft_size/2]; result in
// minimum_phase->minimum_phase_spectrum[0..fft_size/2]. The record's buffers
// are used as scratch (log_spectrum is completed to its even extension).
KALVO_EXPORT void GetMinimumPhaseSpectrum(
    const MinimumPhaseAnalysis *minimum_phase);

KALVO_END_C_DECLS

#endif  // KALVO_COMMON_H_
