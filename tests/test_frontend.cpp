// SPDX-License-Identifier: BSD-3-Clause
// The shared C++ layer: FrameMatrix ownership, and the pipelines against
// the C calls they stand for, bit for bit.
#include <gtest/gtest.h>

#include <locale.h>
#include <sndfile.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "frontend/audiofile.h"
#include "frontend/f0text.h"
#include "frontend/json.h"
#include "frontend/level.h"
#include "frontend/numbers.h"
#include "frontend/parameter_set.h"
#include "frontend/sha256.h"
#include "frontend/validate.h"
#include "frontend/transform.h"
#include "kalvo/kalvo.h"
#include "support/signals.h"

namespace {

using kalvo_frontend::AnalysisSettings;
using kalvo_frontend::F0Method;
using kalvo_frontend::FrameMatrix;
using kalvo_frontend::ParameterSet;
using kalvo_frontend::Voicing;

// Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN equals a NaN with the
// same payload. n counts doubles, and both arrays must hold at least that many, so callers check
// lengths first.
bool SameBits(const double *a, const double *b, size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Every row pointer lies on the matrix's own block.
void ExpectLinked(const FrameMatrix &m) {
  // Rows() is a table of pointers beside the data. A copy that took over the table as it stands
  // would still point into the source's block, and writes through it would reach the wrong matrix.
  for (int i = 0; i < m.rows(); ++i) EXPECT_EQ(m.Rows()[i], m.data() + i * m.width());
}

// Takes one value through copy construction, copy assignment, move construction and move
// assignment, checking the row table after each step. Copies must have a block of their own; a
// move must hand over the existing one.
TEST(FrameMatrix, CopiesAndMovesKeepTheirOwnRows) {
  FrameMatrix a(3, 4);
  a.Row(1)[2] = 7.0;
  FrameMatrix b = a;
  // Written after the copy was made: if b shared a's block, a would now read 8.0 instead of 7.0.
  b.Row(1)[2] = 8.0;
  EXPECT_EQ(a.Row(1)[2], 7.0);
  ExpectLinked(a);
  ExpectLinked(b);
  FrameMatrix c;
  // c starts without rows, so this assignment has to bring the size and build a row table as well
  // as copy the values.
  c = b;
  ExpectLinked(c);
  // Noted before the move, because an equal address afterwards is what shows that the block
  // changed hands and was not copied.
  const double *block = c.data();
  FrameMatrix d = std::move(c);
  EXPECT_EQ(d.data(), block);
  // Nothing in the test writes this element, so it shows that a new matrix starts at zero and that
  // the zeros came through two copies and a move.
  EXPECT_EQ(d.Rows()[2][1], 0.0);
  ExpectLinked(d);
  // a already owns a block holding 7.0 here; the move must replace it with the one that carries
  // b's 8.0.
  a = std::move(d);
  EXPECT_EQ(a.Row(1)[2], 8.0);
  ExpectLinked(a);
}

// Analyze and Synthesize are the documented C sequence, nothing more.
TEST(Frontend, PipelineEqualsTheCCallsBitForBit) {
  // The same signal goes through the shared layer and through the direct C calls, for both
  // estimators with and without voicing refinement. Each stage below feeds on the direct results
  // of the stage before it, so the first comparison to fail points at the stage where the two
  // part.
  const int fs = 16000;
  kalvo_test::Contour c = kalvo_test::GlideContour(120.0, 160.0, fs, 0.3);
  std::vector<double> x = kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants(), 0.5);
  const int x_length = static_cast<int>(x.size());
  for (F0Method method : {F0Method::kHarvest, F0Method::kDio})
  for (Voicing voicing : {Voicing::kRefined, Voicing::kEstimator}) {
    SCOPED_TRACE(method == F0Method::kDio ? "dio" : "harvest");
    SCOPED_TRACE(voicing == Voicing::kRefined ? "refined" : "estimator");
    AnalysisSettings settings;
    settings.method = method;
    settings.voicing = voicing;
    // The same floor has to be set by hand in the estimator's options and in CheapTrick's below; a
    // floor missing from one of them would change the contour or the FFT size and break the
    // comparison.
    settings.f0_floor = 60.0;
    ParameterSet p;
    kalvo_frontend::Analyze(x.data(), x_length, fs, kalvo_frontend::Resolve(settings), &p);

    const int n = GetSamplesForDIO(fs, x_length, 5.0);
    // Fatal on a mismatch, because SameBits below reads n values from each contour.
    ASSERT_EQ(p.f0_length(), n);
    std::vector<double> t(n), f0(n);
    if (method == F0Method::kDio) {
      DioOption o;
      InitializeDioOption(&o);
      o.f0_floor = 60.0;
      // DIO's contour is only the first pass: StoneMask reads it from raw and writes the refined
      // one to f0. Harvest, in the other branch, writes straight to f0.
      std::vector<double> raw(n);
      Dio(x.data(), x_length, fs, &o, t.data(), raw.data());
      StoneMask(x.data(), x_length, fs, t.data(), raw.data(), n, f0.data());
    } else {
      HarvestOption o;
      InitializeHarvestOption(&o);
      o.f0_floor = 60.0;
      Harvest(x.data(), x_length, fs, &o, t.data(), f0.data());
    }
    if (voicing == Voicing::kRefined) {
      // A 60..800 Hz search lies within the refinement's default range.
      VoicingOption o;
      InitializeVoicingOption(&o);
      // f0 is both the input and the output contour, so the later stages see the refined values.
      // With kEstimator this step is skipped and they see the estimator's own.
      RefineVoicing(x.data(), x_length, fs, t.data(), f0.data(), n, &o, f0.data());
    }
    EXPECT_TRUE(SameBits(p.f0.data(), f0.data(), n));
    EXPECT_TRUE(SameBits(p.temporal_positions.data(), t.data(), n));
    CheapTrickOption ct;
    InitializeCheapTrickOption(fs, &ct);
    ct.f0_floor = 60.0;
    // The size is worked out from the options, so f0_floor must be set first. It also fixes the
    // row width of both matrices, fft_size / 2 + 1, the bins of a real signal's spectrum from zero
    // to half the sampling rate.
    ct.fft_size = GetFFTSizeForCheapTrick(fs, &ct);
    ASSERT_EQ(p.fft_size, ct.fft_size);
    FrameMatrix sp(n, ct.fft_size / 2 + 1), ap(n, ct.fft_size / 2 + 1);
    CheapTrick(x.data(), x_length, fs, t.data(), f0.data(), n, &ct, sp.Rows());
    D4COption d4c;
    InitializeD4COption(&d4c);
    D4C(x.data(), x_length, fs, t.data(), f0.data(), n, ct.fft_size, &d4c, ap.Rows());
    EXPECT_TRUE(SameBits(p.spectrogram.data(), sp.data(), sp.rows() * sp.width()));
    EXPECT_TRUE(SameBits(p.aperiodicity.data(), ap.data(), ap.rows() * ap.width()));

    std::vector<double> y, streamed;
    kalvo_frontend::Synthesize(p, &y);
    ASSERT_EQ(static_cast<int>(y.size()), GetSynthesisLength(n, 5.0, fs));
    std::vector<double> direct(y.size());
    // Runs on the directly computed contour and matrices, not on p, so this comparison covers the
    // whole chain from waveform to waveform.
    Synthesis(f0.data(), n, sp.Rows(), ap.Rows(), ct.fft_size, 5.0, fs,
              static_cast<int>(direct.size()), direct.data());
    EXPECT_TRUE(SameBits(y.data(), direct.data(), y.size()));
    // Streaming delivers exactly the batch length, whatever the block.
    ASSERT_TRUE(kalvo_frontend::SynthesizeStreaming(p, 100, [&](const double *b, int k) {
      streamed.insert(streamed.end(), b, b + k);
      return true;
    }));
    EXPECT_EQ(streamed.size(), y.size());
  }
}

// Uses 9 frames of 5 bins with values that differ from row to row, so a frame taken from the wrong
// place shows. Default settings must leave the bits alone; speed 2 must pick out existing frames
// without blending neighbours.
TEST(Frontend, TransformIdentityAndSpeedGrid) {
  ParameterSet p;
  p.fs = 16000;
  p.frame_period = 5.0;
  p.fft_size = 8;
  // Allocate is told only the number of frames; the 5 bins per row (8 / 2 + 1) follow from
  // fft_size, which is why that is set beforehand.
  p.Allocate(9);
  for (int i = 0; i < 9; ++i) {
    // Frames 3 and 7 are unvoiced. At speed 2 the frames read are 0, 2, 4, 6 and 8, so the
    // expected F0 is 100, 102, 104, 106, 108 and no unvoiced frame is hit.
    p.f0[i] = i % 4 == 3 ? 0.0 : 100.0 + i;
    p.temporal_positions[i] = i * 0.005;
    for (int k = 0; k < 5; ++k) p.spectrogram.Row(i)[k] = 1.0 + i + 0.1 * k;
  }
  ParameterSet same = p;
  kalvo_frontend::Transform({}, &same);
  EXPECT_TRUE(SameBits(same.f0.data(), p.f0.data(), 9));
  // 45 is 9 frames of 5 bins, compared as one run because the rows lie one after another.
  EXPECT_TRUE(SameBits(same.spectrogram.data(), p.spectrogram.data(), 45));

  ParameterSet fast = p;
  kalvo_frontend::TransformSettings s;
  s.speed = 2.0;
  kalvo_frontend::Transform(s, &fast);
  // Nine frames span 8 periods; at double speed that is 4 periods, hence 5 frames.
  ASSERT_EQ(fast.f0_length(), 5);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(fast.f0[j], p.f0[2 * j]) << j;
    EXPECT_TRUE(SameBits(fast.spectrogram.Row(j), p.spectrogram.Row(2 * j), 5)) << j;
  }
  ExpectLinked(fast.spectrogram);
}

