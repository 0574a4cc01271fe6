// SPDX-License-Identifier: BSD-3-Clause
// The library's elementary functions. Internal: C++ linkage, not exported.
//
// Every function is built from IEEE-754 double additions, subtractions,
// multiplications and divisions only (no fused multiply-add, no call into
// the platform's libm, no choice by CPU feature), evaluated in one fixed
// order, so every IEEE double machine returns the same bits. The source is
// compiled with -ffp-contract=off like the rest of the library.
//
// Accuracy (measured against MPFR by tests/test_kmath.cpp and
// bench/kmath_accuracy.cpp):
//   log, log10, atan2: a double-double core rounded once at the end,
//     below 0.51 ulp, correctly rounded but for rare hard cases;
//   exp, pow: the same, below 0.55 ulp (about 99.7 % correctly rounded);
//     subnormal results of exp are rounded twice, below 1 ulp;
//   cos, sin, sincos: polynomial kernels on an exactly reduced argument,
//     below 0.8 ulp (about 97 % correctly rounded).
//
// Argument reduction of cos, sin and sincos (x - n pi/2, |result| <= pi/4):
//   |x| <= 2^20 pi/2 (about 1.6e6): pi/2 in three 33-bit pieces and one
//     53-bit piece, every n * piece product exact, the differences kept as a
//     double-double: exact to far below the rounding of the result. Every
//     call in the library is in this range.
//   2^20 pi/2 < |x| < 2^51: a slower path with four 53-bit pieces and exact
//     (split) products; equally exact.
//   |x| >= 2^51: n is no longer an exact integer; the result is finite and
//     in [-1, 1] but carries no accuracy bound.
//   inf, NaN: NaN.
// exp and exp2 reduce by ln2/32 with a 36-bit first piece, exact for all finite
// arguments; it overflows to +inf above 709.782712893384 and returns 0 below
// -745.1332191019412 (results below 2^-1022 are rounded twice, once to the
// subnormal grid).
// log and log10 take every positive double (subnormals included); 0 gives
// -inf, negative arguments and NaN give NaN, +inf gives +inf.
// pow follows C99 for zeros, infinities, negative bases (integer exponents
// only) and NaN; its bound holds while |y ln x| <= 709.
#ifndef KALVO_SRC_KMATH_H_
#define KALVO_SRC_KMATH_H_

namespace kmath {

double exp(double x);
double exp2(double x);  // exact for integer x
double log(double x);
double log10(double x);
double pow(double x, double y);
double cos(double x);
double sin(double x);
void sincos(double x, double *sine, double *cosine);
double atan2(double y, double x);

// Batch forms for loops over whole arrays: y[i] = f(x[i]) (sine[i],
// cosine[i] = sin, cos(x[i])) for 0 <= i < n, bit for bit the scalar
// results. On x86-64 processors with AVX2 four arguments go at a time (the
// same IEEE operations lane by lane, chosen at run time); the rare lanes
// outside the vector step's range (cos beyond 2^20 pi/2, exp outside
// [-707, 709], log of subnormals, zeros, negatives, pow with y = 0 or
// |y ln x| > 707; inf and NaN) take the scalar path. Outputs may alias the
// inputs.
void exp_array(const double *x, int n, double *y);
void log_array(const double *x, int n, double *y);
void log10_array(const double *x, int n, double *y);
void pow_array(double x, const double *y, int n, double *out);  // x^y[i]
void cos_array(const double *x, int n, double *y);
void sin_array(const double *x, int n, double *y);
void sincos_array(const double *x, int n, double *sine, double *cosine);

}  // namespace kmath

#endif  // KALVO_SRC_KMATH_H_
