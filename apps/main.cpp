// kalvo: command-line front end of the Kalvo vocoder library.
//
// This layer validates everything a user gives it and reports clear errors;
// the library underneath trusts its callers. Exit codes: 0 success, 1 a run
// that failed, 2 a usage error.
#include <kalvo/kalvo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_audio.h"
#include "cli_files.h"
#include "cli_pipeline.h"

namespace kalvo_cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Accepted ranges of the user's settings.
constexpr double kMinFramePeriod = 0.5, kMaxFramePeriod = 100.0;  // ms
constexpr double kMinF0 = 20.0, kMaxF0 = 2000.0;                   // Hz
constexpr double kMaxPitchShift = 36.0;                            // semitones
constexpr double kMinRatio = 0.25, kMaxRatio = 4.0;                // formant, speed
constexpr int kMaxJobs = 256;
constexpr int kMinBlock = 16, kMaxBlock = 65536, kDefaultBlock = 256;
constexpr double kProgressMinSeconds = 5.0;  // shorter inputs show no progress line

struct UsageError {
  std::string message;
};

// ---------------------------------------------------------------- arguments

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // option -> value ("" for flags)
  bool Has(const std::string &name) const { return values.count(name) != 0; }
};

struct OptionSpec {
  const char *name;
  bool takes_value;
};

Args Parse(const std::string &command, int argc, char **argv,
           const std::vector<OptionSpec> &specs) {
  Args args;
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (only_positional || a == "-" || a.empty() || a[0] != '-') {
      args.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    std::string name = a, value;
    bool inline_value = false;
    size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    const OptionSpec *known = nullptr;
    for (const OptionSpec &s : specs)
      if (name == s.name) known = &s;
    if (known == nullptr)
      throw UsageError{"unknown option '" + name + "' (see 'kalvo " + command + " --help')"};
    if (known->takes_value && !inline_value) {
      if (i + 1 >= argc) throw UsageError{"option '" + name + "' needs a value"};
      value = argv[++i];
    } else if (!known->takes_value && inline_value) {
      throw UsageError{"option '" + name + "' takes no value"};
    }
    args.values[name] = value;
  }
  return args;
}

double ParseNumber(const Args &args, const std::string &name, double fallback, double lo,
                   double hi) {
  auto it = args.values.find(name);
  if (it == args.values.end()) return fallback;
  const char *text = it->second.c_str();
  char *end = nullptr;
  double v = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || !std::isfinite(v))
    throw UsageError{"option '" + name + "': '" + it->second + "' is not a number"};
  if (v < lo || v > hi) {
    char buf[160];
    std::snprintf(buf, sizeof(buf), "option '%s': %g is outside the range %g to %g", name.c_str(),
                  v, lo, hi);
    throw UsageError{buf};
  }
  return v;
}

int ParseInt(const Args &args, const std::string &name, int fallback, int lo, int hi) {
  double v = ParseNumber(args, name, fallback, lo, hi);
  if (v != std::floor(v)) throw UsageError{"option '" + name + "' needs a whole number"};
  return static_cast<int>(v);
}

const std::vector<OptionSpec> kAnalysisOptions = {
    {"--f0", true}, {"--frame-period", true}, {"--f0-floor", true}, {"--f0-ceil", true},
    {"--quiet", false}, {"-q", false}, {"--help", false}, {"-h", false}};

