// SPDX-License-Identifier: BSD-3-Clause
// The FFT's 256-bit loops and leaf blocks (AVX, chosen at run time): two
// points, bins or blocks at a time through the same lane operations as the
// scalar kernels, so the same bits.
#include "fft_kernels.h"

namespace KALVO_FFT_KERNELS {

//-----------------------------------------------------------------------------
// Two points at a time

#if defined(KALVO_FFT_WIDE)

kalvo_fft::FftPath DetectedPath() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
    return kalvo_fft::kFftPathAvx512;
  if (__builtin_cpu_supports("avx")) return kalvo_fft::kFftPathAvx;
  return kalvo_fft::kFftPathScalar;
}

// Twiddles of two points laid out for RotateWide: (wr0, wr0, wr1, wr1) and
// (-wi0, wi0, -wi1, wi1) for W; (w3r, w3r, ...) and (w3i, -w3i, ...) for
// W^3 = w3r - i w3i.
struct WideTwiddles {
  V4 wr, wi, w3r, w3i;
};

KALVO_FFT_WIDE_INLINE V4 LoadWide(const double *p) {
  return _mm256_loadu_pd(p);
}

KALVO_FFT_WIDE_INLINE void StoreWide(double *p, V4 v) {
  _mm256_storeu_pd(p, v);
}

KALVO_FFT_WIDE_INLINE V4 NegateWide(V4 v, bool real, bool imaginary) {
  const double r = real ? -0.0 : 0.0, i = imaginary ? -0.0 : 0.0;
  return _mm256_xor_pd(v, _mm256_setr_pd(r, i, r, i));
}

// (im, re) of each value.
KALVO_FFT_WIDE_INLINE V4 SwapWide(V4 v) { return _mm256_permute_pd(v, 5); }

KALVO_FFT_WIDE_INLINE V4 ConjWide(V4 v) { return NegateWide(v, false, true); }

KALVO_FFT_WIDE_INLINE V4 TimesIWide(V4 v) {
  return NegateWide(SwapWide(v), true, false);
}

KALVO_FFT_WIDE_INLINE V4 RotateWide(V4 v, V4 wr, V4 wi_signed) {
  return v * wr + SwapWide(v) * wi_signed;
}

// Exchanges the two values.
KALVO_FFT_WIDE_INLINE V4 ExchangeWide(V4 v) {
  return _mm256_permute2f128_pd(v, v, 1);
}

// From single = (wr0, wi0, wr1, wi1) and triple = (w3r0, w3i0, w3r1, w3i1).
// mirrored gives the twiddles of the mirror points N/4 - p (real and
// imaginary parts exchanged) for values held in reverse order.
KALVO_FFT_WIDE_INLINE WideTwiddles PairTwiddles(V4 single, V4 triple,
                                                bool mirrored) {
  if (mirrored) {
    single = ExchangeWide(single);
    triple = ExchangeWide(triple);
  }
  const V4 single_re = _mm256_unpacklo_pd(single, single);
  const V4 single_im = _mm256_unpackhi_pd(single, single);
  const V4 triple_re = _mm256_unpacklo_pd(triple, triple);
  const V4 triple_im = _mm256_unpackhi_pd(triple, triple);
  WideTwiddles t;
  t.wr = mirrored ? single_im : single_re;
  t.wi = NegateWide(mirrored ? single_re : single_im, true, false);
  t.w3r = mirrored ? triple_im : triple_re;
  t.w3i = NegateWide(mirrored ? triple_re : triple_im, false, true);
  return t;
}

// Twiddle quadruples (wr, wi, w3r, w3i) of two points.
KALVO_FFT_WIDE_INLINE WideTwiddles QuadrupleTwiddles(V4 t0, V4 t1,
                                                     bool mirrored) {
  return PairTwiddles(_mm256_permute2f128_pd(t0, t1, 0x20),
                      _mm256_permute2f128_pd(t0, t1, 0x31), mirrored);
}

