// SPDX-License-Identifier: BSD-3-Clause
// Harvest F0 estimator: frame grid and resampling, accuracy and voicing on
// signals of known F0 (compared with DIO + StoneMask on the same signals),
// and the file-local stages (official candidates, overlap, refinement,
// removal of isolated candidates, contour fixing, smoothing) driven directly
// on hand-built data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harvest_internal.h"
#include "kalvo/common.h"
#include "kalvo/dio.h"
#include "kalvo/fft.h"
#include "kalvo/harvest.h"
#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/stonemask.h"
#include "kmath.h"
#include "support/signals.h"

namespace {

using kalvo_test::Contour;
namespace hi = kalvo_harvest;

struct Estimate {
  std::vector<double> temporal_positions;
  std::vector<double> f0;
};

Estimate RunHarvest(const std::vector<double> &x, int fs,
                    double frame_period = 5.0) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  option.frame_period = frame_period;
  const int f0_length =
      GetSamplesForHarvest(fs, static_cast<int>(x.size()), frame_period);
  // NaN fill: every frame must be written.
  Estimate e{std::vector<double>(f0_length, std::nan("")),
             std::vector<double>(f0_length, std::nan(""))};
  Harvest(x.data(), static_cast<int>(x.size()), fs, &option,
          e.temporal_positions.data(), e.f0.data());
  return e;
}

// DIO refined by StoneMask, the fast alternative pipeline.
Estimate RunDioStoneMask(const std::vector<double> &x, int fs) {
  DioOption option;
  InitializeDioOption(&option);
  const int x_length = static_cast<int>(x.size());
  const int f0_length = GetSamplesForDIO(fs, x_length, option.frame_period);
  Estimate e{std::vector<double>(f0_length), std::vector<double>(f0_length)};
  std::vector<double> coarse(f0_length);
  Dio(x.data(), x_length, fs, &option, e.temporal_positions.data(),
      coarse.data());
  StoneMask(x.data(), x_length, fs, e.temporal_positions.data(), coarse.data(),
            f0_length, e.f0.data());
  return e;
}

// Frame-level scores against the true contour.
struct Scores {
  double gross_error_rate;    // voiced in both, off by more than 20 %
  double voicing_error_rate;  // wrong decision, frames clear of transitions
  double max_fine_error;      // relative, voiced frames 50 ms from any edge
  double coverage;            // share of those frames estimated voiced
};

Scores Score(const Contour &truth, int fs, const Estimate &e) {
  int decided = 0, voicing_errors = 0, both_voiced = 0, gross = 0;
  int interior = 0, interior_voiced = 0;
  double max_fine = 0.0;
  for (size_t i = 0; i < e.f0.size(); ++i) {
    const double t = e.temporal_positions[i];
    const double f = e.f0[i];
    const double true_f0 = kalvo_test::ContourAt(truth, fs, t);
    const bool voiced = kalvo_test::SafelyVoiced(truth, fs, t, 0.02);
    if (voiced || kalvo_test::SafelyUnvoiced(truth, fs, t, 0.02)) {
      ++decided;
      if ((f > 0.0) != voiced) ++voicing_errors;
    }
    if (voiced && f > 0.0) {
      ++both_voiced;
      if (std::fabs(f - true_f0) / true_f0 > 0.2) ++gross;
    }
    if (kalvo_test::SafelyVoiced(truth, fs, t, 0.05)) {
      ++interior;
      if (f > 0.0) {
        ++interior_voiced;
        max_fine = std::fmax(max_fine, std::fabs(f - true_f0) / true_f0);
      }
    }
  }
  return {both_voiced ? static_cast<double>(gross) / both_voiced : 0.0,
          decided ? static_cast<double>(voicing_errors) / decided : 0.0,
          max_fine,
          interior ? static_cast<double>(interior_voiced) / interior : 0.0};
}

// ---------------------------------------------------------------- interface

TEST(HarvestInterface, DefaultOptions) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  EXPECT_EQ(option.f0_floor, 71.0);
  EXPECT_EQ(option.f0_ceil, 800.0);
  EXPECT_EQ(option.frame_period, 5.0);
}

TEST(HarvestInterface, FrameCount) {
  struct Case {
    int fs, x_length;
    double frame_period;
    int expected;
  };
  const Case cases[] = {{16000, 16000, 1.0, 1001}, {16000, 16000, 5.0, 201},
                        {16000, 0, 5.0, 1},        {44100, 44100, 5.0, 201},
                        {8000, 799, 5.0, 20},      {22050, 1000, 2.5, 19}};
  for (const Case &c : cases)
    EXPECT_EQ(GetSamplesForHarvest(c.fs, c.x_length, c.frame_period),
              c.expected)
        << c.fs << " " << c.x_length << " " << c.frame_period;
}

// Other frame periods pick the nearest 1 ms frame of the internal contour;
// this also shows that repeated calls agree to the last bit.
TEST(HarvestInterface, FramePeriodPicksNearestMillisecondFrame) {
  const int fs = 16000;
  const std::vector<double> x =
      kalvo_test::PulseTrain(kalvo_test::GlideContour(110.0, 170.0, fs, 0.3),
                             fs, kalvo_test::DefaultFormants());
  const Estimate fine = RunHarvest(x, fs, 1.0);
  ASSERT_EQ(fine.f0.size(), 301u);
  for (size_t i = 0; i < fine.f0.size(); ++i)
    EXPECT_EQ(fine.temporal_positions[i], i / 1000.0) << i;

  for (double frame_period : {5.0, 2.5}) {
    const Estimate coarse = RunHarvest(x, fs, frame_period);
    for (size_t i = 0; i < coarse.f0.size(); ++i) {
      const double t = frame_period * static_cast<double>(i) / 1000.0;
      EXPECT_EQ(coarse.temporal_positions[i], t) << i;
      const long nearest = std::min<long>(static_cast<long>(fine.f0.size()) - 1,
                                          std::lround(t * 1000.0));
      EXPECT_EQ(coarse.f0[i], fine.f0[nearest]) << frame_period << " " << i;
    }
  }
}

TEST(HarvestInterface, SilenceIsUnvoiced) {
  const std::vector<double> x(4000, 0.0);
  const Estimate e = RunHarvest(x, 16000);
  ASSERT_EQ(e.f0.size(), 51u);
  for (size_t i = 0; i < e.f0.size(); ++i) {
    EXPECT_EQ(e.f0[i], 0.0) << i;
    EXPECT_EQ(e.temporal_positions[i], 5.0 * i / 1000.0) << i;
  }
}

// No samples: one frame at time 0, unvoiced, for every frame period (1 ms
// takes the direct path), and the empty input array is never read.
TEST(HarvestInterface, EmptyInputGivesOneUnvoicedFrame) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  for (int fs : {8000, 16000, 44100}) {
    for (double frame_period : {1.0, 5.0, 2.5}) {
      option.frame_period = frame_period;
      ASSERT_EQ(GetSamplesForHarvest(fs, 0, frame_period), 1);
      double temporal_position = -1.0, f0 = -1.0;
      Harvest(nullptr, 0, fs, &option, &temporal_position, &f0);
      EXPECT_EQ(temporal_position, 0.0) << fs << " " << frame_period;
      EXPECT_EQ(f0, 0.0) << fs << " " << frame_period;
    }
  }
}

