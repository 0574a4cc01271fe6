// SPDX-License-Identifier: BSD-3-Clause
// Parameter codec: envelope coefficients against the cosine basis they stand
// for, round trips, the flat edges of the decoded grid, the band rule, the
// voicing check of the aperiodicity decoder, and an end-to-end analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/codec.h"
#include "kalvo/d4c.h"
#include "kalvo/synthesis.h"
#include "support/signals.h"

namespace {

constexpr double kAperiodic = 0.999999999999;
constexpr double kSentinel = -12345.0;
constexpr double kPi = 3.141592653589793;

// Rows with one extra sentinel entry past the last one a call may write.
struct Matrix {
  std::vector<std::vector<double>> rows;
  std::vector<double *> pointers;
  Matrix(int count, int width)
      : rows(count, std::vector<double>(width + 1, kSentinel)) {
    for (auto &row : rows) pointers.push_back(row.data());
  }
  double **data() { return pointers.data(); }
  const double *const *cdata() const { return pointers.data(); }
};

double Mel(double f) { return 1127.01048 * std::log(f / 700.0 + 1.0); }

// Position of frequency f on the N-point mel grid, clamped to the grid ends
// (the decoder repeats the end values outside the grid).
double GridPosition(double f, int fs, int n) {
  const double low = Mel(40.0);
  const double high = Mel(std::fmin(0.5 * fs, 20000.0));
  const double u = (Mel(f) - low) / ((high - low) / n);
  return std::fmin(std::fmax(u, 0.0), n - 1.0);
}

// Log-power envelope given as a function of the mel-grid position u.
template <typename F>
Matrix EnvelopeOnGrid(int fs, int fft_size, F log_power) {
  Matrix m(1, fft_size / 2 + 1);
  for (int k = 0; k <= fft_size / 2; ++k)
    m.rows[0][k] = std::exp(log_power(GridPosition(
        static_cast<double>(fs) * k / fft_size, fs, fft_size / 2)));
  return m;
}

Matrix Code(const Matrix &sp, int fs, int fft_size, int dims) {
  Matrix coded(static_cast<int>(sp.rows.size()), dims);
  CodeSpectralEnvelope(sp.cdata(), static_cast<int>(sp.rows.size()), fs,
                       fft_size, dims, coded.data());
  return coded;
}

Matrix Decode(const Matrix &coded, int fs, int fft_size, int dims) {
  Matrix sp(static_cast<int>(coded.rows.size()), fft_size / 2 + 1);
  DecodeSpectralEnvelope(coded.cdata(), static_cast<int>(coded.rows.size()),
                         fs, fft_size, dims, sp.data());
  return sp;
}

// RMS difference in dB of two power rows over bins 0 .. last.
double LogSpectralDistance(const double *a, const double *b, int last) {
  double s = 0.0;
  for (int k = 0; k <= last; ++k) {
    const double d = 10.0 * std::log10(a[k] / b[k]);
    s += d * d;
  }
  return std::sqrt(s / (last + 1));
}

// ---------------------------------------------------------------------------
// Spectral envelope codec.

struct FlatCase {
  int fs;
  int fft_size;
  int dims;
  double power;
};

std::ostream &operator<<(std::ostream &os, const FlatCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size << ", " << c.dims
            << " dims, P " << c.power;
}

class EnvelopeCodecFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(EnvelopeCodecFlat, CodesToLogPowerAndZerosAndBack) {
  const FlatCase c = GetParam();
  Matrix sp(2, c.fft_size / 2 + 1);
  for (auto &row : sp.rows)
    for (int k = 0; k <= c.fft_size / 2; ++k) row[k] = c.power;
  const Matrix coded = Code(sp, c.fs, c.fft_size, c.dims);
  const double tolerance = 1e-12 * std::fmax(1.0, std::fabs(std::log(c.power)));
  for (const auto &row : coded.rows) {
    EXPECT_NEAR(row[0], std::log(c.power), tolerance);
    for (int k = 1; k < c.dims; ++k) ASSERT_NEAR(row[k], 0.0, tolerance) << k;
    EXPECT_EQ(row[c.dims], kSentinel);
  }
  const Matrix decoded = Decode(coded, c.fs, c.fft_size, c.dims);
  for (const auto &row : decoded.rows) {
    for (int k = 0; k <= c.fft_size / 2; ++k)
      ASSERT_NEAR(row[k] / c.power, 1.0, 1e-11) << k;
    EXPECT_EQ(row[c.fft_size / 2 + 1], kSentinel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeCodecFlat,
    ::testing::Values(FlatCase{16000, 1024, 40, 1.0},
                      FlatCase{16000, 1024, 257, 3.5e-4},
                      FlatCase{44100, 2048, 60, 12.0},
                      FlatCase{48000, 2048, 1, 2.0},
                      FlatCase{8000, 512, 129, 1e-9}));

// Coefficient k alone decodes to the cosine sqrt(2) cos(pi k (2u + 1) / 2N)
// of the mel-grid position u (1 for k = 0). A backward transform without the
// conjugation puts even and odd grid points at other phases (a zigzag of
// amplitude about sqrt(2) pi k / N), so this pins the transform convention.
struct BasisCase {
  int fs;
  int fft_size;
  int k;
};

std::ostream &operator<<(std::ostream &os, const BasisCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size << ", k " << c.k;
}

class EnvelopeCodecBasis : public ::testing::TestWithParam<BasisCase> {};

TEST_P(EnvelopeCodecBasis, SingleCoefficientDecodesToItsCosine) {
  const BasisCase c = GetParam();
  const int n = c.fft_size / 2;
  const int dims = 8;
  Matrix coded(1, dims);
  for (int i = 0; i < dims; ++i) coded.rows[0][i] = i == c.k ? 1.0 : 0.0;
  const Matrix decoded = Decode(coded, c.fs, c.fft_size, dims);

  auto basis = [&](double u) {
    return c.k == 0 ? 1.0
                    : std::sqrt(2.0) * std::cos(kPi * c.k * (2.0 * u + 1.0) /
                                                (2.0 * n));
  };
  // Linear interpolation in Hz between grid points: error well below the
  // zigzag of a wrong convention.
  const double tolerance = 2e-5 * (1 + c.k * c.k) * (512.0 / n) * (512.0 / n);
  for (int k = 0; k <= n; ++k) {
    const double f = static_cast<double>(c.fs) * k / c.fft_size;
    ASSERT_NEAR(std::log(decoded.rows[0][k]), basis(GridPosition(f, c.fs, n)),
                tolerance)
        << "bin " << k;
  }

  // Coding that envelope gives the unit coefficient back.
  const Matrix recoded =
      Code(EnvelopeOnGrid(c.fs, c.fft_size, basis), c.fs, c.fft_size, dims);
  for (int i = 0; i < dims; ++i)
    EXPECT_NEAR(recoded.rows[0][i], i == c.k ? 1.0 : 0.0, 0.002) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeCodecBasis,
                         ::testing::Values(BasisCase{16000, 1024, 0},
                                           BasisCase{16000, 1024, 1},
                                           BasisCase{16000, 1024, 2},
                                           BasisCase{16000, 1024, 5},
                                           BasisCase{44100, 2048, 1},
                                           BasisCase{48000, 2048, 3}));

// A slow trend plus a ripple of 16 grid steps (cosine index N / 8): all
// dimensions keep both, 40 dimensions keep the trend and drop the ripple, a
// smoothing on the mel scale. (A fast ripple is not reproduced exactly even
// with all dimensions: the coder's transform folds part of it above the
// highest coefficient.)
TEST(EnvelopeCodecSmoothing, FewerDimensionsRemoveMelRipple) {
  const int fs = 16000;
  const int fft_size = 1024;
  const int n = fft_size / 2;
  auto trend = [&](double u) {
    return -3.0 + 1.5 * std::cos(3.0 * kPi * u / n) - 2.0 * u / n;
  };
  // Unit ripple, faded in above ~1.5 kHz where bins are dense on the mel
  // axis.
  const double u_start = GridPosition(1500.0, fs, n);
  const double u_full = GridPosition(2500.0, fs, n);
  auto ripple = [&](double u) {
    const double w =
        u <= u_start ? 0.0
        : u >= u_full
            ? 1.0
            : 0.5 - 0.5 * std::cos(kPi * (u - u_start) / (u_full - u_start));
    return w * std::cos(2.0 * kPi * u / 16.0);
  };
  const Matrix sp = EnvelopeOnGrid(
      fs, fft_size, [&](double u) { return trend(u) + ripple(u); });

  const Matrix full = Decode(Code(sp, fs, fft_size, n / 2 + 1), fs, fft_size,
                             n / 2 + 1);
  const Matrix reduced = Decode(Code(sp, fs, fft_size, 40), fs, fft_size, 40);
  double worst_full = 0.0;
  double worst_reduced = 0.0;
  for (int k = 0; k <= n; ++k) {
    const double f = static_cast<double>(fs) * k / fft_size;
    if (f < 100.0 || f > 7000.0) continue;
    const double u = GridPosition(f, fs, n);
    worst_full = std::fmax(worst_full, std::fabs(std::log(full.rows[0][k]) -
                                                 trend(u) - ripple(u)));
    worst_reduced = std::fmax(
        worst_reduced, std::fabs(std::log(reduced.rows[0][k]) - trend(u)));
  }
  // Measured: 0.10 and 0.016 (natural-log units, ripple amplitude 1).
  EXPECT_LT(worst_full, 0.15);
  EXPECT_LT(worst_reduced, 0.03);
}

// Full-dimension round trip of a smooth formant envelope. Inside the mel
// grid it is reproduced closely; outside it (below 40 Hz, above 20 kHz) the
// decoded bins hold the grid's end values.
struct RoundTripCase {
  int fs;
  int fft_size;
};

std::ostream &operator<<(std::ostream &os, const RoundTripCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size;
}

class EnvelopeCodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EnvelopeCodecRoundTrip, AllDimensionsReproduceASmoothEnvelope) {
  const int fs = GetParam().fs;
  const int fft_size = GetParam().fft_size;
  const int n = fft_size / 2;
  const std::vector<kalvo_test::Resonator> formants = {
      {500.0, 250.0}, {1500.0, 300.0}, {2500.0, 400.0}};
  Matrix sp(1, n + 1);
  for (int k = 0; k <= n; ++k)
    sp.rows[0][k] =
        1e-3 * kalvo_test::CascadePowerResponse(
                   formants, fs, static_cast<double>(fs) * k / fft_size);
  const int dims = n / 2 + 1;
  const Matrix decoded =
      Decode(Code(sp, fs, fft_size, dims), fs, fft_size, dims);
  double worst = 0.0;
  for (int k = 0; k <= n; ++k) {
    const double f = static_cast<double>(fs) * k / fft_size;
    if (f < 40.0 || f > 20000.0) continue;
    worst = std::fmax(
        worst, std::fabs(10.0 * std::log10(decoded.rows[0][k] / sp.rows[0][k])));
  }
  // Measured: 0.033 dB at 16 kHz, 0.044 dB at 44.1 kHz.
  EXPECT_LT(worst, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Rates, EnvelopeCodecRoundTrip,
                         ::testing::Values(RoundTripCase{16000, 1024},
                                           RoundTripCase{44100, 2048}));

// Outside the grid (below 40 Hz, above its last point) the decoded bins
// repeat the nearest grid value exactly.
struct EdgeCase {
  int fs;
  int fft_size;
};

std::ostream &operator<<(std::ostream &os, const EdgeCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size;
}

class EnvelopeCodecEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EnvelopeCodecEdges, BinsOutsideTheGridRepeatTheEndValues) {
  const int fs = GetParam().fs;
  const int fft_size = GetParam().fft_size;
  const int n = fft_size / 2;
  const int dims = 30;
  Matrix coded(1, dims);
  for (int i = 0; i < dims; ++i) coded.rows[0][i] = std::cos(1.7 * i) / (i + 1);
  const Matrix decoded = Decode(coded, fs, fft_size, dims);
  const double low = Mel(40.0);
  const double high = Mel(std::fmin(0.5 * fs, 20000.0));
  const double top_mel = high - (high - low) / n;
  const double top = (std::exp(top_mel / 1127.01048) - 1.0) * 700.0;
  const std::vector<double> &row = decoded.rows[0];
  int below = 0;
  int above = 0;
  for (int k = 0; k <= n; ++k) {
    const double f = static_cast<double>(fs) * k / fft_size;
    if (f < 39.0) {
      ++below;
      EXPECT_EQ(row[k], row[0]) << k;
    } else if (f > top + 1.0) {
      ++above;
      EXPECT_EQ(row[k], row[n]) << k;
    } else if (f > 41.0 && f < top - 1.0 && k > 0) {
      EXPECT_NE(row[k], row[k - 1]) << k;
    }
  }
  EXPECT_GE(below, 1);
  EXPECT_GE(above, 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, EnvelopeCodecEdges,
                         ::testing::Values(EdgeCase{16000, 1024},
                                           EdgeCase{48000, 2048},
                                           EdgeCase{96000, 4096}));

TEST(EnvelopeCodecLimits, RejectsDimensionsOutOfRange) {
  const int fs = 16000;
  const int fft_size = 1024;
  Matrix sp(1, 513);
  for (double &v : sp.rows[0]) v = 1.0;
  for (int dims : {0, -3, 258, 600}) {
    const int width = dims > 0 ? dims : 1;
    Matrix coded(1, width);
    CodeSpectralEnvelope(sp.cdata(), 1, fs, fft_size, dims, coded.data());
    for (double v : coded.rows[0]) EXPECT_EQ(v, kSentinel) << dims;
    Matrix decoded(1, 513);
    DecodeSpectralEnvelope(coded.cdata(), 1, fs, fft_size, dims,
                           decoded.data());
    for (double v : decoded.rows[0]) EXPECT_EQ(v, kSentinel) << dims;
  }
}

// ---------------------------------------------------------------------------
// Aperiodicity codec.

TEST(AperiodicityBands, CountFollowsTheRate) {
  const struct {
    int fs;
    int bands;
  } cases[] = {{8000, 0},  {11025, 0}, {11999, 0}, {12000, 1},
               {16000, 1}, {22050, 2}, {24000, 3}, {32000, 4},
               {35999, 4}, {36000, 5}, {44100, 5}, {48000, 5},
               {96000, 5}};
  for (const auto &c : cases)
    EXPECT_EQ(GetNumberOfAperiodicities(c.fs), c.bands) << c.fs;
}

// Interpolated dB curve through -60 dB at 0 Hz, the band values at
// 3000, 6000, ... Hz and -1e-12 dB at fs / 2, computed independently.
double ExpectedCurveDb(const std::vector<double> &bands, int fs, double f) {
  std::vector<double> x = {0.0};
  std::vector<double> y = {-60.0};
  for (size_t b = 0; b < bands.size(); ++b) {
    x.push_back(3000.0 * (b + 1));
    y.push_back(bands[b]);
  }
  x.push_back(0.5 * fs);
  y.push_back(-1e-12);
  size_t i = 1;
  while (i + 1 < x.size() && f > x[i]) ++i;
  return y[i - 1] + (y[i] - y[i - 1]) * (f - x[i - 1]) / (x[i] - x[i - 1]);
}

struct VuvCase {
  int fs;
  std::vector<double> bands;
  bool voiced;
};

std::ostream &operator<<(std::ostream &os, const VuvCase &c) {
  os << "fs " << c.fs << ", bands {";
  for (double b : c.bands) os << " " << b;
  return os << " }";
}

class AperiodicityDecoding : public ::testing::TestWithParam<VuvCase> {};

TEST_P(AperiodicityDecoding, VoicingCheckAndCurve) {
  const VuvCase &c = GetParam();
  const int fft_size = 1024;
  const int bins = fft_size / 2 + 1;
  const int n = GetNumberOfAperiodicities(c.fs);
  ASSERT_EQ(n, static_cast<int>(c.bands.size()));
  Matrix coded(1, n);
  for (int b = 0; b < n; ++b) coded.rows[0][b] = c.bands[b];
  Matrix ap(1, bins);
  DecodeAperiodicity(coded.cdata(), 1, c.fs, fft_size, ap.data());
  const std::vector<double> &row = ap.rows[0];
  EXPECT_EQ(row[bins], kSentinel);
  for (int k = 0; k < bins; ++k) {
    if (!c.voiced) {
      ASSERT_EQ(row[k], kAperiodic) << k;
      continue;
    }
    const double f = static_cast<double>(c.fs) / fft_size * k;
    ASSERT_NEAR(20.0 * std::log10(row[k]), ExpectedCurveDb(c.bands, c.fs, f),
                1e-9)
        << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AperiodicityDecoding,
    ::testing::Values(
        VuvCase{24000, {-0.5, -0.5, -0.5}, true},     // mean exactly -0.5
        VuvCase{24000, {-1.0, 0.0, -0.5}, true},      // mean exactly -0.5
        VuvCase{24000, {-0.4999, -0.5, -0.5}, false},  // just above
        VuvCase{24000, {-20.0, -10.0, -3.0}, true},
        VuvCase{44100, {-30.0, -25.0, -12.0, -6.0, -1.0}, true},
        VuvCase{44100, {0.0, 0.0, 0.0, 0.0, 0.0}, false},
        VuvCase{16000, {-0.51}, true},
        VuvCase{16000, {-0.49}, false},
        VuvCase{8000, {}, true},  // no bands: always the straight line
        VuvCase{11025, {}, true}));

// D4C output through the aperiodicity codec: unanalysed frames come back
// bit-exact, analysed frames as the same piecewise-linear dB curve. Where the
// band frequencies fall on bins the match is to rounding; elsewhere the band
// value is read between two bins that straddle a knot.
struct ApRoundTripCase {
  int fs;
  int fft_size;
  double tolerance_db;
};

std::ostream &operator<<(std::ostream &os, const ApRoundTripCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size;
}

class AperiodicityRoundTrip
    : public ::testing::TestWithParam<ApRoundTripCase> {};

TEST_P(AperiodicityRoundTrip, D4COutputSurvives) {
  const int fs = GetParam().fs;
  const int fft_size = GetParam().fft_size;
  const int bins = fft_size / 2 + 1;
  kalvo_test::Contour contour = kalvo_test::ConstantContour(130.0, fs, 0.4);
  kalvo_test::Silence(&contour, fs, 0.15, 0.25);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 15.0, 5);
  std::vector<double> time, f0;
  for (int i = 0; i * 0.005 * fs < x.size(); ++i) {
    time.push_back(i * 0.005);
    f0.push_back(kalvo_test::ContourAt(contour, fs, i * 0.005));
  }
  const int frames = static_cast<int>(time.size());
  Matrix ap(frames, bins);
  D4COption option;
  InitializeD4COption(&option);
  D4C(x.data(), static_cast<int>(x.size()), fs, time.data(), f0.data(),
      frames, fft_size, &option, ap.data());

  const int n = GetNumberOfAperiodicities(fs);
  Matrix coded(frames, n);
  CodeAperiodicity(ap.cdata(), frames, fs, fft_size, coded.data());
  Matrix decoded(frames, bins);
  DecodeAperiodicity(coded.cdata(), frames, fs, fft_size, decoded.data());

  int unanalysed = 0;
  int analysed = 0;
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(coded.rows[i][n], kSentinel);
    if (ap.rows[i][0] == kAperiodic) {
      ++unanalysed;
      for (int b = 0; b < n; ++b)
        EXPECT_NEAR(coded.rows[i][b], 20.0 * std::log10(kAperiodic), 1e-15);
      for (int k = 0; k < bins; ++k) ASSERT_EQ(decoded.rows[i][k], kAperiodic);
      continue;
    }
    ++analysed;
    for (int k = 0; k < bins; ++k)
      ASSERT_NEAR(20.0 * std::log10(decoded.rows[i][k]),
                  20.0 * std::log10(ap.rows[i][k]), GetParam().tolerance_db)
          << "frame " << i << " bin " << k;
  }
  EXPECT_GT(unanalysed, 10);
  EXPECT_GT(analysed, 20);
}

INSTANTIATE_TEST_SUITE_P(Rates, AperiodicityRoundTrip,
                         ::testing::Values(ApRoundTripCase{16000, 1024, 1e-9},
                                           ApRoundTripCase{32000, 2048, 1e-9},
                                           ApRoundTripCase{44100, 2048, 0.5}));

TEST(AperiodicityCoding, NothingToCodeWithoutBands) {
  Matrix ap(2, 257);
  for (auto &row : ap.rows)
    for (int k = 0; k < 257; ++k) row[k] = 0.5;
  Matrix coded(2, 0);
  CodeAperiodicity(ap.cdata(), 2, 8000, 512, coded.data());
  for (const auto &row : coded.rows) EXPECT_EQ(row[0], kSentinel);
}

// ---------------------------------------------------------------------------
// End to end: envelope and aperiodicity of a synthetic voice, coded with 40
// and 60 dimensions, decoded and resynthesised.

TEST(CodecEndToEnd, AnalysisCodingDecodingSynthesis) {
  const int fs = 16000;
  const double frame_period = 5.0;
  const kalvo_test::Contour contour =
      kalvo_test::VibratoContour(140.0, 15.0, 4.0, fs, 0.8);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 80.0, 9);
  std::vector<double> time, f0;
  for (int i = 0; i * frame_period / 1000.0 * fs < x.size(); ++i) {
    time.push_back(i * frame_period / 1000.0);
    f0.push_back(kalvo_test::ContourAt(contour, fs, time.back()));
  }
  const int frames = static_cast<int>(time.size());

