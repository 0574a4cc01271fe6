// SPDX-License-Identifier: BSD-3-Clause
// Realtime synthesizer: output independent of the set sizes, pulses and
// block contiguity against the known phase of the F0, the ring's refusal,
// lock and refresh rules, and agreement with batch synthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/dio.h"
#include "kalvo/limits.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/stonemask.h"
#include "kalvo/synthesis.h"
#include "kalvo/synthesisrealtime.h"
#include "support/signals.h"

namespace {

using kalvo_test::Contour;

const double kVoicedAperiodicity = 0.001;
const double kUnvoicedAperiodicity = 0.999999999999;

struct Parameters {
  int fs;
  int fft_size;
  double frame_period;  // ms
  std::vector<double> f0;
  std::vector<double> level;  // envelope gain per frame
  std::vector<std::vector<double>> spectrogram;
  std::vector<std::vector<double>> aperiodicity;
  std::vector<double *> spectrogram_rows;
  std::vector<double *> aperiodicity_rows;

  int f0_length() const { return static_cast<int>(f0.size()); }
};

// Envelope per frame: level[i] times the formant cascade (or flat).
// The row arrays are built once; the object must not be copied afterwards.
void Fill(Parameters *p, bool formants, double voiced_aperiodicity = kVoicedAperiodicity) {
  int bins = p->fft_size / 2 + 1;
  for (int i = 0; i < p->f0_length(); ++i) {
    std::vector<double> row(bins, p->level[i]);
    if (formants)
      for (int k = 0; k < bins; ++k)
        row[k] *= kalvo_test::CascadePowerResponse(kalvo_test::DefaultFormants(), p->fs,
                                                   static_cast<double>(p->fs) * k / p->fft_size);
    p->spectrogram.push_back(row);
    p->aperiodicity.push_back(
        std::vector<double>(bins, p->f0[i] > 0.0 ? voiced_aperiodicity : kUnvoicedAperiodicity));
  }
  for (int i = 0; i < p->f0_length(); ++i) {
    p->spectrogram_rows.push_back(p->spectrogram[i].data());
    p->aperiodicity_rows.push_back(p->aperiodicity[i].data());
  }
}

// Flat envelope around 1e-2 whose level changes quickly from frame to frame
// (by +-swing), so that a wrong frame lookup shows in the pulse amplitudes.
void MakeFlat(Parameters *p, int fs, int fft_size, double f0, int f0_length,
              double swing = 0.5, double voiced_aperiodicity = kVoicedAperiodicity) {
  p->fs = fs;
  p->fft_size = fft_size;
  p->frame_period = 5.0;
  p->f0.assign(f0_length, f0);
  p->level.resize(f0_length);
  for (int i = 0; i < f0_length; ++i) p->level[i] = 1e-2 * (1.0 + swing * std::sin(0.9 * i));
  Fill(p, false, voiced_aperiodicity);
}

// Vibrato with an unvoiced gap through the formant cascade.
void MakeSpeechLike(Parameters *p, int fs, double seconds) {
  p->fs = fs;
  p->fft_size = 1024;
  p->frame_period = 5.0;
  Contour c = kalvo_test::VibratoContour(170.0, 35.0, 3.0, fs, seconds);
  kalvo_test::Silence(&c, fs, 0.4 * seconds, 0.5 * seconds);
  int f0_length = static_cast<int>(seconds * 1000.0 / p->frame_period) + 1;
  for (int i = 0; i < f0_length; ++i) {
    p->f0.push_back(kalvo_test::ContourAt(c, fs, i * p->frame_period / 1000.0));
    p->level.push_back(1e-3 * (1.0 + 0.3 * std::sin(0.21 * i)));
  }
  Fill(p, true);
}

struct StreamResult {
  std::vector<double> y;
  bool locked = false;
  int refusals = 0;
};

// Feeds the frames in sets whose sizes cycle through `sizes`, pulling every
// block as soon as it can be produced.
// With finish_length >= 0 the stream is then finished to that many samples.
StreamResult Stream(Parameters *p, const std::vector<int> &sizes, int buffer_size,
                    int ring_size, int finish_length = -1) {
  StreamResult result;
  randn_reseed();
  KalvoSynthesizer s;
  InitializeSynthesizer(p->fs, p->frame_period, p->fft_size, buffer_size, ring_size, &s);
  auto drain = [&] {
    while (Synthesis2(&s) == 1) result.y.insert(result.y.end(), s.buffer, s.buffer + buffer_size);
  };
  for (int frame = 0, set = 0; frame < p->f0_length() && !result.locked; ++set) {
    int n = std::min(sizes[set % sizes.size()], p->f0_length() - frame);
    while (AddParameters(&p->f0[frame], n, &p->spectrogram_rows[frame],
                         &p->aperiodicity_rows[frame], &s) == 0) {
      ++result.refusals;
      drain();
      if (IsLocked(&s) == 1) {
        result.locked = true;
        break;
      }
    }
    frame += n;
    drain();
  }
  for (int n; finish_length >= 0 && (n = FinishSynthesizer(finish_length, &s)) > 0;)
    result.y.insert(result.y.end(), s.buffer, s.buffer + n);
  DestroySynthesizer(&s);
  return result;
}

// Observable state, for "nothing changed" checks.
struct Snapshot {
  int pulse_slot, pulse_in_slot, oldest_slot, head_slot, synthesized_samples, carry_over,
      last_pulse_location, last_frame;
  double carry_phase, carry_f0;
  std::vector<double> buffer;
  std::vector<int> pulses;