// The odd/even point pairs (j/2 - 1, j/2) of FirstStage and their mirrors,
// from j on.
template <bool kConjugateInput>
KALVO_FFT_WIDE_FUNCTION int FirstStagePairs(int n, const double *from,
                                            double *a, const double *w,
                                            int j, int end) {
  const int q = n / 4;
  const V4 ew = _mm256_setr_pd(w[2], w[2], w[3], w[3]);
  V4 previous =
      j > 4 ? LoadWide(&w[j - 4]) : _mm256_setr_pd(1.0, 0.0, 1.0, 0.0);
  for (; j < end; j += 4) {
    const V4 stored = LoadWide(&w[j]);
    const V4 halfway = (previous + stored) * ew;
    WideTwiddles t = QuadrupleTwiddles(halfway, stored, false);
    Radix4Lanes<kConjugateInput>(&from[j - 2], &a[j - 2], q, t);
    t = QuadrupleTwiddles(halfway, stored, true);
    Radix4Lanes<kConjugateInput>(&from[q - j], &a[q - j], q, t);
    previous = stored;
  }
  return j;
}

// Point pairs (j/2, j/2 + 1) of cftmdl1 and their mirrors, from j on.
KALVO_FFT_WIDE_FUNCTION int Type1StagePairs(int n, double *a, const double *w,
                                            int j) {
  const int q = n / 4;
  const int eighth = n / 8;
  for (; j + 2 < eighth; j += 4) {
    const V4 t0 = LoadWide(&w[2 * j]), t1 = LoadWide(&w[2 * j + 4]);
    WideTwiddles t = QuadrupleTwiddles(t0, t1, false);
    Radix4Lanes<false>(&a[j], &a[j], q, t);
    t = QuadrupleTwiddles(t0, t1, true);
    Radix4Lanes<false>(&a[q - j - 2], &a[q - j - 2], q, t);
  }
  return j;
}

// Point pairs (j/2, j/2 + 1) of cftmdl2, from j on.
KALVO_FFT_WIDE_FUNCTION int Type2StagePairs(int n, double *a, const double *w,
                                            int j) {
  const int q = n / 4;
  const V4 c4 = _mm256_set1_pd(w[1]);
  for (; j + 2 < q; j += 4) {
    const WideTwiddles t = QuadrupleTwiddles(LoadWide(&w[2 * j]),
                                             LoadWide(&w[2 * j + 4]), false);
    Radix4OddLanes(&a[j], q, c4, t);
  }
  return j;
}

// The bins (j, j + 2) and (n - j, n - j - 2) of RealPass with their
// twiddles wkr (both lanes of a value) and the signed wki.
// aj holds the bins (j, j + 2) and ak the bins (k, k - 2) as read.
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDE_INLINE void RealPassPair(V4 aj, V4 ak, double *to, int j, int k,
                                        V4 wkr, V4 wki) {
  if (kBackward && kConjugateCopy) {
    aj = ConjWide(aj);
    ak = ConjWide(ak);
  }
  const V4 y = RotateWide(aj - ConjWide(ak), wkr, wki);
  V4 new_j = aj - y, new_k = ak + ConjWide(y);
  if (!kBackward && kConjugateCopy) {
    new_j = ConjWide(new_j);
    new_k = ConjWide(new_k);
  }
  StoreWide(&to[j], new_j);
  StoreWide(&to[k - 2], ExchangeWide(new_k));
}