  CheapTrickOption ct;
  InitializeCheapTrickOption(fs, &ct);
  const int fft_size = ct.fft_size;
  const int bins = fft_size / 2 + 1;
  Matrix sp(frames, bins);
  CheapTrick(x.data(), static_cast<int>(x.size()), fs, time.data(), f0.data(),
             frames, &ct, sp.data());
  Matrix ap(frames, bins);
  D4COption d4c;
  InitializeD4COption(&d4c);
  D4C(x.data(), static_cast<int>(x.size()), fs, time.data(), f0.data(),
      frames, fft_size, &d4c, ap.data());

  const int n = GetNumberOfAperiodicities(fs);
  Matrix coded_ap(frames, n);
  CodeAperiodicity(ap.cdata(), frames, fs, fft_size, coded_ap.data());
  Matrix decoded_ap(frames, bins);
  DecodeAperiodicity(coded_ap.cdata(), frames, fs, fft_size, decoded_ap.data());

  double lsd[2];
  const int dims[2] = {40, 60};
  std::vector<double> y_coded[2];
  for (int d = 0; d < 2; ++d) {
    const Matrix decoded =
        Decode(Code(sp, fs, fft_size, dims[d]), fs, fft_size, dims[d]);
    double sum = 0.0;
    for (int i = 0; i < frames; ++i)
      sum += LogSpectralDistance(decoded.rows[i].data(), sp.rows[i].data(),
                                 bins - 1);
    lsd[d] = sum / frames;
    y_coded[d].assign(x.size(), 0.0);
    Synthesis(f0.data(), frames, decoded.cdata(), decoded_ap.cdata(),
              fft_size, frame_period, fs, static_cast<int>(x.size()),
              y_coded[d].data());
  }
  // Measured: 0.99 dB with 40 and 0.86 dB with 60 dimensions; the error
  // sits mostly above 5 kHz, where the mel grid is coarsest.
  RecordProperty("lsd_40_db", std::to_string(lsd[0]));
  RecordProperty("lsd_60_db", std::to_string(lsd[1]));
  EXPECT_LT(lsd[1], lsd[0]);
  EXPECT_LT(lsd[0], 1.1);
  EXPECT_LT(lsd[1], 0.95);

  // Resynthesis from decoded parameters stays close to that from the
  // originals (measured difference power 0.5% and 0.1% of the reference).
  std::vector<double> y(x.size(), 0.0);
  Synthesis(f0.data(), frames, sp.cdata(), ap.cdata(), fft_size,
            frame_period, fs, static_cast<int>(x.size()), y.data());
  const double reference = kalvo_test::Power(y);
  for (int d = 0; d < 2; ++d) {
    std::vector<double> diff(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
      ASSERT_TRUE(std::isfinite(y_coded[d][i]));
      diff[i] = y_coded[d][i] - y[i];
    }
    const double ratio = kalvo_test::Power(y_coded[d]) / reference;
    EXPECT_GT(ratio, 0.85) << dims[d];
    EXPECT_LT(ratio, 1.1) << dims[d];
    EXPECT_LT(kalvo_test::Power(diff) / reference, 0.01) << dims[d];
  }
}

}  // namespace