// Known truth: a sine of amplitude a has the level 20 log10(a / sqrt 2),
// however long the pauses and the noise floor 70 dB below it.
TEST(Level, ActiveLevelCountsTheSpeechOnly) {
  const int fs = 16000;
  struct Case {
    // The noise is scaled by the amplitude times the floor: 0.3 at -70 dB gives about 0.000095.
    // The cases cover no pause, pauses longer than the tone, a tone near -123 dBFS and one above
    // full scale, so a fixed threshold in dBFS would not do.
    double pause_seconds, floor_db, amplitude;
  } cases[] = {{0.0, 0.0, 0.3}, {3.0, -70.0, 0.3}, {1.0, -200.0, 1e-6}, {0.5, -70.0, 2.0}};
  for (const Case &c : cases) {
    std::vector<double> x = kalvo_test::Sine(220.0, fs, 1.0, c.amplitude);
    std::vector<double> pause =
        kalvo_test::WhiteNoise(static_cast<size_t>(c.pause_seconds * fs),
                               c.amplitude * std::pow(10.0, c.floor_db / 20.0), 7);
    x.insert(x.begin(), pause.begin(), pause.end());
    x.insert(x.end(), pause.begin(), pause.end());
    // For amplitude 0.3 the expected level is about -13.47 dBFS. With 3 s of pause on both sides
    // of 1 s of tone, a plain average over all 7 s would come out about 8.5 dB lower, far outside
    // the tolerance.
    EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(x.data(), x.size(), fs),
                20.0 * std::log10(c.amplitude / std::sqrt(2.0)), 0.01)
        << c.pause_seconds << " s of pause at " << c.floor_db << " dB";
  }
  const std::vector<double> silence(1000, 0.0);
  // Compared with EXPECT_EQ because infinity minus infinity is NaN, which a tolerance check cannot
  // accept.
  EXPECT_EQ(kalvo_frontend::ActiveLevelDbfs(silence.data(), silence.size(), fs),
            -std::numeric_limits<double>::infinity());
  const double three[] = {0.5, -0.5, 0.5};  // shorter than a frame
  // All three samples have magnitude 0.5, so the RMS is 0.5 and the level about -6.02 dBFS.
  EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(three, 3, fs), 20.0 * std::log10(0.5), 1e-12);
}

