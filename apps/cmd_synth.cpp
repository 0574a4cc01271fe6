// kalvo synth: a waveform from parameter files, in one call or streamed
// block by block through the realtime synthesizer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_files.h"
#include "cli_report.h"
#include "commands.h"
#include "options.h"

namespace kalvo_cli {

namespace {

constexpr int kMinBlock = 16, kMaxBlock = 65536, kDefaultBlock = 256;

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

bool Stream(const kalvo_frontend::ParameterSet &p, int block, const std::string &out) {
  StreamOutput so;
  std::string error;
  so.raw = out == "-";
  if (so.raw) {
    so.file = stdout;
  } else {
    so.temp = CreateTempBeside(out, &error);
    if (so.temp.empty() || (so.file = std::fopen(so.temp.c_str(), "wb")) == nullptr) {
      std::fprintf(stderr, "kalvo: error: %s\n", error.empty() ? out.c_str() : error.c_str());
      DiscardTemp(so.temp);
      return false;
    }
    WriteWavHeader(so.file, p.fs, 0);
  }
  bool ok = kalvo_frontend::SynthesizeStreaming(p, block, [&](const double *x, int n) {
    so.samples += n;
    bool written = WritePcm(so.file, x, n);
    if (so.raw) std::fflush(so.file);
    return written;
  });
  if (so.raw) {
    if (!ok) std::fprintf(stderr, "kalvo: error: streaming synthesis failed\n");
    return ok;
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
    return false;
  }
  return true;
}

}  // namespace

int RunSynth(int argc, char **argv) {
  Command command("synth", "PREFIX -o OUT.wav [--stream [--block N]]",
                  "Synthesizes 16-bit WAV from PREFIX.f0, PREFIX.sp and PREFIX.ap (coded files\n"
                  "are decoded automatically).");
  std::vector<std::string> positional;
  std::string out;
  bool stream = false, quiet = false;
  int block = kDefaultBlock;
  command.app().add_option("PREFIX", positional, "parameter files PREFIX.f0, .sp, .ap")
      ->type_name("");
  command.app()
      .add_option("-o", out,
                  "output file; with --stream, '-' writes raw 16-bit little-endian PCM to "
                  "standard output")
      ->type_name("OUT.wav");
  AddFlag(&command, "--stream", &stream, "render block by block through the realtime synthesizer");
  AddInteger(&command, "--block", "N", "block size in samples with --stream", &block, kMinBlock,
             kMaxBlock, DefaultText(block));
  AddQuiet(&command, &quiet, "no summary");
  if (!command.Parse(argc, argv)) return 0;
  if (positional.size() != 1) throw UsageError{"synth needs exactly one PREFIX"};
  if (!command.Given("-o")) throw UsageError{"synth needs '-o OUT.wav'"};
  const std::string prefix = positional[0];
  if (command.Given("--block") && !stream) throw UsageError{"'--block' goes with '--stream'"};
  if (out == "-" && !stream) throw UsageError{"'-o -' (raw PCM on standard output) needs '--stream'"};
  for (const char *ext : {".f0", ".sp", ".ap"})
    if (SameFile(out, prefix + ext)) throw UsageError{"output would overwrite " + prefix + ext};

  auto start = std::chrono::steady_clock::now();
  kalvo_frontend::ParameterSet p;
  std::string error;
  if (!ReadParameters(prefix, &p, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", error.c_str());
    return kExitFailure;
  }
  const double duration = static_cast<double>(p.synthesis_length()) / p.fs;
  if (stream) {
    if (!Stream(p, block, out)) return kExitFailure;
    if (out == "-") return 0;
  } else {
    std::vector<double> y;
    kalvo_frontend::Synthesize(p, &y);
    if (!WriteWav(out, y, p.fs, &error)) {
      std::fprintf(stderr, "kalvo: error: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  if (!quiet)
    std::fputs(
        Summary(prefix, p.fs, duration, p.f0, p.frame_period, {out}, SecondsSince(start)).c_str(),
        stdout);
  return 0;
}

}  // namespace kalvo_cli
