// FFT plans and the split-radix kernels under them.
//
// The complex kernel is a split-radix decimation in frequency working in
// place on interleaved doubles. A block of N points is of one of two types:
// a type-1 block is due its plain DFT, Z[k] = sum_j z[j] W^(jk) with
// W = exp(+2 pi i/N); a type-2 block is due Y[k] = sum_j v[j] w^(j(2k+1))
// with w = exp(+2 pi i/(2N)), a DFT whose inputs still owe the twiddle w^j.
// A radix-4 stage turns a block into four quarters of types 1, 2, 1, 1
// (type-1 block) or 1, 2, 1, 2 (type-2 block); blocks of 16 and 8 points are
// finished by unrolled code, and the result is bit-reversed at the end.
#include "kalvo/fft.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "fft_paths.h"
#include "kmath.h"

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

namespace {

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
#endif

// pi/4 as a constant, so that every platform builds the same tables.
constexpr double kQuarterPi = 0.7853981633974483;

void ForwardFFT(const fft_plan &plan);
void ForwardReal(const fft_plan &plan);
void BackwardReal(const fft_plan &plan);
void LaterStages(int n, double *a, int nw, double *w);
void BackwardFFT(const fft_plan &plan);
void ConjugateCopy(const double *from, double *to, int count);
fft_plan NewPlan(int n, std::size_t work_count);
std::size_t ElementCount(int n, std::size_t factor, std::size_t divisor);
template <typename T>
T *NewArray(std::size_t count);

template <bool kConjugateInput>
void FirstStage(int n, const double *from, double *a, const double *w);
template <bool kConjugate, bool kDouble>
void BitReverse(int n, const int *index_table, const double *a, double *to);
template <bool kConjugate, bool kDouble, typename V>
KALVO_FFT_INLINE V Moved(const V &value);
template <bool kConjugate, bool kDouble, typename Groups>
KALVO_FFT_INLINE void BitReverseWith(int n, const int *index_table,
                                     const double *a, double *to);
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
template <LeafKind kKind>
void Leaves(double *a, int size, const int *slots, int count, const double *w);
void LeafOrPair(int n, int type, double *leaf, double **waiting, int nw,
                double *w);
void LeafTwice(int n, int type, double *a, double *b, int nw, double *w);

// Wide variants taking two points (or bins, or values) at a time. Each
// returns the loop position where the plain loop takes over; without wide
// vectors they do nothing and return the loop start.
kalvo_fft::FftPath DetectedPath();
bool UseWideVectors();
bool UseWidestVectors();
const double *BinTwiddles(const fft_plan &plan);
template <bool kConjugateInput>
KALVO_FFT_WIDE_FUNCTION int FirstStagePairs(int n, const double *from,
                                            double *a, const double *w, int j);
template <bool kConjugateInput>
KALVO_FFT_WIDEST_FUNCTION int FirstStageQuads(int n, const double *from,
                                              double *a, const double *w);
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
                                          const int *reversal, int j);
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDEST_FUNCTION int RealPassQuads(int n, const double *from,
                                            double *to,
                                            const double *bin_twiddles,
                                            const int *reversal);
template <bool kBackward, bool kConjugateCopy>
void RealPass(int n, const double *from, double *to, int nc, const double *c,
              const double *bin_twiddles, const int *reversal);
void MakeBinTwiddles(int n, const double *c, double *bin_twiddles);
void MakeReversal(int n, int *reversal);
int *Reversal(const fft_plan &plan);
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
                                            const double *a, double *to);
KALVO_FFT_WIDE_FUNCTION void Type2StageTwice(int n, double *a, double *b,
                                             const double *w);

}  // namespace

//-----------------------------------------------------------------------------
// Plans

fft_plan fft_plan_dft_1d(int n, fft_complex *complex_in,
                         fft_complex *complex_out, int direction,
                         unsigned int flags) {
  // The kernel runs on 2n doubles, a length that must stay an int.
  const std::size_t work_count =
      n > INT_MAX / 2 ? SIZE_MAX : ElementCount(n, 2, 1);
  fft_plan plan = NewPlan(n, work_count);
  plan.direction = direction;
  plan.flags = flags;
  plan.complex_in = complex_in;
  plan.complex_out = complex_out;
  plan.index_table[0] = 0;
  makewt(n / 2, plan.index_table, plan.trig_table);
  return plan;
}

fft_plan fft_plan_dft_r2c_1d(int n, double *real_in, fft_complex *complex_out,
                             unsigned int flags) {
  fft_plan plan = NewPlan(n, ElementCount(n, 1, 1));
  plan.direction = FFT_FORWARD;
  plan.flags = flags;
  plan.real_in = real_in;
  plan.complex_out = complex_out;
  plan.index_table[0] = 0;
  makewt(n / 4, plan.index_table, plan.trig_table);
  makect(n / 4, plan.index_table, plan.trig_table + n / 4);
  if (n > 32) {
    MakeBinTwiddles(n, plan.trig_table + n / 4, plan.trig_table + n / 2);
    MakeReversal(n, Reversal(plan));
  }
  return plan;
}

fft_plan fft_plan_dft_c2r_1d(int n, fft_complex *complex_in, double *real_out,
                             unsigned int flags) {
  fft_plan plan = NewPlan(n, ElementCount(n, 1, 1));
  plan.direction = FFT_BACKWARD;
  plan.flags = flags;
  plan.complex_in = complex_in;
  plan.real_out = real_out;
  plan.index_table[0] = 0;
  makewt(n / 4, plan.index_table, plan.trig_table);
  makect(n / 4, plan.index_table, plan.trig_table + n / 4);
  if (n > 32)
    MakeBinTwiddles(n, plan.trig_table + n / 4, plan.trig_table + n / 2);
  return plan;
}

void fft_execute(fft_plan plan) {
  if (plan.direction == FFT_FORWARD)
    ForwardFFT(plan);
  else
    BackwardFFT(plan);
}

void fft_destroy_plan(fft_plan plan) {
  if (plan.work != nullptr) delete[] plan.work;
  if (plan.index_table != nullptr) delete[] plan.index_table;
  if (plan.trig_table != nullptr) delete[] plan.trig_table;
}

