// SPDX-License-Identifier: BSD-3-Clause
// Edge sweeps: every analysis function, the codecs and both synthesizers,
// with default options, on lengths from 0 samples to a quarter second at
// every common sampling rate, and on hostile waveforms (silence, full-scale
// square, DC offset, white noise, huge, overflowing and subnormal values,
// none of them NaN). Nothing may
// crash or leave its arrays (the sanitizers watch every exact-size
// allocation); each output must keep the documented shape and ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/codec.h"
#include "kalvo/d4c.h"
#include "kalvo/dio.h"
#include "kalvo/harvest.h"
#include "kalvo/limits.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/stonemask.h"
#include "kalvo/synthesis.h"
#include "kalvo/synthesisrealtime.h"
#include "support/signals.h"

namespace {

const double kFramePeriod = 5.0;  // ms, the default of both estimators
const double kUnvoiced = 0.999999999999;
const double kSentinel = -777.0;
const int kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000};

// Rows of one matrix, each its own allocation of exactly `width` doubles.
struct Matrix {
  std::vector<std::vector<double>> rows;
  std::vector<double *> pointers;

  Matrix(int height, int width, double fill)
      : rows(height, std::vector<double>(width, fill)), pointers(height) {
    for (int i = 0; i < height; ++i) pointers[i] = rows[i].data();
  }
  double **Mutable() { return pointers.data(); }
  const double *const *Const() const { return pointers.data(); }
};

enum class Kind { kVoiced, kZero, kSquare, kDcOffset, kNoise, kHuge, kExtreme, kSubnormal };

