// SPDX-License-Identifier: BSD-3-Clause
// Pieces the FFT's plan, scalar and vector units share: the lane types,
// the lane helpers and butterflies (generic over the lane type), the leaf
// kernels and the permutation steps, and the steps each unit offers the
// others. Private to the library.
//
// The complex kernel is a split-radix decimation in frequency working in
// place on interleaved doubles. A block of N points is of one of two types:
// a type-1 block is due its plain DFT, Z[k] = sum_j z[j] W^(jk) with
// W = exp(+2 pi i/N); a type-2 block is due Y[k] = sum_j v[j] w^(j(2k+1))
// with w = exp(+2 pi i/(2N)), a DFT whose inputs still owe the twiddle w^j.
// A radix-4 stage turns a block into four quarters of types 1, 2, 1, 1
// (type-1 block) or 1, 2, 1, 2 (type-2 block); blocks of 16 and 8 points are
// finished by unrolled code, and the result is bit-reversed at the end.
#ifndef KALVO_SRC_FFT_KERNELS_H_
#define KALVO_SRC_FFT_KERNELS_H_

#include <cstring>

#include "fft_paths.h"
#include "kalvo/fft.h"

#if defined(__GNUC__)
#define KALVO_FFT_INLINE inline __attribute__((always_inline))
#else
#define KALVO_FFT_INLINE inline
#endif

// On x86 the stage loops also have 256-bit variants taking two points at a
// time, chosen at run time when the processor has AVX. They do the same
// IEEE operations lane by lane (no fused multiply-add), so both paths give
// the same bits.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KALVO_FFT_WIDE 1
#include <immintrin.h>
#define KALVO_FFT_WIDE_FUNCTION __attribute__((target("avx")))
#define KALVO_FFT_WIDE_INLINE \
  inline __attribute__((target("avx"), always_inline))
// The widest loops also have 512-bit variants, taken when the processor
// has AVX-512 (F and DQ), with the same lane operations again.
#define KALVO_FFT_WIDEST_FUNCTION __attribute__((target("avx512f,avx512dq")))
#define KALVO_FFT_WIDEST_INLINE \
  inline __attribute__((target("avx512f,avx512dq"), always_inline))
#else
#define KALVO_FFT_WIDE_FUNCTION
#define KALVO_FFT_WIDEST_FUNCTION
#endif

// The kernels' own namespace, hidden from the library's other units' callers
// so that the compiler may inline across these steps in position-independent
// code (no interposition).
#if defined(__GNUC__)
#define KALVO_FFT_KERNELS [[gnu::visibility("hidden")]] kalvo_fft_kernels
#else
#define KALVO_FFT_KERNELS kalvo_fft_kernels
#endif