  explicit Snapshot(const KalvoSynthesizer &s)
      : pulse_slot(s.pulse_slot), pulse_in_slot(s.pulse_in_slot), oldest_slot(s.oldest_slot),
        head_slot(s.head_slot), synthesized_samples(s.synthesized_samples),
        carry_over(s.carry_over), last_pulse_location(s.last_pulse_location),
        last_frame(s.last_frame), carry_phase(s.carry_phase), carry_f0(s.carry_f0),
        buffer(s.buffer, s.buffer + 2 * s.buffer_size + s.fft_size),
        pulses(s.slot_number_of_pulses, s.slot_number_of_pulses + s.ring_size) {}
  bool operator==(const Snapshot &o) const {
    return pulse_slot == o.pulse_slot && pulse_in_slot == o.pulse_in_slot &&
           oldest_slot == o.oldest_slot && head_slot == o.head_slot &&
           synthesized_samples == o.synthesized_samples && carry_over == o.carry_over &&
           last_pulse_location == o.last_pulse_location && last_frame == o.last_frame &&
           carry_phase == o.carry_phase && carry_f0 == o.carry_f0 && buffer == o.buffer &&
           pulses == o.pulses;
  }
};

bool BitIdentical(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// ---- Chunking invariance ----

struct Chunking {
  const char *name;
  std::vector<int> sizes;
  int ring_size;
};

class SynthesizerChunking : public testing::TestWithParam<Chunking> {};

TEST_P(SynthesizerChunking, OutputDoesNotDependOnSetSizes) {
  Parameters p;
  MakeSpeechLike(&p, 16000, 0.8);
  StreamResult reference = Stream(&p, {p.f0_length()}, 256, 4);
  StreamResult chunked = Stream(&p, GetParam().sizes, 256, GetParam().ring_size);
  ASSERT_FALSE(reference.locked);
  ASSERT_FALSE(chunked.locked);
  ASSERT_GT(reference.y.size(), 12000u);
  EXPECT_TRUE(BitIdentical(reference.y, chunked.y));
}

// Finishing hands out the batch length whatever the block, and the same
// samples whatever the split into sets; the blocks before it are those of
// the unfinished stream, and past the last pulse's response the tail is
// silent.
TEST(SynthesizerFinish, BatchLengthAndIndependentOfTheSets) {
  Parameters p;
  MakeSpeechLike(&p, 16000, 0.8);
  const int length = GetSynthesisLength(p.f0_length(), p.frame_period, p.fs);
  const StreamResult open = Stream(&p, {p.f0_length()}, 256, 4);
  const StreamResult reference = Stream(&p, {p.f0_length()}, 256, 4, length);
  ASSERT_EQ(static_cast<int>(reference.y.size()), length);
  ASSERT_LT(open.y.size(), reference.y.size());
  EXPECT_TRUE(BitIdentical(open.y, std::vector<double>(reference.y.begin(),
                                                       reference.y.begin() + open.y.size())));
  for (const std::vector<int> &sizes : {std::vector<int>{3, 1, 7, 4, 12}, {2, 5}, {40, 9}})
    EXPECT_TRUE(BitIdentical(reference.y, Stream(&p, sizes, 256, 40, length).y));
  // Other blocks drop other parts of the responses that reach back into
  // delivered blocks, but give the same length.
  for (int buffer_size : {1, 97, 4 * length})
    EXPECT_EQ(static_cast<int>(Stream(&p, {7, 3}, buffer_size, 40, length).y.size()), length);
  // Asked for more, the stream goes on with the last responses, then zeros.
  StreamResult longer = Stream(&p, {p.f0_length()}, 256, 4, length + 3000);
  ASSERT_EQ(static_cast<int>(longer.y.size()), length + 3000);
  EXPECT_TRUE(BitIdentical(reference.y, std::vector<double>(longer.y.begin(),
                                                            longer.y.begin() + length)));
  EXPECT_NE(longer.y[length], 0.0);
  EXPECT_TRUE(std::all_of(longer.y.begin() + length + p.fft_size / 2, longer.y.end(),
                          [](double v) { return v == 0.0; }));
}

TEST(SynthesizerFinish, EmptyInertAndFinishedStreams) {
  KalvoSynthesizer s;
  InitializeSynthesizer(16000, 5.0, 64, 100, 2, &s);
  // No set: silence of the length asked for, then nothing.
  std::vector<double> y;
  for (int n; (n = FinishSynthesizer(250, &s)) > 0;) y.insert(y.end(), s.buffer, s.buffer + n);
  EXPECT_EQ(y, std::vector<double>(250, 0.0));
  EXPECT_EQ(FinishSynthesizer(250, &s), 0);
  EXPECT_EQ(Synthesis2(&s), 0);
  DestroySynthesizer(&s);
  InitializeSynthesizer(16000, 5.0, 63, 100, 2, &s);  // refused: inert
  EXPECT_EQ(FinishSynthesizer(250, &s), 0);
  DestroySynthesizer(&s);
}

std::vector<int> RandomSizes(uint64_t seed) {
  kalvo_test::TestRng rng(seed);
  std::vector<int> sizes = {2 + static_cast<int>(rng.Next() % 6)};
  for (int i = 0; i < 200; ++i) sizes.push_back(1 + static_cast<int>(rng.Next() % 9));
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SynthesizerChunking,
    testing::Values(Chunking{"pairs", {2}, 16}, Chunking{"pairs_small_ring", {2}, 4},
                    Chunking{"two_then_singles", {2, 1}, 8},
                    Chunking{"mixed", {5, 1, 1, 7, 3}, 6}, Chunking{"large", {37}, 2},
                    Chunking{"random_a", RandomSizes(1), 5},
                    Chunking{"random_b", RandomSizes(2), 12}),
    [](const testing::TestParamInfo<Chunking> &info) { return std::string(info.param.name); });

// ---- Pulses and blocks against the phase of a constant F0 ----

// The phase of sample k is (k + 1) * 2 pi f0 / fs; a pulse sits on the
// sample before the crossing of the m-th multiple of 2 pi, and its response
// starts on the next sample, P_m = ceil(m fs / f0) - 1, with nothing before
// it. With a flat envelope of power E and spacing T = P_(m+1) - P_m the
// response is an impulse of height sqrt(T * E), E interpolated between the
// frames around the pulse time (P_m - 1) / fs.
struct PulseCase {
  int fs;
  int fft_size;
  double f0;
  int buffer_size;
  int set_size;
};

class SynthesizerPulses : public testing::TestWithParam<PulseCase> {};

TEST_P(SynthesizerPulses, BlocksCarryPulsesAtTheirPlaceAndHeight) {
  const PulseCase cs = GetParam();
  const int f0_length = 201;
  Parameters p;
  MakeFlat(&p, cs.fs, cs.fft_size, cs.f0, f0_length);
  StreamResult r = Stream(&p, {cs.set_size}, cs.buffer_size, 16);
  ASSERT_FALSE(r.locked);
  ASSERT_EQ(0u, r.y.size() % cs.buffer_size);
  // Everything up to the last pulse less one block is delivered.
  double duration = (f0_length - 1) * p.frame_period / 1000.0;
  ASSERT_GT(r.y.size(), (duration - 1.0 / cs.f0) * cs.fs - 2 * cs.buffer_size);

  std::vector<int> peaks;
  for (int m = 1;; ++m) {
    double crossing = m * cs.fs / cs.f0;
    int peak = static_cast<int>(std::ceil(crossing)) - 1;
    if (peak >= static_cast<int>(r.y.size())) break;
    peaks.push_back(peak);
  }
  ASSERT_GT(peaks.size(), 3u);
  const double frame_period = p.frame_period / 1000.0;
  double worst_height = 0.0, largest_between = 0.0, smallest_peak = 1e9;
  for (size_t m = 0; m + 1 < peaks.size(); ++m) {
    double t = (peaks[m] - 1) / static_cast<double>(cs.fs);
    int lo = static_cast<int>(t / frame_period);
    double a = t / frame_period - lo;
    double level = p.level[lo] * (1.0 - a) + p.level[lo + 1] * a;
    double expected = std::sqrt((peaks[m + 1] - peaks[m]) * level * (1.0 - 1e-6));
    worst_height = std::max(worst_height, std::fabs(r.y[peaks[m]] / expected - 1.0));
    smallest_peak = std::min(smallest_peak, r.y[peaks[m]]);
    for (int i = peaks[m] + 1; i < peaks[m + 1]; ++i)
      largest_between = std::max(largest_between, std::fabs(r.y[i]));
  }
  for (int i = 0; i < peaks[0]; ++i)
    largest_between = std::max(largest_between, std::fabs(r.y[i]));
  EXPECT_LT(worst_height, 0.03);
  EXPECT_LT(largest_between, 0.05 * smallest_peak);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthesizerPulses,
    testing::Values(PulseCase{16000, 1024, 191.3, 256, 3}, PulseCase{16000, 1024, 140.3, 64, 1},
                    // Below the batch synthesizer's lowest voiced F0, voiced
                    // here; the spacing exceeds fft_size.
                    PulseCase{16000, 1024, 15.5, 1024, 4}, PulseCase{16000, 1024, 12.1, 256, 7},
                    PulseCase{48000, 2048, 123.7, 64, 2}, PulseCase{48000, 2048, 251.7, 1024, 5}));

// A flat envelope of power E gives an output of power E whether the pulses
// carry impulses (energy T * E each) or zero-mean noise (about T * E), and
// every response sums to zero, so there is no DC.
TEST(SynthesizerLevels, PowerFollowsTheEnvelopeWithoutDC) {
  const struct {
    const char *name;
    double f0, aperiodicity, low, high;
  } cases[] = {{"voiced", 200.0, kVoicedAperiodicity, 0.95, 1.03},
               {"mixed", 200.0, 0.5, 0.95, 1.03},
               {"unvoiced", 0.0, 0.0, 0.92, 1.03}};
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    Parameters p;
    MakeFlat(&p, 16000, 1024, cs.f0, 201, 0.0, cs.aperiodicity);
    StreamResult r = Stream(&p, {3}, 256, 16);
    ASSERT_GT(r.y.size(), 14000u);
    double sum = 0.0, power = 0.0;
    size_t from = 1024, to = r.y.size() - 1024;
    for (size_t i = from; i < to; ++i) {
      sum += r.y[i];
      power += r.y[i] * r.y[i];
    }
    power /= (to - from) * 1e-2;
    EXPECT_GE(power, cs.low);
    EXPECT_LE(power, cs.high);
    // An uncorrected pulse train would sit at sqrt(E / T) = 0.007.
    EXPECT_LT(std::fabs(sum / (to - from)), 2e-4);
  }
}

// ---- Ring, lock and refresh ----

TEST(SynthesizerLifecycle, BlocksWaitForAPulseBeyondTheBlock) {
  Parameters p;
  MakeFlat(&p, 16000, 1024, 191.3, 40);
  KalvoSynthesizer s;
  InitializeSynthesizer(p.fs, p.frame_period, p.fft_size, 256, 16, &s);
  // The last pulse sits two samples before the end of the covered samples
  // at the latest (its phase wrap needs the next sample).
  const int covered = static_cast<int>(std::ceil(16000 * (39 * 0.005)));
  int last_pulse = 0;
  for (int m = 1; std::ceil(m * 16000 / 191.3) - 2 <= covered - 2; ++m)
    last_pulse = static_cast<int>(std::ceil(m * 16000 / 191.3)) - 2;
  int produced = 0;
  for (int frame = 0; frame + 2 <= p.f0_length(); frame += 2) {
    ASSERT_EQ(1, AddParameters(&p.f0[frame], 2, &p.spectrogram_rows[frame],
                               &p.aperiodicity_rows[frame], &s));
    for (;;) {
      bool ready = s.last_pulse_location > s.synthesized_samples + s.buffer_size;
      Snapshot before(s);
      int result = Synthesis2(&s);
      ASSERT_EQ(ready ? 1 : 0, result);
      if (result == 0) {
        EXPECT_TRUE(before == Snapshot(s));
        break;
      }
      ++produced;
      EXPECT_EQ(produced * 256, s.synthesized_samples);
    }
  }
  // Every block that ends before the last pulse, and no other.
  EXPECT_EQ(last_pulse, s.last_pulse_location);
  EXPECT_LT(produced * 256, last_pulse);
  EXPECT_GE((produced + 1) * 256, last_pulse);
  DestroySynthesizer(&s);
}

TEST(SynthesizerLifecycle, FullRingRefusesButIsNotLockedWhileBlocksRemain) {
  Parameters p;
  MakeFlat(&p, 16000, 1024, 191.3, 60);
  KalvoSynthesizer s;
  InitializeSynthesizer(p.fs, p.frame_period, p.fft_size, 64, 2, &s);
  ASSERT_EQ(1, AddParameters(&p.f0[0], 10, &p.spectrogram_rows[0], &p.aperiodicity_rows[0], &s));
  ASSERT_EQ(1, AddParameters(&p.f0[10], 10, &p.spectrogram_rows[10], &p.aperiodicity_rows[10], &s));
  Snapshot full(s);
  EXPECT_EQ(0, AddParameters(&p.f0[20], 10, &p.spectrogram_rows[20], &p.aperiodicity_rows[20], &s));
  EXPECT_TRUE(full == Snapshot(s));
  EXPECT_EQ(0, IsLocked(&s));
  // Blocks release the first set once synthesis time has passed its frames;
  // the refused set is then accepted.
  while (AddParameters(&p.f0[20], 10, &p.spectrogram_rows[20], &p.aperiodicity_rows[20], &s) ==
         0)
    ASSERT_EQ(1, Synthesis2(&s));
  EXPECT_EQ(1, s.oldest_slot);
  EXPECT_EQ(3, s.head_slot);
  // Frame 10, the second set's first, starts at 50 ms = sample 800: the first
  // set goes with the first block that ends at or after it.
  EXPECT_GE(s.synthesized_samples, 800);
  EXPECT_LT(s.synthesized_samples - 64, 800);
  DestroySynthesizer(&s);
}

TEST(SynthesizerLifecycle, LockedUntilRefreshedThenStartsAfresh) {
  Parameters p, q;
  MakeFlat(&p, 16000, 1024, 191.3, 20);
  KalvoSynthesizer s;
  // Two sets of 10 ms cannot fill a block of 1024 samples.
  InitializeSynthesizer(p.fs, p.frame_period, p.fft_size, 1024, 2, &s);
  ASSERT_EQ(1, AddParameters(&p.f0[0], 2, &p.spectrogram_rows[0], &p.aperiodicity_rows[0], &s));
  EXPECT_EQ(0, IsLocked(&s));
  ASSERT_EQ(1, AddParameters(&p.f0[2], 2, &p.spectrogram_rows[2], &p.aperiodicity_rows[2], &s));
  Snapshot locked(s);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, IsLocked(&s));
    EXPECT_EQ(0, Synthesis2(&s));
    EXPECT_EQ(0, AddParameters(&p.f0[4], 2, &p.spectrogram_rows[4], &p.aperiodicity_rows[4], &s));
    EXPECT_TRUE(locked == Snapshot(s));
  }
  RefreshSynthesizer(&s);
  EXPECT_EQ(0, IsLocked(&s));
  EXPECT_EQ(0, s.head_slot);
  EXPECT_EQ(0, s.synthesized_samples);
  EXPECT_EQ(-1, s.last_frame);
  for (int i = 0; i < 2 * 1024 + 1024; ++i) ASSERT_EQ(0.0, s.buffer[i]);
  DestroySynthesizer(&s);
  DestroySynthesizer(&s);  // harmless on a destroyed record

  // A refreshed synthesizer reproduces a fresh one bit for bit.
  MakeSpeechLike(&q, 16000, 0.5);
  std::vector<double> runs[2];
  InitializeSynthesizer(q.fs, q.frame_period, q.fft_size, 256, 8, &s);
  for (std::vector<double> &y : runs) {
    randn_reseed();
    for (int frame = 0; frame < q.f0_length(); frame += 4) {
      int n = std::min(4, q.f0_length() - frame);
      ASSERT_EQ(1, AddParameters(&q.f0[frame], n, &q.spectrogram_rows[frame],
                                 &q.aperiodicity_rows[frame], &s));
      while (Synthesis2(&s) == 1) y.insert(y.end(), s.buffer, s.buffer + 256);
    }
    RefreshSynthesizer(&s);
  }
  DestroySynthesizer(&s);
  ASSERT_GT(runs[0].size(), 6000u);
  EXPECT_TRUE(BitIdentical(runs[0], runs[1]));
}

