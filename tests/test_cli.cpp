// SPDX-License-Identifier: BSD-3-Clause
// End-to-end tests of the kalvo command-line tool on generated files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kalvo/kalvo.h"
#include "kalvo/parameterio.h"
#include "support/signals.h"

namespace {

// Adjacent string literals are joined at compile time, so KALVO_BINARY_DIR has to be a quoted
// string macro. The path should be absolute: both Kalvo() and the fork in the interruption test
// change directory before they start the tool.
const std::string kTool = KALVO_BINARY_DIR "/apps/kalvo";

// The -1 in code matches none of the exit codes the tests expect (0, 1 and 2), so a run that did
// not exit normally fails the check on its code.
struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the tool with a shell command line; stdout and stderr are captured.
CliResult Kalvo(const std::string &arguments, const std::string &dir) {
  // The capture files sit in the directory under test and start with a dot. List() would report
  // them, so they have to be gone before a test counts the entries.
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  // The paths are quoted but the arguments are not, so the shell splits them into words and one
  // string can hold a whole option list. With && a failed cd keeps the tool from running in the
  // wrong place, and /dev/null as input keeps it from waiting on a terminal.
  std::string command = "cd '" + dir + "' && '" + kTool + "' " + arguments + " >'" + out +
                        "' 2>'" + err + "' </dev/null";
  int status = std::system(command.c_str());
  CliResult r;
  // The value from system() is a wait status, not an exit code; the code has to be unpacked from
  // it, and only when the shell exited by itself.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(out), e(err);
  // The empty braces build the end-of-stream iterator. Reading by character iterator keeps
  // whitespace, newlines and zero bytes, which matters because some tests take raw PCM from
  // stdout.
  r.out.assign(std::istreambuf_iterator<char>(o), {});
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// A missing file reads as an empty string, the same as an empty one. Tests that compare two files
// therefore also check that the content is not empty, or two missing outputs would count as equal.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces what the path held before. The tests use this to damage a file in place or to swap one
// member of a parameter set.
void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// stat follows symbolic links, so a link whose target is missing counts as not existing. Tests
// that ask about the link itself call lstat instead.
bool Exists(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

// Only "." and ".." are left out. Other dot names are kept on purpose, because the tool's
// temporaries begin with a dot and the tests search for them here. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> List(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Appends the low bytes of v, least significant first, whatever the byte order of the host. For
// example 0xFFFFFF00 in 4 bytes becomes 00 FF FF FF. As v has 32 bits, bytes must not exceed 4.
void PutLE(std::string *s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// PCM WAV of any bit depth (16 or 24 here) and channel count.
std::string MakeWav(const std::vector<double> &x, int fs, int bits, int channels) {
  const int bytes = bits / 8;
  std::string data;
  for (double v : x)
    for (int c = 0; c < channels; ++c) {
      // Full scale is 32767 for 16 bits and 8388607 for 24 bits, and the cast truncates toward
      // zero. Nothing is clamped, so the input should stay within -1 to 1. The same value goes to
      // each channel, so averaging the channels gives the mono signal back.
      int32_t q = static_cast<int32_t>(v * ((1 << (bits - 1)) - 1));
      // Going through uint32_t keeps the two's complement bits, and PutLE then drops the high
      // bytes: -1 at 24 bits is written as FF FF FF.
      PutLE(&data, static_cast<uint32_t>(q), bytes);
    }
  std::string s = "RIFF";
  // The 36 counts what follows this size field before the samples: 4 bytes of "WAVE", 8 + 16 of
  // the fmt chunk and 8 of the data chunk header. With the 8 bytes up to here the header is 44
  // bytes long, the number the size checks below add.
  PutLE(&s, 36 + static_cast<uint32_t>(data.size()), 4);
  s += "WAVEfmt ";
  PutLE(&s, 16, 4);
  // Format tag 1 is integer PCM; MakeFloatWav writes 3 in this place.
  PutLE(&s, 1, 2);
  PutLE(&s, channels, 2);
  PutLE(&s, fs, 4);
  // Bytes per second, followed by the bytes of one sample across the channels. For 24-bit stereo
  // at 22050 Hz these are 132300 and 6.
  PutLE(&s, fs * channels * bytes, 4);
  PutLE(&s, channels * bytes, 2);
  PutLE(&s, bits, 2);
  s += "data";
  PutLE(&s, static_cast<uint32_t>(data.size()), 4);
  return s + data;
}

// A short voiced/unvoiced signal with a known F0 of about 140 Hz.
std::vector<double> Voice(int fs, double seconds, double f0 = 140.0) {
  // With the default f0 the two contour frequencies are 140 and 161 Hz. Both lie inside the 100 to
  // 200 Hz band that the stereo test counts as voiced.
  kalvo_test::Contour c = kalvo_test::GlideContour(f0, f0 * 1.15, fs, seconds);
  kalvo_test::Silence(&c, fs, 0.0, 0.1);
  return kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants(), 0.6);
}

// Gives each test its own temporary directory holding voice.wav, 0.8 s at 16 kHz or 12800 samples.
// Many expected numbers below (161 frames, 12801 output samples, file sizes) follow from that
// length and rate, so changing the fixture means recomputing them.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kalvo-cli-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so pattern must be writable and dir_
    // can be set only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteFile(dir_ + "/voice.wav", MakeWav(Voice(16000, 0.8), 16000, 16, 1));
  }
  void TearDown() override {
    // A shell rm is used because tests create subdirectories, links and a FIFO, which std::remove
    // on the directory would not clear.
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_F(CliTest, AnalyzeSynthAndResynthRunEndToEnd) {
  CliResult a = Kalvo("analyze voice.wav -o voice", dir_);
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_NE(a.out.find("voiced"), std::string::npos);
  CliResult quiet = Kalvo("analyze voice.wav -o voice --quiet", dir_);
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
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
  // Twice as fast: half the input's 12800 samples.
  EXPECT_EQ(ReadFile(dir_ + "/fast.wav").size(), 44u + 2u * 6400u);

  // resynth estimates F0 with DIO unless asked for Harvest.
  CliResult d = Kalvo("resynth voice.wav -o dio.wav --f0 dio", dir_);
  EXPECT_EQ(d.code, 0) << d.err;
  ASSERT_EQ(Kalvo("resynth voice.wav -o default.wav", dir_).code, 0);
  ASSERT_EQ(Kalvo("resynth voice.wav -o harvest.wav --f0 harvest", dir_).code, 0);
  EXPECT_EQ(ReadFile(dir_ + "/default.wav"), ReadFile(dir_ + "/dio.wav"));
  EXPECT_NE(ReadFile(dir_ + "/harvest.wav"), ReadFile(dir_ + "/dio.wav"));
}

// The live pipeline over a file: the same bytes at any block size, as
// many samples as the input, the latency and CPU figures reported.
TEST_F(CliTest, StreamGivesTheSameBytesAtAnyBlockSize) {
  std::string first;
  for (const char *block : {"1", "100", "4096"}) {
    CliResult r = Kalvo(std::string("stream voice.wav live.wav --pitch 3 --formant 1.1 --block ") +
                            block + " --bits 32f",
                        dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("latency: "), std::string::npos);
    EXPECT_NE(r.out.find("CPU per block: median "), std::string::npos);
    // The samples: a float file's PEAK chunk carries the time of writing.
    std::string bytes = ReadFile(dir_ + "/live.wav");
    bytes = bytes.substr(bytes.find("data"));
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "block " << block;
  }
  CliResult info = Kalvo("info live.wav", dir_);
  EXPECT_NE(info.out.find("12800 samples"), std::string::npos) << info.out;
  EXPECT_EQ(Kalvo("stream voice.wav x.wav --lookahead 5", dir_).code, 2);
  EXPECT_EQ(Kalvo("stream voice.wav x.wav --block 0", dir_).code, 2);
  EXPECT_EQ(Kalvo("stream voice.wav x.wav --segment 10", dir_).code, 2);
  EXPECT_FALSE(Exists(dir_ + "/x.wav"));
}

TEST_F(CliTest, ParallelAnalysisIsBitIdenticalToSerial) {
  for (int i = 0; i < 3; ++i)
    WriteFile(dir_ + "/in" + std::to_string(i) + ".wav",
              MakeWav(Voice(16000, 0.5, 110.0 + 40 * i), 16000, 16, 1));
  // Both directories must exist before the runs: the test names one without a trailing slash and
  // the other with it, and expects the files inside the directory in both cases.
  ASSERT_EQ(mkdir((dir_ + "/serial").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/parallel").c_str(), 0755), 0);
  CliResult a = Kalvo("analyze in0.wav in1.wav in2.wav -o serial -j 1 -q", dir_);
  CliResult b = Kalvo("analyze in0.wav in1.wav in2.wav -o parallel/ -j 3 -q", dir_);
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  for (int i = 0; i < 3; ++i)
    for (const char *ext : {".f0", ".sp", ".ap"}) {
      // The inputs have base pitches of 110, 150 and 190 Hz, so results stored under the wrong
      // name would differ from the serial ones.
      std::string name = "/in" + std::to_string(i) + ext;
      std::string x = ReadFile(dir_ + "/serial" + name), y = ReadFile(dir_ + "/parallel" + name);
      // Without this check, two files that are both missing would compare as equal.
      EXPECT_FALSE(x.empty());
      EXPECT_EQ(x, y) << name;
    }
}

// One input: -j bounds the threads within the file; every byte of the
// parameter files and of a resynthesis is the same on any count, and the
// summary says how many threads ran.
TEST_F(CliTest, ThreadsWithinOneInputKeepEveryByte) {
  // Filled on the first pass of the loop and compared on the later ones, so 1 has to stay the
  // first thread count in the list.
  std::string reference[4];
  for (int threads : {1, 3, 8}) {
    const std::string j = " -j " + std::to_string(threads);
    CliResult a = Kalvo("analyze voice.wav -o t" + std::to_string(threads) + j, dir_);
    ASSERT_EQ(a.code, 0) << a.err;
    // Searching for "thread" without its plural ending matches "on 1 thread" as well as "on 3
    // threads". The space before "on" and the one after the number keep 1 from matching a longer
    // count.
    EXPECT_NE(a.out.find(" on " + std::to_string(threads) + " thread"), std::string::npos)
        << a.out;
    CliResult r = Kalvo("resynth voice.wav -o r" + std::to_string(threads) + ".wav" + j, dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    CliResult f = Kalvo("f0 voice.wav" + j, dir_);
    ASSERT_EQ(f.code, 0) << f.err;
    const std::string prefix = dir_ + "/t" + std::to_string(threads);
    // Four outputs are kept per thread count: the contour joined with the envelope, the
    // aperiodicity, the resynthesized audio and the F0 text from stdout. The index k in a failure
    // message refers to this order.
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
  // One "time f0 strength" line per frame: 0.5 s at 5 ms gives 101 frames.
  std::istringstream lines(r.out);
  int count = 0, voiced = 0;
  double t, f, strength;
  while (lines >> t >> f >> strength) {
    ++count;
    if (f > 100.0 && f < 200.0) ++voiced;
    EXPECT_TRUE(strength >= 0.0 && strength <= 1.0) << strength;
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
  // 30 bytes cut the file inside the fmt chunk: its body runs from byte 20 to 36, so the header
  // promises 16 bytes and 10 are there.
  WriteFile(dir_ + "/truncated.wav", wav.substr(0, 30));
  // A well-formed file whose data chunk has length zero, so the refusal has to come from the
  // missing samples and not from the format.
  WriteFile(dir_ + "/nosamples.wav", MakeWav({}, 16000, 16, 1));
  // A LIST chunk claiming ~4 GB in front of a valid file.
  std::string lying = wav.substr(0, 12) + "LIST";
  PutLE(&lying, 0xFFFFFF00u, 4);
  // Bytes from 12 on are the original fmt and data chunks. A reader that trusted the claimed
  // length would skip past them; the expected message names the LIST chunk instead.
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
  // Counted after the bad inputs were written, so anything beyond this number was left behind by
  // the tool. missing.wav was never created and does not count.
  const size_t files_before = List(dir_).size();
  for (const Case &c : cases) {
    for (const std::string &command :
         {std::string("analyze ") + c.input + " -o out", std::string("resynth ") + c.input + " -o out.wav",
          std::string("f0 ") + c.input, std::string("report ") + c.input + " -o out.html"}) {
      CliResult r = Kalvo(command, dir_);
      // Exit code 1 means the command line was fine but the run failed; UsageErrorsExitWithTwo
      // covers code 2. Keeping the two apart lets scripts tell bad data from a bad call.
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
                            "report voice.wav -o x.html --speed 5",
                            "synth voice -o x.wav --max-memory lots"};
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
  EXPECT_EQ(v.out, std::string("kalvo ") + GetKalvoVersion() + "\n");
}

// The manual pages are made from the help texts: every option of kalvo
// --help and of every subcommand's --help is in its page, and the pages
// written now are those the build installs.
TEST_F(CliTest, ManPagesCarryEveryOptionOfTheHelp) {
  auto options = [](const std::string &help) {
    std::vector<std::string> found;
    std::istringstream lines(help);
    const std::regex option("(^|[ ,])(--?[A-Za-z0-9][-A-Za-z0-9]*)");
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  -", 0) != 0) continue;
      const std::string term = line.substr(0, line.find("  ", 2));
      for (std::sregex_iterator m(term.begin(), term.end(), option), end; m != end; ++m)
        found.push_back((*m)[2]);
    }
    return found;
  };
  auto page = [](const std::string &path) {
    return std::regex_replace(ReadFile(path), std::regex("\\\\-"), "-");
  };
  CliResult main_help = Kalvo("--help", dir_);
  std::vector<std::string> commands;
  std::istringstream lines(main_help.out.substr(main_help.out.find("Commands:")));
  for (std::string line; std::getline(lines, line) && line != "";)
    if (line.rfind("  ", 0) == 0 && line[2] != ' ')
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  ASSERT_EQ(commands.size(), 9u) << main_help.out;
  ASSERT_EQ(Kalvo("--man-pages .", dir_).code, 0);
  const std::string built = KALVO_BINARY_DIR "/man/";
  std::vector<std::pair<std::string, std::string>> pages = {{"kalvo", main_help.out}};
  for (const std::string &c : commands)
    pages.push_back({"kalvo-" + c, Kalvo(c + " --help", dir_).out});
  for (const auto &p : pages) {
    SCOPED_TRACE(p.first);
    const std::string text = page(dir_ + "/" + p.first + ".1");
    EXPECT_EQ(ReadFile(dir_ + "/" + p.first + ".1"), ReadFile(built + p.first + ".1"));
    const std::vector<std::string> found = options(p.second);
    EXPECT_GE(found.size(), 2u);
    for (const std::string &o : found)
      EXPECT_NE(text.find(o), std::string::npos) << o << " missing from " << p.first << ".1";
    EXPECT_EQ(text.find(".TH KALVO"), text.find('\n') + 1) << "no title line";
  }
}

TEST_F(CliTest, SynthRejectsMismatchedOrCorruptParameters) {
  // Set a has 161 frames from 0.8 s of audio, while b has 81 from 0.4 s.
  ASSERT_EQ(Kalvo("analyze voice.wav -o a -q", dir_).code, 0);
  WriteFile(dir_ + "/b.wav", MakeWav(Voice(16000, 0.4), 16000, 16, 1));
  ASSERT_EQ(Kalvo("analyze b.wav -o b -q", dir_).code, 0);
  // a's envelope with b's F0: frame counts disagree.
  WriteFile(dir_ + "/mix.f0", ReadFile(dir_ + "/b.f0"));
  WriteFile(dir_ + "/mix.sp", ReadFile(dir_ + "/a.sp"));
  // No mix.json is written, so the mismatch has to be found from the files themselves and not from
  // a record of the set.
  WriteFile(dir_ + "/mix.ap", ReadFile(dir_ + "/a.ap"));
  CliResult r = Kalvo("synth mix -o mix.wav", dir_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("do not belong together"), std::string::npos) << r.err;
  // A truncated envelope file.
  std::string sp = ReadFile(dir_ + "/a.sp");
  // Cutting 8 bytes removes exactly one double, the last bin of the last frame. The header stays
  // intact, so the fault shows only when the file size is compared with it.
  WriteFile(dir_ + "/a.sp", sp.substr(0, sp.size() - 8));
  for (const char *mode : {"", " --stream", " --stream -o -"}) {
    r = Kalvo(std::string("synth a -o a.wav") + mode, dir_);
    EXPECT_EQ(r.code, 1) << mode;
    EXPECT_NE(r.err.find("a.sp: file size does not match its header (truncated or corrupt)"),
              std::string::npos)
        << mode << r.err;
    // For the streaming mode this shows that the size is checked before the first block goes out;
    // a pipe cannot take samples back.
    EXPECT_TRUE(r.out.empty()) << mode;
    EXPECT_FALSE(Exists(dir_ + "/a.wav")) << mode;
  }
  EXPECT_FALSE(Exists(dir_ + "/mix.wav"));
}

TEST_F(CliTest, StreamingSynthesisWritesWholeBlocksToFileOrPipe) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  // 12801 is 200 blocks of 64 plus one sample, so the last block is used only in part. The file
  // must still end at the exact length and not at a block boundary. With 1024 below, 12 blocks
  // leave 513 samples.
  CliResult f = Kalvo("synth v -o stream.wav --stream --block 64 -q", dir_);
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(ReadFile(dir_ + "/stream.wav").size(), 44u + 2u * 12801u);
  CliResult p = Kalvo("synth v -o - --stream --block 1024", dir_);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out.size(), 2u * 12801u);  // raw 16-bit PCM, nothing else on stdout
}

// The realtime synthesizer's samples for a set read whole from its files:
// every frame in one set, which gives the same samples as any other split.
// As 16-bit little-endian PCM, trunc(x * 32767) clamped, the stream finished
// to the batch length.
std::string RealtimePcm(const std::string &prefix, int block) {
  const std::string f0_path = prefix + ".f0", sp_path = prefix + ".sp", ap_path = prefix + ".ap";
  const int n = static_cast<int>(GetHeaderInformation(f0_path.c_str(), "NOF "));
  const double frame_period = GetHeaderInformation(f0_path.c_str(), "FP  ");
  const int fs = static_cast<int>(GetHeaderInformation(sp_path.c_str(), "FS  "));
  const int fft_size = static_cast<int>(GetHeaderInformation(sp_path.c_str(), "FFT "));
  const int bins = fft_size / 2 + 1;
  std::vector<double> t(n), f0(n);
  EXPECT_EQ(ReadF0(f0_path.c_str(), t.data(), f0.data()), 1);
  for (double &v : f0)
    if (v < GetLowestVoicedF0ForSynthesis(fs, fft_size)) v = 0.0;
  auto rows = [n](const std::string &path, std::vector<std::vector<double>> *m) {
    const int dims = static_cast<int>(GetHeaderInformation(path.c_str(), "NOD "));
    const int fft = static_cast<int>(GetHeaderInformation(path.c_str(), "FFT "));
    m->assign(n, std::vector<double>(dims != 0 ? dims : fft / 2 + 1));
    std::vector<double *> p;
    for (auto &r : *m) p.push_back(r.data());
    return p;
  };
  std::vector<std::vector<double>> sp_stored, ap_stored, sp(n, std::vector<double>(bins)),
      ap(n, std::vector<double>(bins));
  std::vector<double *> sp_rows = rows(sp_path, &sp_stored), ap_rows = rows(ap_path, &ap_stored);
  EXPECT_EQ(ReadSpectralEnvelope(sp_path.c_str(), sp_rows.data()), 1);
  EXPECT_EQ(ReadAperiodicity(ap_path.c_str(), ap_rows.data()), 1);
  std::vector<double *> sp_full, ap_full;
  for (int i = 0; i < n; ++i) {
    sp_full.push_back(sp[i].data());
    ap_full.push_back(ap[i].data());
  }
  const int sp_dims = static_cast<int>(GetHeaderInformation(sp_path.c_str(), "NOD "));
  if (sp_dims != 0)
    DecodeSpectralEnvelope(sp_rows.data(), n, fs, fft_size, sp_dims, sp_full.data());
  else
    sp_full = sp_rows;
  if (GetHeaderInformation(ap_path.c_str(), "NOD ") != 0)
    DecodeAperiodicity(ap_rows.data(), n, fs, fft_size, ap_full.data());
  else
    ap_full = ap_rows;

  const int total = GetSynthesisLength(n, frame_period, fs);
  std::vector<double> y;
  KalvoSynthesizer s;
  randn_reseed();  // the state a fresh process starts in
  InitializeSynthesizer(fs, frame_period, fft_size, block, 1, &s);
  EXPECT_EQ(AddParameters(f0.data(), n, sp_full.data(), ap_full.data(), &s), 1);
  while (static_cast<int>(y.size()) < total && Synthesis2(&s) == 1)
    y.insert(y.end(), s.buffer, s.buffer + block);
  y.resize(std::min<size_t>(y.size(), total));
  for (int k; (k = FinishSynthesizer(total, &s)) > 0;) y.insert(y.end(), s.buffer, s.buffer + k);
  DestroySynthesizer(&s);
  std::string pcm;
  for (double x : y) {
    const double v = std::fmax(-32768.0, std::fmin(32767.0, std::isnan(x) ? 0.0 : x * 32767.0));
    PutLE(&pcm, static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
  }
  return pcm;
}

// synth --stream reads the rows as it goes; its samples are those of the
// whole set fed at once, full or coded, on a 5 or 1 ms grid, to a file or
// to standard output.
TEST_F(CliTest, StreamedSynthesisIsTheRealtimeOutputOfTheWholeSet) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  // Covers the decoding branches: 40 coded envelope values per frame and coded aperiodicity.
  ASSERT_EQ(Kalvo("analyze voice.wav -o c --code-sp 40 --code-ap -q", dir_).code, 0);
  // Sets of 1 ms frames: the synthesizer holds many sets at once.
  ASSERT_EQ(Kalvo("analyze voice.wav -o m --frame-period 1 -q", dir_).code, 0);
  for (const char *prefix : {"v", "c", "m"}) {
    for (int block : {64, 1024}) {
      SCOPED_TRACE(std::string(prefix) + " block " + std::to_string(block));
      const std::string pcm = RealtimePcm(dir_ + "/" + prefix, block);
      // This holds for the 1 ms set too: 800 periods of 16 samples plus one is again 12801.
      ASSERT_EQ(pcm.size(), 2u * 12801u);
      const std::string args =
          std::string("synth ") + prefix + " --stream --block " + std::to_string(block);
      CliResult f = Kalvo(args + " -o s.wav -q", dir_);
      ASSERT_EQ(f.code, 0) << f.err;
      // Skips the 44-byte header. The comparison sits inside EXPECT_TRUE so that a mismatch does
      // not print some 25 kB of binary data, as EXPECT_EQ would.
      EXPECT_TRUE(ReadFile(dir_ + "/s.wav").substr(44) == pcm);
      // Run without -q on purpose: any summary text that went to stdout would break the equality
      // below.
      CliResult raw = Kalvo(args + " -o -", dir_);
      ASSERT_EQ(raw.code, 0) << raw.err;
      EXPECT_TRUE(raw.out == pcm);
    }
  }
}

TEST_F(CliTest, CodedParametersAreStoredAndDecodedBySynth) {
  CliResult a = Kalvo("analyze voice.wav -o c --code-sp 40 --code-ap -q", dir_);
  ASSERT_EQ(a.code, 0) << a.err;
  // Coding shrinks a row from 513 values to 40, while the 48-byte header stays the same size.
  EXPECT_EQ(ReadFile(dir_ + "/c.sp").size(), 48u + 8u * 161u * 40u);
  EXPECT_EQ(ReadFile(dir_ + "/c.ap").size(), 48u + 8u * 161u * 1u);  // one band at 16 kHz
  CliResult s = Kalvo("synth c -o c.wav -q", dir_);
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(ReadFile(dir_ + "/c.wav").size(), 44u + 2u * 12801u);
  // The FFT size of 1024 holds at most 257 coded dimensions, so 400 is refused. It counts as a
  // failed run with code 1, not as a usage error, and no envelope file may remain.
  CliResult too_many = Kalvo("analyze voice.wav -o d --code-sp 400 -q", dir_);
  EXPECT_EQ(too_many.code, 1);
  EXPECT_FALSE(Exists(dir_ + "/d.sp"));
}

TEST_F(CliTest, InfoDescribesParameterFiles) {
  // With no -o the set takes the name of the input without its extension, which is where the next
  // command looks for it.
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
  // The reference is computed from the same file the tool reads, so both start from the same
  // 16-bit rounding. Using the doubles from Voice() directly would break the bit comparison.
  wavread(wav.c_str(), &fs, &nbit, x.data());
  for (const std::string method : {"harvest", "dio"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(Kalvo("analyze voice.wav -q -o est --voicing estimator --f0 " + method, dir_).code, 0);
    ASSERT_EQ(Kalvo("analyze voice.wav -q -o ref --f0 " + method, dir_).code, 0);

    std::vector<double> t, f0;
    if (method == "dio") {
      DioOption option;
      // The library defaults are used unchanged, so this test also ties the tool's default
      // settings to them. Changing a default in one place only makes it fail.
      InitializeDioOption(&option);
      const int n = GetSamplesForDIO(fs, x_length, option.frame_period);
      t.resize(n);
      std::vector<double> raw(n);
      f0.resize(n);
      Dio(x.data(), x_length, fs, &option, t.data(), raw.data());
      // For dio the contour to compare with is the one after StoneMask, not the raw estimate, so
      // that is what "estimator" voicing stores.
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
    // Takes the finished estimate as input and writes to a separate buffer, so f0 stays unchanged
    // and can serve as the expected content of est.f0.
    RefineVoicing(x.data(), x_length, fs, t.data(), f0.data(), static_cast<int>(f0.size()),
                  &voicing, refined.data());

    for (const auto &[prefix, expected] :
         {std::pair<std::string, const std::vector<double> *>{"est", &f0}, {"ref", &refined}}) {
      const std::string path = dir_ + "/" + prefix + ".f0";
      const int n = static_cast<int>(GetHeaderInformation(path.c_str(), "NOF "));
      // Must be an ASSERT: the memcmp below reads n doubles from both buffers and would run past
      // the end of the shorter one.
      ASSERT_EQ(n, static_cast<int>(expected->size())) << prefix;
      std::vector<double> times(n), stored(n);
      ASSERT_EQ(ReadF0(path.c_str(), times.data(), stored.data()), 1);
      // Compares bits and not values, so even a difference between 0.0 and -0.0 is caught.
      EXPECT_EQ(std::memcmp(stored.data(), expected->data(), n * sizeof(double)), 0) << prefix;
    }
  }
}

// ---- hostile inputs, batches, outputs and interruptions ----

// 64-bit float mono WAV: values stored as they are, NaN and all.
std::string MakeFloatWav(const std::vector<double> &x, int fs) {
  // Copies the doubles as they lie in memory, which matches the WAV byte order on a little-endian
  // host. There is no scaling or clamping, so values such as 1.5, 1e154 and infinity reach the
  // tool unchanged.
  std::string data(reinterpret_cast<const char *>(x.data()), x.size() * 8);
  std::string s = "RIFF";
  PutLE(&s, 36 + static_cast<uint32_t>(data.size()), 4);
  s += "WAVEfmt ";
  PutLE(&s, 16, 4);
  PutLE(&s, 3, 2);  // IEEE float
  PutLE(&s, 1, 2);
  PutLE(&s, fs, 4);
  PutLE(&s, fs * 8, 4);
  PutLE(&s, 8, 2);
  PutLE(&s, 64, 2);
  s += "data";
  PutLE(&s, static_cast<uint32_t>(data.size()), 4);
  return s + data;
}

TEST_F(CliTest, HostileSamplesAreRefusedWithCountAndPosition) {
  struct Case {
    const char *name;
    double value;
    int count;
    const char *reason;  // empty: analysed, with a notice
  } cases[] = {{"nan", NAN, 2, "2 samples NaN or infinite, the first at sample 1000"},
               {"inf", -INFINITY, 1, "1 sample NaN or infinite, the first at sample 1000"},
               {"huge", 1e154, 2, "2 samples above 1.84467e+19 in magnitude"},
               {"loud", 1.5, 2, ""}};
  for (const Case &c : cases) {
    std::vector<double> x = Voice(16000, 0.3);
    // Plants the value at sample 1000 and, for a count of 2, at 1500 as well. At 0.3 s and 16 kHz
    // there are about 4800 samples, so both positions are inside the signal.
    for (int k = 0; k < c.count; ++k) x[1000 + 500 * k] = c.value;
    const std::string wav = std::string(c.name) + ".wav";
    WriteFile(dir_ + "/" + wav, MakeFloatWav(x, 16000));
    for (const std::string &command : {"analyze " + wav + " -o " + c.name,
                                       "resynth " + wav + " -o " + c.name + ".out.wav",
                                       "f0 " + wav}) {
      CliResult r = Kalvo(command, dir_);
      // An empty reason marks the one case that must succeed: samples above full scale are worth a
      // notice, not a refusal.
      if (*c.reason) {
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find(wav + ": " + c.reason), std::string::npos) << command << r.err;
      } else {
        EXPECT_EQ(r.code, 0) << command << r.err;
        // Both streams are searched because the commands need not put the notice in the same
        // place; f0 uses stdout for its data.
        EXPECT_NE((r.out + r.err).find("2 samples above full scale (peak 1.5)"),
                  std::string::npos)
            << command;
      }
    }
    // Expects the .f0 file exactly when the samples were accepted, so a refused analysis has to
    // leave none behind.
    EXPECT_EQ(Exists(dir_ + "/" + c.name + ".f0"), !*c.reason) << c.name;
  }
}

TEST_F(CliTest, ParallelBatchFinishesTheGoodFilesAndSummarisesTheBad) {
  std::string inputs;
  for (int i = 0; i < 8; ++i) {
    std::vector<double> x = Voice(16000, 0.3);
    // One NaN in the sixth of eight files puts the failure in the middle of the batch, with good
    // files before and after it.
    if (i == 5) x[777] = NAN;
    const std::string name = "in" + std::to_string(i) + ".wav";
    WriteFile(dir_ + "/" + name, MakeFloatWav(x, 16000));
    inputs += " " + name;
  }
  ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
  CliResult r = Kalvo("analyze" + inputs + " -j 4 -o out/ -q", dir_);
  // One bad file makes the whole run return 1, even though the other seven are finished and kept.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kalvo: 7 of 8 analysed; failed: in5.wav: 1 sample NaN or infinite, the "
                       "first at sample 777"),
            std::string::npos)
      << r.err;
  for (int i = 0; i < 8; ++i) {
    const std::string prefix = dir_ + "/out/in" + std::to_string(i);
    // The check works in both directions: the good inputs must have their parameter files and
    // .json record, and in5 must have none of the four.
    for (const char *ext : {".f0", ".sp", ".ap", ".json"})
      EXPECT_EQ(Exists(prefix + ext), i != 5) << prefix << ext;
  }
}

// A parameter set written through the library's own writers, one value
// made hostile at a time.
struct SetSpec {
  int frames = 40;
  double frame_period = 5.0;
  int fs = 16000;
  int fft_size = 1024;
  int sp_dims = 0;  // coded width; 0 = full rows
  // These defaults form a valid set: F0 below fs / 2, a positive envelope and an aperiodicity
  // within (0, 1]. A case that changes one value therefore fails for that value alone.
  double f0 = 120.0, sp = 1e-4, ap = 0.5;
  // Must lie inside the frame count and row width whenever one of the flags below is set, because
  // WriteSet indexes with them directly. A set narrower than four values must not set sp_bad with
  // this bin.
  int bad_frame = 7, bad_bin = 3;
  double bad_f0 = -1.0, bad_sp = -1.0, bad_ap = -1.0;  // -1: not set
  // WriteSet goes by these flags and not by the values above, so NaN, 0 and negative numbers can
  // all be planted.
  bool f0_bad = false, sp_bad = false, ap_bad = false;
};

void WriteSet(const std::string &prefix, const SetSpec &s) {
  // Only the envelope can be narrowed to a coded width; the aperiodicity is written as full rows
  // in each set. No .json record is written, so synth is tested on sets that lack one.
  const int bins = s.fft_size / 2 + 1, sp_width = s.sp_dims ? s.sp_dims : bins;
  std::vector<double> t(s.frames), f0(s.frames, s.f0);
  for (int i = 0; i < s.frames; ++i) t[i] = i * s.frame_period / 1000.0;
  std::vector<std::vector<double>> sp(s.frames, std::vector<double>(sp_width, s.sp));
  std::vector<std::vector<double>> ap(s.frames, std::vector<double>(bins, s.ap));
  if (s.f0_bad) f0[s.bad_frame] = s.bad_f0;
  if (s.sp_bad) sp[s.bad_frame][s.bad_bin] = s.bad_sp;
  if (s.ap_bad) ap[s.bad_frame][s.bad_bin] = s.bad_ap;
  // The writers take arrays of row pointers. These point into sp and ap, which must not be resized
  // before the files are written.
  std::vector<const double *> sp_rows, ap_rows;
  for (int i = 0; i < s.frames; ++i) {
    sp_rows.push_back(sp[i].data());
    ap_rows.push_back(ap[i].data());
  }
  WriteF0((prefix + ".f0").c_str(), s.frames, s.frame_period, t.data(), f0.data(), 0);
  WriteSpectralEnvelope((prefix + ".sp").c_str(), s.fs, s.frames, s.frame_period, s.fft_size,
                        s.sp_dims, sp_rows.data());
  WriteAperiodicity((prefix + ".ap").c_str(), s.fs, s.frames, s.frame_period, s.fft_size, 0,
                    ap_rows.data());
}

// A row found bad after blocks were written ends the run: the file output
// is never renamed into place and no temporary stays; standard output gets
// the blocks so far and the run fails.
TEST_F(CliTest, StreamedSynthesisFailsCleanlyOnABadRowMidway) {
  SetSpec late;
  late.frames = 4000;  // 20 s; the bad row is read long after the first block
  // Frame 3900 starts at 19.5 s, so a stream has written many blocks before it reads this row.
  late.bad_frame = 3900;
  late.sp_bad = true;
  late.bad_sp = NAN;
  WriteSet(dir_ + "/late", late);
  const char *reason = "late.sp: frame 3900, bin 3: value is not finite";
  CliResult f = Kalvo("synth late -o late.wav --stream", dir_);
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.err.find(reason), std::string::npos) << f.err;
  EXPECT_NE(f.err.find("late.wav: streaming synthesis failed"), std::string::npos) << f.err;
  EXPECT_FALSE(Exists(dir_ + "/late.wav"));
  // The file must be absent under its final name and also as a temporary, whose name begins with a
  // dot followed by the output name.
  for (const std::string &name : List(dir_)) EXPECT_EQ(name.find(".late.wav"), std::string::npos);
  CliResult raw = Kalvo("synth late -o - --stream", dir_);
  EXPECT_EQ(raw.code, 1);
  EXPECT_NE(raw.err.find(reason), std::string::npos) << raw.err;
  EXPECT_GT(raw.out.size(), 0u);
  // A 5 ms frame is 80 samples of 2 bytes, so frame 3900 begins at byte 624000. Together with the
  // check above, this shows that output had started and stopped before the bad row.
  EXPECT_LT(raw.out.size(), 2u * 3900u * 80u);  // stopped before frame 3900's samples
}

// The memory guard counts what each path holds: the whole set and the
// output for a batch run, the contour and the ring's rows for a stream.
TEST_F(CliTest, StreamedSynthesisIsGuardedByTheRowsItHolds) {
  SetSpec s;
  // 4000 frames of two rows with 513 doubles each come to 32.8 MB, above the 20M limit for a batch
  // run. A stream fits under the same limit because it keeps only part of the rows, and 8M is too
  // little even for that.
  s.frames = 4000;  // 32 MB of rows
  WriteSet(dir_ + "/wide", s);
  CliResult batch = Kalvo("synth wide -o b.wav -q --max-memory 20M", dir_);
  EXPECT_EQ(batch.code, 1);
  EXPECT_NE(batch.err.find("wide: synthesis would need about"), std::string::npos) << batch.err;
  CliResult stream = Kalvo("synth wide -o s.wav -q --stream --max-memory 20M", dir_);
  EXPECT_EQ(stream.code, 0) << stream.err;
  CliResult tight = Kalvo("synth wide -o t.wav -q --stream --max-memory 8M", dir_);
  EXPECT_EQ(tight.code, 1);
  EXPECT_NE(tight.err.find("wide: synthesis would need about"), std::string::npos) << tight.err;
}

TEST_F(CliTest, HostileParameterSetsAreRefusedAlikeByBatchAndStream) {
  struct Case {
    const char *name;
    SetSpec spec;
    const char *reason;
    const char *options = "";
  };
  std::vector<Case> cases;
  auto add = [&](const char *name, const char *reason, auto change, const char *options = "") {
    SetSpec s;
    change(&s);
    cases.push_back({name, s, reason, options});
  };
  add("nanbin", "nanbin.sp: frame 7, bin 3: value is not finite",
      [](SetSpec *s) { s->sp_bad = true, s->bad_sp = NAN; });
  add("zerobin", "zerobin.sp: frame 7, bin 3: envelope value 0 is not finite and positive",
      [](SetSpec *s) { s->sp_bad = true, s->bad_sp = 0.0; });
  add("subnormal",
      "subnormal.sp: frame 7, bin 3: envelope value 9.99989e-321 is below the smallest the "
      "synthesizers render (1e-300)",
      [](SetSpec *s) { s->sp_bad = true, s->bad_sp = 1e-320; });
  add("ap0", "ap0.ap: frame 7, bin 3: aperiodicity 0 is not in (0, 1]",
      [](SetSpec *s) { s->ap_bad = true, s->bad_ap = 0.0; });
  add("ap2", "ap2.ap: frame 7, bin 3: aperiodicity 1.5 is not in (0, 1]",
      [](SetSpec *s) { s->ap_bad = true, s->bad_ap = 1.5; });
  add("f0nan", "f0nan.f0: frame 7: F0 is not finite",
      [](SetSpec *s) { s->f0_bad = true, s->bad_f0 = NAN; });
  add("f0neg", "f0neg.f0: frame 7: F0 -5 Hz is negative",
      [](SetSpec *s) { s->f0_bad = true, s->bad_f0 = -5.0; });
  add("f0high", "f0high.f0: frame 7: F0 8000 Hz is not below fs / 2",
      [](SetSpec *s) { s->f0_bad = true, s->bad_f0 = 8000.0; });
  add("wide", "wide.sp: 300 coded dimensions, more than the 257 an FFT size of 1024 holds",
      [](SetSpec *s) { s->sp_dims = 300; });
  add("tiny", "tiny.sp: 3 coded dimensions, more than the 2 an FFT size of 4 holds",
      [](SetSpec *s) { s->fft_size = 4, s->sp_dims = 3; });
  add("fft2", "fft2.sp: inconsistent header", [](SetSpec *s) { s->fft_size = 2, s->sp_dims = 1; });
  add("long", "long: the output would have 2399952001 samples, more than the 2147483646",
      [](SetSpec *s) { s->frames = 50000, s->frame_period = 1000.0, s->fs = 48000,
                       s->fft_size = 8, s->sp_dims = 1; });
  add("guard", "guard: synthesis would need about", [](SetSpec *) {}, " --max-memory 100K");
  for (const Case &c : cases) {
    WriteSet(dir_ + "/" + c.name, c.spec);
    for (const char *mode : {"", " --stream"}) {
      const std::string command =
          std::string("synth ") + c.name + " -o " + c.name + ".wav" + mode + c.options;
      CliResult r = Kalvo(command, dir_);
      EXPECT_EQ(r.code, 1) << command;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << command << ": " << r.err;
      EXPECT_FALSE(Exists(dir_ + "/" + c.name + ".wav")) << command;
    }
  }
  // A contour of 0.5 Hz is below the lowest voiced F0 of synthesis: both
  // paths take it, as unvoiced, and write the same length.
  SetSpec low;
  low.f0 = 0.5;
  WriteSet(dir_ + "/low", low);
  CliResult batch = Kalvo("synth low -o low.wav -q", dir_);
  CliResult stream = Kalvo("synth low -o lows.wav --stream -q", dir_);
  EXPECT_EQ(batch.code, 0) << batch.err;
  EXPECT_EQ(stream.code, 0) << stream.err;
  EXPECT_EQ(ReadFile(dir_ + "/low.wav").size(), ReadFile(dir_ + "/lows.wav").size());
}

TEST_F(CliTest, DevicesFifosAndSymlinksAreWrittenThroughNeverReplaced) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  for (const char *mode : {"", " --stream"}) {
    // The reference is made again for each mode, so the device, pipe and link outputs are compared
    // with a plain file written by the same path.
    ASSERT_EQ(Kalvo(std::string("synth v -o plain.wav -q") + mode, dir_).code, 0);
    const std::string expected = ReadFile(dir_ + "/plain.wav");
    CliResult r = Kalvo(std::string("synth v -o /dev/null -q") + mode, dir_);
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat s;
    ASSERT_EQ(stat("/dev/null", &s), 0);
    // The node must still be a character device. A tool that renamed a finished temporary over its
    // output path would have put a regular file here.
    EXPECT_TRUE(S_ISCHR(s.st_mode));
    // Writes to /dev/full fail with "no space left on device", which tests the error path. The
    // device does not exist on all systems, hence the condition.
    if (Exists("/dev/full")) {
      CliResult full = Kalvo(std::string("synth v -o /dev/full -q") + mode, dir_);
      EXPECT_EQ(full.code, 1) << mode;
      EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
    }
    // A FIFO gets the bytes of the file; a reader drains it.
    const std::string fifo = dir_ + "/pipe.wav", copy = dir_ + "/copy.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The reader has to be started first and in the background: opening a FIFO for writing blocks
    // until another process opens it for reading.
    std::string reader = "cat '" + fifo + "' > '" + copy + "' &";
    ASSERT_EQ(std::system(reader.c_str()), 0);
    r = Kalvo(std::string("synth v -o pipe.wav -q") + mode, dir_);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat(fifo.c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));
    // The tool can exit while cat is still copying, so the test polls for up to 100 times 20 ms,
    // or 2 seconds, before it compares the contents.
    for (int wait = 0; wait < 100 && ReadFile(copy).size() < expected.size(); ++wait) usleep(20000);
    EXPECT_TRUE(ReadFile(copy) == expected) << mode;
    // Removed so that mkfifo succeeds again in the second mode; it fails on an existing name.
    std::remove(fifo.c_str());
    // A symlink stays a link; its target receives the output, the
    // temporary lives beside the target.
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755) == 0 || errno == EEXIST, true);
    // Clears what the first mode left. The link then points to a file that does not exist yet, so
    // the tool has to create the target through the link.
    std::remove((dir_ + "/real/t.wav").c_str());
    std::remove((dir_ + "/link.wav").c_str());
    // The target is relative to the directory of the link, so the output belongs in real/ below
    // dir_.
    ASSERT_EQ(symlink("real/t.wav", (dir_ + "/link.wav").c_str()), 0);
    r = Kalvo(std::string("synth v -o link.wav -q") + mode, dir_);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat((dir_ + "/link.wav").c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode));
    EXPECT_TRUE(ReadFile(dir_ + "/real/t.wav") == expected) << mode;
    // List() also shows dot names, so a count of one means that no temporary stayed beside the
    // target.
    EXPECT_EQ(List(dir_ + "/real").size(), 1u);
  }
}