namespace KALVO_FFT_KERNELS {

// One complex value (real, imaginary) as a pair of doubles handled by the
// vector unit where there is one. Every lane operation is a plain IEEE
// double operation and sign changes are exact, so the results are those of
// the scalar formulas written in the comments.
#if defined(__GNUC__)
typedef double V2 __attribute__((vector_size(16)));
typedef long long V2Bits __attribute__((vector_size(16)));
#else
struct V2 {
  double v[2];
  double operator[](int i) const { return v[i]; }
};
inline V2 operator+(V2 x, V2 y) {
  return V2{{x.v[0] + y.v[0], x.v[1] + y.v[1]}};
}
inline V2 operator-(V2 x, V2 y) {
  return V2{{x.v[0] - y.v[0], x.v[1] - y.v[1]}};
}
inline V2 operator*(V2 x, V2 y) {
  return V2{{x.v[0] * y.v[0], x.v[1] * y.v[1]}};
}
#endif

#if defined(KALVO_FFT_WIDE)
// Two complex values (re0, im0, re1, im1). The lane helpers and the block
// kernels are generic over V2 and V4 and only ever inlined into functions
// built for AVX (the build passes -Wno-psabi for this file: the compilers'
// notes on passing 32-byte vectors without AVX do not apply).
typedef __m256d V4;
typedef long long V4Bits __attribute__((vector_size(32)));
// Four complex values, for the 512-bit loops (the same rules as V4).
typedef __m512d V8;
typedef long long V8Bits __attribute__((vector_size(64)));
#endif

// pi/4 as a constant, so that every platform builds the same tables.
constexpr double kQuarterPi = 0.7853981633974483;


template <bool kConjugate, bool kDouble, typename V>
KALVO_FFT_INLINE V Moved(const V &value);
template <bool kConjugate, bool kDouble, typename Groups>
KALVO_FFT_INLINE void BitReverseWith(int n, const int *index_table,
                                     const double *a, double *to, int k_begin,
                                     int k_end);
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapPoints(const double *a, double *to, int p, int q);
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void KeepPoint(const double *a, double *to, int p);
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapGroup16(const double *a, double *to, int b1, int b2,
                                  int quarter);
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapDiagonal16(const double *a, double *to, int b,
                                     int quarter);
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapGroup8(const double *a, double *to, int b1, int b2,
                                 int half, int middle);
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapDiagonal8(const double *a, double *to, int b,
                                    int half, int middle);
template <bool kConjugate, bool kDouble>
struct PointGroups {
  static KALVO_FFT_INLINE void Swap16(const double *a, double *to, int b1,
                                      int b2, int quarter) {
    SwapGroup16<kConjugate, kDouble>(a, to, b1, b2, quarter);
  }
  static KALVO_FFT_INLINE void Diagonal16(const double *a, double *to, int b,
                                          int quarter) {
    SwapDiagonal16<kConjugate, kDouble>(a, to, b, quarter);
  }
  static KALVO_FFT_INLINE void Swap8(const double *a, double *to, int b1,
                                     int b2, int half, int middle) {
    SwapGroup8<kConjugate, kDouble>(a, to, b1, b2, half, middle);
  }
  static KALVO_FFT_INLINE void Diagonal8(const double *a, double *to, int b,
                                         int half, int middle) {
    SwapDiagonal8<kConjugate, kDouble>(a, to, b, half, middle);
  }
};
template <int kPoints>
KALVO_FFT_INLINE void PermuteFixed(double *a, const int *source);

KALVO_FFT_INLINE V2 Load(const double *p);
KALVO_FFT_INLINE void Store(double *p, V2 v);
template <typename V = V2>
KALVO_FFT_INLINE V Splat(double x);
KALVO_FFT_INLINE V2 Swap(V2 v);
KALVO_FFT_INLINE V2 Negate(V2 v, bool real, bool imaginary);
#if defined(KALVO_FFT_WIDE)
KALVO_FFT_INLINE V4 Swap(V4 v);
KALVO_FFT_INLINE V4 Negate(V4 v, bool real, bool imaginary);
KALVO_FFT_INLINE V8 Swap(V8 v);
KALVO_FFT_INLINE V8 Negate(V8 v, bool real, bool imaginary);
#endif
template <typename V>
KALVO_FFT_INLINE V Conj(V v);
template <typename V>
KALVO_FFT_INLINE V TimesI(V v);
template <typename V>
KALVO_FFT_INLINE V Rotate(V v, double wr, double wi);
template <typename V>
KALVO_FFT_INLINE V RotateConj(V v, double w3r, double w3i);
template <typename V>
KALVO_FFT_INLINE V RotateEighth(V v, V c4);
template <typename V>
KALVO_FFT_INLINE V RotateThreeEighths(V v, V minus_c4);
template <typename V>
KALVO_FFT_INLINE void Butterfly1(V &x0, V &x1, V &x2, V &x3);
template <typename V>
KALVO_FFT_INLINE void Butterfly2(V &x0, V &x1, V &x2, V &x3, const V &c4);
template <typename V>
KALVO_FFT_INLINE void Butterfly2Rotated(V *x, int i, V c4, double wr,
                                        double wi, double w3r, double w3i);

template <bool kConjugateInput, typename In>
KALVO_FFT_INLINE void Butterfly1At(const In &from, int j, int q,
                                   typename In::Vec *x);
template <bool kConjugateInput, typename In, typename Out>
KALVO_FFT_INLINE void Radix4(const In &from, const Out &to, int j, int q,
                             double wr, double wi, double w3r, double w3i);
template <bool kConjugateInput, typename In, typename Out>
KALVO_FFT_INLINE void Radix4Plain(const In &from, const Out &to, int j, int q);
template <bool kConjugateInput, typename In, typename Out>
KALVO_FFT_INLINE void Radix4Eighth(const In &from, const Out &to, int j,
                                   int q, double c4);
template <typename Block>
KALVO_FFT_INLINE void Radix4Odd(const Block &a, int j, int q, double c4,
                                double wr, double wi, double w3r, double w3i);
template <typename Block>
KALVO_FFT_INLINE void Radix4OddPlain(const Block &a, int j, int q, double c4);
template <typename Block>
KALVO_FFT_INLINE void Type1Stage(const Block &a, int n, const double *w,
                                 int j);
template <typename Block>
KALVO_FFT_INLINE void Type2Stage(const Block &a, int n, const double *w,
                                 int j);
KALVO_FFT_INLINE void LoadBlock(const double *a, int points, V2 *x);

// A leaf kernel reads point i of its block with Get(i) and writes it with
// Put(i, v); OneBlock holds one block in V2 values, TwoBlocks (wide path)
// the same point of two blocks in one V4, so that both blocks go through
// the same lane operations at once.
// GetAt and PutAt take the offset in doubles instead; InBlock is a block
// that is only read.
struct OneBlock {
  typedef V2 Vec;
  double *a;
  KALVO_FFT_INLINE V2 GetAt(int j) const { return Load(&a[j]); }
  KALVO_FFT_INLINE void PutAt(int j, V2 v) const { Store(&a[j], v); }
  KALVO_FFT_INLINE V2 Get(int i) const { return GetAt(2 * i); }
  KALVO_FFT_INLINE void Put(int i, V2 v) const { PutAt(2 * i, v); }
};

struct InBlock {
  typedef V2 Vec;
  const double *a;
  KALVO_FFT_INLINE V2 GetAt(int j) const { return Load(&a[j]); }
};

#if defined(KALVO_FFT_WIDE)
struct TwoBlocks {
  typedef V4 Vec;
  double *a;
  double *b;
  KALVO_FFT_INLINE V4 GetAt(int j) const {
    const V2 x = Load(&a[j]), y = Load(&b[j]);
    return __builtin_shufflevector(x, y, 0, 1, 2, 3);
  }
  KALVO_FFT_INLINE void PutAt(int j, V4 v) const {
    Store(&a[j], __builtin_shufflevector(v, v, 0, 1));
    Store(&b[j], __builtin_shufflevector(v, v, 2, 3));
  }
  KALVO_FFT_INLINE V4 Get(int i) const { return GetAt(2 * i); }
  KALVO_FFT_INLINE void Put(int i, V4 v) const { PutAt(2 * i, v); }
};
#endif

template <typename Block>
KALVO_FFT_INLINE void GetAll(const Block &block, int points,
                             typename Block::Vec *x);
template <typename Block>
KALVO_FFT_INLINE void PutAll(const Block &block, int points,
                             const typename Block::Vec *x);
template <typename Block>
KALVO_FFT_INLINE void Leaf16Type1(const Block &block, const double *w);
template <typename Block>
KALVO_FFT_INLINE void Leaf16Type2(const Block &block, const double *w);
template <typename Block>
KALVO_FFT_INLINE void Leaf8Type1(const Block &block, const double *w);
template <typename Block>
KALVO_FFT_INLINE void Leaf8Type2(const Block &block, const double *w);

enum LeafKind { kLeaf16Type1, kLeaf16Type2, kLeaf8Type1, kLeaf8Type2 };

// Block slots of a leaf of 16 blocks: type 1 (the last one only under a
// type-1 leaf) and type 2 (the last one only under a type-2 leaf).
constexpr int kType1Slots[11] = {0, 2, 3, 4, 6, 8, 10, 11, 12, 14, 15};
constexpr int kType2Slots[6] = {1, 5, 7, 9, 13, 15};

template <LeafKind kKind, typename Block>
KALVO_FFT_INLINE void Leaf(const Block &block, const double *w);

// Wide variants taking two points (or bins, or values) at a time. Each
// returns the loop position where the plain loop takes over; without wide
// vectors they do nothing and return the loop start.
kalvo_fft::FftPath DetectedPath();
// The path every transform takes (set at load time, changed only by
// kalvo_fft::FftSetPath).
extern kalvo_fft::FftPath current_path;
inline bool UseWideVectors() { return current_path >= kalvo_fft::kFftPathAvx; }
inline bool UseWidestVectors() {
  return current_path >= kalvo_fft::kFftPathAvx512;
}
// The bin twiddles of a real plan of n > 32 points (after its twiddle and
// cosine tables) and a forward real plan's point places (after makeipt's
// offsets).
inline const double *BinTwiddles(const fft_plan &plan) {
  return plan.trig_table + plan.n / 2;
}
template <bool kConjugateInput>
KALVO_FFT_WIDE_FUNCTION int FirstStagePairs(int n, const double *from,
                                            double *a, const double *w, int j,
                                            int end);
template <bool kConjugateInput>
KALVO_FFT_WIDEST_FUNCTION int FirstStageQuads(int n, const double *from,
                                              double *a, const double *w,
                                              int j, int end);
KALVO_FFT_WIDE_FUNCTION int Type1StagePairs(int n, double *a, const double *w,
                                            int j);
KALVO_FFT_WIDE_FUNCTION int Type2StagePairs(int n, double *a, const double *w,
                                            int j);
KALVO_FFT_WIDEST_FUNCTION int Type1StageQuads(int n, double *a,
                                              const double *w);
KALVO_FFT_WIDEST_FUNCTION int Type2StageQuads(int n, double *a,
                                              const double *w);
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDE_FUNCTION int RealPassPairs(int n, const double *from,
                                          double *to, int nc, const double *c,
                                          const double *bin_twiddles,
                                          const int *reversal, int j,
                                          int end);
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDEST_FUNCTION int RealPassQuads(int n, const double *from,
                                            double *to,
                                            const double *bin_twiddles,
                                            const int *reversal, int j,
                                            int end);
inline int *Reversal(const fft_plan &plan) {
  return plan.index_table + plan.n / 2;
}
KALVO_FFT_WIDE_FUNCTION int ConjugateCopyPairs(const double *from, double *to,
                                               int count);
template <LeafKind kKind>
KALVO_FFT_WIDE_FUNCTION int LeafPairs(double *a, int size, const int *slots,
                                      int count, const double *w);
template <LeafKind kKind>
KALVO_FFT_WIDE_FUNCTION void LeavesAcross(double *a, double *b, int size,
                                          const int *slots, int count,
                                          const double *w);
KALVO_FFT_WIDE_FUNCTION void Type1StageTwice(int n, double *a, double *b,
                                             const double *w);
KALVO_FFT_WIDE_FUNCTION void LoneLeaf16Type1(double *a, const double *w);
KALVO_FFT_WIDE_FUNCTION void LoneLeaf16Type2(double *a, const double *w);
template <bool kConjugate, bool kDouble>
KALVO_FFT_WIDE_FUNCTION void BitReverseWide(int n, const int *index_table,
                                            const double *a, double *to,
                                            int k_begin, int k_end);
KALVO_FFT_WIDE_FUNCTION void Type2StageTwice(int n, double *a, double *b,
                                             const double *w);

// Parts of rdft's passes over the whole array (fft_scalar.cpp), each
// touching only its own points, so that disjoint parts may run at once:
// the first stage's steps j in [begin, end) (multiples of 4 from 4 to
// n/8; cftf1st, or cftb1st with conjugate_input), the real pass's bin
// pairs j in [begin, end) (even, from 2 to n/2; rftfsub, or rftbsub when
// backward) and the permutation's groups [k_begin, k_end) of
// BitReverseGroupCount(n) (bitrv2, or bitrv2conj with conjugate).
int BitReverseGroupCount(int n);
void FirstStageRange(int n, bool conjugate_input, double *a, const double *w,
                     int begin, int end);
void RealPassRange(int n, bool backward, double *a, int nc, const double *c,
                   int begin, int end);
void BitReverseRange(int n, bool conjugate, const int *index_table, double *a,
                     int k_begin, int k_end);


//-----------------------------------------------------------------------------
// Lane helpers and butterflies

KALVO_FFT_INLINE V2 Load(const double *p) {
  V2 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

KALVO_FFT_INLINE void Store(double *p, V2 v) { std::memcpy(p, &v, sizeof(v)); }

template <typename V>
KALVO_FFT_INLINE V Splat(double x) {
#if defined(__GNUC__)
  V v;
  for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(double)); ++i)
    v[i] = x;
  return v;
#else
  return V{{x, x}};
#endif
}

