// SPDX-License-Identifier: BSD-3-Clause
// Batch synthesis: a waveform from a complete set of F0, spectral envelope
// and aperiodicity frames, in one call.
//
// Typical calling sequence:
//   (f0, spectrogram, aperiodicity from the analysis functions, f0_length
//    frames every frame_period ms, rows of fft_size/2 + 1 bins)
//   int y_length = (int)((f0_length - 1) * frame_period / 1000.0 * fs) + 1;
//   (GetSynthesisLength in limits.h computes it and refuses overflow)
//   double *y = caller-allocated array of y_length doubles;
//   Synthesis(f0, f0_length, spectrogram, aperiodicity, fft_size,
//             frame_period, fs, y_length, y);
//
// Synthesis reseeds the calling thread's Gaussian generator (randn_reseed)
// on entry, so identical inputs always give bit-identical outputs. It must
// not run concurrently with other users of that generator on the same
// thread's state.
//
// The aperiodicity clamp used by both synthesizers, GetSafeAperiodicity(x)
// = MyMaxDouble(0.001, MyMinDouble(0.999999999999, x)), is the inline helper
// of kalvo/helpers.h.
#ifndef KALVO_SYNTHESIS_H_
#define KALVO_SYNTHESIS_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Synthesizes y[0..y_length-1] from the parameters.
//   f0            f0_length values, Hz; 0 marks an unvoiced frame. A positive
//                 value below fs / fft_size (integer quotient) + 1 Hz is also
//                 synthesized as unvoiced. Values must be finite and below
//                 fs / 2; they are not checked: a NaN puts a pulse on every
//                 later sample (one pulse response per sample: slow), and a
//                 value so large that the pulse phase saturates (in the
//                 order of 1e15 Hz) ends the pulse train. Either stays
//                 inside y.
//   f0_length     number of frames; at least 2 (fewer gives an all-zero y).
//   spectrogram   f0_length rows of fft_size/2 + 1 power values (squared
//                 magnitudes, bin k at fs*k/fft_size Hz); values must be
//                 positive, a zero or negative bin yields -inf or NaN.
//   aperiodicity  same shape; amplitude ratios, clamped internally to
//                 [0.001, 0.999999999999] (the latter marks an aperiodic bin).
//   fft_size      FFT length of the rows; a power of two, at least 2.
//   frame_period  frame hop in milliseconds (> 0); frame j lies at
//                 j * frame_period / 1000 s. Extreme values (1e-300, 1e300)
//                 give meaningless output but no access outside the rows.
//   fs            sampling frequency in Hz (> 0); sample k lies at k / fs s.
//   y_length      output length in samples; at least 1 (fewer writes nothing).
//                 Samples later than f0_length * frame_period ms are
//                 extrapolated and normally not asked for.
//   y             caller-allocated, y_length doubles; overwritten.
// All arrays belong to the caller and are only read, except y.
KALVO_EXPORT void Synthesis(const double *f0, int f0_length,
                            const double *const *spectrogram,
                            const double *const *aperiodicity, int fft_size,
                            double frame_period, int fs, int y_length,
                            double *y);

KALVO_END_C_DECLS

#endif  // KALVO_SYNTHESIS_H_