// One reference is used throughout while y is rebuilt for each case, since ApplyLevel scales it in
// place. The cases are a plain gain, a gain held back by the peak ceiling, a silent reference and
// no reference.
TEST(Level, KeepTakesTheReferenceLevelWithinTheCeiling) {
  using kalvo_frontend::ApplyLevel;
  using kalvo_frontend::LevelRequest;
  const int fs = 16000;
  const std::vector<double> reference = kalvo_test::Sine(220.0, fs, 0.5, 0.3);
  LevelRequest keep;
  keep.keep = true;
  // Twice as loud, same shape: brought back to the reference.
  std::vector<double> y = kalvo_test::Sine(220.0, fs, 0.5, 0.6);
  kalvo_frontend::LevelOutcome o =
      ApplyLevel(keep, reference.data(), reference.size(), fs, y.data(), y.size());
  // 0.6 against 0.3 is a factor of 2, so the gain is about -6.02 dB.
  EXPECT_NEAR(o.gain_db, -20.0 * std::log10(2.0), 1e-9);
  EXPECT_FALSE(o.peak_limited);
  EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(y.data(), y.size(), fs), o.reference_dbfs, 1e-9);

  // A peaky output (pulses) at the reference's level would pass full scale:
  // one gain lowers all of it to the ceiling, nothing is clipped.
  y.assign(reference.size(), 0.0);
  // One unit pulse in 160 samples has an RMS near -22 dBFS, while the reference is near -13.5.
  // Matching it takes about 8.5 dB, which would lift the peaks from 0 dBFS to about +8.5, so the
  // ceiling decides the gain.
  for (size_t i = 0; i < y.size(); i += 160) y[i] = 1.0;
  o = ApplyLevel(keep, reference.data(), reference.size(), fs, y.data(), y.size());
  EXPECT_TRUE(o.peak_limited);
  const kalvo_frontend::ClipStats clip = kalvo_frontend::MeasureClipping(y.data(), y.size());
  EXPECT_EQ(clip.clipped, 0);
  EXPECT_NEAR(kalvo_frontend::PeakDbfs(clip.peak), kalvo_frontend::kPeakCeilingDbfs, 1e-9);
  // The shortfall is the part of the wanted gain that the ceiling withheld; added to the level
  // reached, it gives the reference level again.
  EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(y.data(), y.size(), fs) + o.kept_shortfall_db,
              o.reference_dbfs, 1e-9);

  // A silent reference leaves a silent output, with or without normalisation.
  const std::vector<double> silence(reference.size(), 0.0);
  LevelRequest normalize;
  normalize.normalize = true;
  // A silent reference has a level of minus infinity, for which no finite gain exists, so this
  // case is reported as silenced and the faint noise becomes exact zeros.
  for (const LevelRequest &r : {keep, normalize}) {
    y = kalvo_test::WhiteNoise(silence.size(), 1e-7, 3);
    o = ApplyLevel(r, silence.data(), silence.size(), fs, y.data(), y.size());
    EXPECT_TRUE(o.silenced);
    EXPECT_EQ(kalvo_frontend::MeasureClipping(y.data(), y.size()).peak, 0.0);
  }
  // Without a reference normalisation stops at the gain cap.
  y = kalvo_test::WhiteNoise(silence.size(), 1e-7, 3);
  // Measured before the call, which overwrites y.
  const double before = kalvo_frontend::MeasureClipping(y.data(), y.size()).peak;
  o = ApplyLevel(normalize, nullptr, 0, fs, y.data(), y.size());
  EXPECT_TRUE(o.capped);
  EXPECT_EQ(o.gain_db, kalvo_frontend::kMaxGainDb);
  // The factor 1000 is the cap as an amplitude ratio: 60 dB is 10 to the power 60 / 20.
  EXPECT_NEAR(kalvo_frontend::MeasureClipping(y.data(), y.size()).peak, before * 1000.0,
              before * 1e-9);
}