// ----------------------------------------------------------------- accuracy

enum class Source { kHarmonic, kPulses };

struct AccuracyCase {
  std::string name;
  int fs;
  Contour (*contour)(int fs);
  Source source;
  double snr_db;  // 0: clean
  double max_fine_error;
  double max_gross_error_rate;
  double max_voicing_error_rate;
  // Required advantage over DIO + StoneMask in gross plus voicing error
  // rate; 0 only asks Harvest not to be worse.
  double min_advantage;
};

void PrintTo(const AccuracyCase &c, std::ostream *os) { *os << c.name; }

Contour Constant120(int fs) {
  return kalvo_test::ConstantContour(120, fs, 0.8);
}
Contour Glide(int fs) { return kalvo_test::GlideContour(100, 300, fs, 0.8); }
Contour Vibrato(int fs) {
  return kalvo_test::VibratoContour(220, 15, 5, fs, 0.8);
}
Contour Low(int fs) { return kalvo_test::ConstantContour(80, fs, 0.8); }
Contour High(int fs) { return kalvo_test::GlideContour(500, 650, fs, 0.8); }
Contour MidGlide(int fs) { return kalvo_test::GlideContour(150, 200, fs, 0.8); }
Contour Alternating(int fs) {
  Contour c = kalvo_test::GlideContour(120, 220, fs, 1.2);
  kalvo_test::Silence(&c, fs, 0.3, 0.5);
  kalvo_test::Silence(&c, fs, 0.8, 0.9);
  return c;
}
Contour NoisyGlide(int fs) {
  return kalvo_test::GlideContour(90, 280, fs, 0.8);
}

const AccuracyCase kAccuracyCases[] = {
    {"Constant120", 16000, Constant120, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"Glide100To300", 16000, Glide, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"Vibrato220", 16000, Vibrato, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"LowVoice80", 16000, Low, Source::kPulses, 0, 0.001, 0, 0, 0},
    {"HighVoice500", 16000, High, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"Alternating", 16000, Alternating, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"Rate44100", 44100, MidGlide, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"Rate8000", 8000, MidGlide, Source::kHarmonic, 0, 0.001, 0, 0, 0},
    {"Glide20dB", 16000, NoisyGlide, Source::kPulses, 20, 0.01, 0, 0, 0.1},
    {"Glide10dB", 16000, NoisyGlide, Source::kPulses, 10, 0.2, 0, 0, 0.5},
    {"LowVoice10dB", 16000, Low, Source::kPulses, 10, 0.25, 0, 0, 0.3},
    {"Alternating10dB", 16000, Alternating, Source::kPulses, 10, 0.08, 0, 0.15,
     0.3},
};

class HarvestAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(HarvestAccuracy, TracksKnownF0BetterThanDio) {
  const AccuracyCase &c = GetParam();
  const Contour truth = c.contour(c.fs);
  std::vector<double> x =
      c.source == Source::kPulses
          ? kalvo_test::PulseTrain(truth, c.fs, kalvo_test::DefaultFormants())
          : kalvo_test::HarmonicComplex(truth, c.fs);
  if (c.snr_db > 0.0) kalvo_test::AddNoise(&x, c.snr_db, 11);

  const Scores harvest = Score(truth, c.fs, RunHarvest(x, c.fs));
  const Scores dio = Score(truth, c.fs, RunDioStoneMask(x, c.fs));

  EXPECT_GE(harvest.coverage, 0.99);
  EXPECT_LE(harvest.max_fine_error, c.max_fine_error);
  EXPECT_LE(harvest.gross_error_rate, c.max_gross_error_rate);
  EXPECT_LE(harvest.voicing_error_rate, c.max_voicing_error_rate);
  EXPECT_LE(harvest.gross_error_rate, dio.gross_error_rate);
  EXPECT_GE(dio.gross_error_rate + dio.voicing_error_rate -
                (harvest.gross_error_rate + harvest.voicing_error_rate),
            c.min_advantage)
      << "DIO: gross " << dio.gross_error_rate << " voicing "
      << dio.voicing_error_rate;
}

INSTANTIATE_TEST_SUITE_P(Signals, HarvestAccuracy,
                         ::testing::ValuesIn(kAccuracyCases),
                         [](const ::testing::TestParamInfo<AccuracyCase> &i) {
                           return i.param.name;
                         });

// ------------------------------------------------------- candidate stages

TEST(HarvestStages, OfficialCandidatesNeedTenAgreeingChannels) {
  // 30 channels, 2 frames. Frame 0: channels 0..9 (the first channel never
  // counts, leaving 9), 11..20 (10) and 22..29 (the last never counts).
  // Frame 1: 5..13 (9) and 15..26 (12).
  const int channels = 30, frames = 2;
  hi::Matrix raw;
  hi::AllocateMatrix(channels, frames, &raw);
  double sum0 = 0.0, sum1 = 0.0;
  for (int c = 0; c < channels; ++c) {
    const double v = 100.0 + c;
    if (c <= 9 || (c >= 11 && c <= 20) || c >= 22) raw.rows[c][0] = v;
    if (c >= 11 && c <= 20) sum0 += v;
    if ((c >= 5 && c <= 13) || (c >= 15 && c <= 26)) raw.rows[c][1] = v;
    if (c >= 15 && c <= 26) sum1 += v;
  }
  const int max_candidates = 21;
  hi::Matrix candidates;
  hi::AllocateMatrix(frames, max_candidates, &candidates);
  for (int j = 0; j < max_candidates; ++j) candidates.rows[1][j] = -1.0;

  EXPECT_EQ(
      hi::DetectOfficialF0Candidates(raw.rows.data(), channels, frames,
                                     max_candidates, candidates.rows.data()),
      1);
  EXPECT_DOUBLE_EQ(candidates.rows[0][0], sum0 / 10);
  EXPECT_DOUBLE_EQ(candidates.rows[1][0], sum1 / 12);
  for (int j = 1; j < max_candidates; ++j) {
    EXPECT_EQ(candidates.rows[0][j], 0.0) << j;
    EXPECT_EQ(candidates.rows[1][j], 0.0) << j;
  }
}