// (v.im, v.re).
KALVO_FFT_INLINE V2 Swap(V2 v) {
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 1, 0);
#elif defined(__GNUC__)
  return __builtin_shuffle(v, V2Bits{1, 0});
#else
  return V2{{v[1], v[0]}};
#endif
}

// Negates the lanes whose mask bit is set (exact, like a unary minus).
KALVO_FFT_INLINE V2 Negate(V2 v, bool real, bool imaginary) {
#if defined(__GNUC__)
  const long long sign = static_cast<long long>(0x8000000000000000ULL);
  return reinterpret_cast<V2>(reinterpret_cast<V2Bits>(v) ^
                              V2Bits{real ? sign : 0, imaginary ? sign : 0});
#else
  return V2{{real ? -v[0] : v[0], imaginary ? -v[1] : v[1]}};
#endif
}

#if defined(KALVO_FFT_WIDE)
KALVO_FFT_INLINE V4 Swap(V4 v) {
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 1, 0, 3, 2);
#else
  return __builtin_shuffle(v, V4Bits{1, 0, 3, 2});
#endif
}

KALVO_FFT_INLINE V4 Negate(V4 v, bool real, bool imaginary) {
  const long long sign = static_cast<long long>(0x8000000000000000ULL);
  const long long r = real ? sign : 0, i = imaginary ? sign : 0;
  return reinterpret_cast<V4>(reinterpret_cast<V4Bits>(v) ^
                              V4Bits{r, i, r, i});
}

