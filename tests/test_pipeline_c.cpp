// SPDX-License-Identifier: BSD-3-Clause
// The pipeline's C interface: refusals that write nothing, settings
// accepted and refused as the tool does, the set files byte for byte those
// of the tool's blocked writer, and a read-back that keeps every bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frontend/set_files.h"
#include "kalvo/kalvo.h"
#include "kalvo/audiofile.h"
#include "kalvo/pipeline.h"
#include "support/signals.h"

namespace {

// Exercises the pipeline calls on a short synthetic voice and checks them against the frontend
// library and the command-line program. The voice goes through analysis into a parameter set,
// which is written to files, read back, and then offered to transforms and syntheses that must
// refuse it. A parameter set has to be initialized before its first use and freed before it can be
// filled again, and the tests follow that order. Files go to a scratch directory that lasts as
// long as its test.
std::vector<double> Voice(int fs, double seconds) {
  kalvo_test::Contour f0 = kalvo_test::GlideContour(120.0, 180.0, fs, seconds);
  // The contour is silenced before the harmonics are built from it, so the voice carries an
  // unvoiced gap from 0.3 to 0.4 s.
  kalvo_test::Silence(&f0, fs, 0.3, 0.4);
  std::vector<double> x = kalvo_test::HarmonicComplex(f0, fs, 0.3);
  kalvo_test::ApplyCascade(kalvo_test::DefaultFormants(), fs, &x);
  return x;
}

// Compares representations, not values: 0.0 and -0.0 differ here, while two NaNs with the same
// bits match.
bool SameBits(const double *a, const double *b, int n) {
  return std::memcmp(a, b, sizeof(double) * static_cast<size_t>(n)) == 0;
}

// A file that cannot be opened reads as an empty string, so callers first assert that the writes
// succeeded.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Owns a fresh directory under /tmp. The destructor removes it with its contents, also when a
// failed ASSERT returns from the test early.
struct ScratchDir {
  ScratchDir() {
    // mkdtemp replaces the X's in place, so the template must be a writable array; path keeps a
    // copy after the array is gone.
    char name[] = "/tmp/kalvo_pipeline_c_XXXXXX";
    path = mkdtemp(name);
  }
  ~ScratchDir() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

TEST(PipelineC, EveryStatusHasItsOwnText) {
  std::set<std::string> texts;
  // Relies on the codes running down without gaps from KALVO_OK to KALVO_ERROR_INTERNAL. A code
  // added below the last one also needs this bound moved, or the check just under it fails.
  for (int s = KALVO_OK; s >= KALVO_ERROR_INTERNAL; --s) {
    const std::string text = KalvoStatusText(s);
    EXPECT_FALSE(text.empty()) << s;
    // insert reports false in second when the text is already there, which exposes two codes
    // sharing one text.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_STREQ(KalvoStatusText(1), "unknown status");
  EXPECT_STREQ(KalvoStatusText(KALVO_ERROR_INTERNAL - 1), "unknown status");
}

// Each row spoils one argument of an analysis that otherwise succeeds; the
// set stays empty.
TEST(PipelineC, BadAnalysisArgumentsAreRefusedAndWriteNothing) {
  const int fs = 16000;
  std::vector<double> x = Voice(fs, 0.5);
  std::vector<double> hostile = x;
  hostile[100] = NAN;
  struct Row {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*spoil)(KalvoAnalysisSettings *);
    int fs;
    const std::vector<double> *x;
    KalvoStatus status;
  };
  auto none = [](KalvoAnalysisSettings *) {};
  // The last row has its own status because the segment and the frame period clash only in
  // combination with the rate. Its samples are still the 16 kHz voice; only the rate passed along
  // is 44100.
  const Row rows[] = {
      {"rate", none, 7999, &x, KALVO_ERROR_ARGUMENT},
      {"method", [](KalvoAnalysisSettings *s) { s->f0_method = 2; }, fs, &x, KALVO_ERROR_ARGUMENT},
      {"voicing", [](KalvoAnalysisSettings *s) { s->voicing = -1; }, fs, &x, KALVO_ERROR_ARGUMENT},
      {"frame period", [](KalvoAnalysisSettings *s) { s->frame_period = 0.2; }, fs, &x,
       KALVO_ERROR_ARGUMENT},
      {"NaN floor", [](KalvoAnalysisSettings *s) { s->f0_floor = NAN; }, fs, &x,
       KALVO_ERROR_ARGUMENT},
      {"ceiling under the floor", [](KalvoAnalysisSettings *s) { s->f0_ceil = 50.0; }, fs, &x,
       KALVO_ERROR_ARGUMENT},
      {"ceiling above Harvest's", [](KalvoAnalysisSettings *s) { s->f0_ceil = 5000.0; }, fs, &x,
       KALVO_ERROR_ARGUMENT},
      {"segment", [](KalvoAnalysisSettings *s) { s->segment = 2.0; }, fs, &x,
       KALVO_ERROR_ARGUMENT},
      {"threads", [](KalvoAnalysisSettings *s) { s->threads = -1; }, fs, &x,
       KALVO_ERROR_ARGUMENT},
      {"NaN sample", none, fs, &hostile, KALVO_ERROR_SIGNAL},
      {"no piece start", [](KalvoAnalysisSettings *s) { s->segment = 4.0; s->frame_period = 0.51; },
       44100, &x, KALVO_ERROR_SEGMENT},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    KalvoAnalysisSettings s;
    KalvoInitializeAnalysisSettings(&s);
    // Must follow the initialization, which would otherwise overwrite the spoiled field.
    row.spoil(&s);
    KalvoParameterSet set;
    KalvoInitializeParameterSet(&set);
    EXPECT_EQ(KalvoAnalyze(row.x->data(), static_cast<int>(row.x->size()), row.fs, &s, &set),
              row.status);
    // With nothing allocated in the set, the loop can drop it without freeing it.
    EXPECT_EQ(set.internal, nullptr);
    EXPECT_EQ(set.f0, nullptr);
  }
  KalvoParameterSet set;
  KalvoInitializeParameterSet(&set);
  EXPECT_EQ(KalvoAnalyze(nullptr, 10, fs, nullptr, &set), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoAnalyze(x.data(), 0, fs, nullptr, &set), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoAnalyze(x.data(), 10, fs, nullptr, nullptr), KALVO_ERROR_ARGUMENT);
}

// Written through the C interface, the files are those the tool's blocked
// writer makes; read back, the set keeps every bit; refused transforms and
// syntheses leave the set and the output alone.
TEST(PipelineC, SetFilesRoundTripAndRefusalsKeepTheSet) {
  const int fs = 16000;
  std::vector<double> x = Voice(fs, 0.5);
  KalvoAnalysisSettings settings;
  KalvoInitializeAnalysisSettings(&settings);
  settings.threads = 2;
  KalvoParameterSet set;
  KalvoInitializeParameterSet(&set);
  ASSERT_EQ(KalvoAnalyze(x.data(), static_cast<int>(x.size()), fs, &settings, &set), KALVO_OK);
  // Frame 1 is spoiled further down, so the set needs more than one frame.
  ASSERT_GT(set.f0_length, 2);
  // The filled set must survive this refusal, since everything below still uses it.
  EXPECT_EQ(KalvoAnalyze(x.data(), static_cast<int>(x.size()), fs, &settings, &set),
            KALVO_ERROR_ARGUMENT);  // not empty

  ScratchDir dir;
  // The path is a prefix; the three files add .f0, .sp and .ap to it.
  ASSERT_EQ(KalvoWriteParameterSet((dir.path + "/c").c_str(), &set), KALVO_OK);
  kalvo_frontend::ParameterSet p;
  std::string error;
  // The tool's copy is made from the parameters read out of the C files, not from a second
  // analysis, so any byte that differs comes from reading or writing.
  ASSERT_TRUE(kalvo_frontend::ReadParameters(dir.path + "/c", &p, &error)) << error;
  ASSERT_TRUE(kalvo_frontend::WriteParameters(dir.path + "/tool", p, kalvo_frontend::CodingSettings(),
                                         &error))
      << error;
  for (const char *ext : {".f0", ".sp", ".ap"})
    EXPECT_EQ(ReadFile(dir.path + "/c" + ext), ReadFile(dir.path + "/tool" + ext)) << ext;

  KalvoParameterSet back;
  KalvoInitializeParameterSet(&back);
  ASSERT_EQ(KalvoReadParameterSet((dir.path + "/c").c_str(), &back), KALVO_OK);
  // Asserted, not just expected, because the loop below indexes both sets by this length.
  ASSERT_EQ(back.f0_length, set.f0_length);
  EXPECT_EQ(back.fft_size, set.fft_size);
  EXPECT_TRUE(SameBits(back.f0, set.f0, set.f0_length));
  // A row holds the bins from zero up to and including half the FFT size; a size of 1024 gives
  // 513.
  const int bins = set.fft_size / 2 + 1;
  for (int i = 0; i < set.f0_length; ++i) {
    EXPECT_TRUE(SameBits(back.spectrogram[i], set.spectrogram[i], bins));
    EXPECT_TRUE(SameBits(back.aperiodicity[i], set.aperiodicity[i], bins));
  }
  // The path does not exist, yet the full set is reported first. The same call after the free gets
  // as far as opening and returns KALVO_ERROR_OPEN.
  EXPECT_EQ(KalvoReadParameterSet((dir.path + "/none").c_str(), &back), KALVO_ERROR_ARGUMENT);
  KalvoFreeParameterSet(&back);
  EXPECT_EQ(KalvoReadParameterSet((dir.path + "/none").c_str(), &back), KALVO_ERROR_OPEN);
  // Each temporary stream closes at the end of its statement, so the text is on disk before the
  // read. All three files exist, which makes the content, not the opening, the cause of failure.
  std::ofstream(dir.path + "/bad.f0") << "not a parameter file";
  std::ofstream(dir.path + "/bad.sp") << "not a parameter file";
  std::ofstream(dir.path + "/bad.ap") << "not a parameter file";
  EXPECT_EQ(KalvoReadParameterSet((dir.path + "/bad").c_str(), &back), KALVO_ERROR_READ);
  EXPECT_EQ(back.internal, nullptr);

  // F0 is kept by value; for the spectrogram only the address of row 0 is kept, which shows
  // whether the rows were replaced.
  const std::vector<double> f0(set.f0, set.f0 + set.f0_length);
  const double *rows = set.spectrogram[0];
  for (KalvoTransformSettings t : {KalvoTransformSettings{37.0, 1.0, 1.0},
                                   KalvoTransformSettings{0.0, 0.2, 1.0},
                                   KalvoTransformSettings{0.0, 1.0, NAN}}) {
    EXPECT_EQ(KalvoTransform(&t, &set), KALVO_ERROR_ARGUMENT);
    EXPECT_EQ(set.spectrogram[0], rows);
    EXPECT_TRUE(SameBits(set.f0, f0.data(), set.f0_length));
  }
  // The 7.0 filling makes a write by a refused call visible.
  std::vector<double> y(8, 7.0);
  EXPECT_EQ(KalvoSynthesize(&set, 0, 1, y.data()), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoSynthesize(&set, 8, -1, y.data()), KALVO_ERROR_ARGUMENT);
  // Changes the set's own memory, so it comes after the transform checks; the value stays in place
  // for the rest of the test.
  set.aperiodicity[1][3] = 2.0;  // as `kalvo synth` refuses it
  EXPECT_EQ(KalvoSynthesize(&set, 8, 1, y.data()), KALVO_ERROR_PARAMETERS);
  EXPECT_EQ(y, std::vector<double>(8, 7.0));
  EXPECT_EQ(KalvoKeepLevel(nullptr, 8, 16000, y.data(), 8), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(KalvoKeepLevel(y.data(), 8, 100, y.data(), 8), KALVO_ERROR_ARGUMENT);
  EXPECT_EQ(y, std::vector<double>(8, 7.0));
  EXPECT_EQ(KalvoWriteParameterSet((dir.path + "/no/such/dir/x").c_str(), &set),
            KALVO_ERROR_OPEN);
  KalvoFreeParameterSet(&set);
  EXPECT_EQ(set.internal, nullptr);
  KalvoFreeParameterSet(&set);  // harmless on an empty set
}

}  // namespace

namespace {

// Exit status of `kalvo analyze IN OPTIONS -q` run in dir.
int ToolAnalyzes(const std::string &dir, const std::string &in, const std::string &options) {
  // Running inside dir puts the output named out there too, to be removed with it. The options
  // stay unquoted so that the shell splits them into separate arguments.
  const std::string command = "cd '" + dir + "' && '" KALVO_BINARY_DIR "/apps/kalvo' analyze '" +
                              in + "' -o out -q " + options + " >/dev/null 2>&1 </dev/null";
  return std::system(command.c_str());
}

}  // namespace

// The C interface accepts and refuses analysis settings as `kalvo analyze`
// does: one row per rule, each on the edge of its range.
TEST(PipelineC, SettingsAreAcceptedAndRefusedAsTheToolDoes) {
  // options and set state the same change twice, once for the tool and once for the C interface,
  // and must be edited together.
  struct Row {
    int fs;
    const char *options;
    void (*set)(KalvoAnalysisSettings *);
  };
  // The DIO ceilings 7999 and 8000 lie just below and at half the 16 kHz rate. In the last two
  // rows pieces must start on whole samples: at 44100 Hz, 0.7 ms is 30.87 samples, and 200 frames
  // make 6174 samples or 140 ms, while 0.51 ms is 22.491 samples and first comes out whole after
  // 1000 frames.
  const Row rows[] = {
      {16000, "", [](KalvoAnalysisSettings *) {}},
      {16000, "--f0-floor 300 --f0-ceil 200",
       [](KalvoAnalysisSettings *s) { s->f0_floor = 300.0; s->f0_ceil = 200.0; }},
      {16000, "--f0-floor 200 --f0-ceil 200",
       [](KalvoAnalysisSettings *s) { s->f0_floor = 200.0; s->f0_ceil = 200.0; }},
      {16000, "--f0-ceil 3600", [](KalvoAnalysisSettings *s) { s->f0_ceil = 3600.0; }},
      {16000, "--f0-ceil 3700", [](KalvoAnalysisSettings *s) { s->f0_ceil = 3700.0; }},
      {16000, "--f0 dio --f0-ceil 7999",
       [](KalvoAnalysisSettings *s) { s->f0_method = KALVO_F0_DIO; s->f0_ceil = 7999.0; }},
      {16000, "--f0 dio --f0-ceil 8000",
       [](KalvoAnalysisSettings *s) { s->f0_method = KALVO_F0_DIO; s->f0_ceil = 8000.0; }},
      {16000, "--f0-floor 500", [](KalvoAnalysisSettings *s) { s->f0_floor = 500.0; }},
      {16000, "--f0-floor 9", [](KalvoAnalysisSettings *s) { s->f0_floor = 9.0; }},
      {16000, "--frame-period 0.4", [](KalvoAnalysisSettings *s) { s->frame_period = 0.4; }},
      {16000, "--segment 3.9", [](KalvoAnalysisSettings *s) { s->segment = 3.9; }},
      {16000, "--segment 4", [](KalvoAnalysisSettings *s) { s->segment = 4.0; }},
      {44100, "--segment 4 --frame-period 0.51",
       [](KalvoAnalysisSettings *s) { s->segment = 4.0; s->frame_period = 0.51; }},
      {44100, "--segment 4 --frame-period 0.7",
       [](KalvoAnalysisSettings *s) { s->segment = 4.0; s->frame_period = 0.7; }},
  };
  ScratchDir dir;
  std::vector<double> x[2] = {Voice(16000, 0.5), Voice(44100, 0.5)};
  // Files are named by their rate, so the loop can build the tool's input name from row.fs.
  ASSERT_EQ(KalvoWriteAudio((dir.path + "/16000.wav").c_str(), x[0].data(),
                            static_cast<int>(x[0].size()), 16000, 16), KALVO_OK);
  ASSERT_EQ(KalvoWriteAudio((dir.path + "/44100.wav").c_str(), x[1].data(),
                            static_cast<int>(x[1].size()), 44100, 16), KALVO_OK);
  int refused = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.options);
    const std::vector<double> &in = x[row.fs == 16000 ? 0 : 1];
    KalvoAnalysisSettings s;
    KalvoInitializeAnalysisSettings(&s);
    s.threads = 1;
    row.set(&s);
    KalvoParameterSet set;
    KalvoInitializeParameterSet(&set);
    const KalvoStatus status =
        KalvoAnalyze(in.data(), static_cast<int>(in.size()), row.fs, &s, &set);
    // Freed whatever the status, as a refused analysis leaves an empty set.
    KalvoFreeParameterSet(&set);
    const bool tool = ToolAnalyzes(dir.path, std::to_string(row.fs) + ".wav", row.options) == 0;
    // Only acceptance is compared; the parameters the two sides compute are not.
    EXPECT_EQ(status == KALVO_OK, tool) << KalvoStatusText(status);
    refused += !tool;
  }
  // Guards against a tool that fails for another reason, such as not starting, which would count
  // all 14 rows. Update the number when rows are added.
  EXPECT_EQ(refused, 8);  // the table holds both sides of every edge
}