std::vector<OptionSpec> With(std::vector<OptionSpec> base, const std::vector<OptionSpec> &more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

AnalysisSettings ParseAnalysisSettings(const Args &args) {
  AnalysisSettings s;
  if (args.Has("--f0")) {
    const std::string &m = args.values.at("--f0");
    if (m == "harvest")
      s.method = F0Method::kHarvest;
    else if (m == "dio")
      s.method = F0Method::kDio;
    else
      throw UsageError{"option '--f0': expected 'harvest' or 'dio', got '" + m + "'"};
  }
  s.frame_period = ParseNumber(args, "--frame-period", 0.0, kMinFramePeriod, kMaxFramePeriod);
  s.f0_floor = ParseNumber(args, "--f0-floor", 0.0, kMinF0, kMaxF0);
  s.f0_ceil = ParseNumber(args, "--f0-ceil", 0.0, kMinF0, kMaxF0);
  double period, floor, ceil;
  DefaultF0Range(s.method, &period, &floor, &ceil);
  double f = s.f0_floor > 0 ? s.f0_floor : floor;
  double c = s.f0_ceil > 0 ? s.f0_ceil : ceil;
  if (!(f < c)) throw UsageError{"the F0 floor must lie below the F0 ceiling"};
  return s;
}

bool Quiet(const Args &args) { return args.Has("--quiet") || args.Has("-q"); }

// ---------------------------------------------------------------- help

void PrintMainHelp(FILE *out = stdout) {
  std::fprintf(out,
      "Usage: kalvo COMMAND [OPTIONS]\n"
      "\n"
      "Speech analysis and synthesis with the Kalvo vocoder.\n"
      "\n"
      "Commands:\n"
      "  analyze IN [IN...]   estimate F0, spectral envelope and aperiodicity; write\n"
      "                       PREFIX.f0, PREFIX.sp, PREFIX.ap\n"
      "  synth PREFIX         synthesize a waveform from parameter files\n"
      "  resynth IN           analyse, optionally transform, and synthesize\n"
      "  f0 IN                print the F0 track as \"time f0\" lines\n"
      "  info FILE            describe a WAV or parameter file\n"
      "\n"
      "Options:\n"
      "  -h, --help           show this help (or 'kalvo COMMAND --help')\n"
      "  --version            show the library version\n"
      "\n"
      "Exit status: 0 success, 1 a failed run, 2 a usage error.\n");
}

void PrintAnalysisOptionHelp() {
  double hp, hf, hc, dp, df, dc;
  DefaultF0Range(F0Method::kHarvest, &hp, &hf, &hc);
  DefaultF0Range(F0Method::kDio, &dp, &df, &dc);
  std::printf(
      "  --f0 harvest|dio     F0 estimator (default harvest; dio is followed by\n"
      "                       StoneMask refinement)\n"
      "  --frame-period MS    frame period in ms, %g to %g (default %g)\n"
      "  --f0-floor HZ        lowest F0 searched, %g to %g (default %g)\n"
      "  --f0-ceil HZ         highest F0 searched, %g to %g (default %g; at most fs/2)\n"
      "  -q, --quiet          no progress line or notices\n"
      "  -h, --help           show this help\n",
      kMinFramePeriod, kMaxFramePeriod, hp, kMinF0, kMaxF0, hf, kMinF0, kMaxF0, hc);
  (void)dp, (void)df, (void)dc;
}

void PrintCommandHelp(const std::string &command) {
  if (command == "analyze") {
    std::printf(
        "Usage: kalvo analyze IN [IN...] [-o PREFIX|DIR] [-j N] [OPTIONS]\n\n"
        "Writes PREFIX.f0, PREFIX.sp and PREFIX.ap for each input. Without -o the\n"
        "prefix is the input path without its extension; with several inputs -o\n"
        "must name a directory.\n\n"
        "Options:\n"
        "  -o PREFIX|DIR        output prefix, or a directory for one prefix per input\n"
        "  -j N                 analyse N inputs in parallel, 1 to %d (default 1)\n"
        "  --code-sp D          store the envelope coded with D dimensions (default: full)\n"
        "  --code-ap            store the aperiodicity coded as band values\n",
        kMaxJobs);
    PrintAnalysisOptionHelp();
  } else if (command == "synth") {
    std::printf(
        "Usage: kalvo synth PREFIX -o OUT.wav [--stream [--block N]]\n\n"
        "Synthesizes 16-bit WAV from PREFIX.f0, PREFIX.sp and PREFIX.ap (coded files\n"
        "are decoded automatically).\n\n"
        "Options:\n"
        "  -o OUT.wav           output file; with --stream, '-' writes raw 16-bit\n"
        "                       little-endian PCM to standard output\n"
        "  --stream             render block by block through the realtime synthesizer\n"
        "  --block N            block size in samples with --stream, %d to %d\n"
        "                       (default %d)\n"
        "  -q, --quiet          no summary\n"
        "  -h, --help           show this help\n",
        kMinBlock, kMaxBlock, kDefaultBlock);
  } else if (command == "resynth") {
    std::printf(
        "Usage: kalvo resynth IN -o OUT.wav [--pitch SEMITONES] [--formant RATIO]\n"
        "                     [--speed RATIO] [OPTIONS]\n\n"
        "Analyses IN, applies the transformations and synthesizes 16-bit WAV.\n\n"
        "Options:\n"
        "  -o OUT.wav           output file (required; never the input)\n"
        "  --pitch SEMITONES    F0 shift, -%g to %g (default 0)\n"
        "  --formant RATIO      envelope frequency scaling, %g to %g (default 1)\n"
        "  --speed RATIO        tempo factor, %g to %g; 2 is twice as fast (default 1)\n",
        kMaxPitchShift, kMaxPitchShift, kMinRatio, kMaxRatio, kMinRatio, kMaxRatio);
    PrintAnalysisOptionHelp();
  } else if (command == "f0") {
    std::printf(
        "Usage: kalvo f0 IN [OPTIONS]\n\n"
        "Prints one \"time f0\" line per frame (seconds, Hz; 0 = unvoiced).\n\n"
        "Options:\n");
    PrintAnalysisOptionHelp();
  } else if (command == "info") {
    std::printf(
        "Usage: kalvo info FILE [FILE...]\n\n"
        "Describes the header of audio files and of the .f0, .sp and .ap parameter\n"
        "files.\n\n"
        "Options:\n"
        "  -h, --help           show this help\n");
  }
}

// ---------------------------------------------------------------- progress

class ProgressLine {
 public:
  ProgressLine(bool enabled, std::string name) : enabled_(enabled), name_(std::move(name)) {}
  void Update(const char *stage, double fraction) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(Mutex());
    std::fprintf(stderr, "\r\033[Kkalvo: %s: %s %3d%%", name_.c_str(), stage,
                 static_cast<int>(fraction * 100.0 + 0.5));
    std::fflush(stderr);
  }
  void Finish() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(Mutex());
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  static std::mutex &Mutex() {
    static std::mutex m;
    return m;
  }
  bool enabled_;
  std::string name_;
};

