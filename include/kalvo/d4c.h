// SPDX-License-Identifier: BSD-3-Clause
// D4C: band aperiodicity of every frame of an F0 contour.
//
// Typical calling sequence:
//   D4COption option;
//   InitializeD4COption(&option);
//   // fft_size: the one used for the spectral envelope (CheapTrickOption)
//   // aperiodicity: f0_length rows of fft_size / 2 + 1 doubles (caller's)
//   D4C(x, x_length, fs, temporal_positions, f0, f0_length, fft_size,
//       &option, aperiodicity);
//
// D4C reseeds the calling thread's Gaussian generator on entry and draws from
// it, so its result depends only on its arguments. It allocates and releases
// all its scratch memory within the call.
#ifndef KALVO_D4C_H_
#define KALVO_D4C_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

typedef struct {
  // A voiced frame is analysed only if its voicing ratio (share of the power
  // in (100, 4000] Hz within (100, 7900] Hz, in [0, 1]) is strictly greater
  // than this value. Default 0.85; 0 lets every frame with nonzero F0 whose
  // ratio is positive through.
  double threshold;
} D4COption;

// Sets threshold = 0.85.
KALVO_EXPORT void InitializeD4COption(D4COption *option);

// Aperiodicity of every frame.
//   x: x_length (>= 1) samples of the waveform, sampling frequency fs (Hz,
//      > 0).
//   temporal_positions: f0_length frame times in seconds; windows past
//      either end of x repeat the end samples, at any distance (a NaN time
//      reads the first sample).
//   f0: f0_length values in Hz; 0 marks an unvoiced frame. Values between 0
//      and 47 Hz are analysed as 47 Hz. A frame whose F0 is NaN, or so high
//      that its smoothing would reach past the analysis spectrum (within
//      about one analysis bin, 8 to 12 Hz, of fs / 2, and above), is not
//      analysed: it is fully aperiodic like an unvoiced frame.
//   fft_size: FFT length of the output bin grid (even, >= 2); bin k lies at
//      fs * k / fft_size Hz. Independent of the internal analysis length.
//   option: read only.
//   aperiodicity: f0_length caller-allocated rows of at least
//      fft_size / 2 + 1 doubles; bins 0 .. fft_size / 2 of every row are
//      written with amplitude ratios in (0, 1]. Frames with F0 0 or a voicing
//      ratio at or below option->threshold hold 0.999999999999 in every bin;
//      analysed frames have 0.001 at bin 0 and about 1 at bin fft_size / 2.
//   f0_length 0 writes nothing.
// Frequency regions with no energy at all (a signal strictly band-limited far
// below fs / 2) carry no group delay; a band left without any is fully
// aperiodic. Every written value is finite for finite samples whose powers
// do not overflow (|x| well below 1e150). Samples are not checked: a NaN or
// infinite sample makes the analysed rows whose windows reach it
// non-finite, and may change which later frames are analysed and the noise
// (so the bits) of the later analysed rows.
KALVO_EXPORT void D4C(const double *x, int x_length, int fs,
                      const double *temporal_positions, const double *f0,
                      int f0_length, int fft_size, const D4COption *option,
                      double **aperiodicity);

KALVO_END_C_DECLS

#endif  // KALVO_D4C_H_