// A scratch directory removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kalvo-frontend-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // Runs also when a failed ASSERT leaves the test early. An empty path means no directory was
    // made, so there is nothing to remove.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

void WriteBytes(const std::string &path, const std::string &bytes) {
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns. An existing file is replaced, and binary mode keeps CRLF and stray bytes as
  // given.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(JsonText, EveryStringIsValidUtf8AndJson) {
  struct Case {
    std::string in;
    std::string json;  // without the quotes
    bool html_safe;
  };
  const Case cases[] = {
      {"plain.wav", "plain.wav", false},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
       false},
      {"a\xe9" "b.wav", "a\\ufffd" "b.wav", false},                       // Latin-1
      {"\xc3", "\\ufffd", false},                                   // cut sequence
      {"\xc0\xaf", "\\ufffd\\ufffd", false},                       // overlong '/'
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd", false},           // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd", false},  // above U+10FFFF
      {"\xff\xfe", "\\ufffd\\ufffd", false},
      {"q\"b\\\n\x1b", "q\\\"b\\\\\\u000a\\u001b", false},
      {"</script>&", "\\u003c/script\\u003e\\u0026", true},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029", true},
      {"a\xe2\x80\xa8" "b", "a\xe2\x80\xa8" "b", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kalvo_frontend::JsonString(c.in, c.html_safe), "\"" + c.json + "\"") << c.in;
}

