// SPDX-License-Identifier: BSD-3-Clause
// kalvo f0: the F0 track as text ("time f0" lines, CSV or JSON).
#include <cstdio>
#include <string>
#include <vector>

#include "cli_checks.h"
#include "cli_console.h"
#include "cli_files.h"
#include "commands.h"
#include "frontend/json.h"
#include "frontend/numbers.h"
#include "options.h"

namespace kalvo_cli {

namespace {

std::string Number(const char *format, double v) { return kalvo_frontend::FormatC(format, v); }

// The voicing strength comes third, when the voicing stage ran.
std::string Rows(const kalvo_frontend::ParameterSet &p, const char *separator) {
  // The strength is either absent or has one value per frame, so one test settles the number of
  // columns for the whole track.
  const bool strength = !p.strength.empty();
  std::string text;
  // With a comma as separator a row reads "0.00500,120.00000,0.8731", or ends after the second
  // number when there is no strength.
  for (int i = 0; i < p.f0_length(); ++i)
    text += Number("%.5f", p.temporal_positions[i]) + separator + Number("%.5f", p.f0[i]) +
            (strength ? separator + Number("%.4f", p.strength[i]) : "") + "\n";
  return text;
}

// The contour with the input and the resolved analysis options.
std::string Json(const std::string &input, int x_length, const AnalysisOptions &options,
                 const kalvo_frontend::ResolvedSettings &r, const kalvo_frontend::ParameterSet &p) {
  // Options are written with 17 significant digits, enough to read back the identical double,
  // whereas the tracks below have fixed decimals. The "segment" key appears only when its value is
  // positive.
  std::string text = "{\n  \"input\": " + kalvo_frontend::JsonString(input) + ",\n  \"fs\": " +
                     std::to_string(p.fs) + ",\n  \"x_length\": " + std::to_string(x_length) +
                     ",\n  \"options\": {\"f0\": " + kalvo_frontend::JsonString(options.method) +
                     ", \"voicing\": " + kalvo_frontend::JsonString(options.voicing) +
                     ", \"frame_period\": " + Number("%.17g", r.frame_period) +
                     ", \"f0_floor\": " + Number("%.17g", r.f0_floor) +
                     ", \"f0_ceil\": " + Number("%.17g", r.f0_ceil) +
                     (r.segment > 0.0 ? ", \"segment\": " + Number("%.17g", r.segment) : "") +
                     "},\n  \"time\": [";
  // The comma goes before each element except the first, so there is none at the end, and an empty
  // track still gives a valid "[]".
  for (int i = 0; i < p.f0_length(); ++i)
    text += (i ? ", " : "") + Number("%.5f", p.temporal_positions[i]);
  text += "],\n  \"f0\": [";
  for (int i = 0; i < p.f0_length(); ++i) text += (i ? ", " : "") + Number("%.5f", p.f0[i]);
  // Without strengths the key is left out instead of holding an empty list. The bracket added at
  // the return closes whichever array came last.
  if (!p.strength.empty()) {
    text += "],\n  \"voicing_strength\": [";
    for (int i = 0; i < p.f0_length(); ++i)
      text += (i ? ", " : "") + Number("%.4f", p.strength[i]);
  }
  return text + "]\n}\n";
}

// The text to path atomically, or to standard output for "" or "-".
bool Emit(const std::string &text, const std::string &path) {
  // The flush and the error test make a failed write to standard output count as a failure, just
  // like one to a file.
  if (path.empty() || path == "-") {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  }
  std::string error;
  if (WriteTextOutput(path, text, &error)) return true;
  std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return false;
}

}  // namespace

// Checks the options, then the audio, then the estimated cost, and only then computes. The text is
// complete before Emit is called, so a failure on the way leaves an existing OUT untouched.
int RunF0(int argc, char **argv) {
  Command command("f0", "IN [-o OUT] [--format txt|csv|json] [OPTIONS]",
                  "Prints one \"time f0\" line per frame (seconds, Hz; 0 = unvoiced), then the\n"
                  "voicing strength (0..1, the frame's best periodicity) unless --voicing is\n"
                  "estimator; csv adds a heading, json the input and the analysis options.\n"
                  "kalvo synth --f0 reads txt and csv back.");
  std::vector<std::string> positional;
  std::string format = "txt", out;
  AnalysisOptions options;
  int threads = GetKalvoHardwareThreads();
  LimitOptions limit_options;
  command.app().add_option("IN", positional, "input audio file")->type_name("");
  command.app().add_option("-o", out, "write to OUT instead of standard output")
      ->type_name("OUT");
  // Other words are refused while parsing, which is why the choice at the end can treat whatever
  // is neither json nor csv as txt.
  command.app()
      .add_option("--format", format, "txt (default), csv or json")
      ->type_name("txt|csv|json")
      ->check(CLI::IsMember({"txt", "csv", "json"}));
  AddAnalysisOptions(&command, &options);
  AddThreads(&command, &threads, "threads for the estimator");
  AddLimitOptions(&command, &limit_options);
  if (!command.Parse(argc, argv)) return 0;
  const kalvo_frontend::SetLimits limits = FinishLimitOptions(command, limit_options);
  if (positional.size() != 1) throw UsageError{"f0 needs exactly one input file"};
  kalvo_frontend::ResolvedSettings resolved = FinishAnalysisOptions(&options);
  const std::string in = positional[0];
  // Compared as files before the audio is loaded, so the mistake costs no analysis and the
  // recording stays intact.
  if (!out.empty() && SameFile(in, out))
    throw UsageError{"output " + out + " would overwrite the input"};
  Audio audio;
  if (!LoadAudioForAnalysis(in, resolved, options.quiet, &audio, options.strict))
    return kExitFailure;
  // The output part of the estimate is replaced next, because this command writes text: 1000
  // frames count as 48,000 bytes.
  kalvo_frontend::RunEstimate estimate = EstimateAnalysis(audio, resolved, threads, true);
  // A JSON or text line holds two numbers of a few digits.
  estimate.output = 48 * kalvo_frontend::EstimateAnalysisFrames(
                             static_cast<long long>(audio.samples.size()), audio.fs, resolved);
  // Comes before the pool, so a refused run starts no threads.
  if (!WithinLimits(estimate, limits, in, "F0 estimation")) return kExitFailure;
  // resolved keeps a plain pointer to this pool, so the pool has to live until EstimateF0 has
  // returned.
  const kalvo_frontend::ThreadPool pool(threads);
  resolved.pool = pool.get();
  kalvo_frontend::ParameterSet p;
  kalvo_frontend::EstimateF0(audio.samples.data(), static_cast<int>(audio.samples.size()),
                             audio.fs, resolved, &p);
  if (!AnalysisSucceeded(p, in)) return kExitFailure;
  // The csv heading depends on the same emptiness test as the columns in Rows. Change both
  // together, or heading and rows will disagree.
  const std::string text =
      format == "json" ? Json(in, static_cast<int>(audio.samples.size()), options, resolved, p)
      : format == "csv" ? (p.strength.empty() ? "time,f0\n" : "time,f0,voicing_strength\n") +
                              Rows(p, ",")
                        : Rows(p, " ");
  return Emit(text, out) ? 0 : kExitFailure;
}

}  // namespace kalvo_cli