KALVO_FFT_INLINE V8 Swap(V8 v) {
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
#else
  return __builtin_shuffle(v, V8Bits{1, 0, 3, 2, 5, 4, 7, 6});
#endif
}

KALVO_FFT_INLINE V8 Negate(V8 v, bool real, bool imaginary) {
  const long long sign = static_cast<long long>(0x8000000000000000ULL);
  const long long r = real ? sign : 0, i = imaginary ? sign : 0;
  return reinterpret_cast<V8>(reinterpret_cast<V8Bits>(v) ^
                              V8Bits{r, i, r, i, r, i, r, i});
}
#endif

template <typename V>
KALVO_FFT_INLINE V Conj(V v) {
  return Negate(v, false, true);
}

// i v = (-v.im, v.re).
template <typename V>
KALVO_FFT_INLINE V TimesI(V v) {
  return Negate(Swap(v), true, false);
}

// v (wr + i wi) = (wr v.re - wi v.im, wr v.im + wi v.re).
template <typename V>
KALVO_FFT_INLINE V Rotate(V v, double wr, double wi) {
  return v * Splat<V>(wr) + Swap(v) * Negate(Splat<V>(wi), true, false);
}

// v (w3r - i w3i) = (w3r v.re + w3i v.im, w3r v.im - w3i v.re).
template <typename V>
KALVO_FFT_INLINE V RotateConj(V v, double w3r, double w3i) {
  return v * Splat<V>(w3r) + Swap(v) * Negate(Splat<V>(w3i), false, true);
}

// v exp(i pi/4) = c4 (v.re - v.im, v.re + v.im).
template <typename V>
KALVO_FFT_INLINE V RotateEighth(V v, V c4) {
  return (v + TimesI(v)) * c4;
}

// v exp(3i pi/4) = (-c4 (v.re + v.im), c4 (v.re - v.im)).
template <typename V>
KALVO_FFT_INLINE V RotateThreeEighths(V v, V minus_c4) {
  return (v - TimesI(v)) * minus_c4;
}

// Type-1 radix-4 butterfly: x0, x1 <- (x0 + x2) +- (x1 + x3); x2, x3 <-
// (x0 - x2) +- i (x1 - x3), still without their twiddles W^j and W^3j.
template <typename V>
KALVO_FFT_INLINE void Butterfly1(V &x0, V &x1, V &x2, V &x3) {
  const V t0 = x0 + x2, t1 = x0 - x2;
  const V t2 = x1 + x3, t3 = TimesI(x1 - x3);
  x0 = t0 + t2;
  x1 = t0 - t2;
  x2 = t1 + t3;
  x3 = t1 - t3;
}