TEST_F(CliTest, InterruptedRunsRemoveTheirTemporariesAndStaleOnesAreCleared) {
  // Long enough to be caught mid-write: about a minute of output.
  SetSpec big;
  // 12000 frames of 5 ms are 60 s. With blocks of 16 samples the child makes a great many small
  // steps, which leaves time to find its temporary and send the signal.
  big.frames = 12000;
  WriteSet(dir_ + "/big", big);
  for (int sig : {SIGINT, SIGTERM}) {
    // Forks directly and does not go through Kalvo(), because the test needs the process id of the
    // tool itself, both to signal it and to recognise its temporary by name.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // _exit skips the exit handlers and buffered output copied from the parent, so the child
      // cannot print test results a second time. The codes 98 and 99 tell a failed exec from a
      // failed chdir.
      if (chdir(dir_.c_str()) != 0) _exit(99);
      execl(kTool.c_str(), "kalvo", "synth", "big", "-o", "big.wav", "--stream", "--block", "16",
            "-q", static_cast<char *>(nullptr));
      _exit(98);
    }
    bool seen = false;
    // Waits up to 500 times 10 ms, or 5 seconds, for the temporary to appear. Signalling earlier
    // could hit the tool before there is anything to clean up.
    for (int wait = 0; wait < 500 && !seen; ++wait) {
      for (const std::string &name : List(dir_))
        if (name.find(".big.wav.tmp-" + std::to_string(child) + "-") == 0) seen = true;
      if (!seen) usleep(10000);
    }
    // EXPECT and not ASSERT, so that the child is still signalled and reaped when the temporary
    // was not seen.
    EXPECT_TRUE(seen);
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The tool must end by the signal itself, not with an ordinary exit code, so that its caller
    // can tell it was interrupted even though it cleaned up first.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (const std::string &name : List(dir_)) EXPECT_EQ(name.find(".big.wav"), std::string::npos);
    EXPECT_FALSE(Exists(dir_ + "/big.wav"));
  }
  // What a SIGKILL leaves: the pid is gone, so the next run removes it.
  const pid_t gone = fork();
  // This child exists only to provide a process id that is no longer in use. The waitpid below is
  // needed because an exited child keeps its id until it is reaped.
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string stale = ".small.wav.tmp-" + std::to_string(gone) + "-a1b2c3";
  // Carries the id of the running test process, so the tool has to take this file as belonging to
  // a live writer and leave it alone.
  const std::string live = ".small.wav.tmp-" + std::to_string(getpid()) + "-d4e5f6";
  WriteFile(dir_ + "/" + stale, "partial");
  WriteFile(dir_ + "/" + live, "partial");
  SetSpec small;
  WriteSet(dir_ + "/small", small);
  CliResult r = Kalvo("synth small -o small.wav -q", dir_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("removed ./" + stale + ", left by process"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(dir_ + "/" + stale));
  EXPECT_TRUE(Exists(dir_ + "/" + live));  // its writer still runs
}

