// SPDX-License-Identifier: BSD-3-Clause
// Shared definitions of the Kalvo library: export macros, C linkage guards,
// the inline minimum/maximum helpers and the aperiodicity clamp.
#ifndef KALVO_HELPERS_H_
#define KALVO_HELPERS_H_

// KALVO_EXPORT marks the interface. The library is built with hidden
// visibility, so only what carries this macro leaves the shared object.
#if defined(_WIN32)
#  if defined(KALVO_BUILDING_LIBRARY)
#    define KALVO_EXPORT __declspec(dllexport)
#  else
#    define KALVO_EXPORT __declspec(dllimport)
#  endif
#  define KALVO_INLINE_EXPORT
#else
#  define KALVO_EXPORT __attribute__((visibility("default")))
#  if defined(__cplusplus)
// Inline helpers are emitted as weak definitions in every object that uses
// them; the library exports its own copies.
#    define KALVO_INLINE_EXPORT __attribute__((visibility("default")))
#  else
// In C they are static inline: private to each translation unit.
#    define KALVO_INLINE_EXPORT
#  endif
#endif

#ifdef __cplusplus
#  define KALVO_BEGIN_C_DECLS extern "C" {
#  define KALVO_END_C_DECLS }
#else
#  define KALVO_BEGIN_C_DECLS
#  define KALVO_END_C_DECLS
#endif

#ifdef __cplusplus
#  define KALVO_INLINE inline
#else
#  define KALVO_INLINE static inline
#endif

KALVO_BEGIN_C_DECLS

// a if a <= b, else b.
KALVO_INLINE_EXPORT KALVO_INLINE int MyMinInt(int a, int b) {
  return a <= b ? a : b;
}

// a if a >= b, else b.
KALVO_INLINE_EXPORT KALVO_INLINE int MyMaxInt(int a, int b) {
  return a >= b ? a : b;
}

// a if a < b, else b (an unordered comparison returns b).
KALVO_INLINE_EXPORT KALVO_INLINE double MyMinDouble(double a, double b) {
  return a < b ? a : b;
}

// a if a > b, else b (an unordered comparison returns b).
KALVO_INLINE_EXPORT KALVO_INLINE double MyMaxDouble(double a, double b) {
  return a > b ? a : b;
}

// Aperiodicity clamped to [0.001, 0.999999999999], upper bound first.
// Used by both synthesizers.
KALVO_INLINE_EXPORT KALVO_INLINE double GetSafeAperiodicity(double x) {
  return MyMaxDouble(0.001, MyMinDouble(0.999999999999, x));
}

KALVO_END_C_DECLS

// Shared numeric constants.
#define KALVO_PI 3.141592653589793
#define KALVO_2PI 6.283185307179586
// Value of a fully aperiodic (unvoiced) aperiodicity bin: 1 - 1e-12.
#define KALVO_APERIODIC_VALUE 0.999999999999
// 2^-52, the floor noise added to power spectra before a logarithm.
#define KALVO_EPSILON 2.220446049250313e-16

#endif  // KALVO_HELPERS_H_