// Type-2 radix-4 butterfly, folding in the pending twiddle. With
// z = exp(i pi/4), a = x0 + i x2, c = x0 - i x2, e = x1 + i x3 and
// f = x3 + i x1: x0, x1 <- a +- z e and x2, x3 <- c +- z f, still without
// their twiddles w^j (x0, x1) and w^3j (x2, x3).
template <typename V>
KALVO_FFT_INLINE void Butterfly2(V &x0, V &x1, V &x2, V &x3, const V &c4) {
  const V a = x0 + TimesI(x2), c = x0 - TimesI(x2);
  const V e = x1 + TimesI(x3), f = x3 + TimesI(x1);
  const V b = RotateEighth(e, c4), d = RotateEighth(f, c4);
  x0 = a + b;
  x1 = a - b;
  x2 = c + d;
  x3 = c - d;
}

// Type-2 butterfly with twiddles of point i of a 16-point block in x.
template <typename V>
KALVO_FFT_INLINE void Butterfly2Rotated(V *x, int i, V c4, double wr,
                                        double wi, double w3r, double w3i) {
  Butterfly2(x[i], x[i + 4], x[i + 8], x[i + 12], c4);
  x[i] = Rotate(x[i], wr, wi);
  x[i + 4] = Rotate(x[i + 4], wr, wi);
  x[i + 8] = RotateConj(x[i + 8], w3r, w3i);
  x[i + 12] = RotateConj(x[i + 12], w3r, w3i);
}

// Stage butterflies on the points at j, j + q, j + 2q, j + 3q (doubles) of
// the blocks. Twiddles come as W = wr + i wi and W^3 = w3r - i w3i, the
// layout of the table levels.
template <bool kConjugateInput, typename In>
KALVO_FFT_INLINE void Butterfly1At(const In &from, int j, int q,
                                   typename In::Vec *x) {
  for (int i = 0; i < 4; ++i) {
    x[i] = from.GetAt(j + i * q);
    if (kConjugateInput) x[i] = Conj(x[i]);
  }
  Butterfly1(x[0], x[1], x[2], x[3]);
}

template <bool kConjugateInput, typename In, typename Out>
KALVO_FFT_INLINE void Radix4(const In &from, const Out &to, int j, int q,
                             double wr, double wi, double w3r, double w3i) {
  typename In::Vec x[4];
  Butterfly1At<kConjugateInput>(from, j, q, x);
  to.PutAt(j, x[0]);
  to.PutAt(j + q, x[1]);
  to.PutAt(j + 2 * q, Rotate(x[2], wr, wi));
  to.PutAt(j + 3 * q, RotateConj(x[3], w3r, w3i));
}

// Type-1 butterfly of point 0 (no twiddle).
template <bool kConjugateInput, typename In, typename Out>
KALVO_FFT_INLINE void Radix4Plain(const In &from, const Out &to, int j,
                                  int q) {
  typename In::Vec x[4];
  Butterfly1At<kConjugateInput>(from, j, q, x);
  for (int i = 0; i < 4; ++i) to.PutAt(j + i * q, x[i]);
}

// Type-1 butterfly of point N/8: W = exp(i pi/4), W^3 = exp(3i pi/4).
template <bool kConjugateInput, typename In, typename Out>
KALVO_FFT_INLINE void Radix4Eighth(const In &from, const Out &to, int j,
                                   int q, double c4) {
  typedef typename In::Vec V;
  V x[4];
  Butterfly1At<kConjugateInput>(from, j, q, x);
  to.PutAt(j, x[0]);
  to.PutAt(j + q, x[1]);
  to.PutAt(j + 2 * q, RotateEighth(x[2], Splat<V>(c4)));
  to.PutAt(j + 3 * q, RotateThreeEighths(x[3], Splat<V>(-c4)));
}

// Type-2 butterfly of one point with its twiddles w^j and w^3j.
template <typename Block>
KALVO_FFT_INLINE void Radix4Odd(const Block &a, int j, int q, double c4,
                                double wr, double wi, double w3r, double w3i) {
  typedef typename Block::Vec V;
  V x0 = a.GetAt(j), x1 = a.GetAt(j + q);
  V x2 = a.GetAt(j + 2 * q), x3 = a.GetAt(j + 3 * q);
  Butterfly2(x0, x1, x2, x3, Splat<V>(c4));
  a.PutAt(j, Rotate(x0, wr, wi));
  a.PutAt(j + q, Rotate(x1, wr, wi));
  a.PutAt(j + 2 * q, RotateConj(x2, w3r, w3i));
  a.PutAt(j + 3 * q, RotateConj(x3, w3r, w3i));
}

// Type-2 butterfly of point 0 (pending twiddle 1).
template <typename Block>
KALVO_FFT_INLINE void Radix4OddPlain(const Block &a, int j, int q, double c4) {
  typedef typename Block::Vec V;
  V x0 = a.GetAt(j), x1 = a.GetAt(j + q);
  V x2 = a.GetAt(j + 2 * q), x3 = a.GetAt(j + 3 * q);
  Butterfly2(x0, x1, x2, x3, Splat<V>(c4));
  a.PutAt(j, x0);
  a.PutAt(j + q, x1);
  a.PutAt(j + 2 * q, x2);
  a.PutAt(j + 3 * q, x3);
}

KALVO_FFT_INLINE void LoadBlock(const double *a, int points, V2 *x) {
  for (int i = 0; i < points; ++i) x[i] = Load(&a[2 * i]);
}

#if defined(KALVO_FFT_WIDE)
// The values at p (low) and q (high).
KALVO_FFT_WIDE_INLINE V4 LoadTwo(const double *p, const double *q) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)),
                              _mm_loadu_pd(q), 1);
}
#endif