//-----------------------------------------------------------------------------
// Transform entry points

void cdft(int n, int sign, double *a, int *index_table, double *trig_table) {
  const int twiddle_count = index_table[0];
  if (sign >= 0)
    cftfsub(n, a, index_table, twiddle_count, trig_table);
  else
    cftbsub(n, a, index_table, twiddle_count, trig_table);
}

void rdft(int n, int sign, double *a, int *index_table, double *trig_table) {
  const int twiddle_count = index_table[0];
  const int cosine_count = index_table[1];
  double *cosine_table = trig_table + twiddle_count;
  if (sign >= 0) {
    if (n > 4) {
      cftfsub(n, a, index_table, twiddle_count, trig_table);
      rftfsub(n, a, cosine_count, cosine_table);
    } else if (n == 4) {
      cftfsub(n, a, index_table, twiddle_count, trig_table);
    }
    const double difference = a[0] - a[1];
    a[0] += a[1];
    a[1] = difference;
  } else {
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
      rftbsub(n, a, cosine_count, cosine_table);
      cftbsub(n, a, index_table, twiddle_count, trig_table);
    } else if (n == 4) {
      cftbsub(n, a, index_table, twiddle_count, trig_table);
    }
  }
}

//-----------------------------------------------------------------------------
// Tables

void makewt(int twiddle_count, int *index_table, double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  index_table[0] = nw;
  index_table[1] = 1;
  if (nw <= 2) return;
  int s = nw / 2;
  const double d = kQuarterPi / s;
  const double c4 = kmath::cos(d * s);
  w[0] = 1.0;
  w[1] = c4;
  if (s == 4) {
    w[2] = kmath::cos(2.0 * d);
    w[3] = kmath::sin(2.0 * d);
  } else if (s > 4) {
    makeipt(nw, index_table);
    w[2] = 0.5 / kmath::cos(2.0 * d);
    w[3] = 0.5 / kmath::cos(6.0 * d);
    double angle_index = 4.0;
    for (int j = 4; j < s; j += 4) {
      w[j] = kmath::cos(d * angle_index);
      w[j + 1] = kmath::sin(d * angle_index);
      w[j + 2] = kmath::cos(3.0 * d * angle_index);
      w[j + 3] = -kmath::sin(3.0 * d * angle_index);
      angle_index += 4.0;
    }
  }
  // Each coarser level is taken from the finer one, never recomputed.
  int p = 0;
  while (s > 2) {
    const int q = p + s;
    s /= 2;
    w[q] = 1.0;
    w[q + 1] = c4;
    if (s == 4) {
      w[q + 2] = w[p + 4];
      w[q + 3] = w[p + 5];
    } else if (s > 4) {
      w[q + 2] = 0.5 / w[p + 4];
      w[q + 3] = 0.5 / w[p + 6];
      for (int j = 4; j < s; j += 4) {
        w[q + j] = w[p + 2 * j];
        w[q + j + 1] = w[p + 2 * j + 1];
        w[q + j + 2] = w[p + 2 * j + 2];
        w[q + j + 3] = w[p + 2 * j + 3];
      }
    }
    p = q;
  }
}

// Slots m..2m-1 receive 8m * rev(i), rev reversing log2(m) bits: the
// bit-reversed block offsets (in doubles) read by the permutations.
void makeipt(int twiddle_count, int *index_table) {
  int *ip = index_table;
  ip[2] = 0;
  ip[3] = 16;
  int m = 2;
  for (int l = twiddle_count; l > 32; l /= 4) {
    for (int j = m; j < 2 * m; ++j) {
      const int p = 4 * ip[j];
      ip[m + j] = p;
      ip[2 * m + j] = p + 16 * m;
    }
    m *= 2;
  }
}

void makect(int cosine_count, int *index_table, double *cosine_table) {
  const int nc = cosine_count;
  double *c = cosine_table;
  index_table[1] = nc;
  if (nc <= 1) return;
  const int h = nc / 2;
  const double d = kQuarterPi / h;
  c[0] = kmath::cos(d * h);
  c[h] = 0.5 * c[0];
  for (int j = 1; j < h; ++j) {
    c[j] = 0.5 * kmath::cos(d * j);
    c[nc - j] = 0.5 * kmath::sin(d * j);
  }
}

//-----------------------------------------------------------------------------
// Complex transforms

void cftfsub(int n, double *a, int *index_table, int twiddle_count,
             double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  if (n > 32) {
    cftf1st(n, a, &w[nw - n / 4]);
    LaterStages(n, a, nw, w);
    bitrv2(n, index_table, a);
  } else if (n == 32) {
    cftf161(a, &w[nw - 8]);
    bitrv216(a);
  } else if (n > 8) {
    cftf081(a, w);
    bitrv208(a);
  } else if (n == 8) {
    cftf040(a);
  } else if (n == 4) {
    cftx020(a);
  }
}

// Negative exponent: above 32 doubles the conjugate of the positive
// transform of the conjugated input; at 32 and 16 doubles the positive
// transform read back at index (N - k) mod N.
void cftbsub(int n, double *a, int *index_table, int twiddle_count,
             double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  if (n > 32) {
    cftb1st(n, a, &w[nw - n / 4]);
    LaterStages(n, a, nw, w);
    bitrv2conj(n, index_table, a);
  } else if (n == 32) {
    cftf161(a, &w[nw - 8]);
    bitrv216neg(a);
  } else if (n > 8) {
    cftf081(a, w);
    bitrv208neg(a);
  } else if (n == 8) {
    cftb040(a);
  } else if (n == 4) {
    cftx020(a);
  }
}

void bitrv2(int n, int *index_table, double *a) {
  BitReverse<false, false>(n, index_table, a, a);
}

void bitrv2conj(int n, int *index_table, double *a) {
  BitReverse<true, false>(n, index_table, a, a);
}

namespace {

// Source point of every destination point for the fixed permutations.
constexpr int kReverse16[16] = {0, 8,  4, 12, 2, 10, 6, 14,
                                1, 9,  5, 13, 3, 11, 7, 15};
constexpr int kReverse16Neg[16] = {0, 15, 7, 11, 3, 13, 5, 9,
                                   1, 14, 6, 10, 2, 12, 4, 8};
constexpr int kReverse8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kReverse8Neg[8] = {0, 7, 3, 5, 1, 6, 2, 4};

}  // namespace

