// SPDX-License-Identifier: BSD-3-Clause
// Signal utilities in the manner of familiar matrix-language functions, the
// Gaussian generator, and FFT filtering on a pair of work records.
//
// Typical calling sequence:
//   interp1(x, y, n, xi, m, yi);          // caller allocates yi[m]
//   decimate(x, n, r, y);                 // caller allocates y, see below
//   randn_reseed(); v = randn(); ...      // repeatable draws on this thread
//
// All arrays belong to the caller; the functions allocate scratch memory
// only for the duration of a call. Indices are 0-based except histc's result.
// The Gaussian generator's state is per thread: each thread starts from the
// same fixed seed, and randn_reseed restores it for the calling thread only.
// Everything else is re-entrant.
#ifndef KALVO_MATLABFUNCTIONS_H_
#define KALVO_MATLABFUNCTIONS_H_

#include "kalvo/common.h"
#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Swaps the halves of x (h = x_length / 2) into y (x_length values, caller's).
// For an odd length the last input is not read and the last output not
// written; nothing happens when x_length < 2. x and y must not overlap.
KALVO_EXPORT void fftshift(const double *x, int x_length, double *y);

// 1-based bin index k with x[k-1] <= xi[j] < x[k], clamped to [1, x_length-1],
// written to index[0..xi_length-1] (caller's). x and xi ascending,
// x_length >= 2.
KALVO_EXPORT void histc(const double *x, int x_length, const double *xi,
                        int xi_length, int *index);

// Linear interpolation of (x, y) at xi, with linear extrapolation at both
// ends, into yi[0..xi_length-1] (caller's). x strictly increasing
// (x_length >= 2), xi ascending.
KALVO_EXPORT void interp1(const double *x, const double *y, int x_length,
                          const double *xi, int xi_length, double *yi);

// Zero-phase low-pass filtering and keeping every r-th sample, ending on the
// last input sample and continuing into the filtered right extension.
// r in 2..12 (any other positive r gives zeros), x_length >= 10.
// y (caller's) receives (x_length - 1)/r + 8/r + 1 values.
KALVO_EXPORT void decimate(const double *x, int x_length, int r, double *y);

// Rounds halves away from zero. Results outside the int range and NaN give
// INT_MIN.
KALVO_EXPORT int matlab_round(double x);

// First differences: y[i] = x[i+1] - x[i], x_length - 1 values (caller's);
// nothing when x_length < 2.
KALVO_EXPORT void diff(const double *x, int x_length, double *y);

// Linear interpolation of y sampled on the uniform grid x0 + m * step, into
// yi[0..xi_length-1] (caller's); xi in any order. The caller guarantees
// -1 < (xi[j] - x0) / step < y_length; beyond the last sample the value is
// held, between -1 and 0 steps the first segment is extended.
KALVO_EXPORT void interp1Q(double x0, double step, const double *y,
                           int y_length, const double *xi, int xi_length,
                           double *yi);

// Restores the calling thread's generator to its start state.
KALVO_EXPORT void randn_reseed(void);

// Approximately standard normal value in [-6, 6) (sum of twelve uniforms of
// a xorshift128 source). Advances the calling thread's generator.
KALVO_EXPORT double randn(void);

// Sample standard deviation (n - 1 divisor); NaN for one value.
KALVO_EXPORT double matlab_std(const double *x, int x_length);

// Circular convolution of x and h over fft_size points, divided by fft_size,
// into y[0..fft_size-1] (caller's). x_length, h_length <= fft_size; both
// records initialised for fft_size; their buffers are overwritten.
KALVO_EXPORT void fast_fftfilt(const double *x, int x_length, const double *h,
                               int h_length, int fft_size,
                               const ForwardRealFFT *forward_real_fft,
                               const InverseRealFFT *inverse_real_fft,
                               double *y);

KALVO_END_C_DECLS

#endif  // KALVO_MATLABFUNCTIONS_H_
