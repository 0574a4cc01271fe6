// SPDX-License-Identifier: BSD-3-Clause
// Signal utilities: half swapping, bin search, interpolation, decimation,
// rounding, differences, the Gaussian generator, the sample standard
// deviation and FFT filtering on a pair of work records.
#include "kalvo/matlabfunctions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "randn_internal.h"

namespace {

// Reflected samples added at each end of the signal before decimation.
const std::size_t kDecimateExtension = 9;

// Samples per block of the decimation's backward pass.
const std::size_t kDecimateBlock = 65536;

// Third-order low-pass in direct form II, unit gain at zero frequency.
struct DecimateCoefficients {
  double c1, c2, c3;  // feedback
  double b0, b1;      // feed-forward
};
struct FilterState {
  double w1 = 0.0, w2 = 0.0, w3 = 0.0;
};

DecimateCoefficients GetDecimateCoefficients(int r);
double ExtendedSample(const double *x, std::size_t length, std::size_t i);

inline double FilterStep(const DecimateCoefficients &c, FilterState *s,
                         double x) {
  const double w = ((x + c.c1 * s->w1) + c.c2 * s->w2) + c.c3 * s->w3;
  const double y = ((c.b0 * w + c.b1 * s->w1) + c.b1 * s->w2) + c.b0 * s->w3;
  s->w3 = s->w2;
  s->w2 = s->w1;
  s->w1 = w;
  return y;
}

int TruncateToInt(double x);

// Generator words, one set per thread, each thread starting from the same
// seed. The sequence of every thread is the plain xorshift128 sequence.
const uint32_t kRandnSeedX = 123456789u;
const uint32_t kRandnSeedY = 362436069u;
const uint32_t kRandnSeedZ = 521288629u;
const uint32_t kRandnSeedW = 88675123u;
// The words are local to this library, so one lookup of the library's
// thread block serves all four (instead of one lookup per word and call).
#if defined(__GNUC__) && !defined(_WIN32)
#define KALVO_RANDN_TLS __attribute__((tls_model("local-dynamic")))
#else
#define KALVO_RANDN_TLS
#endif
KALVO_RANDN_TLS thread_local uint32_t g_randn_x = kRandnSeedX;
KALVO_RANDN_TLS thread_local uint32_t g_randn_y = kRandnSeedY;
KALVO_RANDN_TLS thread_local uint32_t g_randn_z = kRandnSeedZ;
KALVO_RANDN_TLS thread_local uint32_t g_randn_w = kRandnSeedW;

}  // namespace

void fftshift(const double *x, int x_length, double *y) {
  int half = x_length / 2;
  for (int i = 0; i < half; ++i) {
    y[i] = x[half + i];
    y[half + i] = x[i];
  }
}

void histc(const double *x, int x_length, const double *xi, int xi_length,
           int *index) {
  // Queries below x[0] fall into the first bin.
  int j = 0;
  while (j < xi_length) {
    index[j] = 1;
    if (xi[j] >= x[0]) break;
    ++j;
  }

  // One forward pass with a cursor over the reference points.
  int i = 1;
  bool references_exhausted = false;
  while (j < xi_length) {
    if (x[i] > xi[j]) {
      index[j] = i;
      ++j;
    } else {
      index[j] = i;
      ++i;
      if (i >= x_length) {
        references_exhausted = true;
        break;
      }
    }
  }

  // Queries at or above the last reference point fall into the last bin.
  if (references_exhausted) {
    for (; j < xi_length; ++j) index[j] = x_length - 1;
  }
}

void interp1(const double *x, const double *y, int x_length, const double *xi,
             int xi_length, double *yi) {
  // Both are filled before they are read.
  std::unique_ptr<double[]> steps(
      new double[static_cast<std::size_t>(MyMaxInt(x_length - 1, 0))]);
  std::unique_ptr<int[]> bins(new int[static_cast<std::size_t>(xi_length)]);

  diff(x, x_length, steps.get());
  histc(x, x_length, xi, xi_length, bins.get());

  for (int j = 0; j < xi_length; ++j) {
    int k = bins[j];
    double s = (xi[j] - x[k - 1]) / steps[k - 1];
    yi[j] = (y[k] - y[k - 1]) * s + y[k - 1];
  }
}