bool ShowProgress(bool quiet, const Audio &audio) {
  return !quiet && isatty(STDERR_FILENO) &&
         audio.samples.size() >= kProgressMinSeconds * audio.fs;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// f0 is the analysed contour (before any transformation).
std::string Summary(const std::string &name, int fs, double duration, const std::vector<double> &f0,
                    double frame_period, const std::vector<std::string> &outputs, double elapsed) {
  F0Summary s = SummarizeF0(f0);
  char buf[512];
  std::snprintf(buf, sizeof(buf),
                "%s: %.2f s at %d Hz, %d frames of %g ms, %.1f%% voiced", name.c_str(), duration,
                fs, static_cast<int>(f0.size()), frame_period, 100.0 * s.voiced_share);
  std::string text = buf;
  if (s.voiced_share > 0.0) {
    std::snprintf(buf, sizeof(buf), ", F0 median %.1f Hz (range %.1f to %.1f Hz)", s.median,
                  s.minimum, s.maximum);
    text += buf;
  }
  text += ".\n";
  for (const std::string &o : outputs) text += "  wrote " + o + "\n";
  std::snprintf(buf, sizeof(buf), "  processing %.2f s, real-time factor %.3f\n", elapsed,
                duration > 0 ? elapsed / duration : 0.0);
  text += buf;
  return text;
}

void CheckCeilAgainstRate(const AnalysisSettings &s, int fs, const std::string &path) {
  double period, floor, ceil;
  DefaultF0Range(s.method, &period, &floor, &ceil);
  double c = s.f0_ceil > 0 ? s.f0_ceil : ceil;
  if (c >= fs / 2.0)
    throw UsageError{path + ": the F0 ceiling must lie below half the sampling rate (" +
                     std::to_string(fs / 2) + " Hz)"};
}

bool LoadAudio(const std::string &path, bool quiet, Audio *audio) {
  std::string error;
  if (!ReadAudio(path, audio, &error)) {
    std::fprintf(stderr, "kalvo: error: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  if (audio->channels > 1 && !quiet)
    std::fprintf(stderr, "kalvo: note: %s: %d channels mixed down to mono\n", path.c_str(),
                 audio->channels);
  return true;
}

std::string StripExtension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return path;
  return path.substr(0, dot);
}

std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------- commands

int RunAnalyze(int argc, char **argv) {
  Args args = Parse("analyze", argc, argv,
                    With(kAnalysisOptions, {{"-o", true}, {"-j", true}, {"--code-sp", true},
                                            {"--code-ap", false}}));
  if (args.Has("--help") || args.Has("-h")) {
    PrintCommandHelp("analyze");
    return 0;
  }
  if (args.positional.empty()) throw UsageError{"analyze needs at least one input file"};
  AnalysisSettings settings = ParseAnalysisSettings(args);
  const int jobs = ParseInt(args, "-j", 1, 1, kMaxJobs);
  CodingSettings coding;
  coding.spectral_dimensions = ParseInt(args, "--code-sp", 0, 1, 1 << 16);
  coding.code_aperiodicity = args.Has("--code-ap");
  const bool quiet = Quiet(args);

  const std::vector<std::string> &inputs = args.positional;
  std::vector<std::string> prefixes;
  if (args.Has("-o")) {
    const std::string &o = args.values.at("-o");
    const bool as_directory = IsDirectory(o) || (!o.empty() && o.back() == '/');
    if (as_directory) {
      if (!IsDirectory(o)) throw UsageError{"output directory '" + o + "' does not exist"};
      std::string dir = o.back() == '/' ? o : o + "/";
      for (const std::string &in : inputs) prefixes.push_back(dir + StripExtension(BaseName(in)));
    } else {
      if (inputs.size() > 1) throw UsageError{"several inputs need '-o DIR', an existing directory"};
      prefixes.push_back(o);
    }
  } else {
    for (const std::string &in : inputs) prefixes.push_back(StripExtension(in));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (prefixes[i] == prefixes[j])
        throw UsageError{"inputs '" + inputs[j] + "' and '" + inputs[i] +
                         "' would write the same output prefix"};
    for (const char *ext : {".f0", ".sp", ".ap"})
      for (const std::string &in : inputs)
        if (SameFile(prefixes[i] + ext, in))
          throw UsageError{"output " + prefixes[i] + ext + " would overwrite an input"};
  }

  std::vector<std::string> reports(inputs.size());
  std::vector<int> status(inputs.size(), 0);
  std::atomic<size_t> next(0);
  auto worker = [&]() {
    for (size_t i = next++; i < inputs.size(); i = next++) {
      auto start = std::chrono::steady_clock::now();
      Audio audio;
      std::string error;
      if (!ReadAudio(inputs[i], &audio, &error)) {
        reports[i] = "kalvo: error: " + inputs[i] + ": " + error + "\n";
        status[i] = kExitFailure;
        continue;
      }
      if (audio.channels > 1 && !quiet)
        reports[i] += "kalvo: note: " + inputs[i] + ": " + std::to_string(audio.channels) +
                      " channels mixed down to mono\n";
      try {
        CheckCeilAgainstRate(settings, audio.fs, inputs[i]);
      } catch (const UsageError &e) {
        reports[i] += "kalvo: error: " + e.message + "\n";
        status[i] = kExitFailure;
        continue;
      }
      if (coding.code_aperiodicity && GetNumberOfAperiodicities(audio.fs) < 1) {
        reports[i] += "kalvo: error: " + inputs[i] +
                      ": --code-ap needs a sampling rate of at least 12000 Hz\n";
        status[i] = kExitFailure;
        continue;
      }
      ProgressLine progress(jobs == 1 && ShowProgress(quiet, audio), inputs[i]);
      Parameters p;
      Analyze(audio.samples, audio.fs, settings, &p,
              [&](const char *stage, double f) { progress.Update(stage, f); });
      progress.Finish();
      if (coding.spectral_dimensions > p.fft_size / 4 + 1) {
        reports[i] += "kalvo: error: " + inputs[i] + ": --code-sp allows at most " +
                      std::to_string(p.fft_size / 4 + 1) + " dimensions at this rate\n";
        status[i] = kExitFailure;
        continue;
      }
      if (!WriteParameters(prefixes[i], p, coding, &error)) {
        reports[i] += "kalvo: error: " + error + "\n";
        status[i] = kExitFailure;
        continue;
      }
      const double duration = static_cast<double>(audio.samples.size()) / audio.fs;
      reports[i] += Summary(inputs[i], audio.fs, duration, p.f0, p.frame_period,
                            {prefixes[i] + ".f0", prefixes[i] + ".sp", prefixes[i] + ".ap"},
                            Seconds(start));
    }
  };
  std::vector<std::thread> pool;
  const int threads = std::min<int>(jobs, static_cast<int>(inputs.size()));
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread &t : pool) t.join();

  int result = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::fputs(reports[i].c_str(), status[i] ? stderr : stdout);
    if (status[i]) result = status[i];
  }
  return result;
}