void bitrv216(double *a) { PermuteFixed<16>(a, kReverse16); }

void bitrv216neg(double *a) { PermuteFixed<16>(a, kReverse16Neg); }

void bitrv208(double *a) { PermuteFixed<8>(a, kReverse8); }

void bitrv208neg(double *a) { PermuteFixed<8>(a, kReverse8Neg); }

void cftf1st(int n, double *a, double *w) { FirstStage<false>(n, a, a, w); }

void cftb1st(int n, double *a, double *w) { FirstStage<true>(n, a, a, w); }

// Above 512 doubles: one leaf of 512 or 256 doubles at a time, from the end
// of the array towards its start, each enclosing stage run just before it.
void cftrec4(int n, double *a, int twiddle_count, double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  int m = n;
  while (m > 512) {
    m /= 4;
    cftmdl1(m, &a[n - m], &w[nw - m / 2]);
  }
  double *waiting[2] = {nullptr, nullptr};
  LeafOrPair(m, 1, &a[n - m], waiting, nw, w);
  int k = 0;
  for (int j = n - m; j > 0; j -= m) {
    ++k;
    const int type = cfttree(m, j, k, a, nw, w);
    LeafOrPair(m, type, &a[j - m], waiting, nw, w);
  }
  for (int type = 0; type < 2; ++type)
    if (waiting[type] != nullptr) cftleaf(m, type, waiting[type], nw, w);
}

int cfttree(int n, int j, int k, double *a, int twiddle_count,
            double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  int type;
  if (k % 4 != 0) {
    type = k % 2;
    if (type != 0)
      cftmdl1(n, &a[j - n], &w[nw - n / 2]);
    else
      cftmdl2(n, &a[j - n], &w[nw - n]);
  } else {
    int g = n;
    int i = k;
    while (i % 4 == 0) {
      i /= 4;
      g *= 4;
    }
    type = i % 2;
    if (type != 0) {
      for (; g > 128; g /= 4) cftmdl1(g, &a[j - g], &w[nw - g / 2]);
    } else {
      for (; g > 128; g /= 4) cftmdl2(g, &a[j - g], &w[nw - g]);
    }
  }
  return type;
}

// The four quarter stages first, then the leaf blocks by type: the blocks
// are independent of each other, so the wide path takes them in pairs.
void cftleaf(int n, int type, double *a, int twiddle_count,
             double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  const int s = n / 4;
  if (!UseWideVectors()) {
    cftmdl1(s, a, &w[nw - s / 2]);
    cftmdl2(s, &a[s], &w[nw - s]);
    cftmdl1(s, &a[2 * s], &w[nw - s / 2]);
    if (type != 0)
      cftmdl1(s, &a[3 * s], &w[nw - s / 2]);
    else
      cftmdl2(s, &a[3 * s], &w[nw - s]);
  } else if (type != 0) {
    Type1StageTwice(s, a, &a[2 * s], &w[nw - s / 2]);
    cftmdl1(s, &a[3 * s], &w[nw - s / 2]);
    cftmdl2(s, &a[s], &w[nw - s]);
  } else {
    Type1StageTwice(s, a, &a[2 * s], &w[nw - s / 2]);
    Type2StageTwice(s, &a[s], &a[3 * s], &w[nw - s]);
  }
  const int ones = type != 0 ? 11 : 10;
  const int twos = 16 - ones;
  if (n == 512) {
    Leaves<kLeaf16Type1>(a, s / 4, kType1Slots, ones, &w[nw - 8]);
    Leaves<kLeaf16Type2>(a, s / 4, kType2Slots, twos, &w[nw - 32]);
  } else {
    Leaves<kLeaf8Type1>(a, s / 4, kType1Slots, ones, &w[nw - 8]);
    Leaves<kLeaf8Type2>(a, s / 4, kType2Slots, twos, &w[nw - 8]);
  }
}

void cftfx41(int n, double *a, int twiddle_count, double *trig_table) {
  const int nw = twiddle_count;
  double *w = trig_table;
  if (n == 128) {
    Leaves<kLeaf16Type1>(a, 32, kType1Slots, 3, &w[nw - 8]);
    Leaves<kLeaf16Type2>(a, 32, kType2Slots, 1, &w[nw - 32]);
  } else {
    Leaves<kLeaf8Type1>(a, 16, kType1Slots, 3, &w[nw - 8]);
    Leaves<kLeaf8Type2>(a, 16, kType2Slots, 1, &w[nw - 8]);
  }
}

// Type-1 stage on n doubles. The level holds W^p for p below N/8 at entry
// 4p; the points above N/8 use W^(N/4-p) = i conj(W^p), the mirrored point
// reading the same twiddles with real and imaginary parts exchanged.
void cftmdl1(int n, double *a, double *w) {
  int j = UseWidestVectors() ? Type1StageQuads(n, a, w) : 2;
  if (UseWideVectors()) j = Type1StagePairs(n, a, w, j);
  Type1Stage(OneBlock{a}, n, w, j);
}

// Type-2 stage on n doubles (n/2 points): the level holds the pending
// twiddle w^p, w = exp(+2 pi i/n), at entry 4p for every point p of a
// quarter.
void cftmdl2(int n, double *a, double *w) {
  int j = UseWidestVectors() ? Type2StageQuads(n, a, w) : 2;
  if (UseWideVectors()) j = Type2StagePairs(n, a, w, j);
  Type2Stage(OneBlock{a}, n, w, j);
}

void cftf161(double *a, double *w) { Leaf16Type1(OneBlock{a}, w); }

void cftf162(double *a, double *w) { Leaf16Type2(OneBlock{a}, w); }

void cftf081(double *a, double *w) { Leaf8Type1(OneBlock{a}, w); }

void cftf082(double *a, double *w) { Leaf8Type2(OneBlock{a}, w); }