void decimate(const double *x, int x_length, int r, double *y) {
  const std::size_t length = static_cast<std::size_t>(x_length);
  const std::size_t extended_length = length + 2 * kDecimateExtension;
  const DecimateCoefficients c = GetDecimateCoefficients(r);

  // The forward pass's state at the start of every block, so that the
  // backward pass can recompute one block of forward output at a time.
  const std::size_t blocks =
      (extended_length + kDecimateBlock - 1) / kDecimateBlock;
  std::vector<FilterState> starts(blocks);
  FilterState forward;
  for (std::size_t i = 0; i < extended_length; ++i) {
    if (i % kDecimateBlock == 0) starts[i / kDecimateBlock] = forward;
    FilterStep(c, &forward, ExtendedSample(x, length, i));
  }

  // Start so that the last real sample is kept, then run into the right
  // extension up to position x_length + 7.
  const int64_t first = (static_cast<int64_t>(x_length) - 1) % r;
  const int64_t last = static_cast<int64_t>(x_length) + 7;
  int64_t k = (last - first) / r;

  // The backward pass runs from the end, so its output at a position is the
  // zero-phase result there; only the kept positions are stored. While it
  // runs over one block, the forward output of the block before it is
  // recomputed in the same loop: two independent recursions side by side.
  std::vector<double> current(std::min(kDecimateBlock, extended_length));
  std::vector<double> previous(current.size());
  auto forward_block = [&](std::size_t b, double *out) {
    const std::size_t begin = b * kDecimateBlock;
    const std::size_t end = std::min(begin + kDecimateBlock, extended_length);
    FilterState state = starts[b];
    for (std::size_t i = begin; i < end; ++i)
      out[i - begin] = FilterStep(c, &state, ExtendedSample(x, length, i));
  };
  forward_block(blocks - 1, current.data());
  FilterState backward;
  for (std::size_t b = blocks; b-- > 0;) {
    const std::size_t begin = b * kDecimateBlock;
    const std::size_t end = std::min(begin + kDecimateBlock, extended_length);
    const std::size_t count = end - begin;
    // Block b - 1 is whole: kDecimateBlock samples from its start.
    const std::size_t ahead = b > 0 ? kDecimateBlock : 0;
    const std::size_t ahead_begin = b > 0 ? begin - kDecimateBlock : 0;
    FilterState state = b > 0 ? starts[b - 1] : FilterState();
    const std::size_t steps = std::max(count, ahead);
    for (std::size_t t = 0; t < steps; ++t) {
      if (t < ahead)
        previous[t] =
            FilterStep(c, &state, ExtendedSample(x, length, ahead_begin + t));
      if (t < count) {
        const std::size_t i = end - 1 - t;
        const double value = FilterStep(c, &backward, current[i - begin]);
        const int64_t position =
            static_cast<int64_t>(i) - static_cast<int64_t>(kDecimateExtension);
        if (k >= 0 && position == first + k * r) y[k--] = value;
      }
    }
    current.swap(previous);
  }
}

int matlab_round(double x) {
  return x > 0.0 ? TruncateToInt(x + 0.5) : TruncateToInt(x - 0.5);
}

void diff(const double *x, int x_length, double *y) {
  for (int i = 0; i < x_length - 1; ++i) y[i] = x[i + 1] - x[i];
}

void interp1Q(double x0, double step, const double *y, int y_length,
              const double *xi, int xi_length, double *yi) {
  // The grid positions of all queries first (a loop of independent
  // divisions the compiler can vectorise), then the differences.
  std::unique_ptr<double[]> scratch(new double[
      static_cast<std::size_t>(xi_length) + static_cast<std::size_t>(y_length)]);
  double *positions = scratch.get();
  double *deltas = positions + xi_length;
  for (int j = 0; j < xi_length; ++j) positions[j] = (xi[j] - x0) / step;
  diff(y, y_length, deltas);
  // Beyond the last sample the value is held.
  deltas[y_length - 1] = 0.0;

  for (int j = 0; j < xi_length; ++j) {
    int base = static_cast<int>(positions[j]);
    yi[j] = deltas[base] * (positions[j] - base) + y[base];
  }
}

