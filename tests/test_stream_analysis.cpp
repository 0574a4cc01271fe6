// SPDX-License-Identifier: BSD-3-Clause
// The streaming analyzer: the same bytes for any split of the input, the
// whole input's frame grid after the finish, frames final within the
// lookahead, bounded memory, refusals that change nothing, and a loose
// distance from the whole-input analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kalvo/kalvo.h"
#include "kalvo/pipeline.h"
#include "kalvo/streamanalysis.h"
#include "frontend/parameter_set.h"
#include "support/analysis_distance.h"
#include "support/signals.h"

namespace {

// The contour is silenced before the harmonics are built, so both pauses come from the F0 itself.
// The pauses are 0.6 to 0.8 s and the last 0.3 s; in a 1.0 s signal they overlap and leave
// everything from 0.6 s on unvoiced. The noise goes in after the formant filter, so the filter
// does not shape it.
std::vector<double> Voice(int fs, double seconds) {
  kalvo_test::Contour f0 = kalvo_test::VibratoContour(140.0, 20.0, 4.0, fs, seconds);
  kalvo_test::Silence(&f0, fs, 0.6, 0.8);
  kalvo_test::Silence(&f0, fs, seconds - 0.3, seconds);
  std::vector<double> x = kalvo_test::HarmonicComplex(f0, fs, 0.3);
  kalvo_test::ApplyCascade(kalvo_test::DefaultFormants(), fs, &x);
  kalvo_test::AddNoise(&x, 40.0, 7);
  return x;
}

// Result of one whole run. Frame i has its envelope at sp[i * bins] and its aperiodicity at ap[i *
// bins], bins values each.
struct Streamed {
  std::vector<KalvoStreamFrame> frames;
  std::vector<double> sp, ap;  // rows one after the other
  int bins = 0;
};

// Drains the frames that are ready and appends them in the order they come. The row buffers are
// sized from out->bins, so the caller must set it from the analyzer's fft_size first. Any return
// other than 1 ends the loop.
void PullAll(KalvoStreamAnalyzer *s, Streamed *out) {
  KalvoStreamFrame frame;
  std::vector<double> sp(static_cast<size_t>(out->bins)), ap(sp.size());
  while (KalvoPullFrame(s, &frame, sp.data(), ap.data()) == 1) {
    out->frames.push_back(frame);
    out->sp.insert(out->sp.end(), sp.begin(), sp.end());
    out->ap.insert(out->ap.end(), ap.begin(), ap.end());
  }
}

// Pushes of the sizes `split` draws (each >= 0), pulling after every push.
template <typename Split>
Streamed Stream(const std::vector<double> &x, int fs, const KalvoAnalysisSettings *settings,
                double lookahead, Split split) {
  // Create, read the bin count, push and pull in turn, finish, pull the rest, destroy. Reading the
  // info before the first pull matters because the row size depends on it.
  KalvoStreamAnalyzer *s = nullptr;
  EXPECT_EQ(KalvoCreateStreamAnalyzer(fs, settings, lookahead, &s), KALVO_OK);
  KalvoStreamAnalyzerInfo info;
  KalvoGetStreamAnalyzerInfo(s, &info);
  Streamed out;
  out.bins = info.fft_size / 2 + 1;
  // An empty x skips the loop and goes straight to the finish. A draw of 0 makes an empty push and
  // no progress, so `split` must return a positive size sooner or later for the loop to end.
  for (size_t done = 0; done < x.size();) {
    // The last draw is cut to what remains, so a push never reads past the end of x.
    const size_t n = std::min(x.size() - done, static_cast<size_t>(split()));
    EXPECT_EQ(KalvoPushSamples(s, x.data() + done, static_cast<int>(n)), KALVO_OK);
    done += n;
    PullAll(s, &out);
  }
  // The finish releases the frames still waiting for lookahead that will not arrive, hence one
  // more pull after it.
  EXPECT_EQ(KalvoFinishStreamAnalyzer(s), KALVO_OK);
  PullAll(s, &out);
  KalvoDestroyStreamAnalyzer(s);
  return out;
}

// Reference run: the first draw already covers x, so there is a single push followed by the
// finish.
Streamed StreamWhole(const std::vector<double> &x, int fs,
                     const KalvoAnalysisSettings *settings, double lookahead) {
  const int n = static_cast<int>(x.size());
  return Stream(x, fs, settings, lookahead, [n] { return n; });
}

// Compares bits, not values: 0.0 and -0.0 differ here, while identical NaNs match. The sizes are
// checked first so that memcmp stays inside both buffers. The size of ap needs no check of its
// own, since PullAll appends rows of equal length to sp and ap.
bool SameBytes(const Streamed &a, const Streamed &b) {
  if (a.frames.size() != b.frames.size() || a.sp.size() != b.sp.size()) return false;
  return std::memcmp(a.frames.data(), b.frames.data(),
                     a.frames.size() * sizeof(KalvoStreamFrame)) == 0 &&
         std::memcmp(a.sp.data(), b.sp.data(), a.sp.size() * sizeof(double)) == 0 &&
         std::memcmp(a.ap.data(), b.ap.data(), a.ap.size() * sizeof(double)) == 0;
}

// One parameter set of the split test. The lookahead is in milliseconds, and the name becomes the
// test's suffix, so it must be unique and alphanumeric.
struct SplitCase {
  const char *name;
  int f0_method;
  int fs;
  double lookahead;
};

class StreamSplit : public ::testing::TestWithParam<SplitCase> {};

// Takes a single-push run as the reference, checks its frame count against the 5 ms grid, then
// repeats the input in random pieces and asks for identical bytes.
TEST_P(StreamSplit, AnySplitGivesTheSameBytes) {
  const SplitCase c = GetParam();
  const std::vector<double> x = Voice(c.fs, 1.7);
  KalvoAnalysisSettings settings;
  KalvoInitializeAnalysisSettings(&settings);
  settings.f0_method = c.f0_method;
  const Streamed whole = StreamWhole(x, c.fs, &settings, c.lookahead);
  ASSERT_EQ(static_cast<int>(whole.frames.size()),
            GetSamplesForDIO(c.fs, static_cast<int>(x.size()), 5.0));
  // Each seed fixes a reproducible sequence of sizes. Seeds 1 and 2 draw up to 700 samples, about
  // 44 ms at 16 kHz; seed 3 draws up to 4000, or 250 ms, so one push can complete many frames.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    // Mostly small pushes, now and then an empty or a long one.
    std::uniform_int_distribution<int> size(0, seed == 3 ? 4000 : 700);
    // The generator is captured by reference, so every push takes the next number of the sequence.
    const Streamed split = Stream(x, c.fs, &settings, c.lookahead, [&] { return size(rng); });
    EXPECT_TRUE(SameBytes(whole, split)) << c.name << " seed " << seed;
  }
}