TEST(TerminalText, ControlsAndStrayBytesAreShownEscaped) {
  // An escape character can start a terminal command, so it is shown as text, as are CR, tab and
  // DEL; newline alone among the controls here stays. Valid UTF-8 passes through, except U+009B,
  // which terminals may take as the start of a command.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.wav", "plain name.wav"},
      {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
      {"cr\rover", "cr\\x0dover"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // C1 control U+009B
      {"latin\xe9", "latin\\xe9"},
      {"two\nlines\n", "two\nlines\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(kalvo_frontend::TerminalText(c.first), c.second);
}

// Every period the tools write reads back from text, with or without a
// byte-order mark, in CRLF or CSV; an endless line is refused after a
// bounded read.
TEST(F0Text, ReadsBackEveryPeriodItWritesAndBoundsItsLines) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const double period : {5.0, 3.3333, 1.0001, 0.5, 7.77, 12.345678, 1000.0}) {
    // At 1000 ms, 5 frames already span 4 s; the shorter periods get 2000 frames.
    const int n = period >= 100.0 ? 5 : 2000;
    std::vector<double> t(n), f0(n);
    for (int i = 0; i < n; ++i) {
      t[i] = i * period / 1000.0;
      f0[i] = i % 3 ? 100.0 + i % 50 : 0.0;
    }
    const std::string path = dir.path() + "/c.txt";
    WriteF0(path.c_str(), n, period, t.data(), f0.data(), 1);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The text was read into memory first, because the variants are written over the same path.
    // The third puts a comma-separated header line above rows that keep the writer's own form.
    for (const std::string &variant : {text, "\xEF\xBB\xBF" + text, "time,f0\n" + text}) {
      WriteBytes(path, variant);
      ASSERT_TRUE(kalvo_frontend::LooksLikeF0Text(path)) << period;
      kalvo_frontend::F0Text read;
      std::string error;
      // A period of 0.0 leaves the reader to find it from the times in the file; the second call
      // below passes the known period instead.
      ASSERT_TRUE(kalvo_frontend::ReadF0Text(path, 0.0, &read, &error)) << period << ": " << error;
      EXPECT_NEAR(read.frame_period, period, 1e-9) << period;
      EXPECT_EQ(read.f0.size(), f0.size());
      ASSERT_TRUE(kalvo_frontend::ReadF0Text(path, period, &read, &error)) << error;
    }
  }
  const std::string endless = dir.path() + "/endless.txt";
  WriteBytes(endless, "0 100\n" + std::string(1 << 20, '1') + "\n");
  kalvo_frontend::F0Text read;
  std::string error;
  EXPECT_TRUE(kalvo_frontend::LooksLikeF0Text(endless));
  EXPECT_FALSE(kalvo_frontend::ReadF0Text(endless, 0.0, &read, &error));
  EXPECT_NE(error.find("line 2: longer than"), std::string::npos) << error;
  WriteBytes(endless, std::string(1 << 20, '1'));
  EXPECT_FALSE(kalvo_frontend::LooksLikeF0Text(endless));
  // This device delivers zero bytes without end and no newline, so the call returns only if its
  // read is bounded.
  EXPECT_FALSE(kalvo_frontend::LooksLikeF0Text("/dev/zero"));
}

// A locale with a decimal comma, made for the test when the system has
// none installed (localedef from the locales package); "" when neither works.
std::string CommaLocale(const std::string &dir) {
  // On success the locale stays set for the whole process: the caller relies on that and must set
  // it back.
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (setlocale(LC_ALL, name) != nullptr) return name;
  const std::string made = dir + "/de_DE.UTF-8";
  if (std::system(("localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1").c_str()) != 0)
    return "";
  // glibc looks for locales under LOCPATH, so it must be set before setlocale can find the one
  // just built.
  setenv("LOCPATH", dir.c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : "";
}

// Under a process locale with a decimal comma (as a Python host may set),
// what the library and the shared layer write and read keeps its '.'.
TEST(Locale, NumbersKeepTheirPointUnderACommaLocale) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string name = CommaLocale(dir.path());
  if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
  // Shows that the locale really is in force; without a comma here, the checks below would pass
  // and prove nothing.
  EXPECT_STREQ(probe, "0,5") << "the locale " << name << " has no decimal comma";
  const double t[] = {0.0, 0.005, 0.01}, f0[] = {0.0, 120.5, 121.25};
  const std::string path = dir.path() + "/c.txt";
  WriteF0(path.c_str(), 3, 5.0, t, f0, 1);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "0.00000 0.00000\r\n0.00500 120.50000\r\n0.01000 121.25000\r\n");
  kalvo_frontend::F0Text read;
  std::string error;
  EXPECT_TRUE(kalvo_frontend::ReadF0Text(path, 0.0, &read, &error)) << error;
  EXPECT_EQ(read.frame_period, 5.0);
  EXPECT_EQ(read.f0[1], 120.5);
  EXPECT_EQ(kalvo_frontend::FormatNumber(0.005), "0.005");
  EXPECT_EQ(kalvo_frontend::FormatC("%.17g", 2.5), "2.5");
  EXPECT_EQ(kalvo_frontend::FormatBytes(1536), "1.5 KiB");
  // K counts 1024 bytes, so 1.5K is 1536, the reverse of the line above.
  EXPECT_EQ(kalvo_frontend::ParseBytes("1.5K"), 1536);
  char *end = nullptr;
  EXPECT_EQ(kalvo_frontend::ParseC("2.25x", &end), 2.25);
  EXPECT_STREQ(end, "x");
  // The process's own locale is left as it was.
  std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");
  // Tests in one process share the locale, so the comma must not stay in force for the ones that
  // run later.
  setlocale(LC_ALL, "C");
}

