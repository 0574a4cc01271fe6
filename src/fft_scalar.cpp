// SPDX-License-Identifier: BSD-3-Clause
// The FFT's scalar kernels: the plans' transforms, the split-radix entry
// points, the complex and real transform steps, the first stage, the leaf
// blocks and the permutations, on 128-bit lanes (or plain doubles), handing
// loops to the vector units where the path allows.
#include "kalvo/fft.h"

#include <cstring>

#include "fft_kernels.h"

using namespace kalvo_fft_kernels;

namespace {

void ForwardFFT(const fft_plan &plan);
void BackwardFFT(const fft_plan &plan);
void ForwardReal(const fft_plan &plan);
void BackwardReal(const fft_plan &plan);
void LaterStages(int n, double *a, int nw, double *w);
void ConjugateCopy(const double *from, double *to, int count);
template <bool kConjugateInput>
void FirstStage(int n, const double *from, double *a, const double *w,
                int begin, int end);
template <bool kConjugate, bool kDouble>
void BitReverse(int n, const int *index_table, const double *a, double *to,
                int k_begin, int k_end);
template <LeafKind kKind>
void Leaves(double *a, int size, const int *slots, int count, const double *w);
void LeafOrPair(int n, int type, double *leaf, double **waiting, int nw,
                double *w);
void LeafTwice(int n, int type, double *a, double *b, int nw, double *w);
template <bool kBackward, bool kConjugateCopy>
void RealPass(int n, const double *from, double *to, int nc, const double *c,
              const double *bin_twiddles, const int *reversal, int begin,
              int end);

}  // namespace

//-----------------------------------------------------------------------------
// Transform entry points

void fft_execute(fft_plan plan) {
  if (plan.direction == FFT_FORWARD)
    ForwardFFT(plan);
  else
    BackwardFFT(plan);
}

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
  BitReverse<false, false>(n, index_table, a, a, 0, BitReverseGroupCount(n));
}

void bitrv2conj(int n, int *index_table, double *a) {
  BitReverse<true, false>(n, index_table, a, a, 0, BitReverseGroupCount(n));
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

void cftf1st(int n, double *a, double *w) {
  FirstStage<false>(n, a, a, w, 4, n / 8);
}

void cftb1st(int n, double *a, double *w) {
  FirstStage<true>(n, a, a, w, 4, n / 8);
}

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
                         nullptr, 2, n / 2);
}

// As rftfsub with y = x (wkr - i wki).
void rftbsub(int n, double *a, int cosine_count, double *cosine_table) {
  RealPass<true, false>(n, a, a, cosine_count, cosine_table, nullptr,
                        nullptr, 2, n / 2);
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
  FirstStage<false>(n, plan.real_in, work, &w[nw - n / 4], 4, n / 8);
  LaterStages(n, work, nw, w);
  RealPass<false, true>(n, work, out[0], nc, w + nw, BinTwiddles(plan),
                        Reversal(plan), 2, n / 2);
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
                       nullptr, 2, n / 2);
  cftb1st(n, work, &w[nw - n / 4]);
  LaterStages(n, work, nw, w);
  BitReverse<true, true>(n, plan.index_table, work, plan.real_out, 0,
                         BitReverseGroupCount(n));
}


//-----------------------------------------------------------------------------
// Real transform pass

