// End-to-end tests of the kalvo command-line tool on generated files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kalvo/kalvo.h"
#include "support/signals.h"

namespace {

const std::string kTool = KALVO_BINARY_DIR "/apps/kalvo";

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the tool with a shell command line; stdout and stderr are captured.
CliResult Kalvo(const std::string &arguments, const std::string &dir) {
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  std::string command = "cd '" + dir + "' && '" + kTool + "' " + arguments + " >'" + out +
                        "' 2>'" + err + "' </dev/null";
  int status = std::system(command.c_str());
  CliResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(out), e(err);
  r.out.assign(std::istreambuf_iterator<char>(o), {});
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

bool Exists(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

std::vector<std::string> List(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  return names;
}

void PutLE(std::string *s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// PCM WAV of any bit depth (16 or 24 here) and channel count.
std::string MakeWav(const std::vector<double> &x, int fs, int bits, int channels) {
  const int bytes = bits / 8;
  std::string data;
  for (double v : x)
    for (int c = 0; c < channels; ++c) {
      int32_t q = static_cast<int32_t>(v * ((1 << (bits - 1)) - 1));
      PutLE(&data, static_cast<uint32_t>(q), bytes);
    }
  std::string s = "RIFF";
  PutLE(&s, 36 + static_cast<uint32_t>(data.size()), 4);
  s += "WAVEfmt ";
  PutLE(&s, 16, 4);
  PutLE(&s, 1, 2);
  PutLE(&s, channels, 2);
  PutLE(&s, fs, 4);
  PutLE(&s, fs * channels * bytes, 4);
  PutLE(&s, channels * bytes, 2);
  PutLE(&s, bits, 2);
  s += "data";
  PutLE(&s, static_cast<uint32_t>(data.size()), 4);
  return s + data;
}

// A short voiced/unvoiced signal with a known F0 of about 140 Hz.
std::vector<double> Voice(int fs, double seconds, double f0 = 140.0) {
  kalvo_test::Contour c = kalvo_test::GlideContour(f0, f0 * 1.15, fs, seconds);
  kalvo_test::Silence(&c, fs, 0.0, 0.1);
  return kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants(), 0.6);
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kalvo-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteFile(dir_ + "/voice.wav", MakeWav(Voice(16000, 0.8), 16000, 16, 1));
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_F(CliTest, AnalyzeSynthAndResynthRunEndToEnd) {
  CliResult a = Kalvo("analyze voice.wav -o voice --quiet", dir_);
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_NE(a.out.find("voiced"), std::string::npos);
  // 0.8 s at 5 ms: 161 frames; 1024-point FFT rows of 513 bins.
  EXPECT_EQ(ReadFile(dir_ + "/voice.f0").size(), 24u + 8u * 161u);
  EXPECT_EQ(ReadFile(dir_ + "/voice.sp").size(), 48u + 8u * 161u * 513u);
  EXPECT_EQ(ReadFile(dir_ + "/voice.ap").size(), 48u + 8u * 161u * 513u);

  CliResult s = Kalvo("synth voice -o out.wav", dir_);
  ASSERT_EQ(s.code, 0) << s.err;
  // 160 frame periods of 5 ms at 16 kHz, plus one sample.
  EXPECT_EQ(ReadFile(dir_ + "/out.wav").size(), 44u + 2u * 12801u);

  CliResult r = Kalvo("resynth voice.wav -o fast.wav --pitch 3 --formant 1.1 --speed 2", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("fast.wav"), std::string::npos);
  // Twice as fast: 81 frames, 80 periods.
  EXPECT_EQ(ReadFile(dir_ + "/fast.wav").size(), 44u + 2u * 6401u);

  CliResult d = Kalvo("resynth voice.wav -o dio.wav --f0 dio", dir_);
  EXPECT_EQ(d.code, 0) << d.err;
}

TEST_F(CliTest, ParallelAnalysisIsBitIdenticalToSerial) {
  for (int i = 0; i < 3; ++i)
    WriteFile(dir_ + "/in" + std::to_string(i) + ".wav",
              MakeWav(Voice(16000, 0.5, 110.0 + 40 * i), 16000, 16, 1));
  ASSERT_EQ(mkdir((dir_ + "/serial").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/parallel").c_str(), 0755), 0);
  CliResult a = Kalvo("analyze in0.wav in1.wav in2.wav -o serial -j 1 -q", dir_);
  CliResult b = Kalvo("analyze in0.wav in1.wav in2.wav -o parallel/ -j 3 -q", dir_);
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  for (int i = 0; i < 3; ++i)
    for (const char *ext : {".f0", ".sp", ".ap"}) {
      std::string name = "/in" + std::to_string(i) + ext;
      std::string x = ReadFile(dir_ + "/serial" + name), y = ReadFile(dir_ + "/parallel" + name);
      EXPECT_FALSE(x.empty());
      EXPECT_EQ(x, y) << name;
    }
}

// One input: -j bounds the threads within the file; every byte of the
// parameter files and of a resynthesis is the same on any count, and the
// summary says how many threads ran.
TEST_F(CliTest, ThreadsWithinOneInputKeepEveryByte) {
  std::string reference[4];
  for (int threads : {1, 3, 8}) {
    const std::string j = " -j " + std::to_string(threads);
    CliResult a = Kalvo("analyze voice.wav -o t" + std::to_string(threads) + j + " -q", dir_);
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_NE(a.out.find(" on " + std::to_string(threads) + " thread"), std::string::npos)
        << a.out;
    CliResult r = Kalvo("resynth voice.wav -o r" + std::to_string(threads) + ".wav" + j, dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    CliResult f = Kalvo("f0 voice.wav" + j, dir_);
    ASSERT_EQ(f.code, 0) << f.err;
    const std::string prefix = dir_ + "/t" + std::to_string(threads);
    const std::string files[4] = {ReadFile(prefix + ".f0") + ReadFile(prefix + ".sp"),
                                  ReadFile(prefix + ".ap"),
                                  ReadFile(dir_ + "/r" + std::to_string(threads) + ".wav"), f.out};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FALSE(files[k].empty());
      if (threads == 1)
        reference[k] = files[k];
      else
        EXPECT_EQ(files[k], reference[k]) << "output " << k << " on " << threads << " threads";
    }
  }
}

TEST_F(CliTest, ReadsStereo24BitAndMixesDown) {
  WriteFile(dir_ + "/stereo.wav", MakeWav(Voice(22050, 0.5), 22050, 24, 2));
  CliResult r = Kalvo("f0 stereo.wav", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("mixed down to mono"), std::string::npos);
  // One "time f0" line per frame: 0.5 s at 5 ms gives 101 frames.
  std::istringstream lines(r.out);
  int count = 0, voiced = 0;
  double t, f;
  while (lines >> t >> f) {
    ++count;
    if (f > 100.0 && f < 200.0) ++voiced;
  }
  EXPECT_EQ(count, 101);
  EXPECT_GT(voiced, 50);
  CliResult i = Kalvo("info stereo.wav", dir_);
  EXPECT_EQ(i.code, 0);
  EXPECT_NE(i.out.find("2 channels, 22050 Hz"), std::string::npos) << i.out;
}

TEST_F(CliTest, BadInputsFailCleanlyAndLeaveNoOutput) {
  WriteFile(dir_ + "/text.wav", "this is not audio at all, just some text\n");
  WriteFile(dir_ + "/empty.wav", "");
  std::string wav = MakeWav(Voice(16000, 0.2), 16000, 16, 1);
  WriteFile(dir_ + "/truncated.wav", wav.substr(0, 30));
  WriteFile(dir_ + "/nosamples.wav", MakeWav({}, 16000, 16, 1));
  // A LIST chunk claiming ~4 GB in front of a valid file.
  std::string lying = wav.substr(0, 12) + "LIST";
  PutLE(&lying, 0xFFFFFF00u, 4);
  WriteFile(dir_ + "/lyingchunk.wav", lying + "INFO" + wav.substr(12));
  struct Case {
    const char *input;
    const char *reason;
  } cases[] = {{"missing.wav", "cannot open"},
               {"text.wav", "not a readable audio file"},
               {"empty.wav", "not a readable audio file"},
               {"truncated.wav", "runs past the end of the file"},
               {"nosamples.wav", "no audio samples"},
               {"lyingchunk.wav", "chunk 'LIST' runs past the end of the file"}};
  const size_t files_before = List(dir_).size();
  for (const Case &c : cases) {
    for (const std::string &command :
         {std::string("analyze ") + c.input + " -o out", std::string("resynth ") + c.input + " -o out.wav",
          std::string("f0 ") + c.input, std::string("report ") + c.input + " -o out.html"}) {
      CliResult r = Kalvo(command, dir_);
      EXPECT_EQ(r.code, 1) << command;
      EXPECT_NE(r.err.find(c.input), std::string::npos) << command << ": " << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << command << ": " << r.err;
    }
  }
  EXPECT_EQ(List(dir_).size(), files_before);  // no outputs, no temporaries
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const char *commands[] = {"",
                            "frobnicate",
                            "analyze",
                            "analyze voice.wav --frame-period abc",
                            "analyze voice.wav --frame-period 0",
                            "analyze voice.wav --f0 yin",
                            "analyze voice.wav --f0-floor 500 --f0-ceil 400",
                            "analyze voice.wav voice.wav -o single",
                            "analyze voice.wav --bogus",
                            "resynth voice.wav",
                            "resynth voice.wav -o voice.wav",
                            "resynth voice.wav -o x.wav --pitch 100",
                            "synth voice",
                            "synth voice -o - ",
                            "analyze voice.wav -j 0",
                            // The envelope's FFT cannot hold the unvoiced window above 500 Hz.
                            "analyze voice.wav --f0-floor 600 --f0-ceil 900",
                            // Harvest works at 8 kHz here: its ceiling stays below 8000 / 2.2.
                            "f0 voice.wav --f0-ceil 3700",
                            "report voice.wav",
                            "report voice.wav -o voice.wav",
                            "report voice.wav -o x.html --speed 5"};
  for (const char *c : commands) {
    CliResult r = Kalvo(c, dir_);
    EXPECT_EQ(r.code, 2) << c << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << c;
  }
  EXPECT_EQ(Kalvo("f0 voice.wav --f0 dio --f0-ceil 3700", dir_).code, 0);
  EXPECT_EQ(Kalvo("--help", dir_).code, 0);
  CliResult h = Kalvo("analyze --help", dir_);
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("--frame-period MS"), std::string::npos);
  CliResult v = Kalvo("--version", dir_);
  EXPECT_EQ(v.code, 0);
  EXPECT_NE(v.out.find("v1.1.11_"), std::string::npos);
}

TEST_F(CliTest, SynthRejectsMismatchedOrCorruptParameters) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o a -q", dir_).code, 0);
  WriteFile(dir_ + "/b.wav", MakeWav(Voice(16000, 0.4), 16000, 16, 1));
  ASSERT_EQ(Kalvo("analyze b.wav -o b -q", dir_).code, 0);
  // a's envelope with b's F0: frame counts disagree.
  WriteFile(dir_ + "/mix.f0", ReadFile(dir_ + "/b.f0"));
  WriteFile(dir_ + "/mix.sp", ReadFile(dir_ + "/a.sp"));
  WriteFile(dir_ + "/mix.ap", ReadFile(dir_ + "/a.ap"));
  CliResult r = Kalvo("synth mix -o mix.wav", dir_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("do not belong together"), std::string::npos) << r.err;
  // A truncated envelope file.
  std::string sp = ReadFile(dir_ + "/a.sp");
  WriteFile(dir_ + "/a.sp", sp.substr(0, sp.size() - 8));
  r = Kalvo("synth a -o a.wav", dir_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a.sp"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(dir_ + "/a.wav"));
  EXPECT_FALSE(Exists(dir_ + "/mix.wav"));
}

TEST_F(CliTest, StreamingSynthesisWritesWholeBlocksToFileOrPipe) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  CliResult f = Kalvo("synth v -o stream.wav --stream --block 64 -q", dir_);
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(ReadFile(dir_ + "/stream.wav").size(), 44u + 2u * 12801u);
  CliResult p = Kalvo("synth v -o - --stream --block 1024", dir_);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out.size(), 2u * 12801u);  // raw 16-bit PCM, nothing else on stdout
}

TEST_F(CliTest, CodedParametersAreStoredAndDecodedBySynth) {
  CliResult a = Kalvo("analyze voice.wav -o c --code-sp 40 --code-ap -q", dir_);
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(ReadFile(dir_ + "/c.sp").size(), 48u + 8u * 161u * 40u);
  EXPECT_EQ(ReadFile(dir_ + "/c.ap").size(), 48u + 8u * 161u * 1u);  // one band at 16 kHz
  CliResult s = Kalvo("synth c -o c.wav -q", dir_);
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(ReadFile(dir_ + "/c.wav").size(), 44u + 2u * 12801u);
  CliResult too_many = Kalvo("analyze voice.wav -o d --code-sp 400 -q", dir_);
  EXPECT_EQ(too_many.code, 1);
  EXPECT_FALSE(Exists(dir_ + "/d.sp"));
}

TEST_F(CliTest, InfoDescribesParameterFiles) {
  ASSERT_EQ(Kalvo("analyze voice.wav -q", dir_).code, 0);
  CliResult r = Kalvo("info voice.f0 voice.sp voice.ap voice.wav", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("F0 file: 161 frames, frame period 5 ms"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Spectral envelope file: 161 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FFT size 1024, full rows, 16000 Hz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Aperiodicity file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 channel, 16000 Hz, 12800 samples"), std::string::npos) << r.out;
}


// The voicing refinement runs after the estimator: --voicing estimator
// stores the estimator's own contour bit for bit, the default stores the
// library's refinement of that contour.
TEST_F(CliTest, VoicingChoiceStoresTheEstimatorsOrTheRefinedContour) {
  const std::string wav = dir_ + "/voice.wav";
  const int x_length = GetAudioLength(wav.c_str());
  std::vector<double> x(static_cast<size_t>(x_length));
  int fs = 0, nbit = 0;
  wavread(wav.c_str(), &fs, &nbit, x.data());
  for (const std::string method : {"harvest", "dio"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(Kalvo("analyze voice.wav -q -o est --voicing estimator --f0 " + method, dir_).code, 0);
    ASSERT_EQ(Kalvo("analyze voice.wav -q -o ref --f0 " + method, dir_).code, 0);

    std::vector<double> t, f0;
    if (method == "dio") {
      DioOption option;
      InitializeDioOption(&option);
      const int n = GetSamplesForDIO(fs, x_length, option.frame_period);
      t.resize(n);
      std::vector<double> raw(n);
      f0.resize(n);
      Dio(x.data(), x_length, fs, &option, t.data(), raw.data());
      StoneMask(x.data(), x_length, fs, t.data(), raw.data(), n, f0.data());
    } else {
      HarvestOption option;
      InitializeHarvestOption(&option);
      const int n = GetSamplesForHarvest(fs, x_length, option.frame_period);
      t.resize(n);
      f0.resize(n);
      Harvest(x.data(), x_length, fs, &option, t.data(), f0.data());
    }
    VoicingOption voicing;
    InitializeVoicingOption(&voicing);
    std::vector<double> refined(f0.size());
    RefineVoicing(x.data(), x_length, fs, t.data(), f0.data(), static_cast<int>(f0.size()),
                  &voicing, refined.data());

    for (const auto &[prefix, expected] :
         {std::pair<std::string, const std::vector<double> *>{"est", &f0}, {"ref", &refined}}) {
      const std::string path = dir_ + "/" + prefix + ".f0";
      const int n = static_cast<int>(GetHeaderInformation(path.c_str(), "NOF "));
      ASSERT_EQ(n, static_cast<int>(expected->size())) << prefix;
      std::vector<double> times(n), stored(n);
      ASSERT_EQ(ReadF0(path.c_str(), times.data(), stored.data()), 1);
      EXPECT_EQ(std::memcmp(stored.data(), expected->data(), n * sizeof(double)), 0) << prefix;
    }
  }
}

}  // namespace

// The page embeds the summary and every clip; a failed run leaves no page.
TEST_F(CliTest, ReportWritesOnePageWithEveryClip) {
  CliResult r = Kalvo("report voice.wav -o page.html --pitch 2 --speed 1.5", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string page = ReadFile(dir_ + "/page.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("\"frames\":161,"), std::string::npos);  // 0.8 s of 5 ms frames
  EXPECT_NE(page.find("--pitch 2 --speed 1.5"), std::string::npos);
  for (const char *id : {"\"original\"", "\"resynthesis\"", "\"transformed\""})
    EXPECT_NE(page.find(id), std::string::npos) << id;
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);

  WriteFile(dir_ + "/short.wav", MakeWav(std::vector<double>(40, 0.1), 16000, 16, 1));
  CliResult s = Kalvo("report short.wav -o short.html", dir_);
  EXPECT_EQ(s.code, 1);
  EXPECT_NE(s.err.find("too short"), std::string::npos) << s.err;
  CliResult d = Kalvo("report voice.wav -o missing/page.html", dir_);
  EXPECT_EQ(d.code, 1);
  EXPECT_FALSE(Exists(dir_ + "/short.html"));
  EXPECT_EQ(List(dir_).size(), 3u);  // voice.wav, page.html, short.wav
}