// No format ever receives a NaN or infinite sample: the writer refuses the
// output before it creates the file.
TEST(AudioOutput, NonFiniteSamplesAreNeverWritten) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const double nan = std::nan(""), inf = HUGE_VAL;
  const std::vector<std::vector<double>> outputs = {
      {0.0, nan, 0.1}, {0.0, 0.2, -inf}, {inf, nan, nan, 0.0}};
  const char *const names[] = {"a.wav", "b.flac", "c.ogg", "d.aiff"};
  for (const char *name : names)
    for (const char *bits : {"", "24", "32f"}) {
      std::string error;
      int format = 0;
      // Name and bit-depth pairs for which no format exists are passed over; the rest go on to the
      // write.
      if (!kalvo_frontend::OutputFormatFor(name, bits, &format, &error)) continue;
      for (const std::vector<double> &y : outputs) {
        const std::string path = dir.path() + "/" + name;
        EXPECT_FALSE(kalvo_frontend::WriteAudio(path, y.data(), y.size(), 16000, format, &error));
        EXPECT_NE(error.find("NaN or infinite"), std::string::npos) << error;
        // access fails when the file does not exist. The path is shared by all three outputs, so a
        // file left by one would also show in the next.
        EXPECT_NE(access(path.c_str(), F_OK), 0) << name << " " << bits;
      }
    }
  // The last output has three bad values among four. The 100 is the position of its first sample
  // in the whole signal, so index 0 is reported as sample 100.
  EXPECT_EQ(kalvo_frontend::NonFiniteOutputError(outputs[2].data(), 4, 100),
            "the output has 3 samples NaN or infinite (the first at sample 100); nothing is "
            "written");
}

