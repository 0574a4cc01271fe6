// SPDX-License-Identifier: BSD-3-Clause
// kalvo synth: a waveform from parameter files, in one call or streamed
// block by block through the realtime synthesizer.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cli_console.h"
#include "cli_files.h"
#include "cli_output.h"
#include "commands.h"
#include "frontend/level.h"
#include "frontend/safe_output.h"
#include "frontend/stream_synthesis.h"
#include "options.h"

namespace kalvo_cli {

namespace {

// Renders parameter files to audio by one of two routes. Without --stream all parameters are read,
// synthesized into one buffer and written in the chosen format. With --stream only the grid and F0
// are held, rows are read from the files on demand, and Stream writes each 16-bit block as it is
// rendered, to a WAV file or as raw PCM to standard output. Both routes settle the output length
// first and check a length beyond the frame grid's against the limits, and the WAV header depends
// on that length being final.
constexpr int kMinBlock = 16, kMaxBlock = 65536, kDefaultBlock = 256;
// Compared for equality with the format chosen from the output name, so both container and sample
// type have to match.
constexpr int kStreamFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kMaxLength = 1000000000;  // samples; the library indexes with int

// Raw PCM or a WAV file written as blocks arrive, renamed into place at the
// end (a device or FIFO is written directly).
struct StreamOutput {
  // Either stdout, which is left open, or the file opened at output.path(), which Stream closes
  // itself before committing.
  FILE *file = nullptr;
  kalvo_frontend::OutputFile output;
  // Samples passed on so far. It serves as the offset of the current block in error checks and is
  // compared with the promised length at the end.
  long long samples = 0;
  bool raw = false;
};

// Writes the lowest byte first whatever the byte order of the machine: 0x1234 in two bytes goes
// out as 34 12. At most four bytes make sense, since shifting a 32-bit value by 32 or more is
// undefined.
void PutLE(FILE *f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xff), f);
}

// Writes the 44 bytes in front of the samples. The first size field counts everything after
// itself, so 1000 samples give 2000 data bytes and a value of 2036.
void WriteWavHeader(FILE *f, int fs, long long samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples * 2);
  std::fwrite("RIFF", 1, 4, f);
  PutLE(f, 36 + data_bytes, 4);
  std::fwrite("WAVEfmt ", 1, 8, f);
  PutLE(f, 16, 4);
  PutLE(f, 1, 2);  // PCM
  PutLE(f, 1, 2);  // mono
  PutLE(f, static_cast<uint32_t>(fs), 4);
  // Bytes per second, followed by bytes per frame and bits per sample. For mono 16-bit audio at
  // 48000 Hz these are 96000, 2 and 16.
  PutLE(f, static_cast<uint32_t>(fs) * 2, 4);
  PutLE(f, 2, 2);
  PutLE(f, 16, 2);
  std::fwrite("data", 1, 4, f);
  PutLE(f, data_bytes, 4);
}

// Same quantisation as the library's WAV writer: trunc(x * 32767), clamped.
bool WritePcm(FILE *f, const double *x, int n) {
  for (int i = 0; i < n; ++i) {
    // NaN has to be replaced before the clamp: fmin and fmax return their other argument for NaN,
    // which would turn it into a full-scale sample.
    double v = std::isnan(x[i]) ? 0.0 : x[i] * 32767.0;
    // The clamp comes before the cast because converting an out-of-range double to int16_t is
    // undefined. 1.5 becomes 49150.5 and is held at 32767, while 0.5 becomes 16383.5 and is
    // truncated to 16383.
    v = std::fmax(-32768.0, std::fmin(32767.0, v));
    int16_t s = static_cast<int16_t>(v);
    PutLE(f, static_cast<uint16_t>(s), 2);
  }
  // The stream's error flag stays set once a write fails, so one test covers the whole block.
  return std::ferror(f) == 0;
}

