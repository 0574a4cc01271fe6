// SPDX-License-Identifier: BSD-3-Clause
// kalvo report: analysis, resynthesis and an optional transformation of one
// recording, written as a self-contained page for the browser.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_checks.h"
#include "cli_console.h"
#include "cli_files.h"
#include "commands.h"
#include "frontend/numbers.h"
#include "frontend/validate.h"
#include "options.h"
#include "report/report.h"

namespace kalvo_cli {

// Turns one recording into an HTML page. Command-line values go into a Request and
// AnalysisOptions, the audio is loaded, the cost of the whole job is estimated and checked against
// the limits, and only then does the analysis run. The Request is then given raw pointers to the
// local samples and parameter set, so both have to stay alive and unchanged until WriteReport
// returns. Wrong usage leaves by a thrown UsageError, while failures in loading, limits, analysis
// or writing return kExitFailure.
int RunReport(int argc, char **argv) {
  using namespace kalvo_frontend;
  Command command("report",
                  "IN -o OUT.html [--pitch SEMITONES] [--formant RATIO]\n"
                  "                     [--speed RATIO] [--window MS] [--pitch-range LO:HI]\n"
                  "                     [OPTIONS]",
                  "Writes one self-contained HTML page (no network needed to view it): the\n"
                  "waveform, wide- and narrow-band spectrograms in dB (or the spectral envelope)\n"
                  "with the F0 contour, the voicing, the aperiodicity, a frame panel, players for\n"
                  "the original, the resynthesis and, with a transformation option, the\n"
                  "transformed version, a summary table and the F0 contour as CSV.");
  std::vector<std::string> positional;
  std::string out;
  kalvo_report::Request request;
  AnalysisOptions options;
  LimitOptions limit_options;
  command.app().add_option("IN", positional, "input audio file")->type_name("");
  command.app().add_option("-o", out, "output page (required; never the input)")
      ->type_name("OUT.html");
  // A reference into the request: the options below write the transformation straight into what
  // WriteReport receives, and the estimate further down reads the same values.
  TransformSettings &t = request.transform;
  AddNumber(&command, "--pitch", "SEMITONES", "transformed player: F0 shift", &t.semitones,
            -kMaxPitchShift, kMaxPitchShift, " (default 0)");
  AddNumber(&command, "--formant", "RATIO", "transformed player: envelope frequency scaling",
            &t.formant_ratio, kMinRatio, kMaxRatio, " (default 1)");
  AddNumber(&command, "--speed", "RATIO", "transformed player: tempo factor", &t.speed, kMinRatio,
            kMaxRatio, " (default 1)");
  // The help text is assembled from the report's own constants, and its default is read from
  // request.window_ms before parsing can change it, so neither needs editing when those values
  // change.
  AddNumber(&command, "--window", "MS",
            "the spectrogram shown first: its Hann window in ms (below " +
                FormatNumber(kalvo_report::kWideBandBelowMs) + " wide band; the page switches to " +
                FormatNumber(kalvo_report::kNarrowBandMs) + " ms narrow band, or from a narrow " +
                "band to " + FormatNumber(kalvo_report::kWideBandMs) + " ms)",
            &request.window_ms, kalvo_report::kMinWindowMs, kalvo_report::kMaxWindowMs,
            DefaultText(request.window_ms));
  AddNumberPair(&command, "--pitch-range", "the F0 axis in Hz", &request.pitch_lo,
                &request.pitch_hi, kalvo_report::kMinPitchAxisHz, kalvo_report::kMaxPitchAxisHz,
                " (default: the F0 floor and ceiling, the same axis for every page of a corpus)");
  AddAnalysisOptions(&command, &options);
  AddLimitOptions(&command, &limit_options);
  // A false return ends the run with status 0, before the required arguments are checked.
  if (!command.Parse(argc, argv)) return 0;
  const SetLimits limits = FinishLimitOptions(command, limit_options);
  if (positional.size() != 1) throw UsageError{"report needs exactly one input file"};
  if (!command.Given("-o")) throw UsageError{"report needs '-o OUT.html'"};
  const kalvo_frontend::ResolvedSettings resolved = FinishAnalysisOptions(&options);
  const std::string in = positional[0];
  // Has to come before anything is opened for writing, since the input is still needed and must
  // not be replaced by the page.
  if (SameFile(in, out)) throw UsageError{"output " + out + " would overwrite the input"};

  // Started before loading, so seconds_before covers reading the file as well as the analysis.
  const auto start = std::chrono::steady_clock::now();
  Audio audio;
  if (!LoadAudioForAnalysis(in, resolved, options.quiet, &audio, options.strict))
    return kExitFailure;
  {
    // Analysis, the resynthesis and the transformed version.
    const long long n = static_cast<long long>(audio.samples.size());
    // The estimate is summed for one thread: the analysis, a synthesis at the original length, and
    // a second one for the transformed version. Both syntheses are counted even when the
    // transformation options keep their defaults.
    RunEstimate estimate = EstimateAnalysis(audio, resolved, 1, false);
    const long long frames = EstimateAnalysisFrames(n, audio.fs, resolved);
    const double ceil = resolved.f0_ceil;
    AddSynthesisEstimate(&estimate, audio.fs, resolved, frames, n, ceil, 0);
    // Speed divides the frame count and pitch scales the F0 ceiling by 2^(semitones/12). With 1001
    // frames, speed 2 and +12 semitones, this counts 500 + 1 = 501 frames and twice the ceiling;
    // the added one makes up for the fraction the cast drops.
    AddSynthesisEstimate(&estimate, audio.fs, resolved,
                         static_cast<long long>(static_cast<double>(frames) / t.speed) + 1,
                         TransformedLength(n, t.speed), ceil * std::pow(2.0, t.semitones / 12.0),
                         0);
    if (!WithinLimits(estimate, limits, in, "the report")) return kExitFailure;
  }
  ProgressLine progress(ShowProgress(options.quiet, audio), in);
  ParameterSet p;
  Analyze(audio.samples.data(), static_cast<int>(audio.samples.size()), audio.fs,
          resolved, &p, [&](const char *stage, double f) { progress.Update(stage, f); });
  // Closes the progress line before any later message is printed.
  progress.Finish();
  if (!AnalysisSucceeded(p, in)) return kExitFailure;
  request.name = in;
  request.x = audio.samples.data();
  request.x_length = static_cast<int>(audio.samples.size());
  request.fs = audio.fs;
  request.analysis = &p;
  // The voicing stage's strength shades the voicing lane (none with --voicing estimator).
  if (p.strength.size() == p.f0.size() && !p.strength.empty()) request.strength = p.strength.data();
  request.settings = resolved;
  request.seconds_before = SecondsSince(start);
  kalvo_report::Summary summary;
  std::string error;
  if (!kalvo_report::WriteReport(request, out, &summary, &error)) {
    std::fprintf(stderr, "kalvo: error: %s: %s\n", TerminalText(in).c_str(),
                 TerminalText(error).c_str());
    return kExitFailure;
  }
  // The audio rate is named only when it differs from the input's. The string built for it is a
  // temporary, which lives until the printf call ends, so its c_str() must not be moved out into a
  // variable. A voiced_share of 0.425 prints as 42.5%.
  if (!options.quiet)
    std::printf("%s: %.2f s at %d Hz, %d frames, %.1f%% voiced\n  wrote %s (%.2f MB, %s audio%s)\n"
                "  processing %.2f s\n",
                TerminalText(in).c_str(), summary.duration, audio.fs, summary.frames,
                100.0 * summary.voiced_share, TerminalText(out).c_str(), summary.bytes / 1e6,
                summary.audio_format.c_str(),
                summary.audio_rate != audio.fs
                    ? (" at " + std::to_string(summary.audio_rate) + " Hz").c_str()
                    : "",
                summary.seconds);
  return 0;
}

}  // namespace kalvo_cli