TEST(AudioOutput, WavBeyondItsChunkSizesBecomesRf64) {
  // A libsndfile format is a container and a sample encoding joined by OR, so moving to RF64
  // changes the first and keeps the second.
  const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16, wav32f = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const int aiff24 = SF_FORMAT_AIFF | SF_FORMAT_PCM_24, flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  const size_t max_samples = 2147483646;  // GetMaxSynthesisLength()
  const struct {
    size_t n;
    int format, container;
  } cases[] = {
      {2147000000, wav16, wav16},
      {max_samples, wav16, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},  // 36 bytes too many for RIFF
      {1000, wav32f, wav32f},
      {1073700000, wav32f, wav32f},
      {1073741824, wav32f, SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {max_samples, SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
      {max_samples, aiff24, 0},
      {1000, aiff24, aiff24},
      {max_samples, flac, flac},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kalvo_frontend::ContainerFor(c.n, c.format), c.container) << c.n;
}

// A float WAV of more than 4 GiB is written as RF64 and reads back with
// every sample where it was written. Needs about 4.3 GB of disk for a few
// seconds.
TEST(AudioOutput, WavOverFourGibReadsBack) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct statvfs disk;
  if (statvfs(dir.path().c_str(), &disk) != 0 ||
      static_cast<double>(disk.f_bavail) * disk.f_frsize < 6e9)
    GTEST_SKIP() << "less than 6 GB free in " << dir.path();
  const size_t n = (1ULL << 30) + 4096;  // 4 GiB of float samples and a block
  const size_t block = 65536;
  std::vector<double> zeros(block, 0.0), marked(block);
  // Each block starts with its own index, so misplaced data shows.
  const std::string path = dir.path() + "/long.wav";
  std::string error;
  // The callback ignores the requested count and returns a buffer of 65536 values, so the writer
  // must not ask for longer blocks. The buffer is reused, so its contents hold only until the next
  // call.
  const bool written = kalvo_frontend::WriteAudioBlocks(
      path, n, 8000, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      [&](size_t start, size_t) {
        // Blocks ending well before the end of the file share one buffer of zeros; only the last
        // few carry the ramp, which repeats every 1000 samples.
        if (start + block < n - 3 * block) return zeros.data();
        for (size_t i = 0; i < block; ++i)
          marked[i] = static_cast<double>((start + i) % 1000) / 1000.0;
        return marked.data();
      },
      &error);
  ASSERT_TRUE(written) << error;
  // libsndfile expects the format field to be zero when a file with a header is opened for
  // reading.
  SF_INFO info = SF_INFO();
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(static_cast<size_t>(info.frames), n);
  std::vector<float> tail(100);
  ASSERT_EQ(sf_seek(file, static_cast<sf_count_t>(n - 100), SEEK_SET),
            static_cast<sf_count_t>(n - 100));
  ASSERT_EQ(sf_read_float(file, tail.data(), 100), 100);
  // Sample n - 100 is 1,073,745,820, which leaves 820 and so 0.82. The value is computed in double
  // and then narrowed, as on the way into the file, so exact equality holds.
  for (size_t i = 0; i < 100; ++i)
    EXPECT_EQ(tail[i], static_cast<float>(static_cast<double>((n - 100 + i) % 1000) / 1000.0));
  sf_close(file);
  std::string description;
  EXPECT_TRUE(kalvo_frontend::DescribeAudio(path, &description, &error)) << error;
  EXPECT_NE(description.find(std::to_string(n) + " samples"), std::string::npos) << description;
  std::remove(path.c_str());
}

}  // namespace