#if defined(KALVO_FFT_WIDE)
// The radix-4 butterflies of the 256- and 512-bit loops, written once over
// the lane type (V4: two points, V8: four) and only ever inlined into
// functions built for that width, which pass them no vector by value. The
// twiddle record T holds per-lane vectors wr, wi, w3r, w3i: v W is
// v wr + (im, re of v) wi with the signs folded into wi, and the same for
// W^3.
template <typename V>
KALVO_FFT_INLINE void LoadLanes(V *v, const double *p) {
  std::memcpy(v, p, sizeof(*v));
}

template <typename V>
KALVO_FFT_INLINE void StoreLanes(double *p, const V &v) {
  std::memcpy(p, &v, sizeof(v));
}

template <typename V>
KALVO_FFT_INLINE V RotateLanes(V v, V wr, V wi_signed) {
  return v * wr + Swap(v) * wi_signed;
}

// Type-1 butterfly of the points at a, as Radix4.
template <bool kConjugateInput, typename T>
KALVO_FFT_INLINE void Radix4Lanes(const double *from, double *a, int q,
                                  const T &t) {
  typedef decltype(t.wr + t.wr) V;
  V x0, x1, x2, x3;
  LoadLanes(&x0, &from[0]);
  LoadLanes(&x1, &from[q]);
  LoadLanes(&x2, &from[2 * q]);
  LoadLanes(&x3, &from[3 * q]);
  if (kConjugateInput) {
    x0 = Conj(x0);
    x1 = Conj(x1);
    x2 = Conj(x2);
    x3 = Conj(x3);
  }
  const V t0 = x0 + x2, t1 = x0 - x2;
  const V t2 = x1 + x3, t3 = TimesI(x1 - x3);
  StoreLanes(&a[0], t0 + t2);
  StoreLanes(&a[q], t0 - t2);
  StoreLanes(&a[2 * q], RotateLanes(t1 + t3, t.wr, t.wi));
  StoreLanes(&a[3 * q], RotateLanes(t1 - t3, t.w3r, t.w3i));
}

// Type-2 butterfly of the points at a, as Radix4Odd.
template <typename V, typename T>
KALVO_FFT_INLINE void Radix4OddLanes(double *a, int q, const V &c4,
                                     const T &t) {
  V x0, x1, x2, x3;
  LoadLanes(&x0, &a[0]);
  LoadLanes(&x1, &a[q]);
  LoadLanes(&x2, &a[2 * q]);
  LoadLanes(&x3, &a[3 * q]);
  const V ap = x0 + TimesI(x2), cp = x0 - TimesI(x2);
  const V e = x1 + TimesI(x3), f = x3 + TimesI(x1);
  const V b = (e + TimesI(e)) * c4, d = (f + TimesI(f)) * c4;
  StoreLanes(&a[0], RotateLanes(ap + b, t.wr, t.wi));
  StoreLanes(&a[q], RotateLanes(ap - b, t.wr, t.wi));
  StoreLanes(&a[2 * q], RotateLanes(cp + d, t.w3r, t.w3i));
  StoreLanes(&a[3 * q], RotateLanes(cp - d, t.w3r, t.w3i));
}
#endif

//-----------------------------------------------------------------------------
// Leaf kernels

template <typename Block>
KALVO_FFT_INLINE void GetAll(const Block &block, int points,
                             typename Block::Vec *x) {
  for (int i = 0; i < points; ++i) x[i] = block.Get(i);
}

template <typename Block>
KALVO_FFT_INLINE void PutAll(const Block &block, int points,
                             const typename Block::Vec *x) {
  for (int i = 0; i < points; ++i) block.Put(i, x[i]);
}

// 16-point type-1 block in registers; w[1..3] = cos(pi/4), cos(pi/8),
// sin(pi/8). A radix-4 stage, then 4-point blocks of types 1, 2, 1, 1.
template <typename Block>
KALVO_FFT_INLINE void Leaf16Type1(const Block &block, const double *w) {
  typedef typename Block::Vec V;
  const V c4 = Splat<V>(w[1]);
  const double c8 = w[2];
  const double s8 = w[3];
  V x[16];
  GetAll(block, 16, x);
  Butterfly1(x[0], x[4], x[8], x[12]);
  Butterfly1(x[1], x[5], x[9], x[13]);
  x[9] = Rotate(x[9], c8, s8);
  x[13] = RotateConj(x[13], s8, -c8);
  Butterfly1(x[2], x[6], x[10], x[14]);
  x[10] = RotateEighth(x[10], c4);
  x[14] = RotateThreeEighths(x[14], Splat<V>(-w[1]));
  Butterfly1(x[3], x[7], x[11], x[15]);
  x[11] = Rotate(x[11], s8, c8);
  x[15] = RotateConj(x[15], -c8, s8);
  Butterfly1(x[0], x[1], x[2], x[3]);
  Butterfly2(x[4], x[5], x[6], x[7], c4);
  Butterfly1(x[8], x[9], x[10], x[11]);
  Butterfly1(x[12], x[13], x[14], x[15]);
  PutAll(block, 16, x);
}