// The channel stage folds each channel's sparse row into the official
// candidates as the channels arrive, frames in ranges; it must reproduce the
// whole-matrix detection bit for bit: runs of every length around 10, runs
// touching the outermost channels, values of all signs, -0.0 and NaN.
TEST(HarvestStages, ChannelFoldMatchesWholeMatrixDetection) {
  const int channels = 47, frames = 300;
  kalvo_test::TestRng rng(23);
  hi::Matrix raw;
  hi::AllocateMatrix(channels, frames, &raw);
  for (int i = 0; i < frames; ++i) {
    int c = 0;
    while (c < channels) {
      const int length = 1 + static_cast<int>(rng.Uniform() * 16);
      const double u = rng.Uniform();
      for (int k = c; k < c + length && k < channels; ++k) {
        const double v = rng.Uniform();
        raw.rows[k][i] = u < 0.55 ? 80.0 + 400.0 * v
                         : u < 0.9 ? 0.0
                         : v < 0.3 ? -0.0
                         : v < 0.6 ? -5.0
                                   : std::nan("");
      }
      c += length;
    }
  }
  const int slots = 21;
  hi::Matrix expected;
  hi::AllocateMatrix(frames, slots, &expected);
  const int expected_count = hi::DetectOfficialF0Candidates(
      raw.rows.data(), channels, frames, slots, expected.rows.data());
  ASSERT_GT(expected_count, 1);

  hi::OfficialCandidates official;
  hi::InitializeOfficialCandidates(channels, frames, &official);
  int most = 0;
  for (int c = 0; c < channels; ++c) {
    // One channel at a time can add one candidate to a frame; the slots
    // grow (and are laid out again) as the counts rise.
    hi::ReserveOfficialSlots(most + 1, frames, &official);
    hi::SparseRow row;
    for (int i = 0; i < frames; ++i) {
      const double v = raw.rows[c][i];
      if (!(v == 0.0 && !std::signbit(v))) hi::AppendToRow(i, v, &row);
    }
    for (int begin : {0, 17, 150, 151})
      hi::FoldChannel(row, c, begin, begin == 0 ? 17 : begin == 17 ? 150
                                    : begin == 150 ? 151 : frames,
                      &official);
    for (int i = 0; i < frames; ++i) most = std::max(most, official.counts[i]);
  }
  hi::Matrix got;
  hi::AllocateMatrix(frames, slots, &got);
  hi::CopyOfficialCandidates(&official, frames, slots, got.rows.data(),
                             nullptr);
  int count = 0;
  for (int i = 0; i < frames; ++i) count = std::max(count, official.counts[i]);
  EXPECT_EQ(count, expected_count);
  EXPECT_EQ(std::memcmp(got.storage.data(), expected.storage.data(),
                        sizeof(double) * frames * slots),
            0);
}

TEST(HarvestStages, OverlapAppendsThreeFramesEachSide) {
  const int frames = 8, n = 2;
  hi::Matrix candidates;
  hi::AllocateMatrix(frames, 7 * n, &candidates);
  auto own = [](int frame, int slot) { return 10.0 * frame + slot + 1.0; };
  for (int j = 0; j < frames; ++j)
    for (int s = 0; s < n; ++s) candidates.rows[j][s] = own(j, s);

  hi::OverlapF0Candidates(frames, n, candidates.rows.data());
  for (int j = 0; j < frames; ++j) {
    for (int s = 0; s < n; ++s) {
      EXPECT_EQ(candidates.rows[j][s], own(j, s));
      for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(candidates.rows[j][k * n + s],
                  j - k >= 0 ? own(j - k, s) : 0.0)
            << j << " " << k;
        EXPECT_EQ(candidates.rows[j][(k + 3) * n + s],
                  j + k < frames ? own(j + k, s) : 0.0)
            << j << " " << k;
      }
    }
  }
}

// Working signal of a 16 kHz harmonic complex at 150 Hz, and its spectrum.
struct WorkingSignal {
  std::vector<double> y;
  std::unique_ptr<fft_complex[]> spectrum;
  int fft_size;
  int y_length;
  double actual_fs;
};

WorkingSignal MakeWorkingSignal(const std::vector<double> &x, int fs) {
  const int ratio = MyMaxInt(MyMinInt(matlab_round(fs / 8000.0), 12), 1);
  WorkingSignal w;
  w.actual_fs = static_cast<double>(fs) / ratio;
  w.y_length =
      static_cast<int>(std::ceil(static_cast<double>(x.size()) / ratio));
  w.fft_size = GetSuitableFFTSize(w.y_length + 300);
  w.y.assign(w.fft_size, 0.0);
  w.spectrum.reset(new fft_complex[w.fft_size]());
  hi::GetWaveformAndSpectrum(x.data(), static_cast<int>(x.size()), w.y_length,
                             w.fft_size, ratio, w.y.data(), w.spectrum.get());
  return w;
}

// The decimated working signal must stay aligned with the input: a lag or
// offset error shows as a time shift of a slow sine.
// The working signal keeps every r-th input sample, starting from sample
// (x_length - 1) % r, after zero-phase low-pass filtering; an error in the
// edge padding or in the read offset shows as a time shift of a sine.
TEST(HarvestStages, WorkingSignalIsAlignedAndZeroMean) {
  for (int fs : {8000, 16000, 22050, 44100}) {
    // 60 whole periods: the input mean is 0.
    const std::vector<double> x = kalvo_test::Sine(200.0, fs, 0.3, 0.5);
    const WorkingSignal w = MakeWorkingSignal(x, fs);
    const int ratio = matlab_round(fs / w.actual_fs);
    const int first = (static_cast<int>(x.size()) - 1) % ratio;
    double mean = 0.0, max_error = 0.0;
    for (int i = 0; i < w.y_length; ++i) mean += w.y[i];
    mean /= w.y_length;
    for (int i = w.y_length / 10; i < w.y_length * 9 / 10; ++i)
      max_error =
          std::fmax(max_error, std::fabs(w.y[i] - x[first + i * ratio]));
    EXPECT_NEAR(mean, 0.0, 1e-12) << fs;
    // A shift of one working sample would give an error near 0.08.
    EXPECT_LT(max_error, 0.005) << fs;
  }
}

// Each channel is a zero-phase band-pass advanced by one working sample: a
// sine at the channel frequency comes out as a scaled copy of the input one
// sample later.
TEST(HarvestStages, ChannelFilterLeadsByOneSample) {
  const double channel = 200.0;
  const WorkingSignal w =
      MakeWorkingSignal(kalvo_test::Sine(channel, 8000, 0.3, 0.5), 8000);
  std::vector<double> filtered(w.fft_size);
  hi::ChannelTables tables;
  kalvo_packed::InitializePackedTables(w.fft_size, &tables);
  hi::GetFilteredSignal(channel, w.actual_fs, w.spectrum.get(), w.y_length,
                        &tables, filtered.data());
  const int begin = w.y_length / 5, end = w.y_length * 4 / 5;
  double cross = 0.0, power = 0.0;
  for (int i = begin; i < end; ++i) {
    cross += filtered[i] * w.y[i + 1];
    power += w.y[i + 1] * w.y[i + 1];
  }
  const double gain = cross / power;
  double lead_error = 0.0, aligned_error = 0.0;
  for (int i = begin; i < end; ++i) {
    lead_error =
        std::fmax(lead_error, std::fabs(filtered[i] / gain - w.y[i + 1]));
    aligned_error =
        std::fmax(aligned_error, std::fabs(filtered[i] / gain - w.y[i]));
  }
  EXPECT_LT(lead_error, 0.002);
  EXPECT_GT(aligned_error, 0.05);  // one sample at 200 Hz: about 0.078
}