void cftf040(double *a) {
  const V2 z0 = Load(&a[0]), z1 = Load(&a[2]);
  const V2 z2 = Load(&a[4]), z3 = Load(&a[6]);
  const V2 x0 = z0 + z2, x1 = z0 - z2;
  const V2 x2 = z1 + z3, x3 = TimesI(z1 - z3);
  Store(&a[0], x0 + x2);
  Store(&a[2], x1 + x3);
  Store(&a[4], x0 - x2);
  Store(&a[6], x1 - x3);
}

void cftb040(double *a) {
  const V2 z0 = Load(&a[0]), z1 = Load(&a[2]);
  const V2 z2 = Load(&a[4]), z3 = Load(&a[6]);
  const V2 x0 = z0 + z2, x1 = z0 - z2;
  const V2 x2 = z1 + z3, x3 = TimesI(z1 - z3);
  Store(&a[0], x0 + x2);
  Store(&a[2], x1 - x3);
  Store(&a[4], x0 - x2);
  Store(&a[6], x1 + x3);
}

void cftx020(double *a) {
  const V2 z0 = Load(&a[0]), z1 = Load(&a[2]);
  Store(&a[0], z0 + z1);
  Store(&a[2], z0 - z1);
}

//-----------------------------------------------------------------------------
// Real, cosine and sine transform passes

// The loop updates the bin pair (j, n - j); with x = a[j] - conj(a[k]) the
// formulas are y = x (wkr + i wki), a[j] -= y, a[k] += conj(y).
void rftfsub(int n, double *a, int cosine_count, double *cosine_table) {
  RealPass<false, false>(n, a, a, cosine_count, cosine_table, nullptr,
                         nullptr);
}

// As rftfsub with y = x (wkr - i wki).
void rftbsub(int n, double *a, int cosine_count, double *cosine_table) {
  RealPass<true, false>(n, a, a, cosine_count, cosine_table, nullptr,
                        nullptr);
}

void dctsub(int n, double *a, int cosine_count, double *cosine_table) {
  const int nc = cosine_count;
  const double *c = cosine_table;
  const int m = n / 2;
  const int ks = nc / n;
  int kk = 0;
  for (int j = 1; j < m; ++j) {
    const int k = n - j;
    kk += ks;
    const double wkr = c[kk] - c[nc - kk];
    const double wki = c[kk] + c[nc - kk];
    const double new_k = wki * a[j] - wkr * a[k];
    a[j] = wkr * a[j] + wki * a[k];
    a[k] = new_k;
  }
  a[m] = c[0] * a[m];
}

void dstsub(int n, double *a, int cosine_count, double *cosine_table) {
  const int nc = cosine_count;
  const double *c = cosine_table;
  const int m = n / 2;
  const int ks = nc / n;
  int kk = 0;
  for (int j = 1; j < m; ++j) {
    const int k = n - j;
    kk += ks;
    const double wkr = c[kk] - c[nc - kk];
    const double wki = c[kk] + c[nc - kk];
    const double new_k = wkr * a[k] + wki * a[j];
    a[j] = wki * a[k] - wkr * a[j];
    a[k] = new_k;
  }
  a[m] = c[0] * a[m];
}