// The pass of rftfsub (kBackward false) or rftbsub, reading the bins from
// `from` and writing them to `to` at the same indices (the two may be the
// same array). With kConjugateCopy the bins are conjugated as they are read
// (backward) or as they are written (forward): the copy passes between the
// spectrum and the work array folded into this one, the bin n/4 included.
// With a reversal table (plans only, together with bin_twiddles) bin j is
// read from from[reversal[j/2]]: the bit reversal folded in as well.
// Only the bin pairs (j, n - j) for even j in [begin, end) are updated
// (2 <= begin, end <= n/2), and the bin n/4 when end is n/2.
template <bool kBackward, bool kConjugateCopy>
void RealPass(int n, const double *from, double *to, int nc, const double *c,
              const double *bin_twiddles, const int *reversal, int begin,
              int end) {
  const int m = n / 2;
  const int ks = 2 * nc / m;
  int j = begin;
  if (bin_twiddles != nullptr && UseWidestVectors())
    j = RealPassQuads<kBackward, kConjugateCopy>(n, from, to, bin_twiddles,
                                                 reversal, j, end);
  if (UseWideVectors())
    j = RealPassPairs<kBackward, kConjugateCopy>(
        n, from, to, nc, c, bin_twiddles, reversal, j, end);
  for (; j < end; j += 2) {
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
  if (kConjugateCopy && end == m)
    Store(&to[m],
          Conj(Load(&from[reversal != nullptr ? reversal[m / 2] : m])));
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
// First stage

// Type-1 stage over the whole array. The level stores the twiddles of the
// even points below N/8 only; an odd point takes the sum of its neighbours'
// twiddles scaled by 0.5/cos(half their angle difference), exact by the
// sum-to-product identity. Points above N/8 are mirrored as in cftmdl1.
// Only the steps j in [begin, end) (multiples of 4, 4 <= begin, end <= N/8)
// run, with point 0 when begin is 4 and the points about N/8 when end is
// N/8: ranges touch disjoint points.
template <bool kConjugateInput>
void FirstStage(int n, const double *from, double *a, const double *w,
                int begin, int end) {
  const int q = n / 4;
  const int eighth = n / 8;
  const double c4 = w[1];
  const double ew = w[2];
  const double ew3 = w[3];
  const InBlock in{from};
  const OneBlock out{a};
  if (begin == 4) Radix4Plain<kConjugateInput>(in, out, 0, q);
  int j = begin;
  if (UseWidestVectors())
    j = FirstStageQuads<kConjugateInput>(n, from, a, w, j, end);
  if (UseWideVectors())
    j = FirstStagePairs<kConjugateInput>(n, from, a, w, j, end);
  double pr = 1.0, pi = 0.0, p3r = 1.0, p3i = 0.0;
  if (j > 4) {
    pr = w[j - 4];
    pi = w[j - 3];
    p3r = w[j - 2];
    p3i = w[j - 1];
  }
  for (; j < end; j += 4) {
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
  if (end != eighth) return;
  // The last odd point lies next to N/8, whose twiddles are exp(i pi/4) and
  // exp(3i pi/4), stored as (cos, -sin) = (-c4, -c4).
  const double hr = ew * (pr + c4), hi = ew * (pi + c4);
  const double h3r = ew3 * (p3r - c4), h3i = ew3 * (p3i - c4);
  Radix4<kConjugateInput>(in, out, eighth - 2, q, hr, hi, h3r, h3i);
  Radix4<kConjugateInput>(in, out, eighth + 2, q, hi, hr, h3i, h3r);
  Radix4Eighth<kConjugateInput>(in, out, eighth, q, c4);
}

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
// Permutations

// Point p goes to rev(p) over log2(n/2) bits. With m = 2^t and the table
// slots m + i = 8m rev_t(i), the index splits into two t-bit fields around
// a middle of 4 bits (two 2-bit ends, when the reduction of n ends at 32) or
// of 3 bits (one bit each side of a middle bit, when it ends at 16).
// Reversal swaps the two fields and reverses the remaining bits, so the
// groups (j, k) and (k, j) exchange whole, and a group (k, k) in itself.
// Only the groups k in [k_begin, k_end) of BitReverseGroupCount(n) are
// moved: ranges touch disjoint points.
template <bool kConjugate, bool kDouble>
void BitReverse(int n, const int *index_table, const double *a, double *to,
                int k_begin, int k_end) {
  if (UseWideVectors())
    BitReverseWide<kConjugate, kDouble>(n, index_table, a, to, k_begin,
                                        k_end);
  else
    BitReverseWith<kConjugate, kDouble, PointGroups<kConjugate, kDouble>>(
        n, index_table, a, to, k_begin, k_end);
}

}  // namespace

//-----------------------------------------------------------------------------
// Ranges of the whole-array passes (the parallel transform, fft_parallel.cpp)

namespace KALVO_FFT_KERNELS {

int BitReverseGroupCount(int n) {
  int m = 1;
  for (int l = n; l > 32; l /= 4) m *= 2;
  return m;
}

void FirstStageRange(int n, bool conjugate_input, double *a, const double *w,
                     int begin, int end) {
  if (conjugate_input)
    FirstStage<true>(n, a, a, w, begin, end);
  else
    FirstStage<false>(n, a, a, w, begin, end);
}

void RealPassRange(int n, bool backward, double *a, int nc, const double *c,
                   int begin, int end) {
  if (backward)
    RealPass<true, false>(n, a, a, nc, c, nullptr, nullptr, begin, end);
  else
    RealPass<false, false>(n, a, a, nc, c, nullptr, nullptr, begin, end);
}

void BitReverseRange(int n, bool conjugate, const int *index_table, double *a,
                     int k_begin, int k_end) {
  if (conjugate)
    BitReverse<true, false>(n, index_table, a, a, k_begin, k_end);
  else
    BitReverse<false, false>(n, index_table, a, a, k_begin, k_end);
}

}  // namespace kalvo_fft_kernels