// Raw PCM or a WAV file written as blocks arrive, renamed into place at the end.
struct StreamOutput {
  FILE *file = nullptr;
  std::string temp;
  long long samples = 0;
  bool raw = false;
};

void PutLE(FILE *f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xff), f);
}

void WriteWavHeader(FILE *f, int fs, long long samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples * 2);
  std::fwrite("RIFF", 1, 4, f);
  PutLE(f, 36 + data_bytes, 4);
  std::fwrite("WAVEfmt ", 1, 8, f);
  PutLE(f, 16, 4);
  PutLE(f, 1, 2);  // PCM
  PutLE(f, 1, 2);  // mono
  PutLE(f, static_cast<uint32_t>(fs), 4);
  PutLE(f, static_cast<uint32_t>(fs) * 2, 4);
  PutLE(f, 2, 2);
  PutLE(f, 16, 2);
  std::fwrite("data", 1, 4, f);
  PutLE(f, data_bytes, 4);
}

// Same quantisation as the library's WAV writer: trunc(x * 32767), clamped.
bool WritePcm(FILE *f, const double *x, int n) {
  for (int i = 0; i < n; ++i) {
    double v = std::isnan(x[i]) ? 0.0 : x[i] * 32767.0;
    v = std::fmax(-32768.0, std::fmin(32767.0, v));
    int16_t s = static_cast<int16_t>(v);
    PutLE(f, static_cast<uint16_t>(s), 2);
  }
  return std::ferror(f) == 0;
}