// Renders the grid's F0 with the rows as `rows` gives them. A row that
// cannot be read or fails its check ends the run: a file output is then
// discarded, never renamed into place.
bool Stream(const kalvo_frontend::ParameterSet &p, const kalvo_frontend::RowSource &rows,
            int block, long long length, const std::string &out, bool quiet) {
  StreamOutput so;
  std::string error, notes;
  so.raw = out == "-";
  if (so.raw) {
    so.file = stdout;
  } else {
    // If Open succeeds but fopen fails, error is still empty and the message falls back to the
    // output name.
    if (!so.output.Open(out, &error, &notes) ||
        (so.file = std::fopen(so.output.path().c_str(), "wb")) == nullptr) {
      std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error.empty() ? out : error).c_str());
      return false;
    }
    std::fputs(TerminalText(notes).c_str(), stderr);
    // The length is known before the first block: no seek back, so a FIFO
    // takes the same bytes as a file.
    WriteWavHeader(so.file, p.fs, length);
  }
  kalvo_frontend::ClipStats clipping;
  std::string row_error, output_error;
  // The callback receives each rendered block, and returning false from it stops the synthesis.
  // Its own error goes to output_error, apart from the row errors, because it still needs the
  // output's name in front.
  bool ok = kalvo_frontend::SynthesizeStreamingRows(
      p, rows, block,
      [&](const double *x, int n) {
        // Non-finite samples end the stream before they are written.
        output_error = kalvo_frontend::NonFiniteOutputError(x, static_cast<size_t>(n), so.samples);
        if (!output_error.empty()) return false;
        so.samples += n;
        const kalvo_frontend::ClipStats s = kalvo_frontend::MeasureClipping(x, n);
        clipping.clipped += s.clipped;
        // The negated comparison is also true for a NaN peak, which a plain greater-than would
        // ignore.
        if (!(s.peak <= clipping.peak)) clipping.peak = s.peak;
        bool written = WritePcm(so.file, x, n);
        // Flushed after each block so that a program reading the pipe gets it at once rather than
        // when the buffer fills.
        if (so.raw) std::fflush(so.file);
        return written;
      },
      length, &row_error);
  if (!output_error.empty())
    row_error = (so.raw ? std::string("standard output") : out) + ": " + output_error;
  if (!row_error.empty())
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(row_error).c_str());
  if (ok && !quiet) ReportClipping(so.raw ? "standard output" : out, clipping);
  // Standard output is neither closed nor renamed. The general message appears only when no more
  // precise one was printed above.
  if (so.raw) {
    if (!ok && row_error.empty()) std::fprintf(stderr, "kalvo: error: streaming synthesis failed\n");
    return ok;
  }
  // fclose stands first so that it runs even after a failure, and its result counts because
  // buffered data may only fail to be written there. The sample count has to equal the length
  // already promised in the header.
  ok = (std::fclose(so.file) == 0) && ok && so.samples == length;
  // Commit is reached only when everything before it succeeded; otherwise the short circuit skips
  // it and the output is not put in place.
  if (!ok || !so.output.Commit(&error)) {
    std::fprintf(stderr, "kalvo: error: %s: streaming synthesis failed\n",
                 TerminalText(out).c_str());
    return false;
  }
  return true;
}

// A length other than the grid's (--length, --like) estimated again: the
// output and its time base, and the pulses beyond the grid at the last
// frame's rate.
std::string LengthWithinLimits(const kalvo_frontend::ParameterSet &p, long long samples,
                               const kalvo_frontend::SetLimits &limits, const std::string &prefix) {
  const long long grid = p.synthesis_length();
  // A length up to the grid's own needs no second estimate.
  if (samples <= grid) return "";
  const int bins = p.fft_size / 2 + 1;
  kalvo_frontend::RunEstimate e;
  e.seconds = static_cast<double>(samples) / p.fs;
  // The streaming figure does not depend on the sample count, because only a window of rows is
  // held; the other route keeps the whole output in memory and grows with it.
  e.memory = limits.streaming
                 ? kalvo_frontend::EstimateStreamingBytes(
                       p.f0_length(), p.fft_size,
                       kalvo_frontend::StreamingRowsHeld(p.fs, p.frame_period, p.fft_size,
                                                         limits.stream_block, p.f0_length()))
                 : kalvo_frontend::EstimateSynthesisBytes(p.f0_length(), p.fft_size, bins, bins,
                                                          samples);
  const double pulses =
      GetSynthesisPulseCount(p.f0.data(), p.f0_length(), p.frame_period, p.fs, p.fft_size);
  // Scales the grid's pulse count by the length ratio: 1000 pulses on a grid of 48000 samples
  // become 1500 for 72000. The lower bound of 1 keeps an empty grid from dividing by zero.
  e.work = kalvo_frontend::EstimateSynthesisWork(
      pulses * static_cast<double>(samples) / static_cast<double>(std::max(1LL, grid)),
      p.fft_size);
  // Header plus samples: 1000 samples of 2 bytes count as 2044 bytes.
  e.output = 44 + samples * limits.output_sample_bytes;
  return kalvo_frontend::CheckRunEstimate(e, limits, prefix, "synthesis");
}