TEST(SynthesizerLifecycle, EmptySetsAreRefused) {
  Parameters p;
  MakeFlat(&p, 16000, 1024, 191.3, 4);
  KalvoSynthesizer s;
  InitializeSynthesizer(p.fs, p.frame_period, p.fft_size, 256, 4, &s);
  ASSERT_EQ(1, AddParameters(&p.f0[0], 2, &p.spectrogram_rows[0], &p.aperiodicity_rows[0], &s));
  Snapshot before(s);
  for (int n : {0, -1, -100}) {
    EXPECT_EQ(0, AddParameters(&p.f0[2], n, &p.spectrogram_rows[2], &p.aperiodicity_rows[2], &s));
    EXPECT_TRUE(before == Snapshot(s));
  }
  DestroySynthesizer(&s);
}

TEST(SynthesizerLifecycle, InvalidConfigurationGivesAnInertSynthesizer) {
  struct Case {
    int fs;
    double frame_period;
    int fft_size, buffer_size, ring_size;
  };
  const Case cases[] = {{0, 5.0, 1024, 256, 8},     {-16000, 5.0, 1024, 256, 8},
                        {16000, 0.0, 1024, 256, 8}, {16000, -5.0, 1024, 256, 8},
                        {16000, NAN, 1024, 256, 8}, {16000, 5.0, 0, 256, 8},
                        {16000, 5.0, 1000, 256, 8}, {16000, 5.0, 1, 256, 8},
                        {16000, 5.0, 1024, 0, 8},   {16000, 5.0, 1024, -1, 8},
                        {16000, 5.0, 1024, 256, 0}, {16000, 5.0, 1024, 256, -2}};
  Parameters p;
  MakeFlat(&p, 16000, 1024, 191.3, 4);
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.fs << " " << cs.frame_period << " " << cs.fft_size
                                    << " " << cs.buffer_size << " " << cs.ring_size);
    KalvoSynthesizer s;
    std::memset(&s, 0x5a, sizeof(s));
    InitializeSynthesizer(cs.fs, cs.frame_period, cs.fft_size, cs.buffer_size, cs.ring_size,
                          &s);
    EXPECT_EQ(nullptr, s.buffer);
    EXPECT_EQ(0, AddParameters(&p.f0[0], 4, &p.spectrogram_rows[0], &p.aperiodicity_rows[0], &s));
    EXPECT_EQ(0, Synthesis2(&s));
    EXPECT_EQ(1, IsLocked(&s));
    RefreshSynthesizer(&s);
    DestroySynthesizer(&s);
  }
}