struct Case {
  Kind kind;
  int fs;
  int x_length;
  std::string label;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

// Known-F0 signals carry their F0 so that the estimators can be held to it.
// Harvest is held only to harmonic-rich ones: its score rejects candidates
// whose even harmonics are missing, as in a square wave.
double NominalF0(Kind kind, bool harvest) {
  if (harvest && kind == Kind::kSquare) return 0.0;
  switch (kind) {
    case Kind::kVoiced: return 150.0;
    case Kind::kSquare: return 150.0;
    case Kind::kDcOffset: return 200.0;
    default: return 0.0;
  }
}

std::vector<double> MakeSignal(Kind kind, int fs, int x_length) {
  const double seconds = static_cast<double>(x_length) / fs + 0.01;
  std::vector<double> x;
  switch (kind) {
    case Kind::kVoiced: {
      x = kalvo_test::HarmonicComplex(kalvo_test::ConstantContour(150.0, fs, seconds), fs);
      std::vector<double> n = kalvo_test::WhiteNoise(x.size(), 1e-3, 5);
      for (size_t i = 0; i < x.size(); ++i) x[i] += n[i];
      break;
    }
    case Kind::kZero:
      x.assign(x_length, 0.0);
      break;
    case Kind::kSquare:
      x = kalvo_test::Sine(150.0, fs, seconds, 1.0);
      for (double &v : x) v = v >= 0.0 ? 1.0 : -1.0;
      break;
    case Kind::kDcOffset:
      x = kalvo_test::HarmonicComplex(kalvo_test::ConstantContour(200.0, fs, seconds), fs, 0.4);
      for (double &v : x) v += 0.5;
      break;
    case Kind::kNoise:
      x = kalvo_test::WhiteNoise(x_length, 0.3, 11);
      break;
    case Kind::kHuge:
      // Far outside [-1, 1], yet every power stays finite: still the full
      // contract.
      x = kalvo_test::WhiteNoise(x_length, 1e100, 13);
      break;
    case Kind::kExtreme:
      // Squares overflow: only safety is required.
      x = kalvo_test::WhiteNoise(x_length, 1e300, 19);
      break;
    case Kind::kSubnormal:
      x = kalvo_test::WhiteNoise(x_length, 1e-310, 17);
      break;
  }
  x.resize(x_length, 0.0);
  return x;
}

// Outside the nominal range every stage must still run safely, but its
// values (powers beyond the double range) are not held to the contract.
bool IsNominal(Kind kind) { return kind != Kind::kExtreme; }

// Frame grid shared by every estimator.
void ExpectFrameGrid(const std::vector<double> &temporal_positions, const char *who) {
  for (size_t i = 0; i < temporal_positions.size(); ++i)
    ASSERT_NEAR(temporal_positions[i], i * kFramePeriod / 1000.0, 1e-12) << who << " frame " << i;
}

// f0 finite, 0 or within [low, high].
void ExpectF0Range(const std::vector<double> &f0, double low, double high, const char *who) {
  for (size_t i = 0; i < f0.size(); ++i) {
    ASSERT_TRUE(std::isfinite(f0[i])) << who << " frame " << i;
    ASSERT_TRUE(f0[i] == 0.0 || (f0[i] >= low && f0[i] <= high))
        << who << " frame " << i << ": " << f0[i];
  }
}

// On a signal of known F0, most frames well inside a long enough input
// must be voiced near it.
void ExpectTracksNominal(const std::vector<double> &f0, double nominal, const char *who) {
  const size_t n = f0.size();
  if (nominal <= 0.0 || n < 40) return;
  size_t near = 0, inner = 0;
  for (size_t i = n / 4; i < n - n / 4; ++i, ++inner)
    if (std::fabs(f0[i] - nominal) < 0.05 * nominal) ++near;
  EXPECT_GE(near, inner * 8 / 10) << who << " tracks " << nominal << " Hz";
}

class EdgeSweep : public testing::TestWithParam<Case> {};

TEST_P(EdgeSweep, EveryStageKeepsItsContract) {
  const Case &c = GetParam();
  const int fs = c.fs;
  const int x_length = c.x_length;
  const std::vector<double> x = MakeSignal(c.kind, fs, x_length);
  // A zero-length input gets a null pointer: nothing may read it.
  const double *xp = x_length > 0 ? x.data() : nullptr;
  // Both estimators are scale-invariant: only exact silence is unvoiced for
  // sure (subnormal noise may well be voiced).
  const bool silent = c.kind == Kind::kZero;

  // DIO.
  DioOption dio;
  InitializeDioOption(&dio);
  const int f0_length = GetSamplesForDIO(fs, x_length, dio.frame_period);
  ASSERT_EQ(f0_length, static_cast<int>(x_length * 1000.0 / fs / kFramePeriod) + 1);
  std::vector<double> temporal_positions(f0_length, kSentinel), f0(f0_length, kSentinel);
  Dio(xp, x_length, fs, &dio, temporal_positions.data(), f0.data());
  ExpectFrameGrid(temporal_positions, "Dio");
  if (IsNominal(c.kind)) {
    ExpectF0Range(f0, dio.f0_floor, dio.f0_ceil, "Dio");
    EXPECT_EQ(f0[0], 0.0);
    // Below 35 ms (7 frames) the contour fixing cannot run: all zero.
    if (f0_length <= 7 || silent) {
      for (double v : f0) ASSERT_EQ(v, 0.0);
    }
    ExpectTracksNominal(f0, NominalF0(c.kind, false), "Dio");
  }

  // StoneMask (needs at least one sample).
  std::vector<double> refined(f0_length, kSentinel);
  if (x_length >= 1) {
    StoneMask(xp, x_length, fs, temporal_positions.data(), f0.data(), f0_length,
              refined.data());
    for (int i = 0; i < f0_length; ++i) {
      if (!IsNominal(c.kind)) continue;
      ASSERT_TRUE(std::isfinite(refined[i])) << "StoneMask frame " << i;
      if (f0[i] <= 40.0 || f0[i] > fs / 12.0) {
        ASSERT_EQ(refined[i], 0.0) << "StoneMask frame " << i;
      } else {
        ASSERT_LE(std::fabs(refined[i] - f0[i]), 0.2 * f0[i] * (1 + 1e-12))
            << "StoneMask frame " << i;
      }
    }
  } else {
    refined = f0;
  }

  // Harvest.
  HarvestOption harvest;
  InitializeHarvestOption(&harvest);
  const int harvest_length = GetSamplesForHarvest(fs, x_length, harvest.frame_period);
  ASSERT_EQ(harvest_length, f0_length);
  std::vector<double> harvest_positions(harvest_length, kSentinel),
      harvest_f0(harvest_length, kSentinel);
  Harvest(xp, x_length, fs, &harvest, harvest_positions.data(), harvest_f0.data());
  ExpectFrameGrid(harvest_positions, "Harvest");
  if (IsNominal(c.kind)) {
    // The final smoothing may move voiced values slightly outside the range.
    ExpectF0Range(harvest_f0, 0.9 * harvest.f0_floor, 1.1 * harvest.f0_ceil, "Harvest");
    if (silent) {
      for (double v : harvest_f0) ASSERT_EQ(v, 0.0);
    }
    ExpectTracksNominal(harvest_f0, NominalF0(c.kind, true), "Harvest");
  }

  // CheapTrick on the refined contour; an empty input is rejected and
  // leaves every row as it was.
  CheapTrickOption cheaptrick;
  InitializeCheapTrickOption(fs, &cheaptrick);
  const int fft_size = cheaptrick.fft_size;
  const int bins = fft_size / 2 + 1;
  Matrix spectrogram(f0_length, bins, kSentinel);
  CheapTrick(xp, x_length, fs, temporal_positions.data(), refined.data(), f0_length,
             &cheaptrick, spectrogram.Mutable());
  for (int i = 0; i < f0_length; ++i) {
    for (int k = 0; k < bins; ++k) {
      double v = spectrogram.rows[i][k];
      if (x_length < 1) {
        ASSERT_EQ(v, kSentinel) << "CheapTrick wrote a row of an empty input";
      } else if (IsNominal(c.kind)) {
        ASSERT_TRUE(std::isfinite(v) && v > 0.0) << "CheapTrick " << i << "," << k << ": " << v;
      }
    }
  }
  if (x_length < 1)
    for (auto &row : spectrogram.rows) row.assign(bins, 1e-6);

  // D4C (needs at least one sample); unanalysed input stays aperiodic.
  D4COption d4c;
  InitializeD4COption(&d4c);
  Matrix aperiodicity(f0_length, bins, x_length >= 1 ? kSentinel : kUnvoiced);
  if (x_length >= 1)
    D4C(xp, x_length, fs, temporal_positions.data(), refined.data(), f0_length, fft_size, &d4c,
        aperiodicity.Mutable());
  for (int i = 0; i < f0_length; ++i) {
    const std::vector<double> &row = aperiodicity.rows[i];
    for (int k = 0; k < bins; ++k) {
      if (!IsNominal(c.kind)) break;
      ASSERT_TRUE(row[k] > 0.0 && row[k] <= 1.0) << "D4C " << i << "," << k << ": " << row[k];
      if (refined[i] == 0.0) {
        ASSERT_EQ(row[k], kUnvoiced) << "D4C unvoiced frame " << i;
      }
    }
    if (IsNominal(c.kind) && row[0] != kUnvoiced) {
      EXPECT_NEAR(row[0], 0.001, 1e-12) << "D4C analysed frame " << i;
      EXPECT_NEAR(row[bins - 1], 1.0, 1e-9) << "D4C analysed frame " << i;
    }
  }

  // Codecs: positive envelopes, ratios in (0, 1].
  if (IsNominal(c.kind) && fft_size >= 8) {
    const int dimensions = 24 < fft_size / 4 + 1 ? 24 : fft_size / 4 + 1;
    Matrix coded(f0_length, dimensions, kSentinel), decoded(f0_length, bins, kSentinel);
    CodeSpectralEnvelope(spectrogram.Const(), f0_length, fs, fft_size, dimensions,
                         coded.Mutable());
    DecodeSpectralEnvelope(coded.Const(), f0_length, fs, fft_size, dimensions,
                           decoded.Mutable());
    for (const auto &row : decoded.rows)
      for (double v : row) ASSERT_TRUE(std::isfinite(v) && v > 0.0) << "decoded envelope " << v;
    const int bands = GetNumberOfAperiodicities(fs);
    Matrix coded_ap(f0_length, bands > 0 ? bands : 1, kSentinel),
        decoded_ap(f0_length, bins, kSentinel);
    CodeAperiodicity(aperiodicity.Const(), f0_length, fs, fft_size, coded_ap.Mutable());
    DecodeAperiodicity(coded_ap.Const(), f0_length, fs, fft_size, decoded_ap.Mutable());
    for (const auto &row : decoded_ap.rows)
      for (double v : row) ASSERT_TRUE(v > 0.0 && v <= 1.0) << "decoded aperiodicity " << v;
  }

  // Batch synthesis over the frame grid; fewer than two frames give zeros.
  const int y_length = GetSynthesisLength(f0_length, kFramePeriod, fs);
  std::vector<double> y(y_length, kSentinel);
  Synthesis(refined.data(), f0_length, spectrogram.Const(), aperiodicity.Const(), fft_size,
            kFramePeriod, fs, y_length, y.data());
  for (int i = 0; i < y_length; ++i) {
    if (!IsNominal(c.kind)) break;
    ASSERT_TRUE(std::isfinite(y[i])) << "Synthesis sample " << i;
    if (f0_length < 2) {
      ASSERT_EQ(y[i], 0.0) << "Synthesis sample " << i;
    }
  }

  // Realtime synthesis of the whole grid as one set.
  KalvoSynthesizer synthesizer;
  const int buffer_size = 512;
  InitializeSynthesizer(fs, kFramePeriod, fft_size, buffer_size, 2, &synthesizer);
  randn_reseed();
  ASSERT_EQ(AddParameters(refined.data(), f0_length, spectrogram.Mutable(),
                          aperiodicity.Mutable(), &synthesizer),
            1);
  int blocks = 0;
  while (Synthesis2(&synthesizer) == 1) {
    ++blocks;
    for (int i = 0; i < buffer_size && IsNominal(c.kind); ++i)
      ASSERT_TRUE(std::isfinite(synthesizer.buffer[i])) << "Synthesis2 block " << blocks;
    // The output lags the parameters: it can never run past their end.
    ASSERT_LE(blocks * buffer_size, y_length + buffer_size);
  }
  DestroySynthesizer(&synthesizer);
}

std::vector<Case> LengthCases() {
  std::vector<Case> cases;
  for (int fs : kRates)
    for (int x_length : {0, 1, 2, 9, 10, 100, -1}) {
      int n = x_length >= 0 ? x_length : fs / 4;  // -1: a quarter second
      cases.push_back({Kind::kVoiced, fs, n,
                       std::to_string(fs) + "Hz_" + std::to_string(n) + "samples"});
    }
  return cases;
}

std::vector<Case> WaveformCases() {
  const struct {
    Kind kind;
    const char *name;
  } kKinds[] = {{Kind::kZero, "zero"},       {Kind::kSquare, "square"},
                {Kind::kDcOffset, "dc"},     {Kind::kNoise, "noise"},
                {Kind::kHuge, "huge"},       {Kind::kExtreme, "extreme"},
                {Kind::kSubnormal, "subnormal"}};
  // The lowest rate (no decimation), two odd ones and a common one; the
  // highest rates are in the length sweep.
  const int kSomeRates[] = {8000, 11025, 22050, 48000};
  std::vector<Case> cases;
  for (const auto &k : kKinds)
    for (int fs : kSomeRates)
      cases.push_back({k.kind, fs, fs / 5, std::string(k.name) + "_" + std::to_string(fs) + "Hz"});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<Case> &info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Lengths, EdgeSweep, testing::ValuesIn(LengthCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Waveforms, EdgeSweep, testing::ValuesIn(WaveformCases()), CaseName);

}  // namespace
