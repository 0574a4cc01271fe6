// SPDX-License-Identifier: BSD-3-Clause
// FFT plans: their creation and release, the twiddle, cosine and
// permutation tables, and the choice of vector path. The kernels that run
// them (fft_execute among them) are in fft_scalar.cpp, fft_avx.cpp and
// fft_avx512.cpp.
#include "kalvo/fft.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "fft_kernels.h"
#include "fft_paths.h"
#include "kmath.h"

using namespace kalvo_fft_kernels;

namespace {

fft_plan NewPlan(int n, std::size_t work_count);
std::size_t ElementCount(int n, std::size_t factor, std::size_t divisor);
template <typename T>
T *NewArray(std::size_t count);
void MakeBinTwiddles(int n, const double *c, double *bin_twiddles);
void MakeReversal(int n, int *reversal);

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

void fft_destroy_plan(fft_plan plan) {
  if (plan.work != nullptr) delete[] plan.work;
  if (plan.index_table != nullptr) delete[] plan.index_table;
  if (plan.trig_table != nullptr) delete[] plan.trig_table;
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

namespace {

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

}  // namespace

namespace KALVO_FFT_KERNELS {

//-----------------------------------------------------------------------------
// Path choice

// Set once at load time (a transform run by another file's static
// initializer before this one takes the plain path: the same bits).
kalvo_fft::FftPath current_path = kalvo_fft::FftWidestPath();

}  // namespace kalvo_fft_kernels

kalvo_fft::FftPath kalvo_fft::FftWidestPath() {
  static const FftPath widest = DetectedPath();
  return widest;
}

kalvo_fft::FftPath kalvo_fft::FftSetPath(FftPath path) {
  const FftPath previous = current_path;
  current_path = path < FftWidestPath() ? path : FftWidestPath();
  return previous;
}