// Published test vectors, and the two block paths (the processor's SHA
// instructions where it has them, the plain rounds) on pieces of every
// alignment.
TEST(Sha256, KnownDigestsOnBothPathsAndAnySplit) {
  const std::string million(1000000, 'a');
  const struct {
    std::string text, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
  for (const auto &c : cases) {
    for (bool extensions : {true, false}) {
      // 63 makes pieces straddle the 64-byte blocks, while 64 hands over whole ones. For the empty
      // text the last size is 0, but the loop below does not run then, so the zero step cannot
      // hang it.
      for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(1000), c.text.size()}) {
        kalvo_frontend::Sha256 hash;
        hash.use_extensions = extensions;
        const auto *bytes = reinterpret_cast<const unsigned char *>(c.text.data());
        for (size_t at = 0; at < c.text.size(); at += piece)
          kalvo_frontend::AddToSha256(&hash, bytes + at, std::min(piece, c.text.size() - at));
        EXPECT_EQ(kalvo_frontend::FinishSha256(&hash), c.digest)
            << c.text.size() << " bytes in pieces of " << piece << ", extensions " << extensions;
      }
    }
  }
  std::vector<unsigned char> noise(300);
  uint32_t word = 12345;
  // The product wraps modulo 2^32, which is defined for unsigned values, and the top byte is used
  // because the low bits of such a generator repeat quickly.
  for (auto &b : noise) b = static_cast<unsigned char>((word = word * 1664525u + 1013904223u) >> 24);
  // Lengths 0 to 300 cross the padding boundary several times: from 56 bytes in the last block,
  // the 8-byte length no longer fits and another block is needed. The split at a third leaves
  // partial blocks: at 200 the first call has 66 bytes, one block and 2 over.
  for (size_t length = 0; length <= noise.size(); ++length) {
    std::string digests[2];
    for (int extensions = 0; extensions < 2; ++extensions) {
      kalvo_frontend::Sha256 hash;
      hash.use_extensions = extensions != 0;
      kalvo_frontend::AddToSha256(&hash, noise.data(), length / 3);
      kalvo_frontend::AddToSha256(&hash, noise.data() + length / 3, length - length / 3);
      digests[extensions] = kalvo_frontend::FinishSha256(&hash);
    }
    EXPECT_EQ(digests[0], digests[1]) << length;
  }
}