// The channel filter runs the kernels in place on their packed layout with
// tables shared by all channels; it must give, bit for bit, what the plans
// give: the filter's real-to-complex spectrum times the signal's, back
// through a complex-to-real plan. The kernels must also leave the shared
// tables as they found them.
TEST(HarvestStages, ChannelFilterMatchesThePlans) {
  for (int fs : {8000, 22050}) {
    std::vector<double> x = kalvo_test::PulseTrain(
        kalvo_test::VibratoContour(130.0, 30.0, 4.0, fs, 0.25), fs,
        kalvo_test::DefaultFormants());
    kalvo_test::AddNoise(&x, 10.0, 7);
    const WorkingSignal w = MakeWorkingSignal(x, fs);
    const int n = w.fft_size;
    hi::ChannelTables tables;
    kalvo_packed::InitializePackedTables(n, &tables);
    const hi::ChannelTables pristine = tables;
    std::vector<double> filtered(n);
    for (double channel : {63.9, 140.0, 487.3, 880.0}) {
      hi::GetFilteredSignal(channel, w.actual_fs, w.spectrum.get(), w.y_length,
                            &tables, filtered.data());

      // The plans' route, with the library's own cosine for the carrier.
      const int half = matlab_round(w.actual_fs / channel * 2.0);
      std::vector<double> filter(n, 0.0), expected(n);
      NuttallWindow(2 * half + 1, filter.data());
      for (int i = 0; i <= 2 * half; ++i)
        filter[i] *= kmath::cos((i - half) * (KALVO_2PI * channel) /
                                w.actual_fs);
      std::unique_ptr<fft_complex[]> spectrum(new fft_complex[n / 2 + 1]);
      fft_plan forward =
          fft_plan_dft_r2c_1d(n, filter.data(), spectrum.get(), FFT_ESTIMATE);
      fft_execute(forward);
      fft_destroy_plan(forward);
      for (int i = 0; i <= n / 2; ++i) {
        const double re = w.spectrum[i][0] * spectrum[i][0] -
                          w.spectrum[i][1] * spectrum[i][1];
        spectrum[i][1] = w.spectrum[i][0] * spectrum[i][1] +
                         w.spectrum[i][1] * spectrum[i][0];
        spectrum[i][0] = re;
      }
      fft_plan backward =
          fft_plan_dft_c2r_1d(n, spectrum.get(), expected.data(), FFT_ESTIMATE);
      fft_execute(backward);
      fft_destroy_plan(backward);
      for (int i = 0; i < w.y_length; ++i)
        ASSERT_EQ(std::memcmp(&filtered[i], &expected[i + half + 1],
                              sizeof(double)),
                  0)
            << fs << " " << channel << " " << i;
    }
    EXPECT_EQ(tables.index_table, pristine.index_table);
    EXPECT_EQ(tables.trig_table, pristine.trig_table);
  }
}

// One refinement step moves a nearby candidate several times closer to the
// true F0, and the score singles out the true F0 by orders of magnitude.
TEST(HarvestStages, RefinementConvergesAndScoresTheTrueF0) {
  const int fs = 16000;
  hi::RefinementWork work;
  hi::InitializeRefinementWork(&work);
  for (double truth : {100.0, 150.0, 230.0}) {
    const std::vector<double> x = kalvo_test::HarmonicComplex(
        kalvo_test::ConstantContour(truth, fs, 0.4), fs);
    const WorkingSignal w = MakeWorkingSignal(x, fs);
    double refined, exact_score, score;
    hi::GetRefinedF0(w.y.data(), w.y_length, w.actual_fs, 0.2, truth, 71.0,
                     800.0, &work, &refined, &exact_score);
    EXPECT_NEAR(refined, truth, 1e-4 * truth);
    EXPECT_GT(exact_score, 1000.0) << truth;
    for (double factor : {0.95, 0.97, 1.03, 1.05}) {
      const double candidate = truth * factor;
      hi::GetRefinedF0(w.y.data(), w.y_length, w.actual_fs, 0.2, candidate,
                       71.0, 800.0, &work, &refined, &score);
      EXPECT_LT(std::fabs(refined - truth), std::fabs(candidate - truth) / 4)
          << truth << " " << factor;
      EXPECT_GT(score, 2.5) << truth << " " << factor;
      EXPECT_LT(score * 20.0, exact_score) << truth << " " << factor;
    }
  }

  // Rejections: no candidate, a refined value outside [f0_floor, f0_ceil],
  // or a score below 2.5: the subharmonics 75 Hz and 60 Hz of this signal
  // score about 1.4 and 2.1.
  const std::vector<double> x = kalvo_test::HarmonicComplex(
      kalvo_test::ConstantContour(150.0, fs, 0.4), fs);
  const WorkingSignal w = MakeWorkingSignal(x, fs);
  struct Case {
    double candidate, f0_floor, f0_ceil;
  };
  const Case rejected[] = {{0.0, 71, 800},   {-5.0, 71, 800}, {150.0, 160, 800},
                           {150.0, 71, 140}, {75.0, 71, 800}, {60.0, 40, 800}};
  for (const Case &c : rejected) {
    double refined = -1.0, score = -1.0;
    hi::GetRefinedF0(w.y.data(), w.y_length, w.actual_fs, 0.2, c.candidate,
                     c.f0_floor, c.f0_ceil, &work, &refined, &score);
    EXPECT_EQ(refined, 0.0) << c.candidate << " " << c.f0_floor;
    EXPECT_EQ(score, 0.0) << c.candidate << " " << c.f0_floor;
  }
  hi::DestroyRefinementWork(&work);
}

// The refinement shares its FFT work records per length across candidates
// and frames (clearing only what the last window wrote) and refines a
// frame's candidates of equal window length from one pair of spectra; the
// result must equal, bit for bit, refinement with fresh records for every
// candidate. Candidates alternate between lengths so that a short window
// follows a long one in the same record, and repeat within a frame.
TEST(HarvestStages, SharedRefinementRecordsMatchFreshOnes) {
  const int fs = 16000;
  std::vector<double> x = kalvo_test::PulseTrain(
      kalvo_test::VibratoContour(150.0, 20.0, 5.0, fs, 0.3), fs,
      kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 20.0, 5);
  const WorkingSignal w = MakeWorkingSignal(x, fs);

  const int frames = 301;
  const double factors[] = {1.0, 0.5, 2.0, 0.97, 3.0, 1.04, 0.0, 4.5, 1.0, 0.5};
  const int slots = 10;
  hi::Matrix candidates, scores;
  hi::AllocateMatrix(frames, slots, &candidates);
  hi::AllocateMatrix(frames, slots, &scores);
  std::vector<double> times(frames);
  for (int j = 0; j < frames; ++j) {
    times[j] = j / 1000.0;
    const double f =
        150.0 + 20.0 * std::sin(kalvo_test::kTwoPi * 5.0 * times[j]);
    for (int s = 0; s < slots; ++s)
      candidates.rows[j][s] = f * factors[(s + j) % slots];
  }
  hi::Matrix fresh_candidates = candidates;
  for (int j = 0; j < frames; ++j)
    fresh_candidates.rows[j] = fresh_candidates.storage.data() + j * slots;

  hi::RefineF0Candidates(w.y.data(), w.y_length, w.actual_fs, times.data(),
                         frames, slots, 71.0, 800.0, candidates.rows.data(),
                         scores.rows.data());

  int accepted = 0;
  for (int j = 0; j < frames; ++j) {
    for (int s = 0; s < slots; ++s) {
      hi::RefinementWork work;
      hi::InitializeRefinementWork(&work);
      double refined, score;
      hi::GetRefinedF0(w.y.data(), w.y_length, w.actual_fs, times[j],
                       fresh_candidates.rows[j][s], 71.0, 800.0, &work,
                       &refined, &score);
      hi::DestroyRefinementWork(&work);
      EXPECT_EQ(std::memcmp(&refined, &candidates.rows[j][s], sizeof refined),
                0)
          << j << " " << s;
      EXPECT_EQ(std::memcmp(&score, &scores.rows[j][s], sizeof score), 0)
          << j << " " << s;
      if (refined > 0.0) ++accepted;
    }
  }
  EXPECT_GT(accepted, frames * slots / 2);
}