TEST_F(CliTest, SetRecordRefusesAMixedSetAndNamesTheOddFile) {
  // Same length and rate as voice.wav but a different pitch, so the two sets agree in their
  // headers and sizes and differ only in their values.
  WriteFile(dir_ + "/other.wav", MakeWav(Voice(16000, 0.8, 180.0), 16000, 16, 1));
  ASSERT_EQ(Kalvo("analyze voice.wav -o p -q", dir_).code, 0);
  ASSERT_EQ(Kalvo("analyze other.wav -o q -q", dir_).code, 0);
  const std::string record = ReadFile(dir_ + "/p.json");
  EXPECT_NE(record.find("\"input\": \"voice.wav\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"f0\": \"harvest\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"voicing\": \"refined\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"x_length\": \"12800\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"bytes\": " + std::to_string(ReadFile(dir_ + "/p.sp").size())),
            std::string::npos);
  ASSERT_EQ(Kalvo("synth p -o p.wav -q", dir_).code, 0);
  // A run killed after its first rename: a new .f0 beside the old .sp and
  // .ap and the old record. The headers agree; the record does not.
  WriteFile(dir_ + "/p.f0", ReadFile(dir_ + "/q.f0"));
  // Both contours hold 161 frames and have the same size, so the byte count in the record cannot
  // give the swap away; the content itself has to be checked.
  CliResult r = Kalvo("synth p -o p2.wav -q", dir_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("p.f0: not the file recorded in p.json"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(dir_ + "/p2.wav"));
  // A complete run writes a matching record again.
  ASSERT_EQ(Kalvo("analyze other.wav -o p -q", dir_).code, 0);
  // The analysis just above replaced the three parameter files and the record under the same
  // prefix, and synth accepts the set again.
  EXPECT_EQ(Kalvo("synth p -o p2.wav -q", dir_).code, 0);
}

}  // namespace