// --length N, or the sample count of --like FILE; 0 for the frame grid's
// own length. Throws UsageError when both are given.
long long RequestedLength(const Command &command, long long length, const std::string &like,
                          int fs, bool *failed) {
  if (command.Given("--length") && command.Given("--like"))
    throw UsageError{"'--length' and '--like' exclude each other"};
  // Without either option, length is still its initial 0, which the caller replaces with the
  // grid's length. The option's minimum is 1, so a user cannot enter that 0.
  if (!command.Given("--like")) return length;
  Audio audio;
  if (!LoadAudio(like, true, &audio)) {
    *failed = true;
    return 0;
  }
  // The sample count only means the same duration at the same rate. After a mismatch a count is
  // still returned, so the caller has to look at failed before using it.
  if (audio.fs != fs) {
    std::fprintf(stderr, "kalvo: error: %s: sampled at %d Hz, the parameters at %d Hz\n",
                 TerminalText(like).c_str(), audio.fs, fs);
    *failed = true;
  }
  return static_cast<long long>(audio.samples.size());
}

}  // namespace

int RunSynth(int argc, char **argv) {
  Command command("synth",
                  "PREFIX -o OUT [--f0 FILE] [--length N | --like IN]\n"
                  "                     [--stream [--block N]] [OPTIONS]",
                  "Synthesizes OUT, in the format of its extension, from PREFIX.f0, PREFIX.sp\n"
                  "and PREFIX.ap (coded files are decoded automatically). The F0 file (or --f0)\n"
                  "may be \"time f0\" text lines on the envelope's frame grid, as kalvo f0\n"
                  "prints them. When PREFIX.json, the record analyze writes, is present, the\n"
                  "envelope and aperiodicity (and a binary F0 file) must be the ones it records.");
  std::vector<std::string> positional;
  std::string out, like, f0_file;
  bool stream = false, quiet = false;
  int block = kDefaultBlock;
  int length = 0;
  OutputOptions output;
  command.app().add_option("PREFIX", positional, "parameter files PREFIX.f0, .sp, .ap")
      ->type_name("");
  command.app()
      .add_option("-o", out,
                  "output file (.wav, .flac, .ogg, .aiff); with --stream, '-' writes raw "
                  "16-bit little-endian PCM to standard output")
      ->type_name("OUT.wav");
  AddInteger(&command, "--length", "N", "output length in samples", &length, 1, kMaxLength,
             " (default: the frame grid's, (frames - 1) hops + 1)");
  command.app()
      .add_option("--f0", f0_file,
                  "F0 contour to use instead of PREFIX.f0: an F0 file or \"time f0\" text "
                  "lines on the envelope's frame grid")
      ->type_name("FILE");
  command.app()
      .add_option("--like", like, "output as many samples as this audio file has")
      ->type_name("IN");
  AddFlag(&command, "--stream", &stream,
          "render block by block through the realtime synthesizer (16-bit WAV)");
  AddInteger(&command, "--block", "N", "block size in samples with --stream", &block, kMinBlock,
             kMaxBlock, DefaultText(block));
  LimitOptions limit_options;
  AddLimitOptions(&command, &limit_options);
  AddOutputOptions(&command, &output);
  AddQuiet(&command, &quiet, "no summary or notices");
  if (!command.Parse(argc, argv)) return 0;
  // Not const, because the streaming mode, block size and bytes per sample are filled in below.
  // All three have to be set before the parameters are read, since the limits are passed to the
  // readers.
  kalvo_frontend::SetLimits limits = FinishLimitOptions(command, limit_options);
  limits.streaming = stream;
  limits.stream_block = block;
  if (positional.size() != 1) throw UsageError{"synth needs exactly one PREFIX"};
  if (!command.Given("-o")) throw UsageError{"synth needs '-o OUT.wav'"};
  const std::string prefix = positional[0];
  if (command.Given("--block") && !stream) throw UsageError{"'--block' goes with '--stream'"};
  if (out == "-" && !stream) throw UsageError{"'-o -' (raw PCM on standard output) needs '--stream'"};
  // Stream writes its samples with a fixed 16-bit conversion and applies no gain, so options that
  // would change either are refused instead of being ignored.
  if (stream) {
    for (const char *flag : {"--bits", "--gain", "--normalize"})
      if (command.Given(flag))
        throw UsageError{std::string("'") + flag + "' does not go with '--stream'"};
    // "-" has no extension to choose a format from, so the output options are resolved only for a
    // named file.
    if (out != "-") FinishOutputOptions(command, out, &output);
    if (out != "-" && output.sf_format != kStreamFormat)
      throw UsageError{"'--stream' writes 16-bit WAV: name a .wav output"};
  } else {
    FinishOutputOptions(command, out, &output);
  }
  limits.output_sample_bytes = stream ? 2 : kalvo_frontend::SampleBytesFor(output.sf_format);
  // Tested before anything is read or opened for writing, because the streaming route still reads
  // the envelope and aperiodicity files while it writes.
  for (const char *ext : {".f0", ".sp", ".ap"})
    if (SameFile(out, prefix + ext)) throw UsageError{"output would overwrite " + prefix + ext};

  auto start = std::chrono::steady_clock::now();
  kalvo_frontend::ParameterSet p;
  std::string error;
  // Streaming reads the envelope and aperiodicity rows as the synthesizer
  // needs them; only the F0 contour is held whole.
  kalvo_frontend::ParameterRowFiles rows;
  // Opening the row files takes the grid that ReadParameterGrid puts into p, so the order of the
  // two calls matters; the short circuit also skips the second when the first fails.
  const bool read = stream ? ReadParameterGrid(prefix, &p, &error, limits, f0_file) &&
                                 rows.Open(prefix + ".sp", prefix + ".ap", p, &error)
                           : ReadParameters(prefix, &p, &error, limits, f0_file);
  if (!read) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return kExitFailure;
  }
  bool failed = false;
  long long samples = RequestedLength(command, length, like, p.fs, &failed);
  if (failed) return kExitFailure;
  if (samples == 0) samples = p.synthesis_length();
  // Synthesize takes an int, and the cast below relies on this test.
  if (samples > std::numeric_limits<int>::max()) {
    std::fprintf(stderr, "kalvo: error: %s: the output would be too long\n",
                 TerminalText(prefix).c_str());
    return kExitFailure;
  }
  error = LengthWithinLimits(p, samples, limits, prefix);
  if (!error.empty()) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return kExitFailure;
  }
  const double duration = static_cast<double>(samples) / p.fs;
  if (stream) {
    // Captures rows by reference; the files stay open in this function for as long as Stream runs.
    auto from_files = [&rows](int first, int count, double **sp, double **ap) {
      return rows.Read(first, count, sp, ap);
    };
    if (!Stream(p, from_files, block, samples, out, quiet)) return kExitFailure;
    // Returns before the summary, since standard output carries the PCM data and text after it
    // would be heard as samples.
    if (out == "-") return 0;
  } else {
    std::vector<double> y;
    kalvo_frontend::Synthesize(p, static_cast<int>(samples), &y);
    if (!WriteOutput(out, &y, p.fs, output, quiet)) return kExitFailure;
  }
  if (!quiet)
    std::fputs(
        Summary(prefix, p.fs, duration, p.f0, p.frame_period, {out}, SecondsSince(start)).c_str(),
        stdout);
  return 0;
}

}  // namespace kalvo_cli