// Refined candidates of a 16 kHz signal: the candidate stages run in their
// documented order, up to and including the removal of isolated candidates.
// Returned by move, so the matrices' row pointers stay valid.
struct StageCandidates {
  hi::Matrix candidates, scores;
  int frames = 0;
  int n = 0;  // slots in use per frame
};

StageCandidates RunCandidateStages(const std::vector<double> &x) {
  const int fs = 16000;
  const int x_length = static_cast<int>(x.size());
  const double f0_floor = 71.0, f0_ceil = 800.0;
  const int channels = 152;  // 40 per octave, 0.9 * f0_floor to 1.1 * f0_ceil
  std::vector<double> boundary_f0_list(channels);
  for (int i = 0; i < channels; ++i)
    boundary_f0_list[i] = f0_floor * 0.9 * std::exp2((i + 1) / 40.0);
  const double actual_fs = 8000.0;
  const int y_length = (x_length + 1) / 2;
  const int fft_size = GetSuitableFFTSize(
      y_length + 5 +
      2 * static_cast<int>(2.0 * actual_fs / boundary_f0_list[0]));
  std::vector<double> y(fft_size);
  std::unique_ptr<fft_complex[]> spectrum(new fft_complex[fft_size]());
  hi::GetWaveformAndSpectrum(x.data(), x_length, y_length, fft_size, 2,
                             y.data(), spectrum.get());

  StageCandidates s;
  s.frames = GetSamplesForHarvest(fs, x_length, 1.0);
  std::vector<double> times(s.frames);
  for (int i = 0; i < s.frames; ++i) times[i] = i / 1000.0;
  hi::AllocateMatrix(s.frames, 105, &s.candidates);
  hi::AllocateMatrix(s.frames, 105, &s.scores);
  s.n = 7 * hi::HarvestGeneralBodySub(
                boundary_f0_list.data(), channels, s.frames, actual_fs,
                y_length, times.data(), spectrum.get(), fft_size, f0_floor,
                f0_ceil, 105, s.candidates.rows.data());
  hi::RefineF0Candidates(y.data(), y_length, actual_fs, times.data(), s.frames,
                         s.n, f0_floor, f0_ceil, s.candidates.rows.data(),
                         s.scores.rows.data());
  hi::RemoveUnreliableCandidates(s.frames, s.n, s.candidates.rows.data(),
                                 s.scores.rows.data());
  return s;
}

// The stages, run in their documented order, reproduce the library's 1 ms
// contour bit for bit. On this signal the result depends on every stage,
// the removal of isolated candidates included, so a stage that is skipped
// or moved changes it.
TEST(HarvestStages, StagesComposeToTheLibraryContour) {
  const int fs = 16000;
  Contour truth = kalvo_test::GlideContour(110.0, 190.0, fs, 0.5);
  kalvo_test::Silence(&truth, fs, 0.2, 0.3);
  std::vector<double> x = kalvo_test::HarmonicComplex(truth, fs);
  kalvo_test::AddNoise(&x, 5.0, 2);
  const Estimate library = RunHarvest(x, fs, 1.0);
  const StageCandidates s = RunCandidateStages(x);
  const int frames = s.frames;
  ASSERT_EQ(static_cast<size_t>(frames), library.f0.size());
  ASSERT_GT(s.n, 0);

  std::vector<double> best(frames), f0(frames, 0.0);
  hi::FixF0Contour(s.candidates.rows.data(), s.scores.rows.data(), frames, s.n,
                   best.data());
  hi::SmoothF0Contour(best.data(), frames, f0.data());

  int voiced = 0;
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(f0[i], library.f0[i]) << i;
    if (f0[i] > 0.0) ++voiced;
  }
  EXPECT_GT(voiced, frames / 2);
}

// ---------------------------------------------------------- contour stages

TEST(HarvestContour, NearestCandidateTiesGoToTheLaterSlot) {
  const double list[] = {95.0, 0.0, 105.0, 130.0};
  double error = -1.0;
  EXPECT_EQ(hi::SelectBestF0(100.0, list, 4, 0.1, &error), 105.0);
  EXPECT_DOUBLE_EQ(error, 0.05);
  EXPECT_EQ(hi::SelectBestF0(100.0, list, 4, 0.04, &error), 0.0);
  EXPECT_EQ(error, 0.04);
  // An empty slot lies at relative distance 1.
  EXPECT_EQ(hi::SelectBestF0(100.0, list + 1, 1, 1.0, &error), 0.0);
  EXPECT_EQ(error, 1.0);
}

// The removal's error skips empty slots; it must equal SelectBestF0's error
// (allowed range 1) bit for bit, for references that are positive, negative,
// tiny, huge, infinite or NaN, over lists mixing empty slots (+0 and -0),
// near and far candidates.
TEST(HarvestContour, RemovalErrorMatchesTheNearestCandidateSearch) {
  const double references[] = {100.0, 3e-320, 1e300, -120.0, HUGE_VAL,
                               std::nan(""), 0.3, 799.9};
  kalvo_test::TestRng rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    double list[12];
    for (double &value : list) {
      const double u = rng.Uniform();
      value = u < 0.4 ? 0.0 : u < 0.5 ? -0.0 : 50.0 + 900.0 * rng.Uniform();
    }
    for (double reference : references) {
      const double near_reference = reference * (1.0 + 0.01 * rng.Normal());
      for (double r : {reference, near_reference}) {
        double expected;
        hi::SelectBestF0(r, list, 12, 1.0, &expected);
        const double got = hi::NearestRelativeError(r, list, 12);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << r;
      }
    }
  }
}

// Frame 1 (100) is 5.2 % from frame 2's 105.2 and is removed; frame 2 is
// 4.94 % from frame 1's 100 and stays, because neighbours are read from the
// state before any removal. The end frames are never examined.
TEST(HarvestContour, IsolatedCandidatesAreRemoved) {
  const double values[] = {300.0, 100.0, 105.2, 400.0};
  hi::Matrix candidates, scores;
  hi::AllocateMatrix(4, 1, &candidates);
  hi::AllocateMatrix(4, 1, &scores);
  for (int j = 0; j < 4; ++j) {
    candidates.rows[j][0] = values[j];
    scores.rows[j][0] = 7.0;
  }
  hi::RemoveUnreliableCandidates(4, 1, candidates.rows.data(),
                                 scores.rows.data());
  const double expected[] = {300.0, 0.0, 105.2, 400.0};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(candidates.rows[j][0], expected[j]) << j;
    EXPECT_EQ(scores.rows[j][0], expected[j] == 0.0 ? 0.0 : 7.0) << j;
  }

  // Fewer than three frames: nothing changes.
  hi::RemoveUnreliableCandidates(2, 1, candidates.rows.data() + 1,
                                 scores.rows.data() + 1);
  EXPECT_EQ(candidates.rows[2][0], 105.2);
}