// The page embeds the summary and every clip; a failed run leaves no page.
TEST_F(CliTest, ReportWritesOnePageWithEveryClip) {
  CliResult r = Kalvo("report voice.wav -o page.html --pitch 2 --speed 1.5", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string page = ReadFile(dir_ + "/page.html");
  // rfind with position 0 looks at the start of the string only, so this asks whether the page
  // begins with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("\"frames\":161,"), std::string::npos);  // 0.8 s of 5 ms frames
  EXPECT_NE(page.find("--pitch 2 --speed 1.5"), std::string::npos);
  for (const char *id : {"\"original\"", "\"resynthesis\"", "\"transformed\""})
    EXPECT_NE(page.find(id), std::string::npos) << id;
  // With neither scheme on the page, it cannot refer to scripts, styles or audio on another host
  // and has to carry them itself.
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);

  // 40 samples at 16 kHz are 2.5 ms, half of one 5 ms frame.
  WriteFile(dir_ + "/short.wav", MakeWav(std::vector<double>(40, 0.1), 16000, 16, 1));
  CliResult s = Kalvo("report short.wav -o short.html", dir_);
  EXPECT_EQ(s.code, 1);
  EXPECT_NE(s.err.find("too short"), std::string::npos) << s.err;
  CliResult d = Kalvo("report voice.wav -o missing/page.html", dir_);
  EXPECT_EQ(d.code, 1);
  EXPECT_FALSE(Exists(dir_ + "/short.html"));
  EXPECT_EQ(List(dir_).size(), 3u);  // voice.wav, page.html, short.wav
}

