// SPDX-License-Identifier: BSD-3-Clause
// FFT plans over the library's split-radix kernels.
//
// Typical calling sequence:
//   fft_plan p = fft_plan_dft_r2c_1d(n, in, out, FFT_ESTIMATE);
//   fill in[0..n-1]; fft_execute(p);   // out[0..n/2] written
//   fft_destroy_plan(p);
//
// n is a power of two, at least 2. All transforms are unnormalised:
//   r2c:  X[k] = sum_j x[j] exp(-2 pi i jk/n), k = 0..n/2, with
//         Im X[0] = Im X[n/2] = 0 exactly
//   c2r:  y[j] = sum_k C[k] exp(+2 pi i jk/n) over the Hermitian completion of
//         bins 0..n/2 (imaginary parts of bins 0 and n/2 ignored); r2c then c2r
//         returns n times the input
//   complex, FFT_FORWARD:     X[k] = conj(sum_j x[j] exp(+2 pi i jk/n))
//   complex, other direction: X[k] = conj(sum_j x[j] exp(-2 pi i jk/n))
// (the complex plans conjugate the kernel output, not the input; a complex
// FFT_FORWARD plan followed by an FFT_BACKWARD one therefore returns
// n x[(n - j) mod n]).
//
// A plan keeps the addresses of the caller's arrays: they must stay alive and
// in place for the life of the plan. A plan must not execute concurrently
// with itself.
#ifndef KALVO_FFT_H_
#define KALVO_FFT_H_

#include "kalvo/helpers.h"

#define FFT_FORWARD 1
#define FFT_BACKWARD 2
#define FFT_ESTIMATE 3

KALVO_BEGIN_C_DECLS

// Element 0 is the real part, element 1 the imaginary part.
typedef double fft_complex[2];

typedef struct {
  int n;                     // transform length in points
  int direction;             // FFT_FORWARD or FFT_BACKWARD
  unsigned int flags;        // stored only
  fft_complex *complex_in;   // caller's arrays (not owned)
  double *real_in;
  fft_complex *complex_out;
  double *real_out;
  double *work;              // packed work array (owned)
  int *index_table;          // kernel index table (owned)
  double *trig_table;        // kernel twiddle and cosine table (owned)
} fft_plan;

// Creating functions: n is the transform length in points, a power of two,
// at least 2. The caller allocates the input and output arrays and keeps
// them alive and in place until the plan is destroyed; the plan allocates
// its own work array and tables (n ints and 9n/4 doubles, 13n/4 for a
// complex plan)
// and the failure of that allocation (including sizes that cannot be
// represented) is the standard out-of-memory failure of array allocation.
// flags is stored only (pass FFT_ESTIMATE).

// Complex plan: reads n bins of complex_in, writes n bins of complex_out
// (both of length n; they may be the same array). direction FFT_FORWARD
// gives the negative-exponent transform of a real-valued input, any other
// value the positive-exponent one (see the conjugation above).
KALVO_EXPORT fft_plan fft_plan_dft_1d(int n, fft_complex *complex_in,
                                      fft_complex *complex_out, int direction,
                                      unsigned int flags);
// Real-to-complex plan (direction FFT_FORWARD): reads n doubles of real_in
// (leaving them unchanged),
// writes bins 0..n/2 (n/2 + 1 bins) of complex_out.
KALVO_EXPORT fft_plan fft_plan_dft_r2c_1d(int n, double *real_in,
                                          fft_complex *complex_out,
                                          unsigned int flags);
// Complex-to-real plan (direction FFT_BACKWARD): reads bins 0..n/2 of
// complex_in, writes n doubles of real_out.
KALVO_EXPORT fft_plan fft_plan_dft_c2r_1d(int n, fft_complex *complex_in,
                                          double *real_out,
                                          unsigned int flags);
// Runs the transform on the arrays bound to the plan. Allocates nothing.
KALVO_EXPORT void fft_execute(fft_plan plan);
// Releases the plan's own arrays (never the caller's); the plan, and every
// copy of it, must not be executed or destroyed again.
KALVO_EXPORT void fft_destroy_plan(fft_plan plan);

KALVO_END_C_DECLS

#ifdef __cplusplus
// Split-radix kernels (used by the plans above; callable directly). They keep
// C++ linkage, so their exported symbols encode their argument types.
//
// n is a length in doubles, a power of two; a complex array of N points holds
// 2N doubles, real part at even and imaginary part at odd positions. All
// transforms are in place and unnormalised. No kernel allocates or builds
// tables: index_table and trig_table are caller-allocated and filled once by
// makewt (twiddle part, index_table[0] = twiddle_count) and makect (cosine
// part, right after the twiddle part; index_table[1] = cosine_count).
//   cdft needs twiddle_count >= n/4; rdft needs twiddle_count >= n/4 and
//   cosine_count >= n/4. index_table must hold at least
//   2 + sqrt(twiddle_count) ints, trig_table twiddle_count doubles plus
//   cosine_count for a real transform.
// Typical calling sequence for a real transform of n values:
//   makewt(n / 4, ip, w); makect(n / 4, ip, w + n / 4);
//   rdft(n, 1, a, ip, w);   ...   rdft(n, -1, a, ip, w);  // n/2 times a