std::vector<double> Sections(int length,
                             std::initializer_list<std::pair<int, int>> spans,
                             double value) {
  std::vector<double> f0(length, 0.0);
  for (const auto &span : spans)
    for (int i = span.first; i <= span.second; ++i) f0[i] = value;
  return f0;
}

// Jump step: a frame survives when it continues the line through the two
// previous input frames or stays within 0.8 % of the previous one.
TEST(HarvestContour, JumpStep) {
  const int length = 40;
  std::vector<double> spike = Sections(length, {{5, 34}}, 200.0);
  spike[20] = 230.0;
  std::vector<double> glide(length, 0.0);
  for (int i = 5; i <= 34; ++i) glide[i] = 200.0 + 2.0 * (i - 5);  // 1 %/frame
  std::vector<double> early = Sections(length, {{0, 10}}, 150.0);

  struct Case {
    const std::vector<double> *input;
    std::vector<int> removed;
  };
  const Case cases[] = {
      {&spike, {5, 20, 21}}, {&glide, {5, 6}}, {&early, {0, 1}}};
  for (const Case &c : cases) {
    std::vector<double> out(length, -1.0);
    hi::FixStep1(c.input->data(), length, out.data());
    for (int i = 0; i < length; ++i) {
      const bool removed =
          std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
      EXPECT_EQ(out[i], removed ? 0.0 : (*c.input)[i]) << i;
    }
  }
}