namespace {

// Audio formats, exact lengths, F0 text and dump through the tool (the Python
// suite compares the samples; this runs the same paths under the sanitizers).
TEST_F(CliTest, OutputFormatsLengthsAndTextRoundTrip) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  const char *outputs[][2] = {{"a.flac --bits 24", "FLAC"}, {"b.ogg", "OGG"},
                              {"c.aiff --bits 32f", "AIFF"}, {"d.wav --normalize -3", "WAV"}};
  for (const auto &o : outputs) {
    CliResult r = Kalvo(std::string("resynth voice.wav -q -o ") + o[0], dir_);
    ASSERT_EQ(r.code, 0) << o[0] << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string name = std::string(o[0]).substr(0, std::string(o[0]).find(' '));
    CliResult i = Kalvo("info " + name, dir_);
    EXPECT_NE(i.out.find(o[1]), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("12800 samples"), std::string::npos) << i.out;
  }
  // Lengths from the frame grid, --length (shorter and padded) and --like,
  // also when streamed.
  const char *lengths[][2] = {{"", "12801"},
                              {"--length 5000", "5000"},
                              {"--length 20000", "20000"},
                              {"--like voice.wav", "12800"},
                              {"--stream --length 5000", "5000"},
                              {"--stream --length 20000", "20000"}};
  for (const auto &l : lengths) {
    CliResult r = Kalvo(std::string("synth v -q -o len.wav ") + l[0], dir_);
    ASSERT_EQ(r.code, 0) << l[0] << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/len.wav").size(), 44u + 2u * std::stoul(l[1])) << l[0];
  }
  // F0 text written by the tool is read back on the grid; off-grid times fail.
  ASSERT_EQ(Kalvo("f0 voice.wav -o v.txt -q", dir_).code, 0);
  CliResult t = Kalvo("synth v --f0 v.txt -o t.wav -q", dir_);
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_EQ(ReadFile(dir_ + "/t.wav").size(), 44u + 2u * 12801u);
  EXPECT_NE(Kalvo("info v.txt", dir_).out.find("F0 text file: 161 frames, frame period 5 ms"),
            std::string::npos);
  WriteFile(dir_ + "/off.txt", "0 100\n0.0051 100\n");
  CliResult off = Kalvo("synth v --f0 off.txt -o off.wav", dir_);
  EXPECT_EQ(off.code, 1);
  EXPECT_NE(off.err.find("off.txt: time 0.005100 s is off the 5 ms frame grid"), std::string::npos)
      << off.err;
  EXPECT_FALSE(Exists(dir_ + "/off.wav"));
  CliResult d = Kalvo("dump v.sp --frames 3:5", dir_);
  ASSERT_EQ(d.code, 0) << d.err;
  std::istringstream lines(d.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u) << d.out;  // two header lines, frames 3 and 4
  EXPECT_EQ(rows[0].rfind("# v.sp: Spectral envelope file: 161 frames", 0), 0u) << rows[0];
  EXPECT_EQ(rows[2].rfind("0.015 ", 0), 0u) << rows[2];
  EXPECT_EQ(std::count(rows[3].begin(), rows[3].end(), ' '), 513);  // time, then 513 bins
  CliResult j = Kalvo("f0 voice.wav --format json --f0 dio", dir_);
  EXPECT_NE(j.out.find("\"options\": {\"f0\": \"dio\", \"voicing\": \"refined\", \"frame_period\": 5"),
            std::string::npos)
      << j.out;
  // The voicing strength comes after the existing columns and fields, and
  // only when the voicing stage ran; the set's record carries it too.
  EXPECT_NE(j.out.find("],\n  \"voicing_strength\": [0."), std::string::npos) << j.out;
  EXPECT_EQ(Kalvo("f0 voice.wav --format csv", dir_).out.rfind("time,f0,voicing_strength\n0.00000,", 0),
            0u);
  CliResult e = Kalvo("f0 voice.wav --format csv --voicing estimator", dir_);
  EXPECT_EQ(e.out.rfind("time,f0\n", 0), 0u);
  EXPECT_EQ(e.out.find("voicing_strength"), std::string::npos);
  EXPECT_EQ(std::count(e.out.begin(), e.out.end(), ','), 162);  // one per row and the heading
  EXPECT_NE(ReadFile(dir_ + "/v.json").find("\n \"voicing_strength\": ["), std::string::npos);
}

}  // namespace