void randn_reseed(void) {
  g_randn_x = kRandnSeedX;
  g_randn_y = kRandnSeedY;
  g_randn_z = kRandnSeedZ;
  g_randn_w = kRandnSeedW;
}

namespace {

// One draw from local copies of the words: the sum of twelve 28-bit uniform
// values, centred.
inline double NextRandn(uint32_t &x, uint32_t &y, uint32_t &z, uint32_t &w) {
  uint32_t sum = 0;
  for (int i = 0; i < 12; ++i) {
    uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    // Twelve 28-bit values cannot overflow the 32-bit sum.
    sum += w >> 4;
  }
  // 2^-28, exact: the product is the exact scaled sum.
  return static_cast<double>(sum) * 3.7252902984619140625e-09 - 6.0;
}

}  // namespace

double randn(void) {
  // Work on local copies: one thread-local access per word and call.
  uint32_t x = g_randn_x, y = g_randn_y, z = g_randn_z, w = g_randn_w;
  const double value = NextRandn(x, y, z, w);
  g_randn_x = x;
  g_randn_y = y;
  g_randn_z = z;
  g_randn_w = w;
  return value;
}

namespace kalvo_randn {

namespace {

// A 128-bit vector over GF(2): bit j of the state is bit j % 32 of word
// j / 32 (x, y, z, w).
struct Bits {
  uint32_t word[4];
};

// Step matrices by columns: column j is the image of the unit state j.
struct StepMatrix {
  Bits column[128];
};

const int kJumpPowers = 64;

Bits Step(const Bits &v) {
  const uint32_t t = v.word[0] ^ (v.word[0] << 11);
  const uint32_t w = v.word[3];
  return Bits{{v.word[1], v.word[2], w, w ^ (w >> 19) ^ t ^ (t >> 8)}};
}

// A step matrix by nibbles of the state: entry[j][n] is the image of the
// state whose only set bits are n at bits 4j .. 4j + 3.
struct NibbleMatrix {
  Bits entry[32][16];
};

void MakeNibbles(const StepMatrix &m, NibbleMatrix *nibbles) {
  for (int j = 0; j < 32; ++j) {
    nibbles->entry[j][0] = Bits{{0, 0, 0, 0}};
    for (int n = 1; n < 16; ++n) {
      int low = 0;
      while (((n >> low) & 1) == 0) ++low;
      const Bits &rest = nibbles->entry[j][n & (n - 1)];
      const Bits &column = m.column[4 * j + low];
      for (int k = 0; k < 4; ++k)
        nibbles->entry[j][n].word[k] = rest.word[k] ^ column.word[k];
    }
  }
}

Bits Apply(const NibbleMatrix &m, const Bits &v) {
  Bits result = {{0, 0, 0, 0}};
  for (int j = 0; j < 32; ++j) {
    const Bits &image = m.entry[j][(v.word[j / 8] >> (4 * (j % 8))) & 15u];
    for (int k = 0; k < 4; ++k) result.word[k] ^= image.word[k];
  }
  return result;
}

// powers[k] advances the state by 2^k draws.
struct JumpTable {
  NibbleMatrix powers[kJumpPowers];
  JumpTable() {
    StepMatrix square;
    for (int j = 0; j < 128; ++j) {
      Bits unit = {{0, 0, 0, 0}};
      unit.word[j / 32] = 1u << (j % 32);
      for (int s = 0; s < kStepsPerDraw; ++s) unit = Step(unit);
      square.column[j] = unit;
    }
    MakeNibbles(square, &powers[0]);
    for (int k = 1; k < kJumpPowers; ++k) {
      for (int j = 0; j < 128; ++j)
        square.column[j] = Apply(powers[k - 1], square.column[j]);
      MakeNibbles(square, &powers[k]);
    }
  }
};

// Static storage, built on first use (about a millisecond): the realtime
// synthesizer's noise draws in bulk and must not allocate. The table has a
// trivial destructor.
const JumpTable &GetJumpTable() {
  static const JumpTable table;
  return table;
}

}  // namespace

State GetState() { return State{g_randn_x, g_randn_y, g_randn_z, g_randn_w}; }

void SetState(const State &state) {
  g_randn_x = state.x;
  g_randn_y = state.y;
  g_randn_z = state.z;
  g_randn_w = state.w;
}

namespace {

// Fills of at least this many draws run four stretches of the sequence side
// by side; below it the three jumps to their starts cost more than they save.
const int kLaneFillMin = 192;

#if defined(__GNUC__)
typedef uint32_t Lanes __attribute__((vector_size(16)));
#else
struct Lanes {
  uint32_t v[4];
  uint32_t &operator[](int i) { return v[i]; }
};
#endif

// values[l * per + i] = draw i of lane l, for 0 <= i < per; each lane's words
// start at the state of its stretch and end where the stretch ends.
void FillLanes(Lanes &x, Lanes &y, Lanes &z, Lanes &w, int per,
               double *values) {
  for (int i = 0; i < per; ++i) {
#if defined(__GNUC__)
    Lanes sum = {0, 0, 0, 0};
    for (int s = 0; s < kStepsPerDraw; ++s) {
      const Lanes t = x ^ (x << 11);
      x = y;
      y = z;
      z = w;
      w = w ^ (w >> 19) ^ t ^ (t >> 8);
      sum += w >> 4;
    }
#else
    Lanes sum = {{0, 0, 0, 0}};
    for (int s = 0; s < kStepsPerDraw; ++s)
      for (int l = 0; l < 4; ++l) {
        const uint32_t t = x[l] ^ (x[l] << 11);
        x[l] = y[l];
        y[l] = z[l];
        z[l] = w[l];
        w[l] = w[l] ^ (w[l] >> 19) ^ t ^ (t >> 8);
        sum[l] += w[l] >> 4;
      }
#endif
    for (int l = 0; l < 4; ++l)
      values[l * per + i] =
          static_cast<double>(sum[l]) * 3.7252902984619140625e-09 - 6.0;
  }
}

}  // namespace

void Fill(double *values, int count) {
  int done = 0;
  if (count >= kLaneFillMin) {
    // Four equal stretches, then the remainder from where the last ends.
    const int per = count / 4;
    State start[4];
    start[0] = GetState();
    for (int l = 1; l < 4; ++l) start[l] = JumpAhead(start[l - 1], per);
    Lanes x, y, z, w;
    for (int l = 0; l < 4; ++l) {
      x[l] = start[l].x;
      y[l] = start[l].y;
      z[l] = start[l].z;
      w[l] = start[l].w;
    }
    FillLanes(x, y, z, w, per, values);
    SetState(State{x[3], y[3], z[3], w[3]});
    done = 4 * per;
  }
  State s = GetState();
  for (int i = done; i < count; ++i) values[i] = NextRandn(s.x, s.y, s.z, s.w);
  SetState(s);
}

void Skip(int count) {
  State s = GetState();
  for (int i = 0; i < count; ++i) NextRandn(s.x, s.y, s.z, s.w);
  SetState(s);
}

State JumpAhead(const State &state, uint64_t draws) {
  Bits v = {{state.x, state.y, state.z, state.w}};
  if (draws != 0) {
    const JumpTable &table = GetJumpTable();
    for (int k = 0; k < kJumpPowers && (draws >> k) != 0; ++k)
      if ((draws >> k) & 1u) v = Apply(table.powers[k], v);
  }
  return State{v.word[0], v.word[1], v.word[2], v.word[3]};
}

}  // namespace kalvo_randn