// 16-point type-2 block in registers; w[4..9] = cos, sin of pi/16, cos,
// -sin of 3pi/16, cos, sin of pi/8. Then 4-point blocks of types 1, 2, 1, 2.
template <typename Block>
KALVO_FFT_INLINE void Leaf16Type2(const Block &block, const double *w) {
  typedef typename Block::Vec V;
  const V c4 = Splat<V>(w[1]);
  const double c16 = w[4];
  const double s16 = w[5];
  const double c316 = w[6];
  const double s316 = -w[7];
  const double c8 = w[8];
  const double s8 = w[9];
  V x[16];
  GetAll(block, 16, x);
  Butterfly2(x[0], x[4], x[8], x[12], c4);
  Butterfly2Rotated(x, 1, c4, c16, s16, c316, -s316);
  Butterfly2Rotated(x, 2, c4, c8, s8, s8, -c8);
  Butterfly2Rotated(x, 3, c4, c316, s316, -s16, -c16);
  Butterfly1(x[0], x[1], x[2], x[3]);
  Butterfly2(x[4], x[5], x[6], x[7], c4);
  Butterfly1(x[8], x[9], x[10], x[11]);
  Butterfly2(x[12], x[13], x[14], x[15], c4);
  PutAll(block, 16, x);
}

// 8-point type-1 block; reads only w[1] = cos(pi/4). A radix-4 stage, then
// 2-point blocks of types 1, 2, 1, 1.
template <typename Block>
KALVO_FFT_INLINE void Leaf8Type1(const Block &block, const double *w) {
  typedef typename Block::Vec V;
  const V c4 = Splat<V>(w[1]);
  V x[8];
  GetAll(block, 8, x);
  Butterfly1(x[0], x[2], x[4], x[6]);
  Butterfly1(x[1], x[3], x[5], x[7]);
  x[5] = RotateEighth(x[5], c4);
  x[7] = RotateThreeEighths(x[7], Splat<V>(-w[1]));
  block.Put(0, x[0] + x[1]);
  block.Put(1, x[0] - x[1]);
  block.Put(2, x[2] + TimesI(x[3]));
  block.Put(3, x[2] - TimesI(x[3]));
  block.Put(4, x[4] + x[5]);
  block.Put(5, x[4] - x[5]);
  block.Put(6, x[6] + x[7]);
  block.Put(7, x[6] - x[7]);
}

// 8-point type-2 block; w[1..3] = cos(pi/4), cos(pi/8), sin(pi/8). Then
// 2-point blocks of types 1, 2, 1, 2.
template <typename Block>
KALVO_FFT_INLINE void Leaf8Type2(const Block &block, const double *w) {
  typedef typename Block::Vec V;
  const V c4 = Splat<V>(w[1]);
  const double c8 = w[2];
  const double s8 = w[3];
  V x[8];
  GetAll(block, 8, x);
  Butterfly2(x[0], x[2], x[4], x[6], c4);
  Butterfly2(x[1], x[3], x[5], x[7], c4);
  x[1] = Rotate(x[1], c8, s8);
  x[3] = Rotate(x[3], c8, s8);
  x[5] = RotateConj(x[5], s8, -c8);
  x[7] = RotateConj(x[7], s8, -c8);
  block.Put(0, x[0] + x[1]);
  block.Put(1, x[0] - x[1]);
  block.Put(2, x[2] + TimesI(x[3]));
  block.Put(3, x[2] - TimesI(x[3]));
  block.Put(4, x[4] + x[5]);
  block.Put(5, x[4] - x[5]);
  block.Put(6, x[6] + TimesI(x[7]));
  block.Put(7, x[6] - TimesI(x[7]));
}

// The body of cftmdl1 from point j/2 on (the points below it and their
// mirrors taken by the wide loop).
template <typename Block>
KALVO_FFT_INLINE void Type1Stage(const Block &a, int n, const double *w,
                                 int j) {
  const int q = n / 4;
  const int eighth = n / 8;
  Radix4Plain<false>(a, a, 0, q);
  for (; j < eighth; j += 2) {
    const double *t = &w[2 * j];
    Radix4<false>(a, a, j, q, t[0], t[1], t[2], t[3]);
    Radix4<false>(a, a, q - j, q, t[1], t[0], t[3], t[2]);
  }
  Radix4Eighth<false>(a, a, eighth, q, w[1]);
}

// The body of cftmdl2 from point j/2 on.
template <typename Block>
KALVO_FFT_INLINE void Type2Stage(const Block &a, int n, const double *w,
                                 int j) {
  const int q = n / 4;
  const double c4 = w[1];
  Radix4OddPlain(a, 0, q, c4);
  for (; j < q; j += 2) {
    const double *t = &w[2 * j];
    Radix4Odd(a, j, q, c4, t[0], t[1], t[2], t[3]);
  }
}

template <LeafKind kKind, typename Block>
KALVO_FFT_INLINE void Leaf(const Block &block, const double *w) {
  if (kKind == kLeaf16Type1)
    Leaf16Type1(block, w);
  else if (kKind == kLeaf16Type2)
    Leaf16Type2(block, w);
  else if (kKind == kLeaf8Type1)
    Leaf8Type1(block, w);
  else
    Leaf8Type2(block, w);
}

// Runs a leaf of n doubles, or on the wide path keeps it in waiting[type]
// until a second leaf of its type comes and runs both at once. A leaf is the
//-----------------------------------------------------------------------------
// Permutation steps