int RunSynth(int argc, char **argv) {
  Args args = Parse("synth", argc, argv,
                    {{"-o", true}, {"--stream", false}, {"--block", true}, {"--quiet", false},
                     {"-q", false}, {"--help", false}, {"-h", false}});
  if (args.Has("--help") || args.Has("-h")) {
    PrintCommandHelp("synth");
    return 0;
  }
  if (args.positional.size() != 1) throw UsageError{"synth needs exactly one PREFIX"};
  if (!args.Has("-o")) throw UsageError{"synth needs '-o OUT.wav'"};
  const std::string prefix = args.positional[0];
  const std::string out = args.values.at("-o");
  const bool stream = args.Has("--stream");
  const int block = ParseInt(args, "--block", kDefaultBlock, kMinBlock, kMaxBlock);
  if (args.Has("--block") && !stream) throw UsageError{"'--block' goes with '--stream'"};
  if (out == "-" && !stream) throw UsageError{"'-o -' (raw PCM on standard output) needs '--stream'"};
  for (const char *ext : {".f0", ".sp", ".ap"})
    if (SameFile(out, prefix + ext)) throw UsageError{"output would overwrite " + prefix + ext};

  auto start = std::chrono::steady_clock::now();
  Parameters p;
  std::string error;
  if (!ReadParameters(prefix, &p, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", error.c_str());
    return kExitFailure;
  }
  const double duration = static_cast<double>(SynthesisLength(p)) / p.fs;
  if (!stream) {
    std::vector<double> y;
    Synthesize(p, &y);
    if (!WriteWav(out, y, p.fs, &error)) {
      std::fprintf(stderr, "kalvo: error: %s\n", error.c_str());
      return kExitFailure;
    }
  } else {
    StreamOutput so;
    so.raw = out == "-";
    if (so.raw) {
      so.file = stdout;
    } else {
      so.temp = CreateTempBeside(out, &error);
      if (so.temp.empty() || (so.file = std::fopen(so.temp.c_str(), "wb")) == nullptr) {
        std::fprintf(stderr, "kalvo: error: %s\n", error.empty() ? out.c_str() : error.c_str());
        DiscardTemp(so.temp);
        return kExitFailure;
      }
      WriteWavHeader(so.file, p.fs, 0);
    }
    bool ok = SynthesizeStreaming(p, block, [&](const double *x, int n) {
      so.samples += n;
      bool written = WritePcm(so.file, x, n);
      if (so.raw) std::fflush(so.file);
      return written;
    });
    if (so.raw) {
      if (!ok) {
        std::fprintf(stderr, "kalvo: error: streaming synthesis failed\n");
        return kExitFailure;
      }
      return 0;
    }
    if (ok) {
      std::fseek(so.file, 0, SEEK_SET);
      WriteWavHeader(so.file, p.fs, so.samples);
      ok = std::ferror(so.file) == 0;
    }
    ok = (std::fclose(so.file) == 0) && ok;
    if (!ok || !CommitTemp(so.temp, out, &error)) {
      DiscardTemp(so.temp);
      std::fprintf(stderr, "kalvo: error: %s: streaming synthesis failed\n", out.c_str());
      return kExitFailure;
    }
  }
  if (!Quiet(args))
    std::fputs(Summary(prefix, p.fs, duration, p.f0, p.frame_period, {out}, Seconds(start)).c_str(),
               stdout);
  return 0;
}

int RunResynth(int argc, char **argv) {
  Args args = Parse("resynth", argc, argv,
                    With(kAnalysisOptions,
                         {{"-o", true}, {"--pitch", true}, {"--formant", true}, {"--speed", true}}));
  if (args.Has("--help") || args.Has("-h")) {
    PrintCommandHelp("resynth");
    return 0;
  }
  if (args.positional.size() != 1) throw UsageError{"resynth needs exactly one input file"};
  if (!args.Has("-o")) throw UsageError{"resynth needs '-o OUT.wav'"};
  AnalysisSettings settings = ParseAnalysisSettings(args);
  const double pitch = ParseNumber(args, "--pitch", 0.0, -kMaxPitchShift, kMaxPitchShift);
  const double formant = ParseNumber(args, "--formant", 1.0, kMinRatio, kMaxRatio);
  const double speed = ParseNumber(args, "--speed", 1.0, kMinRatio, kMaxRatio);
  const std::string in = args.positional[0];
  const std::string out = args.values.at("-o");
  if (SameFile(in, out)) throw UsageError{"output " + out + " would overwrite the input"};
  const bool quiet = Quiet(args);

  auto start = std::chrono::steady_clock::now();
  Audio audio;
  if (!LoadAudio(in, quiet, &audio)) return kExitFailure;
  CheckCeilAgainstRate(settings, audio.fs, in);
  ProgressLine progress(ShowProgress(quiet, audio), in);
  Parameters p;
  Analyze(audio.samples, audio.fs, settings, &p,
          [&](const char *stage, double f) { progress.Update(stage, f * 0.85); });
  const std::vector<double> analysed_f0 = p.f0;
  Transform(pitch, formant, speed, &p);
  progress.Update("synthesis", 0.85);
  std::vector<double> y;
  Synthesize(p, &y);
  progress.Finish();
  std::string error;
  if (!WriteWav(out, y, audio.fs, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", error.c_str());
    return kExitFailure;
  }
  const double duration = static_cast<double>(audio.samples.size()) / audio.fs;
  std::fputs(
      Summary(in, audio.fs, duration, analysed_f0, p.frame_period, {out}, Seconds(start)).c_str(),
      stdout);
  return 0;
}

int RunF0(int argc, char **argv) {
  Args args = Parse("f0", argc, argv, kAnalysisOptions);
  if (args.Has("--help") || args.Has("-h")) {
    PrintCommandHelp("f0");
    return 0;
  }
  if (args.positional.size() != 1) throw UsageError{"f0 needs exactly one input file"};
  AnalysisSettings settings = ParseAnalysisSettings(args);
  Audio audio;
  if (!LoadAudio(args.positional[0], Quiet(args), &audio)) return kExitFailure;
  CheckCeilAgainstRate(settings, audio.fs, args.positional[0]);
  Parameters p;
  EstimateF0(audio.samples, audio.fs, settings, &p);
  for (int i = 0; i < p.f0_length(); ++i)
    std::printf("%.5f %.5f\n", p.temporal_positions[i], p.f0[i]);
  return std::ferror(stdout) ? kExitFailure : 0;
}

int RunInfo(int argc, char **argv) {
  Args args = Parse("info", argc, argv, {{"--help", false}, {"-h", false}});
  if (args.Has("--help") || args.Has("-h")) {
    PrintCommandHelp("info");
    return 0;
  }
  if (args.positional.empty()) throw UsageError{"info needs at least one file"};
  int result = 0;
  for (const std::string &path : args.positional) {
    std::string description, error;
    if (DescribeParameterFile(path, &description, &error) ||
        DescribeAudio(path, &description, &error)) {
      std::printf("%s: %s\n", path.c_str(), description.c_str());
    } else {
      std::fprintf(stderr, "kalvo: error: %s: %s\n", path.c_str(), error.c_str());
      result = kExitFailure;
    }
  }
  return result;
}

}  // namespace
}  // namespace kalvo_cli

int main(int argc, char **argv) {
  using namespace kalvo_cli;
  if (argc < 2) {
    PrintMainHelp(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      PrintMainHelp();
      return 0;
    }
    if (command == "--version") {
      std::printf("kalvo %s\n", getKalvoLibraryInfo());
      return 0;
    }
    if (command == "analyze") return RunAnalyze(argc - 2, argv + 2);
    if (command == "synth") return RunSynth(argc - 2, argv + 2);
    if (command == "resynth") return RunResynth(argc - 2, argv + 2);
    if (command == "f0") return RunF0(argc - 2, argv + 2);
    if (command == "info") return RunInfo(argc - 2, argv + 2);
    throw UsageError{"unknown command '" + command + "' (see 'kalvo --help')"};
  } catch (const UsageError &e) {
    std::fprintf(stderr, "kalvo: %s\n", e.message.c_str());
    return kExitUsage;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "kalvo: error: out of memory\n");
    return kExitFailure;
  }
}