// Bin pairs (j, j + 2) and (n - j, n - j - 2) of RealPass from j on. With a
// reversal table the bins are read from their bit-reversed places.
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDE_FUNCTION int RealPassPairs(int n, const double *from,
                                          double *to, int nc, const double *c,
                                          const double *bin_twiddles,
                                          const int *reversal, int j,
                                          int end) {
  const int m = n / 2;
  if (reversal != nullptr) {
    // Bin j is point p = j/2 (odd here) and bin n - j - 2 the point
    // n/2 - 1 - p, whose reversal is the complement of rev(p); the even
    // point n/2 - 1 - p and its successor n/2 - p lie n/2 doubles apart.
    const int *place = &reversal[j / 2];
    const double *last = &from[n - 2];
    for (; j + 2 < end; j += 4, place += 2) {
      const V4 t = LoadWide(&bin_twiddles[j]);
      const V4 wki = NegateWide(_mm256_unpackhi_pd(t, t), !kBackward, kBackward);
      const double *mirror = last - place[0];
      RealPassPair<kBackward, kConjugateCopy>(
          LoadTwo(&from[place[0]], &from[place[1]]),
          LoadTwo(&mirror[m], mirror), to, j, n - j, _mm256_unpacklo_pd(t, t),
          wki);
    }
    return j;
  }
  if (bin_twiddles != nullptr) {
    for (; j + 2 < end; j += 4) {
      const int k = n - j;
      const V4 t = LoadWide(&bin_twiddles[j]);
      const V4 wki = NegateWide(_mm256_unpackhi_pd(t, t), !kBackward, kBackward);
      RealPassPair<kBackward, kConjugateCopy>(
          LoadWide(&from[j]), ExchangeWide(LoadWide(&from[k - 2])), to, j, k,
          _mm256_unpacklo_pd(t, t), wki);
    }
    return j;
  }
  const int ks = 2 * nc / m;
  for (; j + 2 < end; j += 4) {
    const int kk = ks * (j / 2);
    // (c[nc - kk], c[nc - kk - ks]) and (c[kk], c[kk + ks]); the table is
    // read contiguously when ks is 1.
    __m128d cr, ci;
    if (ks == 1) {
      cr = _mm_loadu_pd(&c[nc - kk - 1]);
      cr = _mm_shuffle_pd(cr, cr, 1);
      ci = _mm_loadu_pd(&c[kk]);
    } else {
      cr = _mm_setr_pd(c[nc - kk], c[nc - kk - ks]);
      ci = _mm_setr_pd(c[kk], c[kk + ks]);
    }
    const __m128d wr = _mm_sub_pd(_mm_set1_pd(0.5), cr);
    const V4 wkr = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_unpacklo_pd(wr, wr)),
        _mm_unpackhi_pd(wr, wr), 1);
    const V4 wki = NegateWide(
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(ci, ci)),
                             _mm_unpackhi_pd(ci, ci), 1),
        !kBackward, kBackward);
    const int k = n - j;
    RealPassPair<kBackward, kConjugateCopy>(
        LoadWide(&from[j]), ExchangeWide(LoadWide(&from[k - 2])), to, j, k,
        wkr, wki);
  }
  return j;
}

// Values (i, i + 1) of ConjugateCopy.
KALVO_FFT_WIDE_FUNCTION int ConjugateCopyPairs(const double *from, double *to,
                                               int count) {
  int i = 0;
  for (; i + 1 < count; i += 2)
    StoreWide(&to[2 * i], ConjWide(LoadWide(&from[2 * i])));
  return i;
}