// The cases vary the estimator, the sampling rate and the lookahead together, from 30 to 200 ms.
INSTANTIATE_TEST_SUITE_P(
    Methods, StreamSplit,
    ::testing::Values(SplitCase{"harvest16k", KALVO_F0_HARVEST, 16000, 100.0},
                      SplitCase{"dio44k", KALVO_F0_DIO, 44100, 30.0},
                      SplitCase{"harvest48k", KALVO_F0_HARVEST, 48000, 200.0}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

// Lengths around the grid's boundaries and below a chunk's window: the
// frames are the whole input's grid, times and all.
TEST(StreamAnalysis, FinishGivesTheWholeInputsFrames) {
  const int fs = 16000;
  const std::vector<double> voice = Voice(fs, 1.0);
  // At 16 kHz a 5 ms hop is 80 samples, so 79, 80 and 81 lie just before, on and just after the
  // time of frame 1. Likewise 1999 is one sample short of 25 hops.
  for (int length : {1, 79, 80, 81, 1999, 4800, 16000}) {
    const std::vector<double> x(voice.begin(), voice.begin() + length);
    const Streamed s = StreamWhole(x, fs, nullptr, 50.0);
    ASSERT_EQ(static_cast<int>(s.frames.size()), GetSamplesForDIO(fs, length, 5.0)) << length;
    for (size_t i = 0; i < s.frames.size(); ++i) {
      EXPECT_EQ(s.frames[i].index, static_cast<long long>(i));
      // Exact equality: the expected time is computed from the index, so a time built by adding up
      // periods could fail through rounding.
      EXPECT_EQ(s.frames[i].time, static_cast<double>(i) * 5.0 / 1000.0);
    }
    for (double v : s.sp) ASSERT_TRUE(std::isfinite(v) && v > 0.0) << length;
    // A NaN fails both comparisons, so no separate finiteness check is needed here.
    for (double v : s.ap) ASSERT_TRUE(v > 0.0 && v <= 1.0) << length;
  }
  // Nothing is pushed in this run; finishing at once must succeed and give no frames.
  const Streamed empty = StreamWhole(std::vector<double>(), fs, nullptr, 50.0);
  EXPECT_TRUE(empty.frames.empty());
}

// Every frame whose time plus the lookahead is pushed is final after that
// push, and the samples held stay within the window whatever the length.
TEST(StreamAnalysis, FramesFinalWithinTheLookaheadInBoundedMemory) {
  const int fs = 16000;
  const std::vector<double> voice = Voice(fs, 2.0);
  KalvoStreamAnalyzer *s = nullptr;
  ASSERT_EQ(KalvoCreateStreamAnalyzer(fs, nullptr, 100.0, &s), KALVO_OK);
  KalvoStreamAnalyzerInfo info;
  KalvoGetStreamAnalyzerInfo(s, &info);
  const int block = 256;
  // The limit is built from the analyzer's own figures plus two blocks and two chunks of frames,
  // 160 samples per chunk frame at 16 kHz. The length of the input does not enter, which is what
  // makes it a test of bounded memory.
  const long long bound = info.history_samples + 2LL * info.lookahead_samples + 2 * block +
                          2LL * info.chunk_frames * fs * 5 / 1000;
  long long held_max = 0;
  for (int round = 0; round < 8; ++round) {  // 16 s of input
    // The 2 s voice is 32000 samples, exactly 125 blocks of 256. Every push has the full block
    // size, so a voice length that is not a multiple of the block would read past its end.
    for (size_t done = 0; done < voice.size(); done += block) {
      ASSERT_EQ(KalvoPushSamples(s, voice.data() + done, block), KALVO_OK);
      KalvoGetStreamAnalyzerInfo(s, &info);
      const long long hop = 5LL * fs / 1000;
      // Number of frames whose time plus the lookahead has been pushed. With a lookahead of 1600
      // samples and 1792 pushed, (1792 - 1600) / 80 + 1 = 3: the frames at samples 0, 80 and 160.
      // Before the lookahead is filled, no frame is due.
      const long long due = info.pushed >= info.lookahead_samples
                                ? (info.pushed - info.lookahead_samples) / hop + 1
                                : 0;
      // A lower limit only, as frames may become final earlier. The count runs over the whole
      // stream and includes frames already pulled.
      ASSERT_GE(info.frames_final, due) << info.pushed;
      held_max = std::max(held_max, info.samples_held);
      KalvoStreamFrame frame;
      // Null row pointers are accepted: the frames are taken out of the analyzer without copying
      // envelope or aperiodicity.
      while (KalvoPullFrame(s, &frame, nullptr, nullptr) == 1) {
      }
    }
  }
  EXPECT_LE(held_max, bound);
  KalvoDestroyStreamAnalyzer(s);
}

TEST(StreamAnalysis, RefusalsWriteNothing) {
  KalvoAnalysisSettings bad_period, bad_method, segmented;
  for (KalvoAnalysisSettings *s : {&bad_period, &bad_method, &segmented})
    KalvoInitializeAnalysisSettings(s);
  // Each of the three settings differs from the defaults in one field, so a refusal can be traced
  // to that field.
  bad_period.frame_period = 0.1;
  bad_method.f0_method = 7;
  segmented.segment = 10.0;
  struct Case {
    int fs;
    const KalvoAnalysisSettings *settings;
    double lookahead;
    KalvoStatus status;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case &c : {Case{7999, nullptr, 100.0, KALVO_ERROR_ARGUMENT},
                        Case{16000, nullptr, 19.0, KALVO_ERROR_ARGUMENT},
                        Case{16000, nullptr, 2001.0, KALVO_ERROR_ARGUMENT},
                        Case{16000, nullptr, nan, KALVO_ERROR_ARGUMENT},
                        Case{16000, &bad_period, 100.0, KALVO_ERROR_ARGUMENT},
                        Case{16000, &bad_method, 100.0, KALVO_ERROR_ARGUMENT},
                        Case{16000, &segmented, 100.0, KALVO_ERROR_ARGUMENT}}) {
    // A non-null marker that is compared but never dereferenced. Starting from nullptr would hide
    // a failed create that stores null in the output.
    KalvoStreamAnalyzer *s = reinterpret_cast<KalvoStreamAnalyzer *>(&bad_period);
    EXPECT_EQ(KalvoCreateStreamAnalyzer(c.fs, c.settings, c.lookahead, &s), c.status);
    EXPECT_EQ(s, reinterpret_cast<KalvoStreamAnalyzer *>(&bad_period));
  }
  EXPECT_EQ(KalvoCreateStreamAnalyzer(16000, nullptr, 100.0, nullptr), KALVO_ERROR_ARGUMENT);

  KalvoStreamAnalyzer *s = nullptr;
  ASSERT_EQ(KalvoCreateStreamAnalyzer(16000, nullptr, 100.0, &s), KALVO_OK);
  std::vector<double> x = Voice(16000, 0.5);
  // The bad value sits behind 100 good samples, so a push that took samples before checking them
  // all would show up in info.pushed below.
  x[100] = nan;
  EXPECT_EQ(KalvoPushSamples(s, x.data(), static_cast<int>(x.size())), KALVO_ERROR_SIGNAL);
  // Finite but huge: finiteness alone does not make a sample acceptable.
  x[100] = 1e300;
  EXPECT_EQ(KalvoPushSamples(s, x.data(), static_cast<int>(x.size())), KALVO_ERROR_SIGNAL);
  EXPECT_EQ(KalvoPushSamples(s, nullptr, 10), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoPushSamples(s, x.data(), -1), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoPushSamples(nullptr, x.data(), 1), KALVO_ERROR_ARGUMENT);
  KalvoStreamAnalyzerInfo info;
  KalvoGetStreamAnalyzerInfo(s, &info);
  // None of the refused pushes may have been taken even in part.
  EXPECT_EQ(info.pushed, 0);
  KalvoStreamFrame frame = {};
  // Real indices start at 0, so -5 shows whether a pull with nothing ready writes to the frame.
  frame.index = -5;
  EXPECT_EQ(KalvoPullFrame(s, &frame, nullptr, nullptr), 0);
  EXPECT_EQ(frame.index, -5);
  EXPECT_EQ(KalvoPullFrame(s, nullptr, nullptr, nullptr), KALVO_ERROR_ARGUMENT);
  // Finishing without any input is allowed, but it closes the stream: the single sample pushed
  // next is refused as an argument error.
  EXPECT_EQ(KalvoFinishStreamAnalyzer(s), KALVO_OK);
  EXPECT_EQ(KalvoPushSamples(s, x.data(), 1), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoFinishStreamAnalyzer(nullptr), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoGetStreamAnalyzerInfo(nullptr, &info), KALVO_ERROR_ARGUMENT);
  KalvoDestroyStreamAnalyzer(s);
  // Destroying null must simply return.
  KalvoDestroyStreamAnalyzer(nullptr);
}

// The whole input's period contour as measured, before the whole-input
// analysis matches it to its own synthesis (a step over whole voiced
// stretches that the stream leaves out), into offline->f0.
void MeasuredContour(const std::vector<double> &x, int fs, KalvoParameterSet *offline) {
  // Runs only the preparation step, with the contour and periodicity choices of the test's third
  // case, and takes the F0 from there.
  kalvo_frontend::AnalysisSettings given;
  given.contour = kalvo_frontend::Contour::kPeriods;
  given.periodicity = kalvo_frontend::Periodicity::kInput;
  const kalvo_frontend::ResolvedSettings settings = kalvo_frontend::Resolve(given);
  kalvo_frontend::ParameterSet p;
  kalvo_frontend::PreparedAnalysis prepared;
  kalvo_frontend::PrepareAnalysis(x.data(), static_cast<int>(x.size()), fs, settings, &p,
                                  &prepared);
  // Guards the copy below, which writes into the array KalvoAnalyze allocated. A failure returns
  // from this helper only, not from the test that called it.
  ASSERT_EQ(p.f0_length(), offline->f0_length);
  std::memcpy(offline->f0, p.f0.data(), sizeof(double) * p.f0.size());
}

// An input no longer than the estimator's history, with a lookahead past
// its end, puts every chunk's windows over the whole input: the F0 and
// voicing are then the whole-input analysis bit for bit, whatever the
// voicing, contour and periodicity settings (the period contour as
// measured). The envelope and aperiodicity differ only by the
// infinitesimal noise their estimators add, whose draws follow a frame's
// place in the call.
TEST(StreamAnalysis, OneWindowOverTheWholeInputIsTheWholeInputAnalysis) {
  const int fs = 16000;
  const std::vector<double> voice = Voice(fs, 1.7);
  // 0.45 to 0.73 s: a voiced stretch running into the pause at 0.6 s.
  const std::vector<double> x(voice.begin() + 7200, voice.begin() + 11680);
  struct Case {
    int voicing, contour, periodicity;
  };
  const Case cases[] = {
      {KALVO_VOICING_REFINED, KALVO_CONTOUR_ESTIMATOR, KALVO_PERIODICITY_ESTIMATOR},
      {KALVO_VOICING_ESTIMATOR, KALVO_CONTOUR_ESTIMATOR, KALVO_PERIODICITY_ESTIMATOR},
      {KALVO_VOICING_REFINED, KALVO_CONTOUR_PERIODS, KALVO_PERIODICITY_INPUT}};
  for (const Case &c : cases) {
    KalvoAnalysisSettings settings;
    KalvoInitializeAnalysisSettings(&settings);
    settings.voicing = c.voicing;
    settings.contour = c.contour;
    settings.periodicity = c.periodicity;
    KalvoParameterSet offline;
    KalvoInitializeParameterSet(&offline);
    ASSERT_EQ(KalvoAnalyze(x.data(), static_cast<int>(x.size()), fs, &settings, &offline),
              KALVO_OK);
    // Only the F0 is replaced; the envelope and aperiodicity compared below remain those of
    // KalvoAnalyze.
    if (c.contour == KALVO_CONTOUR_PERIODS) MeasuredContour(x, fs, &offline);
    // The excerpt has 4480 samples, 280 ms, so a lookahead of 500 ms reaches past its end from any
    // frame.
    const Streamed s = StreamWhole(x, fs, &settings, 500.0);
    ASSERT_EQ(static_cast<int>(s.frames.size()), offline.f0_length);
    int voiced = 0;
    double worst = 0.0;
    for (int i = 0; i < offline.f0_length; ++i) {
      voiced += offline.f0[i] > 0.0;
      // Compared as bits, so even a difference in the last place or in the sign of a zero fails.
      EXPECT_EQ(std::memcmp(&s.frames[i].f0, &offline.f0[i], sizeof(double)), 0)
          << c.voicing << c.contour << c.periodicity << " frame " << i;
      for (int k = 0; k < s.bins; ++k) {
        const size_t at = static_cast<size_t>(i) * s.bins + k;
        // Relative error against the offline value, with one maximum kept over both the envelope
        // and the aperiodicity.
        worst = std::max(worst, std::fabs(s.sp[at] / offline.spectrogram[i][k] - 1.0));
        worst = std::max(worst, std::fabs(s.ap[at] / offline.aperiodicity[i][k] - 1.0));
      }
    }
    EXPECT_LT(worst, 1e-6) << c.voicing << c.contour << c.periodicity;
    // The pause begins 2400 samples into the excerpt, near frame 30 of about 57. Both checks make
    // sure that voiced and unvoiced frames were really compared, not just one kind.
    EXPECT_GT(voiced, 10);
    EXPECT_LT(voiced, offline.f0_length - 10);
    KalvoFreeParameterSet(&offline);
  }
}

// Loose bounds on a synthetic voice with pauses; the figures on recorded
// speech are the benchmark's.
TEST(StreamAnalysis, CloseToTheWholeInputAnalysis) {
  const int fs = 16000;
  const std::vector<double> x = Voice(fs, 2.5);
  KalvoParameterSet offline;
  KalvoInitializeParameterSet(&offline);
  ASSERT_EQ(KalvoAnalyze(x.data(), static_cast<int>(x.size()), fs, nullptr, &offline), KALVO_OK);
  const Streamed s = StreamWhole(x, fs, nullptr, 100.0);
  // These two checks come before the loop because it indexes the streamed rows with the offline
  // frame count and relies on equal row lengths.
  ASSERT_EQ(static_cast<int>(s.frames.size()), offline.f0_length);
  ASSERT_EQ(s.bins, offline.fft_size / 2 + 1);
  kalvo_test::DistanceAccumulator sum;
  for (int i = 0; i < offline.f0_length; ++i)
    sum.Add(s.frames[i].f0, offline.f0[i], &s.sp[static_cast<size_t>(i) * s.bins],
            offline.spectrogram[i], &s.ap[static_cast<size_t>(i) * s.bins],
            offline.aperiodicity[i], s.bins);
  const kalvo_test::AnalysisDistance d = sum.Result();
  // Agreement has a lower limit, the distances upper ones.
  EXPECT_GE(d.voicing_agreement, 0.97);
  EXPECT_LE(d.gpe, 0.01);
  EXPECT_LE(d.median_cents, 2.0);
  EXPECT_LE(d.envelope_lsd, 1.0);
  EXPECT_LE(d.aperiodicity_db, 3.0);
  // Printed on success as well, so a drift is visible before it reaches a bound.
  std::printf("voicing %.4f gpe %.4f cents %.3f lsd %.3f ap %.3f\n", d.voicing_agreement, d.gpe,
              d.median_cents, d.envelope_lsd, d.aperiodicity_db);
  KalvoFreeParameterSet(&offline);
}

}  // namespace
