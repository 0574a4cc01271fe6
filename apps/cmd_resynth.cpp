// SPDX-License-Identifier: BSD-3-Clause
// kalvo resynth: analysis, optional pitch/formant/speed changes, synthesis.
#include <kalvo/kalvo.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cli_checks.h"
#include "cli_console.h"
#include "cli_files.h"
#include "cli_output.h"
#include "commands.h"
#include "frontend/resynth_blocks.h"
#include "frontend/transform.h"
#include "options.h"

namespace kalvo_cli {

// Analyses a recording and synthesizes it again with changed pitch, formants or tempo. After the
// options are resolved and the cost is accepted, PrepareResynthesis fills a plan that holds the
// analysis, the output grid and the pieces to render. A single piece is rendered whole into one
// buffer and then written; several pieces are rendered from inside the block writer, which pulls
// them through a callback. Both routes share the same synthesize lambda and fill the same
// LevelOutcome for the closing summary.
int RunResynth(int argc, char **argv) {
  using namespace kalvo_frontend;
  Command command("resynth",
                  "IN -o OUT.wav [--pitch SEMITONES] [--formant RATIO]\n"
                  "                     [--speed RATIO] [OPTIONS]",
                  "Analyses IN, applies the transformations and synthesizes OUT, in the format of\n"
                  "its extension, with as many samples as IN has (divided by the speed). With\n"
                  "--segment the envelope, aperiodicity and synthesis go piece by piece as well,\n"
                  "joined by " +
                      std::to_string(static_cast<int>(kSpliceSeconds * 1000.0)) +
                      " ms crossfades at the cuts, so that long inputs fit in memory.");
  std::vector<std::string> positional;
  std::string out;
  TransformSettings transform;
  AnalysisOptions options;
  OutputOptions output;
  // The default, used unless the threads option replaces it; the count feeds both the estimates
  // and the pool.
  int threads = GetKalvoHardwareThreads();
  LimitOptions limit_options;
  command.app().add_option("IN", positional, "input audio file")->type_name("");
  command.app().add_option("-o", out, "output file (required; never the input)")
      ->type_name("OUT.wav");
  AddNumber(&command, "--pitch", "SEMITONES", "F0 shift", &transform.semitones, -kMaxPitchShift,
            kMaxPitchShift, DefaultText(transform.semitones));
  AddNumber(&command, "--formant", "RATIO", "envelope frequency scaling", &transform.formant_ratio,
            kMinRatio, kMaxRatio, DefaultText(transform.formant_ratio));
  AddNumber(&command, "--speed", "RATIO", "tempo factor", &transform.speed, kMinRatio, kMaxRatio,
            "; 2 is twice as fast" + DefaultText(transform.speed));
  // DIO with StoneMask: the voicing stage and the period contour do the fine
  // work here, and it costs a fraction of Harvest.
  options.method = "dio";
  // Registered after the method is set above, so that the changed default is in place before the
  // command line is parsed.
  AddAnalysisOptions(&command, &options);
  std::string contour = "periods";
  AddChoice(&command, "--contour", "periods", "estimator", &contour,
            "F0 followed by the synthesis (default periods): periods re-measures each voiced "
            "frame's F0 from the input's periods around it, which keeps the input's pitch "
            "movements in the output; estimator keeps the estimator's smoother contour");
  std::string periodicity = "input";
  AddChoice(&command, "--periodicity", "input", "estimator", &periodicity,
            "aperiodicity synthesized (default input): input raises it where the input's "
            "neighbouring periods match poorly, so that the output is no more periodic than "
            "the input; estimator keeps D4C's");
  AddOutputOptions(&command, &output);
  // Set before the option is registered and parsed, so keeping the level is the starting state
  // here and the command line has the last word.
  output.keep_level = true;
  AddLevel(&command, &output.keep_level);
  AddThreads(&command, &threads, "threads for the analysis and the synthesis");
  AddLimitOptions(&command, &limit_options);
  if (!command.Parse(argc, argv)) return 0;
  const SetLimits limits = FinishLimitOptions(command, limit_options);
  if (positional.size() != 1) throw UsageError{"resynth needs exactly one input file"};
  if (!command.Given("-o")) throw UsageError{"resynth needs '-o OUT.wav'"};
  // The two text choices become enum values before FinishAnalysisOptions, which resolves the
  // settings from options; set later, they would not reach the resolved copy.
  options.settings.contour = contour == "estimator" ? Contour::kEstimator : Contour::kPeriods;
  options.settings.periodicity =
      periodicity == "estimator" ? Periodicity::kEstimator : Periodicity::kInput;
  ResolvedSettings settings = FinishAnalysisOptions(&options);
  // Taken from the resolved settings rather than the option text, so the transformation and the
  // analysis agree on the periodicity in use.
  transform.tempo_periodicity = settings.periodicity == Periodicity::kInput;
  // Runs before the estimate because output.sf_format decides the bytes per sample counted there.
  FinishOutputOptions(command, out, &output);
  const std::string in = positional[0];
  if (SameFile(in, out)) throw UsageError{"output " + out + " would overwrite the input"};

  auto start = std::chrono::steady_clock::now();
  Audio audio;
  if (!LoadAudioForAnalysis(in, settings, options.quiet, &audio, options.strict))
    return kExitFailure;
  {
    // Analysis, then a synthesis on the tempo's grid at the shifted pitch.
    const long long n = static_cast<long long>(audio.samples.size());
    RunEstimate estimate = EstimateAnalysis(audio, settings, threads, false);
    // Kept as a double so the tempo division loses nothing until the cast below. 1000 frames at
    // speed 1.5 give 666.67, counted as 666 + 1 = 667.
    const double frames =
        static_cast<double>(EstimateAnalysisFrames(n, audio.fs, settings)) / transform.speed;
    const double shifted_ceil = settings.f0_ceil * std::pow(2.0, transform.semitones / 12.0);
    AddSynthesisEstimate(&estimate, audio.fs, settings,
                         static_cast<long long>(frames) + 1, TransformedLength(n, transform.speed),
                         shifted_ceil, SampleBytesFor(output.sf_format));
    // Piece by piece (frontend/resynth_blocks.h) the memory is the largest piece's.
    estimate.memory =
        EstimateResynthesisBytes(n, audio.fs, settings, transform.speed, threads);
    if (!WithinLimits(estimate, limits, in, "resynthesis")) return kExitFailure;
  }
  ProgressLine progress(ShowProgress(options.quiet, audio), in);
  // The settings hold only what pool.get() returns, so the pool has to outlive each analysis and
  // synthesis call that uses them. Declared at function level, it lasts until the return.
  const ThreadPool pool(threads);
  settings.pool = pool.get();
  // As many samples as the input, scaled by the tempo.
  const long long length = TransformedLength(static_cast<long long>(audio.samples.size()),
                                             transform.speed);
  const double *x = audio.samples.data();
  const int x_length = static_cast<int>(audio.samples.size());
  progress.Update(F0StageName(settings.method), 0.0);
  ResynthPlan plan;
  // The plan is asked for at least one sample, even if the scaled length comes out below that.
  PrepareResynthesis(x, x_length, audio.fs, settings, transform, length < 1 ? 1 : length, &plan);
  // This and the other early exits below finish the progress line first, so an error does not land
  // on the same line.
  if (!AnalysisSucceeded(plan.analysis, in)) {
    progress.Finish();
    return kExitFailure;
  }
  // Checks the length of the synthesis grid, which is a separate figure from the requested sample
  // count tested next.
  if (plan.output.synthesis_length() < 0 ||
      plan.output.synthesis_length() > GetMaxSynthesisLength()) {
    progress.Finish();
    std::fprintf(stderr, "kalvo: error: %s: the output would be longer than %lld samples\n",
                 TerminalText(in).c_str(), GetMaxSynthesisLength());
    return kExitFailure;
  }
  if (length > std::numeric_limits<int>::max()) {
    progress.Finish();
    std::fprintf(stderr, "kalvo: error: %s: the output would be too long\n",
                 TerminalText(in).c_str());
    return kExitFailure;
  }
  auto report = [&](const char *stage, double f) { progress.Update(stage, f); };
  std::vector<double> y;  // the syntheses' buffer; the whole output for one piece
  // Runs all pieces of the plan through the given sink and returns the error text, empty on
  // success. It prints the error itself, so callers only have to pass on the failure. Captured by
  // reference, y and plan have to outlive each call.
  auto synthesize = [&](const BlockSink &sink) {
    bool stopped = false;
    const std::string error = SynthesizePieces(x, x_length, settings, transform, plan,
                                               sink, &y, &stopped, report);
    progress.Finish();
    if (!error.empty())
      std::fprintf(stderr, "kalvo: error: %s\n",
                   TerminalText(in + ": analysis failed: " + error).c_str());
    return error;
  };
  kalvo_frontend::LevelOutcome level;
  if (plan.pieces.size() == 1) {
    // With one piece the sink accepts the blocks and drops them, because y holds the whole output
    // afterwards and is written in one go below.
    if (!synthesize([](const double *, long long) { return true; }).empty()) return kExitFailure;
    // The input samples go along as the reference for the level, and the result comes back in
    // level. The block-wise route below passes the same two, so the summary does not depend on the
    // route.
    if (!WriteOutput(out, &y, audio.fs, output, options.quiet, &audio.samples, &level))
      return kExitFailure;
  } else if (!WriteOutputInBlocks(out, plan.length, audio.fs, output, options.quiet,
                                  &audio.samples, synthesize, &level)) {
    return kExitFailure;
  }
  if (options.quiet) return 0;
  const double duration = static_cast<double>(audio.samples.size()) / audio.fs;
  std::fputs(Summary(in, audio.fs, duration, plan.analysis.f0, plan.analysis.frame_period, {out},
                     SecondsSince(start), pool.threads())
                 .c_str(),
             stdout);
  // Skipped when the level was not kept, when normalization set it instead, or when the outcome is
  // marked as silenced.
  if (output.keep_level && !output.normalize && !level.silenced) {
    // Prints the level correction without the user's own gain: a total of +5 dB with an output
    // gain of +2 dB shows as +3.00 dB. When the peak limited it, the shortfall is inserted, as in
    // "gain +3.00 dB, 1.20 dB below the input's active speech level".
    std::printf("  level: gain %+.2f dB, ", level.gain_db - output.gain_db);
    if (level.peak_limited) std::printf("%.2f dB below ", level.kept_shortfall_db);
    std::printf("the input's active speech level (%.2f dBFS)%s\n", level.reference_dbfs,
                level.peak_limited ? " for the peak" : "");
  }
  return 0;
}

}  // namespace kalvo_cli