// The groups of BitReverse as 4 x 4 (or 2 x 2) transposes of points held
// two to a V4, every value loaded before any is stored.
KALVO_FFT_INLINE V4 LoadPair(const double *p) {
  V4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

KALVO_FFT_INLINE void StorePair(double *p, const V4 &v) {
  std::memcpy(p, &v, sizeof(v));
}

// (first value of x, first of y) and (second of x, second of y).
KALVO_FFT_INLINE V4 Firsts(const V4 &x, const V4 &y) {
  return __builtin_shufflevector(x, y, 0, 1, 4, 5);
}

KALVO_FFT_INLINE V4 Seconds(const V4 &x, const V4 &y) {
  return __builtin_shufflevector(x, y, 2, 3, 6, 7);
}

template <bool kConjugate, bool kDouble>
struct PairGroups {
  // Group b (rows of four points quarter doubles apart) transposed with its
  // rows and columns in 2-bit reversed order, into group d of to.
  static KALVO_FFT_INLINE void Load16(const double *a, int b, int quarter,
                                      V4 *x) {
    for (int r = 0; r < 4; ++r) {
      x[2 * r] = LoadPair(&a[b + r * quarter]);
      x[2 * r + 1] = LoadPair(&a[b + r * quarter + 4]);
    }
  }
  static KALVO_FFT_INLINE void Store16(double *to, int d, int quarter,
                                       const V4 *x) {
    const V4 l0 = x[0], h0 = x[1], l1 = x[2], h1 = x[3];
    const V4 l2 = x[4], h2 = x[5], l3 = x[6], h3 = x[7];
    const V4 rows[8] = {Firsts(l0, l2),  Firsts(l1, l3),  Firsts(h0, h2),
                        Firsts(h1, h3),  Seconds(l0, l2), Seconds(l1, l3),
                        Seconds(h0, h2), Seconds(h1, h3)};
    for (int r = 0; r < 4; ++r) {
      StorePair(&to[d + r * quarter],
                Moved<kConjugate, kDouble>(rows[2 * r]));
      StorePair(&to[d + r * quarter + 4],
                Moved<kConjugate, kDouble>(rows[2 * r + 1]));
    }
  }
  static KALVO_FFT_INLINE void Swap16(const double *a, double *to, int b1,
                                      int b2, int quarter) {
    V4 x[8], y[8];
    Load16(a, b1, quarter, x);
    Load16(a, b2, quarter, y);
    Store16(to, b2, quarter, x);
    Store16(to, b1, quarter, y);
  }
  static KALVO_FFT_INLINE void Diagonal16(const double *a, double *to, int b,
                                          int quarter) {
    V4 x[8];
    Load16(a, b, quarter, x);
    Store16(to, b, quarter, x);
  }
  // Group b: for each middle bit, the points (A, B) = (0, 0), (0, 1) at
  // b + mid * middle and (1, 0), (1, 1) half further, to (B, A).
  static KALVO_FFT_INLINE void Load8(const double *a, int b, int half,
                                     int middle, V4 *x) {
    for (int mid = 0; mid < 2; ++mid) {
      x[2 * mid] = LoadPair(&a[b + mid * middle]);
      x[2 * mid + 1] = LoadPair(&a[b + half + mid * middle]);
    }
  }
  static KALVO_FFT_INLINE void Store8(double *to, int d, int half, int middle,
                                      const V4 *x) {
    for (int mid = 0; mid < 2; ++mid) {
      const V4 top = x[2 * mid], bottom = x[2 * mid + 1];
      StorePair(&to[d + mid * middle],
                Moved<kConjugate, kDouble>(Firsts(top, bottom)));
      StorePair(&to[d + half + mid * middle],
                Moved<kConjugate, kDouble>(Seconds(top, bottom)));
    }
  }
  static KALVO_FFT_INLINE void Swap8(const double *a, double *to, int b1,
                                     int b2, int half, int middle) {
    V4 x[4], y[4];
    Load8(a, b1, half, middle, x);
    Load8(a, b2, half, middle, y);
    Store8(to, b2, half, middle, x);
    Store8(to, b1, half, middle, y);
  }
  static KALVO_FFT_INLINE void Diagonal8(const double *a, double *to, int b,
                                         int half, int middle) {
    V4 x[4];
    Load8(a, b, half, middle, x);
    Store8(to, b, half, middle, x);
  }
};

template <bool kConjugate, bool kDouble>
KALVO_FFT_WIDE_FUNCTION void BitReverseWide(int n, const int *index_table,
                                            const double *a, double *to,
                                            int k_begin, int k_end) {
  BitReverseWith<kConjugate, kDouble, PairGroups<kConjugate, kDouble>>(
      n, index_table, a, to, k_begin, k_end);
}

// cftmdl1 and cftmdl2 on two blocks of n doubles at once.
KALVO_FFT_WIDE_FUNCTION void Type1StageTwice(int n, double *a, double *b,
                                             const double *w) {
  Type1Stage(TwoBlocks{a, b}, n, w, 2);
}

KALVO_FFT_WIDE_FUNCTION void Type2StageTwice(int n, double *a, double *b,
                                             const double *w) {
  Type2Stage(TwoBlocks{a, b}, n, w, 2);
}

// The same blocks of the leaves a and b at once.
template <LeafKind kKind>
KALVO_FFT_WIDE_FUNCTION void LeavesAcross(double *a, double *b, int size,
                                          const int *slots, int count,
                                          const double *w) {
  for (int i = 0; i < count; ++i)
    Leaf<kKind>(TwoBlocks{&a[size * slots[i]], &b[size * slots[i]]}, w);
}

// Twiddles of RotateWide for a value rotated by (wr, wi) as in Rotate (low
// lane) and one rotated by (w3r, w3i) as in RotateConj (high lane).
KALVO_FFT_WIDE_INLINE void RotateRowPair(V4 &x, double wr, double wi,
                                         double w3r, double w3i) {
  x = RotateWide(x, _mm256_setr_pd(wr, wr, w3r, w3r),
                 _mm256_setr_pd(-wi, wi, w3i, -w3i));
}

// Leaf16Type1 on a single block in 256-bit registers. With the 16 points
// as rows of four, the first butterflies run down the column pairs (0, 1)
// and (2, 3) as stored; rows 2 and 3 are then paired by 2 x 2 transposes
// for their rotations and second butterflies, and rows 0 and 1, whose
// second butterflies differ, are finished 128 bits at a time.
KALVO_FFT_WIDE_FUNCTION void LoneLeaf16Type1(double *a, const double *w) {
  const double c8 = w[2];
  const double s8 = w[3];
  V4 left[4], right[4];
  for (int r = 0; r < 4; ++r) {
    left[r] = LoadWide(&a[8 * r]);
    right[r] = LoadWide(&a[8 * r + 4]);
  }
  Butterfly1(left[0], left[1], left[2], left[3]);
  Butterfly1(right[0], right[1], right[2], right[3]);
  // low[c] holds the points 8 + c and 12 + c.
  V4 low[4];
  low[0] = _mm256_permute2f128_pd(left[2], left[3], 0x20);
  low[1] = _mm256_permute2f128_pd(left[2], left[3], 0x31);
  low[2] = _mm256_permute2f128_pd(right[2], right[3], 0x20);
  low[3] = _mm256_permute2f128_pd(right[2], right[3], 0x31);
  RotateRowPair(low[1], c8, s8, s8, -c8);
  // RotateEighth on point 10, RotateThreeEighths on point 14.
  const V4 turned = TimesIWide(low[2]);
  low[2] = _mm256_blend_pd(low[2] + turned, low[2] - turned, 0xc) *
           _mm256_setr_pd(w[1], w[1], -w[1], -w[1]);
  RotateRowPair(low[3], s8, c8, -c8, s8);
  Butterfly1(low[0], low[1], low[2], low[3]);
  V2 top[8];
  for (int r = 0; r < 2; ++r) {
    top[4 * r] = _mm256_castpd256_pd128(left[r]);
    top[4 * r + 1] = _mm256_extractf128_pd(left[r], 1);
    top[4 * r + 2] = _mm256_castpd256_pd128(right[r]);
    top[4 * r + 3] = _mm256_extractf128_pd(right[r], 1);
  }
  Butterfly1(top[0], top[1], top[2], top[3]);
  Butterfly2(top[4], top[5], top[6], top[7], Splat<V2>(w[1]));
  for (int i = 0; i < 8; ++i) Store(&a[2 * i], top[i]);
  StoreWide(&a[16], _mm256_permute2f128_pd(low[0], low[1], 0x20));
  StoreWide(&a[20], _mm256_permute2f128_pd(low[2], low[3], 0x20));
  StoreWide(&a[24], _mm256_permute2f128_pd(low[0], low[1], 0x31));
  StoreWide(&a[28], _mm256_permute2f128_pd(low[2], low[3], 0x31));
}

// Leaf16Type2 on a single block in 256-bit registers. With the 16 points
// as rows of four, the first butterflies run down the column pairs (0, 1)
// and (2, 3) as stored; 2 x 2 transposes then pair row r with row r + 2,
// for the rotations and the second butterflies, and pair them back.
KALVO_FFT_WIDE_FUNCTION void LoneLeaf16Type2(double *a, const double *w) {
  const V4 c4 = _mm256_set1_pd(w[1]);
  const double c16 = w[4];
  const double s16 = w[5];
  const double c316 = w[6];
  const double s316 = -w[7];
  const double c8 = w[8];
  const double s8 = w[9];
  V4 left[4], right[4];
  for (int r = 0; r < 4; ++r) {
    left[r] = LoadWide(&a[8 * r]);
    right[r] = LoadWide(&a[8 * r + 4]);
  }
  Butterfly2(left[0], left[1], left[2], left[3], c4);
  Butterfly2(right[0], right[1], right[2], right[3], c4);
  // even[c] holds the points c and c + 8, odd[c] the points c + 4, c + 12.
  V4 even[4], odd[4];
  for (int h = 0; h < 2; ++h) {
    const V4 *column = h == 0 ? left : right;
    even[2 * h] = _mm256_permute2f128_pd(column[0], column[2], 0x20);
    even[2 * h + 1] = _mm256_permute2f128_pd(column[0], column[2], 0x31);
    odd[2 * h] = _mm256_permute2f128_pd(column[1], column[3], 0x20);
    odd[2 * h + 1] = _mm256_permute2f128_pd(column[1], column[3], 0x31);
  }
  for (int h = 0; h < 2; ++h) {
    V4 *x = h == 0 ? even : odd;
    RotateRowPair(x[1], c16, s16, c316, -s316);
    RotateRowPair(x[2], c8, s8, s8, -c8);
    RotateRowPair(x[3], c316, s316, -s16, -c16);
  }
  Butterfly1(even[0], even[1], even[2], even[3]);
  Butterfly2(odd[0], odd[1], odd[2], odd[3], c4);
  for (int h = 0; h < 2; ++h) {
    const V4 *x = h == 0 ? even : odd;
    StoreWide(&a[8 * h], _mm256_permute2f128_pd(x[0], x[1], 0x20));
    StoreWide(&a[8 * h + 4], _mm256_permute2f128_pd(x[2], x[3], 0x20));
    StoreWide(&a[8 * h + 16], _mm256_permute2f128_pd(x[0], x[1], 0x31));
    StoreWide(&a[8 * h + 20], _mm256_permute2f128_pd(x[2], x[3], 0x31));
  }
}

// Leaf blocks two at a time.
template <LeafKind kKind>
KALVO_FFT_WIDE_FUNCTION int LeafPairs(double *a, int size, const int *slots,
                                      int count, const double *w) {
  int i = 0;
  for (; i + 1 < count; i += 2)
    Leaf<kKind>(TwoBlocks{&a[size * slots[i]], &a[size * slots[i + 1]]}, w);
  return i;
}

#else

kalvo_fft::FftPath DetectedPath() { return kalvo_fft::kFftPathScalar; }

template <LeafKind kKind>
int LeafPairs(double *, int, const int *, int, const double *) {
  return 0;
}

void Type1StageTwice(int, double *, double *, const double *) {}

void LoneLeaf16Type1(double *, const double *) {}

void LoneLeaf16Type2(double *, const double *) {}

template <LeafKind kKind>
void LeavesAcross(double *, double *, int, const int *, int, const double *) {}

template <bool kConjugate, bool kDouble>
void BitReverseWide(int, const int *, const double *, double *, int, int) {}

void Type2StageTwice(int, double *, double *, const double *) {}

template <bool kConjugateInput>
int FirstStagePairs(int, const double *, double *, const double *, int j,
                    int) {
  return j;
}

int Type1StagePairs(int, double *, const double *, int j) { return j; }

int Type2StagePairs(int, double *, const double *, int j) { return j; }

template <bool kBackward, bool kConjugateCopy>
int RealPassPairs(int, const double *, double *, int, const double *,
                  const double *, const int *, int j, int) {
  return j;
}

int ConjugateCopyPairs(const double *, double *, int) { return 0; }

#endif  // KALVO_FFT_WIDE

// The variants the other units call.
template int FirstStagePairs<false>(int, const double *, double *,
                                    const double *, int, int);
template int FirstStagePairs<true>(int, const double *, double *,
                                   const double *, int, int);
template int LeafPairs<kLeaf16Type1>(double *, int, const int *, int,
                                     const double *);
template int LeafPairs<kLeaf16Type2>(double *, int, const int *, int,
                                     const double *);
template int LeafPairs<kLeaf8Type1>(double *, int, const int *, int,
                                    const double *);
template int LeafPairs<kLeaf8Type2>(double *, int, const int *, int,
                                    const double *);
template void LeavesAcross<kLeaf16Type1>(double *, double *, int, const int *,
                                         int, const double *);
template void LeavesAcross<kLeaf16Type2>(double *, double *, int, const int *,
                                         int, const double *);
template void LeavesAcross<kLeaf8Type1>(double *, double *, int, const int *,
                                        int, const double *);
template void LeavesAcross<kLeaf8Type2>(double *, double *, int, const int *,
                                        int, const double *);
template int RealPassPairs<false, false>(int, const double *, double *, int,
                                         const double *, const double *,
                                         const int *, int, int);
template int RealPassPairs<false, true>(int, const double *, double *, int,
                                        const double *, const double *,
                                        const int *, int, int);
template int RealPassPairs<true, false>(int, const double *, double *, int,
                                        const double *, const double *,
                                        const int *, int, int);
template int RealPassPairs<true, true>(int, const double *, double *, int,
                                       const double *, const double *,
                                       const int *, int, int);
template void BitReverseWide<false, false>(int, const int *, const double *,
                                           double *, int, int);
template void BitReverseWide<true, false>(int, const int *, const double *,
                                          double *, int, int);
template void BitReverseWide<true, true>(int, const int *, const double *,
                                         double *, int, int);

}  // namespace kalvo_fft_kernels