TEST(SynthesizerLifecycle, SingleFrameFirstSetHasNoPulses) {
  Parameters p;
  MakeFlat(&p, 16000, 1024, 191.3, 12);
  KalvoSynthesizer s;
  InitializeSynthesizer(p.fs, p.frame_period, p.fft_size, 64, 4, &s);
  ASSERT_EQ(1, AddParameters(&p.f0[0], 1, &p.spectrogram_rows[0], &p.aperiodicity_rows[0], &s));
  EXPECT_EQ(0, s.slot_number_of_pulses[0]);
  EXPECT_EQ(nullptr, s.slot_pulse_locations[0]);
  EXPECT_EQ(0, s.last_pulse_location);
  ASSERT_EQ(1, AddParameters(&p.f0[1], 11, &p.spectrogram_rows[1], &p.aperiodicity_rows[1], &s));
  // The second set's phase starts from 0 on the sample before its first one.
  ASSERT_GT(s.slot_number_of_pulses[1], 2);
  for (int m = 1; m <= s.slot_number_of_pulses[1]; ++m)
    EXPECT_EQ(static_cast<int>(std::ceil(m * 16000 / 191.3)) - 2,
              s.slot_pulse_locations[1][m - 1]);
  DestroySynthesizer(&s);
}

// ---- Against batch synthesis ----

