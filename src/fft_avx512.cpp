// SPDX-License-Identifier: BSD-3-Clause
// The FFT's 512-bit loops (AVX-512 F and DQ, chosen at run time): four
// points or bins at a time with the lane operations of the 256-bit loops.
#include "fft_kernels.h"

namespace KALVO_FFT_KERNELS {

#if defined(KALVO_FFT_WIDE)

// Lane shuffles of four complex values (as generic vector shuffles).
#if defined(__clang__)
#define KALVO_FFT_SHUFFLE8(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#else
#define KALVO_FFT_SHUFFLE8(v, ...) __builtin_shuffle(v, V8Bits{__VA_ARGS__})
#endif

// The values at p, q, r and s (lowest first).
KALVO_FFT_WIDEST_INLINE __m512d LoadFour(const double *p, const double *q,
                                         const double *r, const double *s) {
  return __builtin_shufflevector(LoadTwo(p, q), LoadTwo(r, s), 0, 1, 2, 3, 4,
                                 5, 6, 7);
}

// Four bins (j .. j + 6) and their mirrors (n - j .. n - j - 6) at a time,
// from the bin twiddle table; the same lane operations as RealPassPair.
// With a reversal table the bins are read from their bit-reversed places,
// the mirrors found as in RealPassPairs.
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDEST_FUNCTION int RealPassQuads(int n, const double *from,
                                            double *to,
                                            const double *bin_twiddles,
                                            const int *reversal, int j,
                                            int end) {
  const int m = n / 2;
  const double *last = &from[n - 2];
  const double z = 0.0, s = -0.0;
  const __m512d conj = _mm512_setr_pd(z, s, z, s, z, s, z, s);
  const __m512d sign = kBackward ? conj : _mm512_setr_pd(s, z, s, z, s, z, s, z);
  for (; j + 6 < end; j += 8) {
    const int k = n - j;
    const __m512d t = _mm512_loadu_pd(&bin_twiddles[j]);
    const __m512d wkr = KALVO_FFT_SHUFFLE8(t, 0, 0, 2, 2, 4, 4, 6, 6);
    const __m512d wki = _mm512_xor_pd(KALVO_FFT_SHUFFLE8(t, 1, 1, 3, 3, 5, 5, 7, 7), sign);
    __m512d aj, ak;
    if (reversal != nullptr) {
      const int *place = &reversal[j / 2];
      const double *mirror0 = last - place[0], *mirror2 = last - place[2];
      aj = LoadFour(&from[place[0]], &from[place[1]], &from[place[2]],
                    &from[place[3]]);
      ak = LoadFour(&mirror0[m], mirror0, &mirror2[m], mirror2);
    } else {
      aj = _mm512_loadu_pd(&from[j]);
      ak = _mm512_loadu_pd(&from[k - 6]);
      ak = KALVO_FFT_SHUFFLE8(ak, 6, 7, 4, 5, 2, 3, 0, 1);
    }
    if (kBackward && kConjugateCopy) {
      aj = _mm512_xor_pd(aj, conj);
      ak = _mm512_xor_pd(ak, conj);
    }
    const __m512d x = _mm512_sub_pd(aj, _mm512_xor_pd(ak, conj));
    const __m512d y =
        _mm512_add_pd(_mm512_mul_pd(x, wkr),
                      _mm512_mul_pd(KALVO_FFT_SHUFFLE8(x, 1, 0, 3, 2, 5, 4, 7, 6), wki));
    __m512d new_j = _mm512_sub_pd(aj, y);
    __m512d new_k = _mm512_add_pd(ak, _mm512_xor_pd(y, conj));
    if (!kBackward && kConjugateCopy) {
      new_j = _mm512_xor_pd(new_j, conj);
      new_k = _mm512_xor_pd(new_k, conj);
    }
    _mm512_storeu_pd(&to[j], new_j);
    _mm512_storeu_pd(&to[k - 6], KALVO_FFT_SHUFFLE8(new_k, 6, 7, 4, 5, 2, 3, 0, 1));
  }
  return j;
}

// Four points at a time for the stage loops, through the butterflies of the
// 256-bit loops.
#if defined(__clang__)
#define KALVO_FFT_SHUFFLE8X2(x, y, ...) __builtin_shufflevector(x, y, __VA_ARGS__)
#else
#define KALVO_FFT_SHUFFLE8X2(x, y, ...) \
  __builtin_shuffle(x, y, V8Bits{__VA_ARGS__})
#endif

struct QuadTwiddles {
  V8 wr, wi, w3r, w3i;
};

KALVO_FFT_WIDEST_INLINE V8 LoadQuad(const double *p) {
  return _mm512_loadu_pd(p);
}

KALVO_FFT_WIDEST_INLINE void StoreQuad(double *p, V8 v) {
  _mm512_storeu_pd(p, v);
}

KALVO_FFT_WIDEST_INLINE V8 NegateQuad(V8 v, bool real, bool imaginary) {
  const double r = real ? -0.0 : 0.0, i = imaginary ? -0.0 : 0.0;
  return _mm512_xor_pd(v, _mm512_setr_pd(r, i, r, i, r, i, r, i));
}

KALVO_FFT_WIDEST_INLINE V8 SwapQuad(V8 v) {
  return KALVO_FFT_SHUFFLE8(v, 1, 0, 3, 2, 5, 4, 7, 6);
}

KALVO_FFT_WIDEST_INLINE V8 TimesIQuad(V8 v) {
  return NegateQuad(SwapQuad(v), true, false);
}

// The level's quadruples (wr, wi, w3r, w3i) of four points from t, laid
// out as PairTwiddles does for two (mirrored: for the values held in
// reverse order at the mirror points).
KALVO_FFT_WIDEST_INLINE QuadTwiddles QuadsOfTwiddles(V8 t0, V8 t1,
                                                     bool mirrored) {
  V8 single = KALVO_FFT_SHUFFLE8X2(t0, t1, 0, 1, 4, 5, 8, 9, 12, 13);
  V8 triple = KALVO_FFT_SHUFFLE8X2(t0, t1, 2, 3, 6, 7, 10, 11, 14, 15);
  if (mirrored) {
    single = KALVO_FFT_SHUFFLE8(single, 6, 7, 4, 5, 2, 3, 0, 1);
    triple = KALVO_FFT_SHUFFLE8(triple, 6, 7, 4, 5, 2, 3, 0, 1);
  }
  const V8 single_re = KALVO_FFT_SHUFFLE8(single, 0, 0, 2, 2, 4, 4, 6, 6);
  const V8 single_im = KALVO_FFT_SHUFFLE8(single, 1, 1, 3, 3, 5, 5, 7, 7);
  const V8 triple_re = KALVO_FFT_SHUFFLE8(triple, 0, 0, 2, 2, 4, 4, 6, 6);
  const V8 triple_im = KALVO_FFT_SHUFFLE8(triple, 1, 1, 3, 3, 5, 5, 7, 7);
  QuadTwiddles q;
  q.wr = mirrored ? single_im : single_re;
  q.wi = NegateQuad(mirrored ? single_re : single_im, true, false);
  q.w3r = mirrored ? triple_im : triple_re;
  q.w3i = NegateQuad(mirrored ? triple_re : triple_im, false, true);
  return q;
}

KALVO_FFT_WIDEST_INLINE QuadTwiddles LevelTwiddles(const double *t,
                                                   bool mirrored) {
  return QuadsOfTwiddles(LoadQuad(t), LoadQuad(t + 8), mirrored);
}

// Points j/2 .. j/2 + 3 of cftmdl1 and their mirrors.
KALVO_FFT_WIDEST_FUNCTION int Type1StageQuads(int n, double *a,
                                              const double *w) {
  const int q = n / 4;
  const int eighth = n / 8;
  int j = 2;
  for (; j + 6 < eighth; j += 8) {
    Radix4Lanes<false>(&a[j], &a[j], q, LevelTwiddles(&w[2 * j], false));
    Radix4Lanes<false>(&a[q - j - 6], &a[q - j - 6], q,
                      LevelTwiddles(&w[2 * j], true));
  }
  return j;
}

// Points j/2 - 1 .. j/2 + 2 of FirstStage (odd, even, odd, even) and their
// mirrors: the odd points' twiddles from their neighbours as in
// FirstStagePairs.
template <bool kConjugateInput>
KALVO_FFT_WIDEST_FUNCTION int FirstStageQuads(int n, const double *from,
                                              double *a, const double *w,
                                              int j, int end) {
  const int q = n / 4;
  const V8 ew = _mm512_setr_pd(w[2], w[2], w[3], w[3], w[2], w[2], w[3], w[3]);
  for (; j + 4 < end; j += 8) {
    const V8 stored = LoadQuad(&w[j]);
    const V8 previous =
        j > 4 ? LoadQuad(&w[j - 4])
              : KALVO_FFT_SHUFFLE8X2(_mm512_setr_pd(1.0, 0.0, 1.0, 0.0, 0.0,
                                                    0.0, 0.0, 0.0),
                                     stored, 0, 1, 2, 3, 8, 9, 10, 11);
    const V8 halfway = (previous + stored) * ew;
    const V8 t0 =
        KALVO_FFT_SHUFFLE8X2(halfway, stored, 0, 1, 2, 3, 8, 9, 10, 11);
    const V8 t1 =
        KALVO_FFT_SHUFFLE8X2(halfway, stored, 4, 5, 6, 7, 12, 13, 14, 15);
    Radix4Lanes<kConjugateInput>(&from[j - 2], &a[j - 2], q,
                                QuadsOfTwiddles(t0, t1, false));
    Radix4Lanes<kConjugateInput>(&from[q - j - 4], &a[q - j - 4], q,
                                QuadsOfTwiddles(t0, t1, true));
  }
  return j;
}

// Points j/2 .. j/2 + 3 of cftmdl2.
KALVO_FFT_WIDEST_FUNCTION int Type2StageQuads(int n, double *a,
                                              const double *w) {
  const int q = n / 4;
  const V8 c4 = _mm512_set1_pd(w[1]);
  int j = 2;
  for (; j + 6 < q; j += 8)
    Radix4OddLanes(&a[j], q, c4, LevelTwiddles(&w[2 * j], false));
  return j;
}

#else

template <bool kConjugateInput>
int FirstStageQuads(int, const double *, double *, const double *, int j,
                    int) {
  return j;
}

int Type1StageQuads(int, double *, const double *) { return 2; }

int Type2StageQuads(int, double *, const double *) { return 2; }

template <bool kBackward, bool kConjugateCopy>
int RealPassQuads(int, const double *, double *, const double *,
                  const int *, int j, int) {
  return j;
}

#endif  // KALVO_FFT_WIDE

// The variants the other units call.
template int FirstStageQuads<false>(int, const double *, double *,
                                    const double *, int, int);
template int FirstStageQuads<true>(int, const double *, double *,
                                   const double *, int, int);
template int RealPassQuads<false, false>(int, const double *, double *,
                                         const double *, const int *, int, int);
template int RealPassQuads<false, true>(int, const double *, double *,
                                        const double *, const int *, int, int);
template int RealPassQuads<true, false>(int, const double *, double *,
                                        const double *, const int *, int, int);
template int RealPassQuads<true, true>(int, const double *, double *,
                                       const double *, const int *, int, int);

}  // namespace kalvo_fft_kernels