TEST(HarvestContour, ShortSectionStep) {
  const int length = 40;
  // 6 frames (last - first = 5) go, 7 frames stay; a section touching frame
  // 0 starts at frame 1.
  const std::vector<double> in =
      Sections(length, {{0, 5}, {10, 15}, {20, 26}}, 150.0);
  std::vector<double> out(length, -1.0);
  hi::FixStep2(in.data(), length, out.data());
  const std::vector<double> expected =
      Sections(length, {{0, 0}, {20, 26}}, 150.0);
  for (int i = 0; i < length; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// Candidate matrix of n slots per frame, all empty.
struct CandidateSet {
  hi::Matrix candidates, scores;
  CandidateSet(int frames, int n) {
    hi::AllocateMatrix(frames, n, &candidates);
    hi::AllocateMatrix(frames, n, &scores);
  }
  void Set(int first, int last, int slot, double f0, double score) {
    for (int i = first; i <= last; ++i) {
      candidates.rows[i][slot] = f0;
      scores.rows[i][slot] = score;
    }
  }
};

// Gaps of fewer than 9 unvoiced frames are bridged by a line from 1 Hz above
// the last voiced value to 1 Hz below the next one. Run through the whole
// fixing stage: the two sections lose their first frames to the jump step
// and regain them by extension, so only the bridging shows.
TEST(HarvestContour, GapBridging) {
  const int length = 80;
  for (int gap : {1, 5, 8, 9, 12}) {
    const int next = 26 + gap;
    CandidateSet set(length, 1);
    set.Set(5, 25, 0, 150.0, 5.0);
    set.Set(next, next + 20, 0, 200.0, 5.0);
    std::vector<double> out(length, -1.0);
    hi::FixF0Contour(set.candidates.rows.data(), set.scores.rows.data(), length,
                     1, out.data());
    for (int i = 0; i < length; ++i) {
      double expected = 0.0;
      if (i >= 5 && i <= 25) expected = 150.0;
      if (i >= next && i <= next + 20) expected = 200.0;
      if (i > 25 && i < next && gap < 9)
        expected = 151.0 + (199.0 - 151.0) * (i - 25) / (gap + 1);
      EXPECT_NEAR(out[i], expected, 1e-9) << gap << " " << i;
    }
  }
}

std::vector<double> RunFixStep3(const std::vector<double> &in,
                                const CandidateSet &set, int n) {
  std::vector<double> out(in.size(), -1.0);
  hi::FixStep3(in.data(), static_cast<int>(in.size()), n,
               set.candidates.rows.data(), set.scores.rows.data(), out.data());
  return out;
}

// A section survives when (last - first) times its mean F0 exceeds 2200: for
// 12 frames, a mean above 200 Hz. A long second section keeps the merge
// running; a sole section that fails stays as it was.
TEST(HarvestContour, RetentionRule) {
  const int length = 80;
  struct Case {
    double value;
    bool with_long_section;
    bool short_section_kept;
  };
  const Case cases[] = {{200.5, true, true},
                        {200.0, true, false},
                        {199.5, true, false},
                        {150.0, false, true}};
  for (const Case &c : cases) {
    std::vector<double> in = Sections(length, {{10, 21}}, c.value);
    if (c.with_long_section)
      for (int i = 30; i <= 60; ++i) in[i] = 150.0;
    const CandidateSet none(length, 1);
    const std::vector<double> out = RunFixStep3(in, none, 1);
    for (int i = 0; i < length; ++i) {
      const bool in_short = i >= 10 && i <= 21;
      EXPECT_EQ(out[i], in_short && !c.short_section_kept ? 0.0 : in[i])
          << c.value << " " << i;
    }
  }
}

// Extension follows candidates within 18 % frame by frame; up to three
// frames without one are crossed (and stay 0), four end the extension.
TEST(HarvestContour, ExtensionAlongCandidates) {
  const int length = 120;
  const std::vector<double> in = Sections(length, {{20, 30}}, 150.0);
  CandidateSet set(length, 1);
  auto glide = [](int i) { return 150.0 * (1.0 + 0.01 * (i - 30)); };
  for (int i = 31; i <= 50; ++i) set.Set(i, i, 0, glide(i), 5.0);
  for (int i = 54; i <= 60; ++i) set.Set(i, i, 0, glide(i), 5.0);
  for (int i = 65; i <= 70; ++i) set.Set(i, i, 0, glide(i), 5.0);
  set.Set(12, 19, 0, 150.0, 5.0);
  set.Set(5, 10, 0, 183.0, 5.0);  // 22 % away: not followed

  const std::vector<double> out = RunFixStep3(in, set, 1);
  for (int i = 0; i < length; ++i) {
    double expected = 0.0;
    if (i >= 12 && i <= 30) expected = 150.0;
    if ((i >= 31 && i <= 50) || (i >= 54 && i <= 60)) expected = glide(i);
    EXPECT_EQ(out[i], expected) << i;
  }
}

// Two sections extended over a common span: where they overlap, the one
// whose values carry the higher summed score wins.
TEST(HarvestContour, OverlappingSectionsMergeByScore) {
  const int length = 120;
  std::vector<double> in = Sections(length, {{10, 30}}, 150.0);
  for (int i = 40; i <= 60; ++i) in[i] = 200.0;
  for (bool first_wins : {true, false}) {
    CandidateSet set(length, 2);
    set.Set(5, 65, 0, 150.0, first_wins ? 9.0 : 4.0);
    set.Set(5, 80, 1, 200.0, 6.0);
    const std::vector<double> out = RunFixStep3(in, set, 2);
    for (int i = 0; i < length; ++i) {
      double expected = 0.0;
      if (i >= 5 && i <= 80) expected = 200.0;
      if (first_wins && i >= 5 && i < 65) expected = 150.0;
      EXPECT_EQ(out[i], expected) << first_wins << " " << i;
    }
  }
}

// Sections merge in the order of their (extended) first frames, and a
// section that lies inside the running region adds nothing, whatever its
// score. Here C, last in time, extends back over B: the merge takes A, then
// C, and B falls inside C.
TEST(HarvestContour, SectionsMergeInOrderOfFirstFrames) {
  const int length = 120;
  std::vector<double> in = Sections(length, {{10, 30}}, 150.0);  // A
  for (int i = 50; i <= 60; ++i) in[i] = 250.0;                  // B
  for (int i = 70; i <= 90; ++i) in[i] = 200.0;                  // C
  CandidateSet set(length, 2);
  set.Set(50, 60, 0, 250.0, 9.0);
  set.Set(40, 90, 1, 200.0, 1.0);
  const std::vector<double> out = RunFixStep3(in, set, 2);
  for (int i = 0; i < length; ++i) {
    double expected = 0.0;
    if (i >= 10 && i <= 30) expected = 150.0;
    if (i >= 40 && i <= 90) expected = 200.0;
    EXPECT_EQ(out[i], expected) << i;
  }
}

TEST(HarvestContour, NothingVoicedWithoutCandidates) {
  const int length = 50;
  CandidateSet set(length, 3);
  std::vector<double> best(length, -1.0);
  hi::FixF0Contour(set.candidates.rows.data(), set.scores.rows.data(), length,
                   3, best.data());
  for (int i = 0; i < length; ++i) EXPECT_EQ(best[i], 0.0) << i;
  hi::FixF0Contour(set.candidates.rows.data(), set.scores.rows.data(), length,
                   0, best.data());
  for (int i = 0; i < length; ++i) EXPECT_EQ(best[i], 0.0) << i;

  std::vector<double> smoothed(length, -1.0);
  hi::SmoothF0Contour(best.data(), length, smoothed.data());
  for (int i = 0; i < length; ++i) EXPECT_EQ(smoothed[i], -1.0) << i;
}

// Each section is smoothed on its own with its edge values extended: constant
// sections come back unchanged (unit gain at 0 Hz), and only voiced frames
// are written.
TEST(HarvestContour, SmoothingKeepsConstantSections) {
  const int length = 500;
  std::vector<double> in = Sections(length, {{50, 200}}, 120.0);
  for (int i = 210; i <= 400; ++i) in[i] = 240.0;
  std::vector<double> out(length, -1.0);
  hi::SmoothF0Contour(in.data(), length, out.data());
  for (int i = 0; i < length; ++i) {
    if (in[i] == 0.0)
      EXPECT_EQ(out[i], -1.0) << i;
    else
      EXPECT_NEAR(out[i], in[i], 1e-9) << i;
  }
}

// Forward and backward passes give zero phase: a symmetric bump stays
// symmetric and keeps its peak in place, while it is clearly smoothed.
TEST(HarvestContour, SmoothingIsZeroPhase) {
  const int length = 500;
  std::vector<double> in(length, 0.0);
  for (int i = 100; i <= 300; ++i)
    in[i] = 150.0 + 60.0 * std::exp(-0.5 * std::pow((i - 200) / 8.0, 2.0));
  std::vector<double> out(length, 0.0);
  hi::SmoothF0Contour(in.data(), length, out.data());
  for (int k = 0; k <= 100; ++k)
    EXPECT_NEAR(out[200 + k], out[200 - k], 1e-6) << k;
  for (int k = 1; k <= 100; ++k) EXPECT_LT(out[200 + k], out[200]) << k;
  EXPECT_LT(out[200], 200.0);
  EXPECT_GT(out[200], 160.0);
}

// ------------------------------------------- section storage equivalence

// The extension and smoothing stages computed the plain way, with one
// full-length contour per voiced section. The library stores each section
// only over the frames it can reach and rebuilds the smoothing sections one
// at a time; both must give these results bit for bit.
namespace full_length {

using Rows = std::vector<std::vector<double>>;

Rows MultiChannelF0(const double *f0, int length,
                    const std::vector<int> &boundary_list,
                    int number_of_boundaries) {
  Rows rows(number_of_boundaries / 2, std::vector<double>(length, 0.0));
  for (int i = 0; i < number_of_boundaries / 2; ++i)
    for (int j = boundary_list[i * 2]; j <= boundary_list[i * 2 + 1]; ++j)
      rows[i][j] = f0[j];
  return rows;
}

int ExtendF0(std::vector<double> *c, int origin, int last_point, int shift,
             const double *const *candidates, int n) {
  double reference = (*c)[origin];
  int result = origin, misses = 0;
  double unused;
  for (int k = 1; k <= std::abs(last_point - origin); ++k) {
    const int frame = origin + k * shift;
    (*c)[frame] =
        hi::SelectBestF0(reference, candidates[frame], n, 0.18, &unused);
    ++misses;
    if ((*c)[frame] != 0.0) {
      result = frame;
      misses = 0;
      reference = (*c)[frame];
    }
    if (misses == 4) break;
  }
  return result;
}

int MergeF0Sub(double *out, int st1, int ed1, const std::vector<double> &c2,
               int st2, int ed2, const double *const *candidates,
               const double *const *scores, int n) {
  if (st1 <= st2 && ed1 >= ed2) return ed1;
  if (st2 > ed1) {
    for (int i = st2; i <= ed2; ++i) out[i] = c2[i];
    return ed2;
  }
  double score1 = 0.0, score2 = 0.0;
  for (int i = st2; i <= ed1; ++i) {
    score1 += hi::SearchScore(out[i], candidates[i], scores[i], n);
    score2 += hi::SearchScore(c2[i], candidates[i], scores[i], n);
  }
  for (int i = score1 > score2 ? ed1 : st2; i <= ed2; ++i) out[i] = c2[i];
  return ed2;
}

void FixStep3(const double *in, int length, int n,
              const double *const *candidates, const double *const *scores,
              double *out) {
  std::copy(in, in + length, out);
  std::vector<int> bl(length);
  const int boundaries = hi::GetBoundaryList(in, length, bl.data());
  Rows c = MultiChannelF0(in, length, bl, boundaries);
  const int sections = boundaries / 2;
  for (int i = 0; i < sections; ++i) {
    bl[i * 2 + 1] = ExtendF0(&c[i], bl[i * 2 + 1],
                             std::min(length - 2, bl[i * 2 + 1] + 100), 1,
                             candidates, n);
    bl[i * 2] = ExtendF0(&c[i], bl[i * 2], std::max(1, bl[i * 2] - 100), -1,
                         candidates, n);
  }
  int retained = 0;
  for (int i = 0; i < sections; ++i) {
    const int span = bl[i * 2 + 1] - bl[i * 2];
    double sum = 0.0;
    for (int j = bl[i * 2]; j < bl[i * 2 + 1]; ++j) sum += c[i][j];
    if (span * (sum / span) > 2200.0) {
      c[retained].swap(c[i]);
      std::swap(bl[retained * 2], bl[i * 2]);
      std::swap(bl[retained * 2 + 1], bl[i * 2 + 1]);
      ++retained;
    }
  }
  if (retained == 0) return;

  std::vector<int> order(retained);
  hi::MakeSortedOrder(bl.data(), retained, order.data());
  std::copy(c[0].begin(), c[0].end(), out);
  for (int i = 1; i < retained; ++i) {
    const int st = bl[order[i] * 2], ed = bl[order[i] * 2 + 1];
    if (st - bl[1] > 0) {
      for (int j = st; j <= ed; ++j) out[j] = c[order[i]][j];
      bl[0] = st;
      bl[1] = ed;
    } else {
      bl[1] = MergeF0Sub(out, bl[0], bl[1], c[order[i]], st, ed, candidates,
                         scores, n);
    }
  }
}

void SmoothF0Contour(const double *f0, int length, double *smoothed) {
  const double b[2] = {0.007820208033497172, 0.015640416066994345};
  const double a[2] = {1.7347257688092754, -0.7660066009432641};
  const int padded_length = length + 600;
  std::vector<double> padded(padded_length, 0.0);
  std::copy(f0, f0 + length, padded.begin() + 300);
  std::vector<int> bl(padded_length);
  const int boundaries =
      hi::GetBoundaryList(padded.data(), padded_length, bl.data());
  if (boundaries < 2) return;
  Rows c = MultiChannelF0(padded.data(), padded_length, bl, boundaries);
  for (int i = 0; i < boundaries / 2; ++i) {
    hi::FilteringF0(a, b, c[i].data(), padded_length, bl[i * 2], bl[i * 2 + 1],
                    padded.data());
    for (int j = bl[i * 2]; j <= bl[i * 2 + 1]; ++j)
      smoothed[j - 300] = padded[j];
  }
}

}  // namespace full_length

int NumberOfSections(const std::vector<double> &f0) {
  std::vector<int> bl(f0.size());
  return hi::GetBoundaryList(f0.data(), static_cast<int>(f0.size()),
                             bl.data()) / 2;
}

bool SameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Extension and merging, then smoothing of the fixed contour and of the
// unbridged one (more, shorter sections), against the full-length path.
// Output frames start as -1 so that any difference in what is written shows.
void ExpectSectionStorageIsExact(const double *const *candidates,
                                 const double *const *scores, int frames,
                                 int n, const std::string &label) {
  std::vector<double> base(frames), step1(frames), step2(frames);
  hi::SearchF0Base(candidates, scores, frames, n, base.data());
  hi::FixStep1(base.data(), frames, step1.data());
  hi::FixStep2(step1.data(), frames, step2.data());

  std::vector<double> windowed(frames, -1.0), full(frames, -1.0);
  hi::FixStep3(step2.data(), frames, n, candidates, scores, windowed.data());
  full_length::FixStep3(step2.data(), frames, n, candidates, scores,
                        full.data());
  EXPECT_TRUE(SameBits(windowed, full)) << label << ": extension and merging";

  std::vector<double> best(frames);
  hi::FixF0Contour(candidates, scores, frames, n, best.data());
  for (const std::vector<double> *contour : {&best, &full}) {
    std::vector<double> one_at_a_time(frames, -1.0), all(frames, -1.0);
    hi::SmoothF0Contour(contour->data(), frames, one_at_a_time.data());
    full_length::SmoothF0Contour(contour->data(), frames, all.data());
    EXPECT_TRUE(SameBits(one_at_a_time, all)) << label << ": smoothing";
  }
}

// A harmonic tone chopped into many short voiced bursts at alternating
// pitch, in noise, so that the fixing stages see dozens of sections whose
// extensions overlap and merge.
TEST(HarvestContour, SectionStorageMatchesFullLengthOnShortBursts) {
  const int fs = 16000;
  Contour truth = kalvo_test::GlideContour(100.0, 260.0, fs, 1.2);
  for (int burst = 0; burst < 24; ++burst) {
    const double start = 0.05 * burst;
    if (burst % 2) {
      for (int i = static_cast<int>(start * fs);
           i < static_cast<int>((start + 0.05) * fs); ++i)
        truth[i] *= 1.5;
    }
    kalvo_test::Silence(&truth, fs, start + 0.03 + 0.005 * (burst % 3),
                        start + 0.05);
  }
  std::vector<double> x = kalvo_test::HarmonicComplex(truth, fs);
  kalvo_test::AddNoise(&x, 15.0, 5);
  const StageCandidates s = RunCandidateStages(x);
  ASSERT_GT(s.n, 0);

  std::vector<double> base(s.frames), step1(s.frames), step2(s.frames);
  hi::SearchF0Base(s.candidates.rows.data(), s.scores.rows.data(), s.frames,
                   s.n, base.data());
  hi::FixStep1(base.data(), s.frames, step1.data());
  hi::FixStep2(step1.data(), s.frames, step2.data());
  EXPECT_GE(NumberOfSections(step2), 20);

  ExpectSectionStorageIsExact(s.candidates.rows.data(), s.scores.rows.data(),
                              s.frames, s.n, "bursts");
}

// Random candidate tracks: each slot holds runs of gently gliding
// candidates that start and stop at random frames, some at the first and
// last frames, with random scores. The best-scoring track switches often,
// giving many short sections whose extensions reach both contour ends,
// overlap, win or lose on score, or fail the retention rule.
TEST(HarvestContour, SectionStorageMatchesFullLengthOnRandomTracks) {
  struct Case {
    int frames, n;
  };
  const Case cases[] = {{60, 1}, {250, 2}, {700, 3}, {1500, 3}};
  for (const Case &c : cases) {
    for (uint64_t seed = 1; seed <= 25; ++seed) {
      kalvo_test::TestRng rng(seed * 131 + c.frames);
      CandidateSet set(c.frames, c.n);
      for (int slot = 0; slot < c.n; ++slot) {
        int frame = static_cast<int>(rng.Uniform() * 10.0);
        while (frame < c.frames) {
          const int run = 4 + static_cast<int>(rng.Uniform() * 120.0);
          const double f0 = 80.0 + rng.Uniform() * 320.0;
          const double slope = (rng.Uniform() - 0.5) * 0.006;  // per frame
          const double score = 1.0 + rng.Uniform() * 9.0;
          for (int i = frame; i < std::min(c.frames, frame + run); ++i)
            set.Set(i, i, slot, f0 * (1.0 + slope * (i - frame)),
                    score * (0.9 + 0.2 * rng.Uniform()));
          frame += run + static_cast<int>(rng.Uniform() * 30.0);
        }
      }
      ExpectSectionStorageIsExact(set.candidates.rows.data(),
                                  set.scores.rows.data(), c.frames, c.n,
                                  std::to_string(c.frames) + "/" +
                                      std::to_string(seed));
    }
  }
}
}  // namespace