// Complex DFT of n/2 points: a[2j] + i a[2j+1] -> sum_j z[j] exp(+-2 pi i jk/N)
// (sign >= 0: positive exponent; sign < 0: negative), natural order.
KALVO_EXPORT void cdft(int n, int sign, double *a, int *index_table,
                       double *trig_table);
// sign >= 0: n real values -> packed spectrum a[0] = R[0], a[1] = R[n/2],
// a[2k] = R[k], a[2k+1] = I[k] (R, I = sums of x[j] cos, sin(2 pi jk/n)).
// sign < 0: packed spectrum -> n/2 times the inverse of that packing.
KALVO_EXPORT void rdft(int n, int sign, double *a, int *index_table,
                       double *trig_table);
// Builds the twiddle part (twiddle_count doubles of trig_table) and, when
// its first level has more than 4 entries, the bit-reversal offsets. With
// twiddle_count <= 2 only index_table[0..1] are written.
KALVO_EXPORT void makewt(int twiddle_count, int *index_table,
                         double *trig_table);
// Bit-reversal offsets in index_table[2..]; called by makewt.
KALVO_EXPORT void makeipt(int twiddle_count, int *index_table);
// Builds the cosine part (cosine_count doubles) when cosine_count > 1; always
// sets index_table[1] = cosine_count.
KALVO_EXPORT void makect(int cosine_count, int *index_table,
                         double *cosine_table);
// Positive / negative exponent complex DFT of n/2 points, natural order.
KALVO_EXPORT void cftfsub(int n, double *a, int *index_table,
                          int twiddle_count, double *trig_table);
KALVO_EXPORT void cftbsub(int n, double *a, int *index_table,
                          int twiddle_count, double *trig_table);
// Bit-reversal permutation of n/2 points (n > 32); the conjugating variant
// also negates every imaginary part.
KALVO_EXPORT void bitrv2(int n, int *index_table, double *a);
KALVO_EXPORT void bitrv2conj(int n, int *index_table, double *a);
// Fixed permutations of 16 and 8 points; the neg variants move point
// rev((N - k) mod N) to position k.
KALVO_EXPORT void bitrv216(double *a);
KALVO_EXPORT void bitrv216neg(double *a);
KALVO_EXPORT void bitrv208(double *a);
KALVO_EXPORT void bitrv208neg(double *a);
// First radix-4 stage over n doubles; w is the table level at
// trig_table + twiddle_count - n/4. cftb1st reads the input conjugated.
KALVO_EXPORT void cftf1st(int n, double *a, double *w);
KALVO_EXPORT void cftb1st(int n, double *a, double *w);
// Remaining stages for n > 512, leaf by leaf from the end of the array.
KALVO_EXPORT void cftrec4(int n, double *a, int twiddle_count,
                          double *trig_table);
// Runs the stages pending above the leaf of n doubles ending at a + j (k-th
// leaf from the end); returns its type (1 or 0 for type 2).
KALVO_EXPORT int cfttree(int n, int j, int k, double *a, int twiddle_count,
                         double *trig_table);
// Finishes a leaf of 512 or 256 doubles whose own stage is done.
KALVO_EXPORT void cftleaf(int n, int type, double *a, int twiddle_count,
                          double *trig_table);
// Finishes the quarters of a 128- or 64-double array after its first stage.
KALVO_EXPORT void cftfx41(int n, double *a, int twiddle_count,
                          double *trig_table);
// Radix-4 stage of a type-1 (level at twiddle_count - n/2) or type-2 (level
// at twiddle_count - n) block of n doubles.
KALVO_EXPORT void cftmdl1(int n, double *a, double *w);
KALVO_EXPORT void cftmdl2(int n, double *a, double *w);
// Finishing blocks: 16 points of type 1 / 2 (levels at twiddle_count - 8 /
// twiddle_count - 32), 8 points of type 1 / 2 (level at twiddle_count - 8).
KALVO_EXPORT void cftf161(double *a, double *w);
KALVO_EXPORT void cftf162(double *a, double *w);
KALVO_EXPORT void cftf081(double *a, double *w);
KALVO_EXPORT void cftf082(double *a, double *w);
// 4-point DFT in natural order, positive / negative exponent.
KALVO_EXPORT void cftf040(double *a);
KALVO_EXPORT void cftb040(double *a);
// 2-point DFT.
KALVO_EXPORT void cftx020(double *a);
// Real-transform post- / pre-processing on n doubles.
KALVO_EXPORT void rftfsub(int n, double *a, int cosine_count,
                          double *cosine_table);
KALVO_EXPORT void rftbsub(int n, double *a, int cosine_count,
                          double *cosine_table);
// Cosine / sine transform twiddle passes on n doubles.
KALVO_EXPORT void dctsub(int n, double *a, int cosine_count,
                         double *cosine_table);
KALVO_EXPORT void dstsub(int n, double *a, int cosine_count,
                         double *cosine_table);
#endif

#endif  // KALVO_FFT_H_