// Both synthesizers render the same parameters: the F0 estimated from the
// two outputs agrees and their envelopes stay close. They differ by design
// in the pulse positions (integer samples here), the DC window and the
// voicing sample, so bits differ.
TEST(SynthesizerVersusBatch, SameF0AndCloseEnvelope) {
  const int fs = 16000;
  Parameters p;
  MakeSpeechLike(&p, fs, 1.0);
  StreamResult realtime = Stream(&p, {4}, 256, 16);
  ASSERT_FALSE(realtime.locked);
  int length = static_cast<int>(realtime.y.size());
  ASSERT_GT(length, 15000);
  std::vector<const double *> sp(p.spectrogram_rows.begin(), p.spectrogram_rows.end());
  std::vector<const double *> ap(p.aperiodicity_rows.begin(), p.aperiodicity_rows.end());
  std::vector<double> batch(length);
  Synthesis(p.f0.data(), p.f0_length(), sp.data(), ap.data(), p.fft_size, p.frame_period, fs,
            length, batch.data());

  DioOption dio;
  InitializeDioOption(&dio);
  int f0_length = GetSamplesForDIO(fs, length, dio.frame_period);
  std::vector<double> times(f0_length);
  auto estimate_f0 = [&](const std::vector<double> &y) {
    std::vector<double> f0(f0_length);
    Dio(y.data(), length, fs, &dio, times.data(), f0.data());
    StoneMask(y.data(), length, fs, times.data(), f0.data(), f0_length, f0.data());
    return f0;
  };
  CheapTrickOption ct;
  InitializeCheapTrickOption(fs, &ct);
  const int bins = ct.fft_size / 2 + 1;
  const int kLsdBins = ct.fft_size / 4 + 1;
  std::vector<double> true_f0(p.f0.begin(), p.f0.begin() + f0_length);
  auto estimate_envelope = [&](const std::vector<double> &y) {
    std::vector<std::vector<double>> env(f0_length, std::vector<double>(bins));
    std::vector<double *> rows;
    for (auto &r : env) rows.push_back(r.data());
    CheapTrick(y.data(), length, fs, times.data(), true_f0.data(), f0_length, &ct, rows.data());
    return env;
  };
  std::vector<double> f0_batch = estimate_f0(batch), f0_realtime = estimate_f0(realtime.y);
  auto env_batch = estimate_envelope(batch), env_realtime = estimate_envelope(realtime.y);

  int compared = 0;
  double worst_f0 = 0.0, lsd_sum = 0.0;
  for (int i = 8; i + 8 < f0_length; ++i) {
    bool steady = true;
    for (int j = i - 6; j <= i + 6; ++j) steady = steady && p.f0[j] > 0.0;
    if (!steady) continue;
    ++compared;
    ASSERT_GT(f0_batch[i], 0.0);
    ASSERT_GT(f0_realtime[i], 0.0);
    worst_f0 = std::max(worst_f0, std::fabs(f0_realtime[i] / f0_batch[i] - 1.0));
    // Above fs / 4 the batch output departs from the envelope by a few dB
    // (its sub-sample delayed impulses lose their part before the time
    // origin), the realtime one does not; the distance is taken below.
    double d2 = 0.0;
    for (int k = 0; k < kLsdBins; ++k) {
      double d = 10.0 * std::log10(env_realtime[i][k] / env_batch[i][k]);
      d2 += d * d;
    }
    lsd_sum += std::sqrt(d2 / kLsdBins);
  }
  ASSERT_GT(compared, 120);
  RecordProperty("worst_f0_difference", std::to_string(worst_f0));
  RecordProperty("mean_lsd_db", std::to_string(lsd_sum / compared));
  EXPECT_LT(worst_f0, 0.015);
  EXPECT_LT(lsd_sum / compared, 0.5);
}

}  // namespace