namespace {

//-----------------------------------------------------------------------------
// Real transform pass

// The pass of rftfsub (kBackward false) or rftbsub, reading the bins from
// `from` and writing them to `to` at the same indices (the two may be the
// same array). With kConjugateCopy the bins are conjugated as they are read
// (backward) or as they are written (forward): the copy passes between the
// spectrum and the work array folded into this one, the bin n/4 included.
// With a reversal table (plans only, together with bin_twiddles) bin j is
// read from from[reversal[j/2]]: the bit reversal folded in as well.
template <bool kBackward, bool kConjugateCopy>
void RealPass(int n, const double *from, double *to, int nc, const double *c,
              const double *bin_twiddles, const int *reversal) {
  const int m = n / 2;
  const int ks = 2 * nc / m;
  int j = 2;
  if (bin_twiddles != nullptr && UseWidestVectors())
    j = RealPassQuads<kBackward, kConjugateCopy>(n, from, to, bin_twiddles,
                                                 reversal);
  if (UseWideVectors())
    j = RealPassPairs<kBackward, kConjugateCopy>(n, from, to, nc, c,
                                                 bin_twiddles, reversal, j);
  for (; j < m; j += 2) {
    const int k = n - j;
    const int kk = ks * (j / 2);
    const double wkr = 0.5 - c[nc - kk];
    const double wki = c[kk];
    V2 aj = Load(&from[reversal != nullptr ? reversal[j / 2] : j]);
    V2 ak = Load(&from[reversal != nullptr ? reversal[k / 2] : k]);
    if (kBackward && kConjugateCopy) {
      aj = Conj(aj);
      ak = Conj(ak);
    }
    const V2 x = aj - Conj(ak);
    const V2 y = kBackward ? RotateConj(x, wkr, wki) : Rotate(x, wkr, wki);
    V2 new_j = aj - y, new_k = ak + Conj(y);
    if (!kBackward && kConjugateCopy) {
      new_j = Conj(new_j);
      new_k = Conj(new_k);
    }
    Store(&to[j], new_j);
    Store(&to[k], new_k);
  }
  if (kConjugateCopy)
    Store(&to[m],
          Conj(Load(&from[reversal != nullptr ? reversal[m / 2] : m])));
}

// A real plan of n > 32 points keeps, after its twiddle and cosine tables
// (n/4 doubles each), the twiddles of every bin j of the real pass at j and
// j + 1: wkr = 0.5 - c[nc - j/2] and wki = c[j/2], so that the wide loops
// read them in order.
void MakeBinTwiddles(int n, const double *c, double *bin_twiddles) {
  const int nc = n / 4;
  bin_twiddles[0] = 0.0;
  bin_twiddles[1] = 0.0;
  for (int j = 2; j < n / 2; j += 2) {
    bin_twiddles[j] = 0.5 - c[nc - j / 2];
    bin_twiddles[j + 1] = c[j / 2];
  }
}

const double *BinTwiddles(const fft_plan &plan) {
  return plan.trig_table + plan.n / 2;
}

// A forward real plan of n > 32 points keeps, after the bit-reversal
// offsets of makeipt (far fewer than n/2 ints), the place in doubles of
// every point p < n/2 after the transform: reversal[p] = 2 rev(p), rev
// reversing log2(n/2) bits.
void MakeReversal(int n, int *reversal) {
  const int points = n / 2;
  reversal[0] = 0;
  for (int half = 1, bit = points / 2; half < points; half *= 2, bit /= 2)
    for (int p = 0; p < half; ++p) reversal[half + p] = reversal[p] + 2 * bit;
}

int *Reversal(const fft_plan &plan) { return plan.index_table + plan.n / 2; }

//-----------------------------------------------------------------------------
// Plan execution

void ForwardFFT(const fft_plan &plan) {
  const int n = plan.n;
  double *work = plan.work;
  fft_complex *out = plan.complex_out;
  if (plan.complex_in != nullptr) {
    std::memcpy(work, plan.complex_in, sizeof(fft_complex) * n);
    cdft(2 * n, 1, work, plan.index_table, plan.trig_table);
    ConjugateCopy(work, out[0], n);
    return;
  }
  if (n > 32) {
    ForwardReal(plan);
    return;
  }
  std::memcpy(work, plan.real_in, sizeof(double) * n);
  rdft(n, 1, work, plan.index_table, plan.trig_table);
  out[0][0] = work[0];
  out[0][1] = 0.0;
  ConjugateCopy(&work[2], out[1], n / 2 - 1);
  out[n / 2][0] = work[1];
  out[n / 2][1] = 0.0;
}

void BackwardFFT(const fft_plan &plan) {
  const int n = plan.n;
  double *work = plan.work;
  const fft_complex *in = plan.complex_in;
  if (plan.complex_out != nullptr) {
    std::memcpy(work, in, sizeof(fft_complex) * n);
    cdft(2 * n, -1, work, plan.index_table, plan.trig_table);
    fft_complex *out = plan.complex_out;
    ConjugateCopy(work, out[0], n);
    return;
  }
  if (n > 32) {
    BackwardReal(plan);
    return;
  }
  work[0] = in[0][0];
  work[1] = in[n / 2][0];
  ConjugateCopy(in[1], &work[2], n / 2 - 1);
  rdft(n, -1, work, plan.index_table, plan.trig_table);
  double *out = plan.real_out;
  for (int i = 0; i < n; ++i) out[i] = 2.0 * work[i];
}

// rdft's forward transform and the copies around it in fewer passes: the
// first stage reads the input, the real pass reads the points from their
// bit-reversed places and writes the spectrum.
void ForwardReal(const fft_plan &plan) {
  const int n = plan.n;
  const int nw = plan.index_table[0];
  const int nc = plan.index_table[1];
  double *w = plan.trig_table;
  double *work = plan.work;
  fft_complex *out = plan.complex_out;
  FirstStage<false>(n, plan.real_in, work, &w[nw - n / 4]);
  LaterStages(n, work, nw, w);
  RealPass<false, true>(n, work, out[0], nc, w + nw, BinTwiddles(plan),
                        Reversal(plan));
  out[0][0] = work[0] + work[1];
  out[0][1] = 0.0;
  out[n / 2][0] = work[0] - work[1];
  out[n / 2][1] = 0.0;
}

// rdft's backward transform and the copies around it in fewer passes: the
// real pass reads the spectrum, the final permutation writes the doubled
// output.
void BackwardReal(const fft_plan &plan) {
  const int n = plan.n;
  const int nw = plan.index_table[0];
  const int nc = plan.index_table[1];
  double *w = plan.trig_table;
  double *work = plan.work;
  const fft_complex *in = plan.complex_in;
  work[1] = 0.5 * (in[0][0] - in[n / 2][0]);
  work[0] = in[0][0] - work[1];
  RealPass<true, true>(n, in[0], work, nc, w + nw, BinTwiddles(plan),
                       nullptr);
  cftb1st(n, work, &w[nw - n / 4]);
  LaterStages(n, work, nw, w);
  BitReverse<true, true>(n, plan.index_table, work, plan.real_out);
}

// The stages after the first of a transform of more than 32 doubles.
void LaterStages(int n, double *a, int nw, double *w) {
  if (n > 512)
    cftrec4(n, a, nw, w);
  else if (n > 128)
    cftleaf(n, 1, a, nw, w);
  else
    cftfx41(n, a, nw, w);
}

// to[i] = conj(from[i]) for count complex values (count may be 0 or less).
void ConjugateCopy(const double *from, double *to, int count) {
  for (int i = UseWideVectors() ? ConjugateCopyPairs(from, to, count) : 0;
       i < count; ++i)
    Store(&to[2 * i], Conj(Load(&from[2 * i])));
}

//-----------------------------------------------------------------------------
// Plan allocation

// A plan with its three owned arrays and every other field zero. Nothing is
// kept if one of the allocations fails.
fft_plan NewPlan(int n, std::size_t work_count) {
  std::unique_ptr<double[]> work(NewArray<double>(work_count));
  std::unique_ptr<int[]> index_table(NewArray<int>(ElementCount(n, 1, 1)));
  std::unique_ptr<double[]> trig_table(NewArray<double>(ElementCount(n, 5, 4)));
  fft_plan plan = {};
  plan.n = n;
  plan.work = work.release();
  plan.index_table = index_table.release();
  plan.trig_table = trig_table.release();
  return plan;
}

// factor * n / divisor elements, or SIZE_MAX (an impossible request) when n
// is negative or the product would overflow.
std::size_t ElementCount(int n, std::size_t factor, std::size_t divisor) {
  if (n < 0 || static_cast<std::size_t>(n) > SIZE_MAX / factor) return SIZE_MAX;
  return static_cast<std::size_t>(n) * factor / divisor;
}

// Array allocation that fails like an exhausted allocation when the byte
// count cannot be represented, instead of wrapping around.
template <typename T>
T *NewArray(std::size_t count) {
  if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
    throw std::bad_alloc();
  return new T[count];
}

//-----------------------------------------------------------------------------
// First stage

// Type-1 stage over the whole array. The level stores the twiddles of the
// even points below N/8 only; an odd point takes the sum of its neighbours'
// twiddles scaled by 0.5/cos(half their angle difference), exact by the
// sum-to-product identity. Points above N/8 are mirrored as in cftmdl1.
template <bool kConjugateInput>
void FirstStage(int n, const double *from, double *a, const double *w) {
  const int q = n / 4;
  const int eighth = n / 8;
  const double c4 = w[1];
  const double ew = w[2];
  const double ew3 = w[3];
  const InBlock in{from};
  const OneBlock out{a};
  Radix4Plain<kConjugateInput>(in, out, 0, q);
  int j = UseWidestVectors()
              ? FirstStageQuads<kConjugateInput>(n, from, a, w)
              : 4;
  if (UseWideVectors())
    j = FirstStagePairs<kConjugateInput>(n, from, a, w, j);
  double pr = 1.0, pi = 0.0, p3r = 1.0, p3i = 0.0;
  if (j > 4) {
    pr = w[j - 4];
    pi = w[j - 3];
    p3r = w[j - 2];
    p3i = w[j - 1];
  }
  for (; j < eighth; j += 4) {
    const double wr = w[j], wi = w[j + 1];
    const double w3r = w[j + 2], w3i = w[j + 3];
    const double hr = ew * (pr + wr), hi = ew * (pi + wi);
    const double h3r = ew3 * (p3r + w3r), h3i = ew3 * (p3i + w3i);
    Radix4<kConjugateInput>(in, out, j - 2, q, hr, hi, h3r, h3i);
    Radix4<kConjugateInput>(in, out, q - j + 2, q, hi, hr, h3i, h3r);
    Radix4<kConjugateInput>(in, out, j, q, wr, wi, w3r, w3i);
    Radix4<kConjugateInput>(in, out, q - j, q, wi, wr, w3i, w3r);
    pr = wr;
    pi = wi;
    p3r = w3r;
    p3i = w3i;
  }
  // The last odd point lies next to N/8, whose twiddles are exp(i pi/4) and
  // exp(3i pi/4), stored as (cos, -sin) = (-c4, -c4).
  const double hr = ew * (pr + c4), hi = ew * (pi + c4);
  const double h3r = ew3 * (p3r - c4), h3i = ew3 * (p3i - c4);
  Radix4<kConjugateInput>(in, out, eighth - 2, q, hr, hi, h3r, h3i);
  Radix4<kConjugateInput>(in, out, eighth + 2, q, hi, hr, h3i, h3r);
  Radix4Eighth<kConjugateInput>(in, out, eighth, q, c4);
}

//-----------------------------------------------------------------------------
// Leaf blocks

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
// last step on its points before the bit reversal, so it may wait.
void LeafOrPair(int n, int type, double *leaf, double **waiting, int nw,
                double *w) {
  if (!UseWideVectors()) {
    cftleaf(n, type, leaf, nw, w);
  } else if (waiting[type] == nullptr) {
    waiting[type] = leaf;
  } else {
    LeafTwice(n, type, waiting[type], leaf, nw, w);
    waiting[type] = nullptr;
  }
}

// cftleaf on the leaves a and b of the same type, every step on both at
// once.
void LeafTwice(int n, int type, double *a, double *b, int nw, double *w) {
  const int s = n / 4;
  Type1StageTwice(s, a, b, &w[nw - s / 2]);
  Type2StageTwice(s, &a[s], &b[s], &w[nw - s]);
  Type1StageTwice(s, &a[2 * s], &b[2 * s], &w[nw - s / 2]);
  if (type != 0)
    Type1StageTwice(s, &a[3 * s], &b[3 * s], &w[nw - s / 2]);
  else
    Type2StageTwice(s, &a[3 * s], &b[3 * s], &w[nw - s]);
  const int ones = type != 0 ? 11 : 10;
  const int twos = 16 - ones;
  if (n == 512) {
    LeavesAcross<kLeaf16Type1>(a, b, s / 4, kType1Slots, ones, &w[nw - 8]);
    LeavesAcross<kLeaf16Type2>(a, b, s / 4, kType2Slots, twos, &w[nw - 32]);
  } else {
    LeavesAcross<kLeaf8Type1>(a, b, s / 4, kType1Slots, ones, &w[nw - 8]);
    LeavesAcross<kLeaf8Type2>(a, b, s / 4, kType2Slots, twos, &w[nw - 8]);
  }
}

// The blocks of size doubles at a + size * slots[i], 0 <= i < count.
template <LeafKind kKind>
void Leaves(double *a, int size, const int *slots, int count,
            const double *w) {
  const bool wide = UseWideVectors();
  for (int i = wide ? LeafPairs<kKind>(a, size, slots, count, w) : 0;
       i < count; ++i) {
    double *block = &a[size * slots[i]];
    if (kKind == kLeaf16Type1 && wide)
      LoneLeaf16Type1(block, w);
    else if (kKind == kLeaf16Type2 && wide)
      LoneLeaf16Type2(block, w);
    else
      Leaf<kKind>(OneBlock{block}, w);
  }
}

//-----------------------------------------------------------------------------
// Complex arithmetic on V2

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

//-----------------------------------------------------------------------------
// Path choice

// Set once at load time (a transform run by another file's static
// initializer before this one takes the plain path: the same bits).
kalvo_fft::FftPath current_path = kalvo_fft::FftWidestPath();

bool UseWideVectors() { return current_path >= kalvo_fft::kFftPathAvx; }

bool UseWidestVectors() {
  return current_path >= kalvo_fft::kFftPathAvx512;
}

}  // namespace