namespace {

// Column i ("time" 0, "f0" 1, "voicing_strength" 2) of kalvo f0's text
// output.
std::vector<std::string> Column(const std::string &text, int i) {
  std::vector<std::string> column;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k <= i && fields >> field; ++k)
      if (k == i) column.push_back(field);
  }
  return column;
}

}  // namespace

// --segment: absent and 0 are the whole input's bytes; on an input of several
// pieces the frames and times stay, the F0 is a separate estimate; lengths
// below the minimum and frame periods off the sample grid are refused.
TEST_F(CliTest, SegmentKeepsTheGridAndRefusesWhatCannotBeCut) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o whole -q", dir_).code, 0);
  ASSERT_EQ(Kalvo("analyze voice.wav -o zero -q --segment 0", dir_).code, 0);
  ASSERT_EQ(Kalvo("analyze voice.wav -o short -q --segment 4", dir_).code, 0);
  for (const char *ext : {".f0", ".sp", ".ap"}) {
    const std::string whole = ReadFile(dir_ + "/whole" + ext);
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(ReadFile(dir_ + "/zero" + ext), whole) << ext;
    EXPECT_EQ(ReadFile(dir_ + "/short" + ext), whole) << ext;  // one piece
  }
  std::vector<double> x;
  // Four stretches of 2.5 s with base pitches of 110, 130, 150 and 170 Hz give 10 s, longer than
  // the 4 s segment, so this input really is cut. voice.wav at 0.8 s is not.
  for (int i = 0; i < 4; ++i) {
    std::vector<double> v = Voice(16000, 2.5, 110.0 + 20 * i);
    x.insert(x.end(), v.begin(), v.end());
  }
  WriteFile(dir_ + "/long.wav", MakeWav(x, 16000, 16, 1));
  CliResult whole = Kalvo("f0 long.wav --f0 dio -q", dir_);
  CliResult pieces = Kalvo("f0 long.wav --f0 dio -q --segment 4", dir_);
  ASSERT_EQ(whole.code, 0) << whole.err;
  ASSERT_EQ(pieces.code, 0) << pieces.err;
  EXPECT_EQ(Column(pieces.out, 0), Column(whole.out, 0));
  // Only the number of F0 values is compared, since pieces that are estimated separately may give
  // slightly different values than the whole.
  EXPECT_EQ(Column(pieces.out, 1).size(), Column(whole.out, 1).size());

  WriteFile(dir_ + "/voice44.wav", MakeWav(Voice(44100, 0.5), 44100, 16, 1));
  // The first two are wrong on the command line alone and give code 2. The third depends on the
  // sample rate of the file, where 0.51 ms is 22.491 samples, so it comes up once the input is
  // known and gives code 1.
  const struct {
    const char *arguments;
    int code;
    const char *message;
  } refused[] = {
      {"f0 voice.wav --segment 3", 2, "at least 4 seconds"},
      {"analyze voice.wav --segment -1", 2, "outside the range 0 to 86400"},
      {"f0 voice44.wav --segment 10 --frame-period 0.51", 1,
       "--segment needs a frame period that a whole number of samples at 44100 Hz"},
  };
  for (const auto &r : refused) {
    CliResult c = Kalvo(r.arguments, dir_);
    EXPECT_EQ(c.code, r.code) << r.arguments;
    EXPECT_NE(c.err.find(r.message), std::string::npos) << r.arguments << ": " << c.err;
  }
  EXPECT_NE(Kalvo("analyze --help", dir_).out.find("--segment SECONDS"), std::string::npos);
}

