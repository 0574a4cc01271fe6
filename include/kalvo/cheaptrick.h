// SPDX-License-Identifier: BSD-3-Clause
// CheapTrick: pitch-adaptive spectral envelope of every frame of an F0 grid.
//
// Typical calling sequence:
//   CheapTrickOption option;
//   InitializeCheapTrickOption(fs, &option);   // option.fft_size set for fs
//   (optionally change option.q1 or option.fft_size here)
//   double **spectrogram = caller-allocated, f0_length rows of
//                          option.fft_size / 2 + 1 doubles each;
//   CheapTrick(x, x_length, fs, temporal_positions, f0, f0_length, &option,
//              spectrogram);
//
// CheapTrick reseeds the library's Gaussian generator (kalvo/matlabfunctions.h)
// on entry and draws from it, so its result depends only on its arguments;
// concurrent users of the generator make results unrepeatable.
#ifndef KALVO_CHEAPTRICK_H_
#define KALVO_CHEAPTRICK_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

typedef struct {
  // Compensation lifter coefficient (dimensionless); default -0.15.
  double q1;
  // Lowest F0 (Hz, > 0) the FFT length is sized for; default 71.0. Read only
  // by GetFFTSizeForCheapTrick, never by CheapTrick itself.
  double f0_floor;
  // FFT length of the analysis (power of two); rows hold fft_size / 2 + 1
  // bins. Default GetFFTSizeForCheapTrick(fs, option).
  int fft_size;
} CheapTrickOption;

// FFT length for option->f0_floor (Hz, > 0) at fs Hz: the power of two
// strictly above 3 * fs / f0_floor + 1 (fs 16000 -> 1024, 44100 -> 2048 with
// the default floor). Reads option->f0_floor only.
KALVO_EXPORT int GetFFTSizeForCheapTrick(int fs, const CheapTrickOption *option);

// Lowest F0 (Hz) that fft_size (> 3) can analyse at fs Hz:
// 3 * fs / (fft_size - 3). CheapTrick analyses frames at or below it at
// 500 Hz.
KALVO_EXPORT double GetF0FloorForCheapTrick(int fs, int fft_size);

// Fills *option (caller-owned) with the defaults for fs Hz:
// q1 -0.15, f0_floor 71.0, fft_size GetFFTSizeForCheapTrick(fs, option).
KALVO_EXPORT void InitializeCheapTrickOption(int fs, CheapTrickOption *option);

// Spectral envelope of every frame.
//   x: x_length samples at fs Hz (nominally in [-1, 1]).
//   temporal_positions: f0_length frame times in seconds; frames before 0 or
//     after the end read the first or last sample repeatedly, at any
//     distance (a NaN time reads the first sample).
//   f0: f0_length values in Hz; 0 marks an unvoiced frame. A frame whose F0
//     is not above GetF0FloorForCheapTrick(fs, option->fft_size), NaN
//     included, is analysed as if its F0 were 500 Hz.
//   option: read only (q1, fft_size).
//   spectrogram: f0_length caller-allocated rows of at least
//     option->fft_size / 2 + 1 doubles; row i receives the power envelope of
//     frame i at the bins fs * k / fft_size Hz, all values finite and > 0
//     for finite samples whose powers do not overflow (|x| well below
//     1e150). Samples are not checked: a NaN or infinite sample makes the
//     rows of the frames whose windows reach it non-finite; other rows are
//     unaffected.
// Rejected calls write no row (the generator is still reseeded): x_length
// or fs below 1, fft_size not a power of two of at least 4, or any frame
// whose analysis F0 f (its F0, or 500 Hz) does not fit fft_size - a window
// of 2 * round(1.5 * fs / f) + 1 samples longer than fft_size, or an f so
// high (about 0.75 * fs or more) that the low-frequency folding or the
// smoothing would reach outside the spectrum. At fs >= 8000 Hz, an fft_size
// from GetFFTSizeForCheapTrick with an f0_floor of at most 500 Hz and F0
// values below fs / 2 are always accepted. A caller that cannot rule out a
// rejection fills the rows first (with 0, say) and checks them afterwards:
// an accepted call leaves every bin of every row > 0 (for finite input).
KALVO_EXPORT void CheapTrick(const double *x, int x_length, int fs,
                             const double *temporal_positions,
                             const double *f0, int f0_length,
                             const CheapTrickOption *option,
                             double **spectrogram);

KALVO_END_C_DECLS

#endif  // KALVO_CHEAPTRICK_H_