kalvo_fft::FftPath kalvo_fft::FftWidestPath() {
  static const FftPath widest = DetectedPath();
  return widest;
}

kalvo_fft::FftPath kalvo_fft::FftSetPath(FftPath path) {
  const FftPath previous = current_path;
  current_path = path < FftWidestPath() ? path : FftWidestPath();
  return previous;
}

namespace {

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

// Exchanges the two values.
KALVO_FFT_WIDE_INLINE V4 ExchangeWide(V4 v) {
  return _mm256_permute2f128_pd(v, v, 1);
}

KALVO_FFT_WIDE_INLINE V4 RotateWide(V4 v, V4 wr, V4 wi_signed) {
  return v * wr + SwapWide(v) * wi_signed;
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

// Type-1 butterfly of the two points at a, as Radix4.
template <bool kConjugateInput>
KALVO_FFT_WIDE_INLINE void Radix4Wide(const double *from, double *a, int q,
                                      const WideTwiddles &t) {
  V4 x0 = LoadWide(&from[0]), x1 = LoadWide(&from[q]);
  V4 x2 = LoadWide(&from[2 * q]), x3 = LoadWide(&from[3 * q]);
  if (kConjugateInput) {
    x0 = ConjWide(x0);
    x1 = ConjWide(x1);
    x2 = ConjWide(x2);
    x3 = ConjWide(x3);
  }
  const V4 t0 = x0 + x2, t1 = x0 - x2;
  const V4 t2 = x1 + x3, t3 = TimesIWide(x1 - x3);
  StoreWide(&a[0], t0 + t2);
  StoreWide(&a[q], t0 - t2);
  StoreWide(&a[2 * q], RotateWide(t1 + t3, t.wr, t.wi));
  StoreWide(&a[3 * q], RotateWide(t1 - t3, t.w3r, t.w3i));
}

// Type-2 butterfly of the two points at a, as Radix4Odd.
KALVO_FFT_WIDE_INLINE void Radix4OddWide(double *a, int q, V4 c4,
                                         const WideTwiddles &t) {
  const V4 x0 = LoadWide(&a[0]), x1 = LoadWide(&a[q]);
  const V4 x2 = LoadWide(&a[2 * q]), x3 = LoadWide(&a[3 * q]);
  const V4 ap = x0 + TimesIWide(x2), cp = x0 - TimesIWide(x2);
  const V4 e = x1 + TimesIWide(x3), f = x3 + TimesIWide(x1);
  const V4 b = (e + TimesIWide(e)) * c4, d = (f + TimesIWide(f)) * c4;
  StoreWide(&a[0], RotateWide(ap + b, t.wr, t.wi));
  StoreWide(&a[q], RotateWide(ap - b, t.wr, t.wi));
  StoreWide(&a[2 * q], RotateWide(cp + d, t.w3r, t.w3i));
  StoreWide(&a[3 * q], RotateWide(cp - d, t.w3r, t.w3i));
}

// The odd/even point pairs (j/2 - 1, j/2) of FirstStage and their mirrors,
// from j on.
template <bool kConjugateInput>
KALVO_FFT_WIDE_FUNCTION int FirstStagePairs(int n, const double *from,
                                            double *a, const double *w,
                                            int j) {
  const int q = n / 4;
  const int eighth = n / 8;
  const V4 ew = _mm256_setr_pd(w[2], w[2], w[3], w[3]);
  V4 previous =
      j > 4 ? LoadWide(&w[j - 4]) : _mm256_setr_pd(1.0, 0.0, 1.0, 0.0);
  for (; j < eighth; j += 4) {
    const V4 stored = LoadWide(&w[j]);
    const V4 halfway = (previous + stored) * ew;
    WideTwiddles t = QuadrupleTwiddles(halfway, stored, false);
    Radix4Wide<kConjugateInput>(&from[j - 2], &a[j - 2], q, t);
    t = QuadrupleTwiddles(halfway, stored, true);
    Radix4Wide<kConjugateInput>(&from[q - j], &a[q - j], q, t);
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
    Radix4Wide<false>(&a[j], &a[j], q, t);
    t = QuadrupleTwiddles(t0, t1, true);
    Radix4Wide<false>(&a[q - j - 2], &a[q - j - 2], q, t);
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
    Radix4OddWide(&a[j], q, c4, t);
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

// Bin pairs (j, j + 2) and (n - j, n - j - 2) of RealPass from j on.
// The values at p (low) and q (high).
KALVO_FFT_WIDE_INLINE V4 LoadTwo(const double *p, const double *q) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)),
                              _mm_loadu_pd(q), 1);
}