// The 16-bit samples of a WAV file the tool wrote (its "data" chunk).
std::vector<int> WavSamples16(const std::string &bytes) {
  const size_t data = bytes.find("data");
  std::vector<int> samples;
  for (size_t i = data + 8; data != std::string::npos && i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                           (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return samples;
}

// resynth of an input of several pieces streams them through a scratch file
// beside the output: the level step still sees the whole output (the
// normalised peak lands where it is asked for), the output is the same on
// any thread count, and no scratch or temporary is left behind.
TEST_F(CliTest, ResynthInPiecesLevelsTheWholeOutputAndLeavesNoScratch) {
  kalvo_test::Contour c = kalvo_test::VibratoContour(130.0, 20.0, 4.0, 16000, 13.0);
  for (double t = 1.6; t < 13.0; t += 2.0) kalvo_test::Silence(&c, 16000, t, t + 0.4);
  const std::vector<double> x = kalvo_test::PulseTrain(c, 16000, kalvo_test::DefaultFormants(), 0.6);
  WriteFile(dir_ + "/long.wav", MakeWav(x, 16000, 16, 1));
  const std::string common = "resynth long.wav --f0 dio --segment 4 ";
  CliResult keep = Kalvo(common + "-o keep1.wav -j 1", dir_);
  ASSERT_EQ(keep.code, 0) << keep.err;
  EXPECT_NE(keep.out.find("level: gain"), std::string::npos) << keep.out;
  ASSERT_EQ(Kalvo(common + "-o keep3.wav -j 3 -q", dir_).code, 0);
  const std::string bytes = ReadFile(dir_ + "/keep1.wav");
  EXPECT_EQ(WavSamples16(bytes).size(), x.size());
  EXPECT_EQ(ReadFile(dir_ + "/keep3.wav"), bytes);
  ASSERT_EQ(Kalvo(common + "-o norm.wav -q --normalize -1", dir_).code, 0);
  int peak = 0;
  for (const int v : WavSamples16(ReadFile(dir_ + "/norm.wav"))) peak = std::max(peak, std::abs(v));
  EXPECT_EQ(peak, static_cast<int>(std::pow(10.0, -1.0 / 20.0) * 32767.0));
  std::vector<std::string> names = List(dir_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep1.wav", "keep3.wav", "long.wav", "norm.wav",
                                             "voice.wav"}));
  // Interrupted while the pieces go to the scratch file: it goes, and so
  // does the output's temporary; nothing is written at OUT. A minute of
  // input keeps the run going well past the scratch file's creation.
  std::vector<double> minute;
  for (int i = 0; i < 5; ++i) minute.insert(minute.end(), x.begin(), x.end());
  WriteFile(dir_ + "/minute.wav", MakeWav(minute, 16000, 16, 1));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(99);
    execl(kTool.c_str(), "kalvo", "resynth", "minute.wav", "-o", "cut.wav", "--f0", "dio",
          "--segment", "4", "-j", "1", "-q", static_cast<char *>(nullptr));
    _exit(98);
  }
  // The scratch file appears once the F0 stage is done, which on a loaded
  // machine takes seconds; the pieces then keep it there for longer still.
  bool seen = false;
  for (int wait = 0; wait < 60000 && !seen; ++wait) {
    for (const std::string &name : List(dir_))
      if (name.find(".cut.wav.tmp-" + std::to_string(child) + "-") == 0) seen = true;
    if (!seen) usleep(2000);
  }
  EXPECT_TRUE(seen);
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  for (const std::string &name : List(dir_)) EXPECT_EQ(name.find(".cut.wav"), std::string::npos);
  EXPECT_FALSE(Exists(dir_ + "/cut.wav"));
}

namespace {

// "ulimit -v KIB; " for a shell line, so that a run that allocated what it
// should have refused fails; "" under AddressSanitizer, whose shadow memory
// needs far more address space than any such cap.
std::string MemoryCap(long kib) {
#ifdef __SANITIZE_ADDRESS__
  (void)kib;
  return "";
#else
  return "ulimit -v " + std::to_string(kib) + "; ";
#endif
}

// Every writer fails on a full device (standard output or -o) and on a
// symlink loop as its output, and the loop stays as it was.
TEST_F(CliTest, WritersFailOnAFullDeviceAndOnASymlinkLoop) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  ASSERT_EQ(Kalvo("f0 voice.wav -o v.txt -q", dir_).code, 0);
  if (Exists("/dev/full")) {
    for (const char *command :
         {"info voice.wav", "info v.f0 v.txt", "dump v.f0", "dump v.txt", "f0 voice.wav",
          "f0 voice.wav --format json", "analyze voice.wav -o w", "synth v -o s.wav",
          "resynth voice.wav -o r.wav", "report voice.wav -o r.html", "--version", "--help",
          "info --help"}) {
      // The helper's own redirection applies to the subshell, not inside it.
      const CliResult r =
          Kalvo("--version >/dev/null; ( '" + kTool + "' " + command + " >/dev/full )", dir_);
      EXPECT_EQ(r.code, 1) << command;
      EXPECT_NE(r.err.find("standard output"), std::string::npos) << command << ": " << r.err;
    }
    EXPECT_EQ(Kalvo("f0 voice.wav -o /dev/full", dir_).code, 1);
  }
  ASSERT_EQ(symlink("loop2.wav", (dir_ + "/loop1.wav").c_str()), 0);
  ASSERT_EQ(symlink("loop1.wav", (dir_ + "/loop2.wav").c_str()), 0);
  ASSERT_EQ(symlink("loop1.wav", (dir_ + "/loop.f0").c_str()), 0);
  ASSERT_EQ(symlink("loop1.wav", (dir_ + "/loop.txt").c_str()), 0);
  ASSERT_EQ(symlink("loop1.wav", (dir_ + "/loop.html").c_str()), 0);
  for (const char *command :
       {"resynth voice.wav -o loop1.wav", "synth v -o loop1.wav", "synth v -o loop2.wav --stream",
        "f0 voice.wav -o loop.txt", "analyze voice.wav -o loop", "report voice.wav -o loop.html"}) {
    const CliResult r = Kalvo(std::string(command) + " -q", dir_);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos)
        << command << ": " << r.err;
  }
  for (const char *link : {"loop1.wav", "loop2.wav", "loop.f0", "loop.txt", "loop.html"}) {
    struct stat s;
    ASSERT_EQ(lstat((dir_ + "/" + link).c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode)) << link;
  }
}