double matlab_std(const double *x, int x_length) {
  double sum = 0.0;
  for (int i = 0; i < x_length; ++i) sum += x[i];
  double average = sum / x_length;

  double squares = 0.0;
  for (int i = 0; i < x_length; ++i) {
    double deviation = x[i] - average;
    squares += deviation * deviation;
  }
  // x_length - 1.0 equals x_length - 1 exactly and cannot overflow.
  return std::sqrt(squares / (x_length - 1.0));
}

void fast_fftfilt(const double *x, int x_length, const double *h,
                  int h_length, int fft_size,
                  const ForwardRealFFT *forward_real_fft,
                  const InverseRealFFT *inverse_real_fft, double *y) {
  const int half = fft_size / 2;
  // Interleaved real and imaginary parts of the spectrum of x.
  std::vector<double> x_spectrum(static_cast<std::size_t>(fft_size) * 2);

  double *waveform = forward_real_fft->waveform;
  const fft_complex *spectrum = forward_real_fft->spectrum;

  for (int i = 0; i < x_length; ++i) waveform[i] = x[i] / fft_size;
  for (int i = x_length; i < fft_size; ++i) waveform[i] = 0.0;
  fft_execute(forward_real_fft->forward_fft);
  for (int i = 0; i <= half; ++i) {
    x_spectrum[2 * static_cast<std::size_t>(i)] = spectrum[i][0];
    x_spectrum[2 * static_cast<std::size_t>(i) + 1] = spectrum[i][1];
  }

  for (int i = 0; i < h_length; ++i) waveform[i] = h[i] / fft_size;
  for (int i = h_length; i < fft_size; ++i) waveform[i] = 0.0;
  fft_execute(forward_real_fft->forward_fft);

  fft_complex *product = inverse_real_fft->spectrum;
  for (int i = 0; i <= half; ++i) {
    double a_re = x_spectrum[2 * static_cast<std::size_t>(i)];
    double a_im = x_spectrum[2 * static_cast<std::size_t>(i) + 1];
    double b_re = spectrum[i][0];
    double b_im = spectrum[i][1];
    product[i][0] = a_re * b_re - a_im * b_im;
    product[i][1] = a_re * b_im + a_im * b_re;
  }
  fft_execute(inverse_real_fft->inverse_fft);

  for (int i = 0; i < fft_size; ++i) y[i] = inverse_real_fft->waveform[i];
}