// Bin pairs (j, j + 2) and (n - j, n - j - 2) of RealPass from j on. With a
// reversal table the bins are read from their bit-reversed places.
template <bool kBackward, bool kConjugateCopy>
KALVO_FFT_WIDE_FUNCTION int RealPassPairs(int n, const double *from,
                                          double *to, int nc, const double *c,
                                          const double *bin_twiddles,
                                          const int *reversal, int j) {
  const int m = n / 2;
  if (reversal != nullptr) {
    // Bin j is point p = j/2 (odd here) and bin n - j - 2 the point
    // n/2 - 1 - p, whose reversal is the complement of rev(p); the even
    // point n/2 - 1 - p and its successor n/2 - p lie n/2 doubles apart.
    const int *place = &reversal[j / 2];
    const double *last = &from[n - 2];
    for (; j + 2 < m; j += 4, place += 2) {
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
    for (; j + 2 < m; j += 4) {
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
  for (; j + 2 < m; j += 4) {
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

// Lane shuffles of four complex values (as generic vector shuffles).
#if defined(__clang__)
#define KALVO_FFT_SHUFFLE8(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#else
typedef long long V8Bits __attribute__((vector_size(64)));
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
                                            const int *reversal) {
  const int m = n / 2;
  const double *last = &from[n - 2];
  const double z = 0.0, s = -0.0;
  const __m512d conj = _mm512_setr_pd(z, s, z, s, z, s, z, s);
  const __m512d sign = kBackward ? conj : _mm512_setr_pd(s, z, s, z, s, z, s, z);
  int j = 2;
  for (; j + 6 < m; j += 8) {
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

// Four points at a time for the stage loops, with the lane operations of
// Radix4Wide and Radix4OddWide.
typedef __m512d V8;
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

KALVO_FFT_WIDEST_INLINE V8 RotateQuad(V8 v, V8 wr, V8 wi_signed) {
  return v * wr + SwapQuad(v) * wi_signed;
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

template <bool kConjugateInput>
KALVO_FFT_WIDEST_INLINE void Radix4Quad(const double *from, double *a, int q,
                                        const QuadTwiddles &t) {
  V8 x0 = LoadQuad(&from[0]), x1 = LoadQuad(&from[q]);
  V8 x2 = LoadQuad(&from[2 * q]), x3 = LoadQuad(&from[3 * q]);
  if (kConjugateInput) {
    x0 = NegateQuad(x0, false, true);
    x1 = NegateQuad(x1, false, true);
    x2 = NegateQuad(x2, false, true);
    x3 = NegateQuad(x3, false, true);
  }
  const V8 t0 = x0 + x2, t1 = x0 - x2;
  const V8 t2 = x1 + x3, t3 = TimesIQuad(x1 - x3);
  StoreQuad(&a[0], t0 + t2);
  StoreQuad(&a[q], t0 - t2);
  StoreQuad(&a[2 * q], RotateQuad(t1 + t3, t.wr, t.wi));
  StoreQuad(&a[3 * q], RotateQuad(t1 - t3, t.w3r, t.w3i));
}

KALVO_FFT_WIDEST_INLINE void Radix4OddQuad(double *a, int q, V8 c4,
                                           const QuadTwiddles &t) {
  const V8 x0 = LoadQuad(&a[0]), x1 = LoadQuad(&a[q]);
  const V8 x2 = LoadQuad(&a[2 * q]), x3 = LoadQuad(&a[3 * q]);
  const V8 ap = x0 + TimesIQuad(x2), cp = x0 - TimesIQuad(x2);
  const V8 e = x1 + TimesIQuad(x3), f = x3 + TimesIQuad(x1);
  const V8 b = (e + TimesIQuad(e)) * c4, d = (f + TimesIQuad(f)) * c4;
  StoreQuad(&a[0], RotateQuad(ap + b, t.wr, t.wi));
  StoreQuad(&a[q], RotateQuad(ap - b, t.wr, t.wi));
  StoreQuad(&a[2 * q], RotateQuad(cp + d, t.w3r, t.w3i));
  StoreQuad(&a[3 * q], RotateQuad(cp - d, t.w3r, t.w3i));
}

// Points j/2 .. j/2 + 3 of cftmdl1 and their mirrors.
KALVO_FFT_WIDEST_FUNCTION int Type1StageQuads(int n, double *a,
                                              const double *w) {
  const int q = n / 4;
  const int eighth = n / 8;
  int j = 2;
  for (; j + 6 < eighth; j += 8) {
    Radix4Quad<false>(&a[j], &a[j], q, LevelTwiddles(&w[2 * j], false));
    Radix4Quad<false>(&a[q - j - 6], &a[q - j - 6], q,
                      LevelTwiddles(&w[2 * j], true));
  }
  return j;
}

// Points j/2 - 1 .. j/2 + 2 of FirstStage (odd, even, odd, even) and their
// mirrors: the odd points' twiddles from their neighbours as in
// FirstStagePairs.
template <bool kConjugateInput>
KALVO_FFT_WIDEST_FUNCTION int FirstStageQuads(int n, const double *from,
                                              double *a, const double *w) {
  const int q = n / 4;
  const int eighth = n / 8;
  const V8 ew = _mm512_setr_pd(w[2], w[2], w[3], w[3], w[2], w[2], w[3], w[3]);
  int j = 4;
  for (; j + 4 < eighth; j += 8) {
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
    Radix4Quad<kConjugateInput>(&from[j - 2], &a[j - 2], q,
                                QuadsOfTwiddles(t0, t1, false));
    Radix4Quad<kConjugateInput>(&from[q - j - 4], &a[q - j - 4], q,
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
    Radix4OddQuad(&a[j], q, c4, LevelTwiddles(&w[2 * j], false));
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
                                            const double *a, double *to) {
  BitReverseWith<kConjugate, kDouble, PairGroups<kConjugate, kDouble>>(
      n, index_table, a, to);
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
void BitReverseWide(int, const int *, const double *, double *) {}

void Type2StageTwice(int, double *, double *, const double *) {}

template <bool kConjugateInput>
int FirstStagePairs(int, const double *, double *, const double *, int j) {
  return j;
}

template <bool kConjugateInput>
int FirstStageQuads(int, const double *, double *, const double *) {
  return 4;
}

int Type1StagePairs(int, double *, const double *, int j) { return j; }

int Type1StageQuads(int, double *, const double *) { return 2; }

int Type2StageQuads(int, double *, const double *) { return 2; }

int Type2StagePairs(int, double *, const double *, int j) { return j; }

template <bool kBackward, bool kConjugateCopy>
int RealPassPairs(int, const double *, double *, int, const double *,
                  const double *, const int *, int j) {
  return j;
}

template <bool kBackward, bool kConjugateCopy>
int RealPassQuads(int, const double *, double *, const double *,
                  const int *) {
  return 2;
}

int ConjugateCopyPairs(const double *, double *, int) { return 0; }

#endif  // KALVO_FFT_WIDE

//-----------------------------------------------------------------------------
// Permutations

// Point p goes to rev(p) over log2(n/2) bits. With m = 2^t and the table
// slots m + i = 8m rev_t(i), the index splits into two t-bit fields around
// a middle of 4 bits (two 2-bit ends, when the reduction of n ends at 32) or
// of 3 bits (one bit each side of a middle bit, when it ends at 16).
// Reversal swaps the two fields and reverses the remaining bits, so the
// groups (j, k) and (k, j) exchange whole, and a group (k, k) in itself.
template <bool kConjugate, bool kDouble>
void BitReverse(int n, const int *index_table, const double *a, double *to) {
  if (UseWideVectors())
    BitReverseWide<kConjugate, kDouble>(n, index_table, a, to);
  else
    BitReverseWith<kConjugate, kDouble, PointGroups<kConjugate, kDouble>>(
        n, index_table, a, to);
}

// The loops of BitReverse over the groups, each moved by Groups.
template <bool kConjugate, bool kDouble, typename Groups>
KALVO_FFT_INLINE void BitReverseWith(int n, const int *index_table,
                                     const double *a, double *to) {
  int m = 1;
  int l = n;
  while (l > 32) {
    l /= 4;
    m *= 2;
  }
  const int *offset = index_table + m;
  if (l == 32) {
    const int quarter = n / 4;
    for (int k = 0; k < m; ++k) {
      for (int j = 0; j < k; ++j)
        Groups::Swap16(a, to, offset[j] + 8 * k, offset[k] + 8 * j,
                                quarter);
      Groups::Diagonal16(a, to, offset[k] + 8 * k, quarter);
    }
  } else {
    const int half = n / 2;
    const int middle = 4 * m;
    for (int k = 0; k < m; ++k) {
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

}  // namespace