// Names that are not UTF-8 or carry terminal escapes: the JSON the tool
// writes stays valid, and nothing it prints holds a raw control character.
TEST_F(CliTest, OddFileNamesGiveValidJsonAndInertMessages) {
  const std::string name = "a\xe9\x1b[31mred\x07.wav";
  ASSERT_EQ(std::system(("cp '" + dir_ + "/voice.wav' '" + dir_ + "/" + name + "'").c_str()), 0);
  const std::string quoted = "'" + name + "'";
  const std::string strict_json =
      "python3 -c \"import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\" ";
  ASSERT_EQ(Kalvo("f0 --format json -o f.json " + quoted, dir_).code, 0);
  EXPECT_EQ(std::system((strict_json + "'" + dir_ + "/f.json'").c_str()), 0);
  ASSERT_EQ(Kalvo("analyze -o p -q " + quoted, dir_).code, 0);
  EXPECT_EQ(std::system((strict_json + "'" + dir_ + "/p.json'").c_str()), 0);
  for (const std::string &command :
       {"info " + quoted, "analyze -o q " + quoted, "f0 -o " + quoted + ".txt " + quoted,
        "info missing-" + quoted, "resynth " + quoted + " -o " + quoted + ".wav",
        "resynth " + quoted + " -o " + quoted, "dump " + quoted,
        "synth missing-" + quoted + " -o x.wav",
        "unknown-" + quoted}) {
    const CliResult r = Kalvo(command, dir_);
    for (const std::string *text : {&r.out, &r.err})
      for (const char c : *text)
        EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            << command << " printed byte " << static_cast<int>(c) << ": " << *text;
    if (!(r.out + r.err).empty()) {
      EXPECT_NE((r.out + r.err).find("\\x1b[31mred\\x07"), std::string::npos)
          << command << ": " << r.out + r.err;
    }
  }
}

// Recognising and reading F0 text costs a bounded read: a 1 GiB file
// without a line break, and one with an endless second line, are refused
// under a small memory limit, never with "out of memory".
TEST_F(CliTest, F0TextIsSniffedAndReadInBoundedLines) {
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  const std::string hole = dir_ + "/hole.txt", tail = dir_ + "/tail.txt";
  ASSERT_EQ(truncate((WriteFile(hole, ""), hole).c_str(), 1LL << 30), 0);
  WriteFile(tail, "0 100\n");
  ASSERT_EQ(truncate(tail.c_str(), 1LL << 30), 0);
  for (const char *command : {"info hole.txt", "dump hole.txt", "synth v --f0 hole.txt -o a.wav",
                              "info tail.txt", "dump tail.txt", "synth v --f0 tail.txt -o a.wav",
                              "info /dev/zero", "dump /dev/zero"}) {
    const CliResult r =
        Kalvo("-q 2>/dev/null; " + MemoryCap(600000) + "'" + kTool + "' " + command, dir_);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << command << ": " << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << command << ": " << r.err;
  }
  const CliResult r = Kalvo("dump tail.txt", dir_);
  EXPECT_NE(r.err.find("line 2: longer than"), std::string::npos) << r.err;
  // The set's record is read to a bound too.
  ASSERT_EQ(truncate((dir_ + "/v.json").c_str(), 1LL << 30), 0);
  const CliResult record =
      Kalvo("-q 2>/dev/null; " + MemoryCap(600000) + "'" + kTool + "' synth v -o a.wav", dir_);
  EXPECT_EQ(record.code, 1);
  EXPECT_NE(record.err.find("v.json: not a parameter-set record"), std::string::npos)
      << record.err;
}

// The F0 text the tool prints at any frame period, with or without a
// byte-order mark, reads back in info, dump and synth --f0.
TEST_F(CliTest, F0TextOfAnyPeriodAndWithAByteOrderMarkReadsBack) {
  for (const char *period : {"3.3333", "1.0001", "7.5"}) {
    const std::string p = period;
    ASSERT_EQ(Kalvo("analyze voice.wav -o v --frame-period " + p + " -q", dir_).code, 0);
    ASSERT_EQ(Kalvo("f0 voice.wav -o c.csv --format csv --frame-period " + p, dir_).code, 0);
    WriteFile(dir_ + "/bom.csv", "\xEF\xBB\xBF" + ReadFile(dir_ + "/c.csv"));
    for (const char *file : {"c.csv", "bom.csv"}) {
      const CliResult info = Kalvo(std::string("info ") + file, dir_);
      EXPECT_EQ(info.code, 0) << file << ": " << info.err;
      EXPECT_NE(info.out.find("frame period " + p + " ms"), std::string::npos) << info.out;
      EXPECT_EQ(Kalvo(std::string("dump ") + file, dir_).code, 0) << file;
      const CliResult synth = Kalvo(std::string("synth v --f0 ") + file + " -o s.wav -q", dir_);
      EXPECT_EQ(synth.code, 0) << file << " at " << p << ": " << synth.err;
    }
  }
}

}  // namespace

namespace {

// Every command estimates its memory, work and output before it allocates
// and refuses what passes a bound, under a memory limit that the run itself
// would break; the bounds are the options' (or the defaults).
TEST_F(CliTest, EstimatesRefuseRunsBeforeTheyAllocate) {
  // Two seconds at 384 kHz; the pathological set: two frames of 1000 ms at
  // 384 kHz, FFT 65536, F0 190 kHz (1 MB of rows, minutes of pulses).
  WriteFile(dir_ + "/hi.wav", MakeWav(Voice(384000, 2.0), 384000, 16, 1));
  SetSpec pulses;
  pulses.frames = 2, pulses.frame_period = 1000.0, pulses.fs = 384000, pulses.fft_size = 65536;
  pulses.f0 = 190000.0;
  WriteSet(dir_ + "/pulses", pulses);
  ASSERT_EQ(Kalvo("analyze voice.wav -o v -q", dir_).code, 0);
  const std::string heavy = " --f0-floor 10 --frame-period 0.5";
  struct Case {
    std::string command;
    const char *reason;
  };
  const Case cases[] = {
      {"resynth hi.wav -o o.wav --max-memory 1G" + heavy, "hi.wav: resynthesis would need about"},
      {"report hi.wav -o o.html --max-memory 1G" + heavy, "hi.wav: the report would need about"},
      {"analyze hi.wav -o p --max-memory 8G" + heavy, "hi.wav: analysis would write about"},
      {"analyze hi.wav -o p --max-output 1G --max-memory 1G" + heavy, "(--max-memory)"},
      {"f0 hi.wav -o o.txt --max-work 1G", "hi.wav: F0 estimation would take about"},
      {"analyze voice.wav -o p --max-work 1M", "(--max-work)"},
      {"resynth voice.wav -o o.wav --max-output 10K", "(--max-output)"},
      {"synth pulses -o o.wav", "pulses: synthesis would take about"},
      {"synth pulses -o o.wav --stream", "(--max-work)"},
      {"synth v -o o.wav --max-work 1K", "(--max-work)"},
      {"synth v -o o.wav --length 1000000000", "v: synthesis would"},
      {"synth v -o o.wav --length 1000000000 --stream --max-output 100M", "(--max-output)"},
  };
  for (const Case &c : cases) {
    const CliResult r =
        Kalvo("-q 2>/dev/null; " + MemoryCap(1500000) + "'" + kTool + "' " + c.command, dir_);
    EXPECT_EQ(r.code, 1) << c.command;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.command << ": " << r.err;
    for (const char *out : {"o.wav", "o.html", "o.txt", "p.f0", "p.sp", "p.ap"})
      EXPECT_FALSE(Exists(dir_ + "/" + out)) << c.command << " wrote " << out;
  }
  // The default memory bound follows an address-space limit.
  if (!MemoryCap(1).empty()) {
    const CliResult r = Kalvo("-q 2>/dev/null; " + MemoryCap(1500000) + "'" + kTool +
                                  "' resynth hi.wav -o o.wav" + heavy,
                              dir_);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(--max-memory)"), std::string::npos) << r.err;
  }
  // Raised bounds let the same runs through.
  EXPECT_EQ(Kalvo("analyze voice.wav -o p -q --max-work 1T --max-output 1G", dir_).code, 0);
  EXPECT_EQ(Kalvo("synth v -o o.wav -q --max-work 1T", dir_).code, 0);
  for (const char *bad : {"--max-work lots", "--max-output 5X", "--max-memory -1"})
    EXPECT_EQ(Kalvo(std::string("resynth voice.wav -o x.wav ") + bad, dir_).code, 2) << bad;
}

}  // namespace
