// SPDX-License-Identifier: BSD-3-Clause
// kalvo stream: the live pipeline (streaming analysis, pitch and formant
// changes, realtime synthesis) driven from a file block by block.
#include <kalvo/kalvo.h>
#include <kalvo/streamanalysis.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_checks.h"
#include "cli_files.h"
#include "cli_output.h"
#include "commands.h"
#include "frontend/stream_transform.h"
#include "options.h"

namespace kalvo_cli {

namespace {

// Feeds a whole file to the streaming transformer in fixed-size blocks, as a live caller would,
// and measures what that costs. Each Process call appends whatever output is ready to y, and the
// loop records the CPU time used and how far the output trails the input. Finish then delivers the
// remaining samples, after which the file is written and the figures are printed. Time is the CPU
// time of the whole process, so waiting for other programs does not count.
double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Takes a copy because nth_element reorders its range, and the caller uses the same vector again.
// For an even count it returns the upper of the two middle values: {1, 2, 3, 4} gives 3. An empty
// vector gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

int RunStream(int argc, char **argv) {
  using namespace kalvo_frontend;
  Command command("stream",
                  "IN OUT [--pitch SEMITONES] [--formant RATIO] [--lookahead MS]\n"
                  "                     [--block N] [OPTIONS]",
                  "Runs the live pipeline over IN a block at a time: streaming analysis, the\n"
                  "pitch and formant changes, realtime synthesis. OUT has as many samples as IN\n"
                  "and the same bytes for any block size. Reports the latency and the CPU time\n"
                  "per block.");
  std::vector<std::string> positional;
  TransformSettings transform;
  AnalysisOptions options;
  OutputOptions output;
  double lookahead = KALVO_STREAM_LOOKAHEAD_DEFAULT;
  int block = 256;
  command.app().add_option("IN OUT", positional, "input and output audio files")->type_name("");
  AddStreamOptions(&command, &transform, &lookahead);
  AddInteger(&command, "--block", "N", "input samples per block", &block, 1, 65536,
             " (default 256)");
  AddAnalysisOptions(&command, &options);
  AddOutputOptions(&command, &output);
  if (!command.Parse(argc, argv)) return 0;
  if (positional.size() != 2) throw UsageError{"stream needs an input and an output file"};
  const kalvo_frontend::ResolvedSettings resolved = FinishAnalysisOptions(&options);
  // The streaming analyzer is given the options as they were given: it
  // resolves them itself, as the C interface it is.
  const KalvoAnalysisSettings settings = StreamAnalysisSettings(options);
  const std::string in = positional[0], out = positional[1];
  FinishOutputOptions(command, out, &output);
  if (SameFile(in, out)) throw UsageError{"output " + out + " would overwrite the input"};

  Audio audio;
  if (!LoadAudioForAnalysis(in, resolved, options.quiet, &audio)) return kExitFailure;
  // A constructor cannot return an error, so unsupported settings or rates show up in status(),
  // which has to be checked before the first block.
  StreamTransformer stream(audio.fs, &settings, lookahead, transform);
  if (stream.status() != KALVO_OK) {
    std::fprintf(stderr, "kalvo: error: %s: %s at %d Hz with these settings\n", in.c_str(),
                 KalvoStatusText(stream.status()), audio.fs);
    return kExitFailure;
  }
  std::vector<double> y;
  // Reserved up front so that growing the buffer does not add copying to the timed calls.
  y.reserve(audio.samples.size());
  std::vector<double> cpu;
  long long lag = 0;
  const long long n = static_cast<long long>(audio.samples.size());
  for (long long done = 0; done < n; done += block) {
    // The last block may be shorter: 1000 samples in blocks of 256 are taken as 256, 256, 256 and
    // 232.
    const int take = static_cast<int>(std::min<long long>(block, n - done));
    const double before = ProcessSeconds();
    // Only leaves the loop; the status check after it reports the error.
    if (stream.Process(audio.samples.data() + done, take, &y) != KALVO_OK) break;
    cpu.push_back(ProcessSeconds() - before);
    // Input consumed minus output delivered. After two blocks of 256 with 300 samples out, the lag
    // is 512 - 300 = 212. It is taken before Finish, which would close the gap.
    lag = std::max(lag, done + take - static_cast<long long>(y.size()));
  }
  // The short circuit keeps Finish from being called on a stream that has already failed. An empty
  // input skips the loop but still gets here.
  if (stream.status() != KALVO_OK || stream.Finish(&y) != KALVO_OK) {
    std::fprintf(stderr, "kalvo: error: %s: %s\n", in.c_str(), KalvoStatusText(stream.status()));
    return kExitFailure;
  }
  if (!WriteOutput(out, &y, audio.fs, output, options.quiet)) return kExitFailure;
  if (options.quiet) return 0;
  const double block_ms = 1000.0 * block / audio.fs;
  // max_element on an empty vector returns end(), which must not be dereferenced, hence the test
  // for an input without blocks.
  const double worst = cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end());
  std::printf("%s: %.2f s at %d Hz in %zu blocks of %d samples (%.2f ms)\n", out.c_str(),
              static_cast<double>(n) / audio.fs, audio.fs, cpu.size(), block, block_ms);
  std::printf("latency: the output lagged the input by at most %lld samples (%.1f ms; bound %lld)\n",
              lag, 1000.0 * static_cast<double>(lag) / audio.fs, stream.latency_bound());
  // A block has to be processed within its own duration to keep up. At 48000 Hz, 256 samples last
  // 5.33 ms, so a median of 0.5 ms prints as 9 %.
  std::printf("CPU per block: median %.3f ms, worst %.3f ms (%.0f %% and %.0f %% of the block)\n",
              1000.0 * Median(cpu), 1000.0 * worst, 100.0 * Median(cpu) * 1000.0 / block_ms,
              100.0 * worst * 1000.0 / block_ms);
  double total = 0.0;
  for (double c : cpu) total += c;
  // CPU seconds divided by n / fs; the lower bound of 1 avoids a division by zero for an empty
  // input.
  std::printf("CPU in all: %.1f %% of the input's duration\n",
              100.0 * total * audio.fs / static_cast<double>(std::max(1LL, n)));
  return 0;
}

}  // namespace kalvo_cli