// The loops of BitReverse over the groups, each moved by Groups.
template <bool kConjugate, bool kDouble, typename Groups>
KALVO_FFT_INLINE void BitReverseWith(int n, const int *index_table,
                                     const double *a, double *to, int k_begin,
                                     int k_end) {
  int m = 1;
  int l = n;
  while (l > 32) {
    l /= 4;
    m *= 2;
  }
  const int *offset = index_table + m;
  if (l == 32) {
    const int quarter = n / 4;
    for (int k = k_begin; k < k_end; ++k) {
      for (int j = 0; j < k; ++j)
        Groups::Swap16(a, to, offset[j] + 8 * k, offset[k] + 8 * j,
                                quarter);
      Groups::Diagonal16(a, to, offset[k] + 8 * k, quarter);
    }
  } else {
    const int half = n / 2;
    const int middle = 4 * m;
    for (int k = k_begin; k < k_end; ++k) {
      for (int j = 0; j < k; ++j)
        Groups::Swap8(a, to, offset[j] + 4 * k, offset[k] + 4 * j, half,
                               middle);
      Groups::Diagonal8(a, to, offset[k] + 4 * k, half, middle);
    }
  }
}

// A point on its way: conjugated and doubled (exact) as asked.
template <bool kConjugate, bool kDouble, typename V>
KALVO_FFT_INLINE V Moved(const V &value) {
  V v = value;
  if (kConjugate) v = Conj(v);
  if (kDouble) v = v * Splat<V>(2.0);
  return v;
}

template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapPoints(const double *a, double *to, int p, int q) {
  const V2 x = Load(&a[p]), y = Load(&a[q]);
  Store(&to[p], Moved<kConjugate, kDouble>(y));
  Store(&to[q], Moved<kConjugate, kDouble>(x));
}

// A point that stays in place: rewritten only when it changes or moves.
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void KeepPoint(const double *a, double *to, int p) {
  if (kConjugate || kDouble || a != to)
    Store(&to[p], Moved<kConjugate, kDouble>(Load(&a[p])));
}

// Ends A (top 2 bits) and B (low 2 bits): point (A, B) of group b1 goes to
// (rev B, rev A) of group b2.
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapGroup16(const double *a, double *to, int b1, int b2,
                                  int quarter) {
  constexpr int kRev2[4] = {0, 2, 1, 3};
  for (int e1 = 0; e1 < 4; ++e1) {
    for (int e2 = 0; e2 < 4; ++e2) {
      SwapPoints<kConjugate, kDouble>(a, to, b1 + e1 * quarter + 2 * e2,
                             b2 + kRev2[e2] * quarter + 2 * kRev2[e1]);
    }
  }
}

template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapDiagonal16(const double *a, double *to, int b,
                                     int quarter) {
  const int q = quarter;
  SwapPoints<kConjugate, kDouble>(a, to, b + 2, b + 2 * q);
  SwapPoints<kConjugate, kDouble>(a, to, b + 4, b + q);
  SwapPoints<kConjugate, kDouble>(a, to, b + 6, b + 3 * q);
  SwapPoints<kConjugate, kDouble>(a, to, b + q + 2, b + 2 * q + 4);
  SwapPoints<kConjugate, kDouble>(a, to, b + q + 6, b + 3 * q + 4);
  SwapPoints<kConjugate, kDouble>(a, to, b + 2 * q + 6, b + 3 * q + 2);
  KeepPoint<kConjugate, kDouble>(a, to, b);
  KeepPoint<kConjugate, kDouble>(a, to, b + q + 4);
  KeepPoint<kConjugate, kDouble>(a, to, b + 2 * q + 2);
  KeepPoint<kConjugate, kDouble>(a, to, b + 3 * q + 6);
}

// Top bit A, middle bit M, low bit B: (A, M, B) of group b1 goes to
// (B, M, A) of group b2.
template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapGroup8(const double *a, double *to, int b1, int b2,
                                 int half, int middle) {
  for (int e1 = 0; e1 < 2; ++e1) {
    for (int mid = 0; mid < 2; ++mid) {
      for (int e2 = 0; e2 < 2; ++e2) {
        SwapPoints<kConjugate, kDouble>(a, to, b1 + e1 * half + mid * middle + 2 * e2,
                               b2 + e2 * half + mid * middle + 2 * e1);
      }
    }
  }
}

template <bool kConjugate, bool kDouble>
KALVO_FFT_INLINE void SwapDiagonal8(const double *a, double *to, int b,
                                    int half, int middle) {
  SwapPoints<kConjugate, kDouble>(a, to, b + 2, b + half);
  SwapPoints<kConjugate, kDouble>(a, to, b + middle + 2, b + half + middle);
  KeepPoint<kConjugate, kDouble>(a, to, b);
  KeepPoint<kConjugate, kDouble>(a, to, b + middle);
  KeepPoint<kConjugate, kDouble>(a, to, b + half + 2);
  KeepPoint<kConjugate, kDouble>(a, to, b + half + middle + 2);
}

// Destination point k receives source point source[k].
template <int kPoints>
KALVO_FFT_INLINE void PermuteFixed(double *a, const int *source) {
  V2 x[kPoints];
  LoadBlock(a, kPoints, x);
  for (int k = 0; k < kPoints; ++k) Store(&a[2 * k], x[source[k]]);
}

}  // namespace kalvo_fft_kernels

#endif  // KALVO_SRC_FFT_KERNELS_H_
