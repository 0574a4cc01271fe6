// SPDX-License-Identifier: BSD-3-Clause
// The live voice changer: the engine between the audio thread and its
// worker (frontend/live_engine.h) against the file-driven pipeline, the
// audio thread's allocations, and `kalvo live` end to end on a JACK server
// of its own (the dummy backend, no hardware) with a test client
// (tests/live_client.cpp) that plays a known signal into it and records
// its output.
//
// This program replaces the global operator new with one that counts the
// allocations of each thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/live_engine.h"
#include "support/signals.h"

namespace {
thread_local long t_allocations = 0;
}  // namespace

__attribute__((noinline)) void *operator new(std::size_t size) {
  ++t_allocations;
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }

extern char **environ;

namespace {

using kalvo_frontend::LiveEngine;
using kalvo_frontend::StreamTransformer;
using kalvo_frontend::TransformSettings;

constexpr int kFs = 48000;

// A voice with a pause, as samples a 16-bit file holds exactly.
std::vector<double> Voice(double seconds) {
  kalvo_test::Contour f0 = kalvo_test::VibratoContour(150.0, 20.0, 4.0, kFs, seconds);
  kalvo_test::Silence(&f0, kFs, 0.45 * seconds, 0.6 * seconds);
  std::vector<double> x = kalvo_test::HarmonicComplex(f0, kFs, 0.3);
  kalvo_test::ApplyCascade(kalvo_test::DefaultFormants(), kFs, &x);
  kalvo_test::AddNoise(&x, 35.0, 5);
  for (double &v : x) v = std::round(std::max(-1.0, std::min(1.0, v)) * 32767.0) / 32768.0;
  return x;
}

// The file-driven pipeline's output for x (the samples handed out before
// any finish), as the floats an audio port carries.
std::vector<float> StreamOutput(const std::vector<double> &x, const TransformSettings &t) {
  StreamTransformer stream(kFs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT, t);
  std::vector<double> y;
  stream.Process(x.data(), static_cast<int>(x.size()), &y);
  return std::vector<float>(y.begin(), y.end());
}

void Pause(long ms) {
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// Waits (at most 30 s) until the worker has taken everything Exchange gave it.
bool CaughtUp(const LiveEngine &engine) {
  for (int i = 0; i < 30000; ++i) {
    const kalvo_frontend::LiveFigures f = engine.figures();
    if (f.processed_samples == f.input_samples) return true;
    Pause(1);
  }
  return false;
}

// Cycles of `period` samples of x (then silence) through the engine; the
// first `idle` of them before its worker starts, the others each after the
// worker caught up with the one before.
std::vector<float> RunCycles(LiveEngine *engine, const std::vector<double> &x, int period,
                             int cycles, int idle) {
  std::vector<float> in(static_cast<size_t>(period)), out(in.size()), y;
  for (int c = 0; c < cycles; ++c) {
    if (c == idle) engine->Start();
    if (c > idle) {
      EXPECT_TRUE(CaughtUp(*engine));
    }
    for (int i = 0; i < period; ++i) {
      const size_t k = static_cast<size_t>(c) * period + i;
      in[i] = k < x.size() ? static_cast<float>(x[k]) : 0.0f;
    }
    engine->Exchange(in.data(), out.data(), period);
    y.insert(y.end(), out.begin(), out.end());
  }
  return y;
}

struct EngineCase {
  int period;
  double semitones, formant;
};

class LiveEngineOutput : public ::testing::TestWithParam<EngineCase> {};

// With the worker on time, the output is the file-driven pipeline's,
// delayed by exactly delay() samples, bit for bit, and nothing underruns.
TEST_P(LiveEngineOutput, IsTheStreamDelayed) {
  const EngineCase c = GetParam();
  TransformSettings t;
  t.semitones = c.semitones;
  t.formant_ratio = c.formant;
  const std::vector<double> x = Voice(1.2);
  LiveEngine engine(kFs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT, t, c.period);
  ASSERT_EQ(engine.status(), KALVO_OK);
  const long long delay = engine.delay();
  const int cycles = static_cast<int>((x.size() + delay) / c.period) + 2;
  const std::vector<float> y = RunCycles(&engine, x, c.period, cycles, 0);
  std::vector<double> padded = x;
  padded.resize(y.size(), 0.0);
  const std::vector<float> expected = StreamOutput(padded, t);
  long long mismatches = 0;
  for (size_t k = 0; k < y.size(); ++k) {
    const float want = static_cast<long long>(k) < delay ? 0.0f : expected[k - delay];
    mismatches += y[k] != want;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(engine.figures().underrun_samples, 0);
  EXPECT_EQ(engine.figures().overrun_samples, 0);
}

INSTANTIATE_TEST_SUITE_P(Cycles, LiveEngineOutput,
                         ::testing::Values(EngineCase{256, 0.0, 1.0}, EngineCase{100, 3.0, 1.15}),
                         [](const ::testing::TestParamInfo<EngineCase> &info) {
                           return "Period" + std::to_string(info.param.period) +
                                  (info.param.semitones != 0.0 ? "Transformed" : "");
                         });

// A worker that starts late: the missing output plays as silence (and is
// counted), the samples that come late are dropped, and the rest keeps
// its place: the delay does not grow.
TEST(LiveEngine, LateWorkerKeepsTheDelay) {
  const int period = 256;
  const std::vector<double> x = Voice(1.2);
  TransformSettings t;
  LiveEngine engine(kFs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT, t, period);
  ASSERT_EQ(engine.status(), KALVO_OK);
  const long long delay = engine.delay();
  const int idle = static_cast<int>(delay / period) + 20;  // 20 cycles past the prefill
  const int cycles = static_cast<int>((x.size() + delay) / period) + 2;
  const std::vector<float> y = RunCycles(&engine, x, period, cycles, idle);
  std::vector<double> padded = x;
  padded.resize(y.size(), 0.0);
  const std::vector<float> expected = StreamOutput(padded, t);
  // The cycle that starts the worker finds nothing rendered yet either.
  const long long late = static_cast<long long>(idle + 1) * period - delay;
  EXPECT_EQ(engine.figures().underrun_samples, late);
  long long mismatches = 0;
  for (size_t k = static_cast<size_t>(delay + late); k < y.size(); ++k)
    mismatches += y[k] != expected[k - delay];
  EXPECT_EQ(mismatches, 0);
  for (long long k = delay; k < delay + late; ++k) ASSERT_EQ(y[k], 0.0f) << k;
}

// The audio thread's part allocates nothing: on time, late, and with the
// input ring overflowing (the worker stopped).
TEST(LiveEngine, ExchangeAllocatesNothing) {
  const int period = 256;
  const std::vector<double> x = Voice(0.6);
  TransformSettings t;
  t.semitones = -2.0;
  LiveEngine engine(kFs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT, t, period);
  ASSERT_EQ(engine.status(), KALVO_OK);
  std::vector<float> in(period), out(period);
  long allocations = 0;
  const int cycles = static_cast<int>(4.0 * kFs / period);  // past the input ring's room
  for (int c = 0; c < cycles; ++c) {
    if (c == 20) engine.Start();
    if (c == 120) engine.Stop();
    for (int i = 0; i < period; ++i) {
      const size_t k = static_cast<size_t>(c) * period + i;
      in[i] = k < x.size() ? static_cast<float>(x[k]) : 0.0f;
    }
    const long before = t_allocations;
    engine.Exchange(in.data(), out.data(), period);
    allocations += t_allocations - before;
    if (c > 20 && c < 120) CaughtUp(engine);
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(engine.figures().underrun_samples, 0);
  EXPECT_GT(engine.figures().overrun_samples, 0);
}

// ---------------------------------------------------------------------------
// kalvo live on a JACK server.

const std::string kTool = KALVO_BINARY_DIR "/apps/kalvo";
const std::string kClient = KALVO_BINARY_DIR "/tests/kalvo_live_client";

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool OnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// A child process with its standard output and error in files; killed
// (and reaped) when it goes out of scope.
class Child {
 public:
  Child(const std::vector<std::string> &args, const std::string &log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The exit status, or -1 when it is still running after `seconds`.
  int Wait(double seconds) {
    const double until = Now() + seconds;
    while (pid_ > 0) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Now() > until) return -1;
      Pause(10);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until path holds text (at most seconds).
bool WaitForText(const std::string &path, const std::string &text, double seconds) {
  for (const double until = Now() + seconds; Now() < until; Pause(20))
    if (ReadText(path).find(text) != std::string::npos) return true;
  return false;
}

long long Figure(const std::string &text, const std::string &pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::stoll(m[1]);
}

void WriteLe(std::ofstream &out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// x (multiples of 1/32768) as a 16-bit mono WAV file.
void WriteWav16(const std::string &path, const std::vector<double> &x) {
  std::ofstream out(path, std::ios::binary);
  const uint32_t bytes = static_cast<uint32_t>(2 * x.size());
  out.write("RIFF", 4);
  WriteLe(out, 36 + bytes, 4);
  out.write("WAVEfmt ", 8);
  WriteLe(out, 16, 4);
  WriteLe(out, 1, 2);
  WriteLe(out, 1, 2);
  WriteLe(out, kFs, 4);
  WriteLe(out, 2 * kFs, 4);
  WriteLe(out, 2, 2);
  WriteLe(out, 16, 2);
  out.write("data", 4);
  WriteLe(out, bytes, 4);
  for (double v : x)
    WriteLe(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32768.0))), 2);
}

// The samples of a 32-bit float mono WAV file.
std::vector<float> ReadWavFloat(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> y;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::string(&bytes[at], 4) == "data") {
      y.resize(std::min<size_t>(size, bytes.size() - at - 8) / 4);
      std::memcpy(y.data(), &bytes[at + 8], 4 * y.size());
      break;
    }
    at += 8 + size + (size & 1);
  }
  return y;
}

std::vector<float> ReadRaw(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> y(bytes.size() / 4);
  std::memcpy(y.data(), bytes.data(), 4 * y.size());
  return y;
}

// The lag (0 to max_lag) at which b[k + lag] best matches a[k] over a
// stretch of a from `from` on.
long long BestLag(const std::vector<float> &a, const std::vector<float> &b, size_t from,
                  size_t length, long long max_lag) {
  long long best = -1;
  double best_score = -1.0;
  for (long long lag = 0; lag <= max_lag; ++lag) {
    double score = 0.0;
    for (size_t k = from; k < from + length; ++k) {
      const size_t j = k + static_cast<size_t>(lag);
      if (j < b.size()) score += static_cast<double>(a[k]) * b[j];
    }
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

// A known voice through `kalvo live` on a dummy JACK server, the client's
// players and recorders in the same cycles: the latency measured by
// cross-correlation is the printed one, the output is `kalvo stream`'s on
// the same input, sample for sample, and nothing ran late.
TEST(LiveJack, EndToEnd) {
#if KALVO_SANITIZED
  GTEST_SKIP() << "not under the sanitizers: their pace and the JACK library's own leaks";
#endif
  if (!OnPath("jackd")) GTEST_SKIP() << "jackd is not installed (scripts/bootstrap installs it)";
  if (access(kClient.c_str(), X_OK) != 0)
    GTEST_SKIP() << "built without JACK's development files: no test client";
  const std::string dir = ::testing::TempDir() + "kalvo_live_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  const std::string server = "kalvotest" + std::to_string(getpid());

  const std::vector<double> x = Voice(2.0);
  {
    std::ofstream raw(dir + "/in.f32", std::ios::binary);
    for (double v : x) {
      const float f = static_cast<float>(v);
      raw.write(reinterpret_cast<const char *>(&f), 4);
    }
  }
  const long long record = static_cast<long long>(x.size()) + kFs;  // the voice and 1 s

  // Realtime scheduling where the test may use it (as root): without it
  // the server's and the clients' threads wait behind the machine's other
  // work, and the xruns would measure that.
  const bool realtime = geteuid() == 0;
  // An xrun is the dummy server's own thread waking late, which a loaded
  // machine does now and then even with realtime scheduling; a run with
  // xruns is tried again on a fresh server, up to three runs in all.
  std::string log, starts;
  long long xruns = -1;
  for (int run = 0; run < 3 && xruns != 0; ++run) {
    if (run > 0) std::printf("xruns: %lld; the server woke late, running again\n", xruns);
    const std::string name = server + "_" + std::to_string(run);
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    std::remove((dir + "/client.log").c_str());
    Child jackd({"jackd", "-n", name, realtime ? "-R" : "--no-realtime", "-d", "dummy", "-r",
                 "48000", "-p", "256"},
                dir + "/jackd.log");
    ASSERT_TRUE(jackd.started());
    Child client({kClient, dir + "/in.f32", dir + "/out.f32", std::to_string(record)},
                 dir + "/client.log");
    ASSERT_TRUE(WaitForText(dir + "/client.log", "ready", 30.0)) << ReadText(dir + "/jackd.log");
    Child live({kTool, "live", "--input", "kt_player:out", "--output", "kt_recorder:in"},
               dir + "/live.log");
    ASSERT_EQ(client.Wait(60.0), 0) << ReadText(dir + "/client.log") << ReadText(dir + "/live.log");
    live.Signal(SIGINT);
    ASSERT_EQ(live.Wait(20.0), 0) << ReadText(dir + "/live.log");
    jackd.Signal(SIGTERM);
    jackd.Wait(10.0);
    log = ReadText(dir + "/live.log");
    starts = ReadText(dir + "/client.log");
    xruns = Figure(log, "xruns: ([0-9]+)");
  }

  const long long delay = Figure(log, "latency: ([0-9]+) samples");
  const long long first = Figure(log, "from frame ([0-9]+)");
  const long long underruns = Figure(log, "underruns: ([0-9]+)");
  const long long played = Figure(starts, "player ([0-9]+)");
  const long long recorded = Figure(starts, "recorder ([0-9]+)");
  ASSERT_GT(delay, 0) << log;
  ASSERT_GE(played, first) << log << starts;
  ASSERT_GE(recorded, first) << log << starts;
  EXPECT_EQ(xruns, 0) << log;
  EXPECT_EQ(underruns, 0) << log;

  // kalvo stream on what kalvo live took in: silence up to the player's
  // start, the voice, silence.
  const long long offset = played - first;
  std::vector<double> taken(static_cast<size_t>(offset), 0.0);
  taken.insert(taken.end(), x.begin(), x.end());
  taken.resize(static_cast<size_t>(recorded - first + record), 0.0);
  WriteWav16(dir + "/taken.wav", taken);
  ASSERT_EQ(system((kTool + " stream " + dir + "/taken.wav " + dir + "/stream.wav --bits 32f -q")
                       .c_str()),
            0);
  const std::vector<float> stream = ReadWavFloat(dir + "/stream.wav");
  const std::vector<float> out = ReadRaw(dir + "/out.f32");
  ASSERT_EQ(static_cast<long long>(out.size()), record);
  ASSERT_EQ(stream.size(), taken.size());
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f) << "the voice did not come through";

  // The stream's output keeps the input's time; on the JACK timeline the
  // recording starts at recorded, the stream's output at first.
  std::vector<float> on_recording(out.size(), 0.0f);
  const long long shift = recorded - first;
  for (size_t m = 0; m < out.size(); ++m)
    on_recording[m] = stream[static_cast<size_t>(shift) + m];
  // Cross-correlation over 0.3 s of voice.
  const size_t voiced = static_cast<size_t>(std::max<long long>(0, offset - shift) + kFs / 10);
  const long long lag = BestLag(on_recording, out, voiced, static_cast<size_t>(0.3 * kFs),
                                2 * delay);
  EXPECT_EQ(lag, delay);
  // Against the played voice itself the resynthesis peaks near it, not on
  // it: its pulses are not the input's waveform (2 ms later here). Within
  // 5 ms, less than a cycle.
  std::vector<float> played_on_recording(out.size(), 0.0f);
  for (size_t m = 0; m < out.size(); ++m) {
    const long long j = static_cast<long long>(m) - (played - recorded);
    if (j >= 0 && j < static_cast<long long>(x.size()))
      played_on_recording[m] = static_cast<float>(x[static_cast<size_t>(j)]);
  }
  const long long input_lag = BestLag(played_on_recording, out, voiced,
                                      static_cast<size_t>(0.3 * kFs), 2 * delay);
  EXPECT_NEAR(input_lag, delay, kFs / 200);
  long long mismatches = 0, first_mismatch = -1;
  for (size_t m = 0; m < out.size(); ++m) {
    const long long k = shift + static_cast<long long>(m) - delay;  // the stream's sample
    const float want = k < 0 ? 0.0f : stream[static_cast<size_t>(k)];
    if (out[m] != want && mismatches++ == 0) first_mismatch = static_cast<long long>(m);
  }
  EXPECT_EQ(mismatches, 0) << "first at recorded sample " << first_mismatch << " of "
                           << out.size() << "; recording from input sample " << shift;
  system(("rm -rf " + dir).c_str());
}

// Mistakes: a clear message and the usage status; no server: a failed run.
TEST(LiveJack, RefusesClearly) {
  if (access(kTool.c_str(), X_OK) != 0) GTEST_SKIP() << "built without the tool";
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  setenv("JACK_DEFAULT_SERVER", ("kalvo_none_" + std::to_string(getpid())).c_str(), 1);
  const Case cases[] = {
      {"--pitch 40", 2, "--pitch"},
      {"--segment 10", 2, "--segment does not apply"},
      {"extra", 2, "extra"},
      {"", 1, "kalvo: error: "},
  };
  for (const Case &c : cases) {
    const std::string path = ::testing::TempDir() + "kalvo_live_refuse.log";
    const int status = system((kTool + " live " + c.args + " > " + path + " 2>&1").c_str());
    const std::string text = ReadText(path);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args << ": " << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.args << ": " << text;
  }
}

}  // namespace