namespace {

// Any ratio outside 2 .. 12 has all-zero coefficients: the output is zero.
DecimateCoefficients GetDecimateCoefficients(int r) {
  // c1, c2, c3 (feedback), b0, b1 (feed-forward) for r = 2 .. 12.
  static const double kCoefficients[11][5] = {
      {0.041156734567757189, -0.42599112459189636, 0.041037215479961225,
       0.16797464681802227, 0.50392394045406674},
      {0.95039378983237421, -0.67429146741526791, 0.15412211621346475,
       0.071221945171178636, 0.21366583551353591},
      {1.4499664446880227, -0.98943497080950582, 0.24578252340690215,
       0.036710750339322612, 0.11013225101796784},
      {1.7610939654280557, -1.2554914843859768, 0.3237186507788215,
       0.021334858522387423, 0.06400457556716227},
      {1.9715352749512141, -1.4686795689225347, 0.3893908434965701,
       0.013469181309343825, 0.040407543928031475},
      {2.1225239019534703, -1.6395144861046302, 0.44469707800587366,
       0.0090366882681608418, 0.027110064804482525},
      {2.2357462340187593, -1.7780899984041358, 0.49152555365968692,
       0.0063522763407111993, 0.019056829022133598},
      {2.3236003491759578, -1.8921545617463598, 0.53148928133729068,
       0.0046331164041389372, 0.013899349212416812},
      {2.3936475118069387, -1.9873904075111861, 0.5658879979027055,
       0.0034818622251927556, 0.010445586675578267},
      {2.450743295230728, -2.06794904601978, 0.59574774438332101,
       0.0026822508007163792, 0.0080467524021491377},
      {2.4981398605924205, -2.1368928194784025, 0.62187513816221485,
       0.0021097275904709001, 0.0063291827714127002}};

  DecimateCoefficients c = {0.0, 0.0, 0.0, 0.0, 0.0};
  if (r >= 2 && r <= 12) {
    const double *row = kCoefficients[r - 2];
    c = {row[0], row[1], row[2], row[3], row[4]};
  }
  return c;
}

// Sample i of the signal extended by point reflections about its first and
// last samples.
double ExtendedSample(const double *x, std::size_t length, std::size_t i) {
  const std::size_t extension = kDecimateExtension;
  if (i < extension) return 2.0 * x[0] - x[extension - i];
  if (i < extension + length) return x[i - extension];
  return 2.0 * x[length - 1] - x[length - 2 - (i - length - extension)];
}

// Truncation toward zero. Values outside the int range and NaN give INT_MIN
// on every platform, instead of an undefined conversion.
int TruncateToInt(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int>(x);
  return INT_MIN;
}

}  // namespace
