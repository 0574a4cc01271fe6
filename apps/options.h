// SPDX-License-Identifier: BSD-3-Clause
// The command-line tool's option table: every option with its help text,
// default and accepted range in one definition, parsed by CLI11. The ranges
// come from the library (kalvo/limits.h) and the shared C++ layer.
#ifndef KALVO_APPS_OPTIONS_H_
#define KALVO_APPS_OPTIONS_H_

#include <CLI/CLI.hpp>
#include <kalvo/pipeline.h>

#include <string>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/transform.h"
#include "frontend/validate.h"

namespace kalvo_cli {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct UsageError {
  std::string message;
};

// A subcommand parser with the tool's conventions: -h/--help, the last of
// repeated values wins, and "see 'kalvo COMMAND --help'" on errors.
class Command {
 public:
  Command(const std::string &name, const std::string &usage, const std::string &description);
  CLI::App &app() { return app_; }
  // Parses argv (argv[0] is the command name). False when help was printed;
  // throws UsageError for a usage mistake.
  bool Parse(int argc, char **argv);
  bool Given(const std::string &flag) const { return app_.count(flag) > 0; }

 private:
  std::string name_;
  CLI::App app_;
};

// " (default V)" for the help text of an option whose variable holds V.
std::string DefaultText(double value);

// A real number option within [lo, hi]; the help text is help, the range
// and suffix (e.g. the default). *value keeps its value when the option is
// not given.
CLI::Option *AddNumber(Command *command, const std::string &flags, const std::string &value_name,
                       const std::string &help, double *value, double lo, double hi,
                       const std::string &suffix = "");
// A whole number within [lo, hi].
CLI::Option *AddInteger(Command *command, const std::string &flags, const std::string &value_name,
                        const std::string &help, int *value, int lo, int hi,
                        const std::string &suffix = "");
// Two real numbers written LO:HI, each within [lo, hi], LO below HI.
CLI::Option *AddNumberPair(Command *command, const std::string &flags,
                           const std::string &help, double *first, double *second, double lo,
                           double hi, const std::string &suffix = "");
// A flag; "--flag=VALUE" is refused.
CLI::Option *AddFlag(Command *command, const std::string &flags, bool *value,
                     const std::string &help);
// An option taking one of two words.
CLI::Option *AddChoice(Command *command, const std::string &flags, const std::string &first,
                       const std::string &second, std::string *value, const std::string &help);
CLI::Option *AddQuiet(Command *command, bool *quiet, const std::string &help);
// -j N, the threads in all, 1 to GetKalvoMaxThreads(); *threads is the default (every CPU,
// GetKalvoHardwareThreads(), when the caller sets it so).
CLI::Option *AddThreads(Command *command, int *threads, const std::string &help);

// --level keep|raw of the resynthesizing commands; *keep holds the default.
CLI::Option *AddLevel(Command *command, bool *keep);
// --max-memory, --max-work and --max-output: the bounds a run's estimates
// (kalvo_frontend::CheckRunEstimate) are held to before it allocates.
struct LimitOptions {
  std::string memory, work, output;
};
void AddLimitOptions(Command *command, LimitOptions *options);
// After parsing: the bounds given (the others keep their defaults); throws
// UsageError for a malformed value.
kalvo_frontend::SetLimits FinishLimitOptions(const Command &command, const LimitOptions &options);

// --f0, --voicing, --frame-period, --f0-floor, --f0-ceil and -q of the
// analysing commands.
struct AnalysisOptions {
  std::string method = "harvest";  // the default of --f0 when set before AddAnalysisOptions
  std::string voicing = "refined";
  kalvo_frontend::AnalysisSettings settings;  // as given; FinishAnalysisOptions resolves them
  bool quiet = false;
  bool strict = false;  // an input cut short is an error, not a notice
};
void AddAnalysisOptions(Command *command, AnalysisOptions *options);
// After parsing: sets the method and the voicing, checks the floor against
// the ceiling and the segment length, and returns the settings resolved, the
// run's one resolution, which the checks and estimates below are given.
kalvo_frontend::ResolvedSettings FinishAnalysisOptions(AnalysisOptions *options);
// The live pipeline's options (kalvo stream, kalvo live): --pitch, --formant
// and --lookahead; *lookahead holds the default.
void AddStreamOptions(Command *command, kalvo_frontend::TransformSettings *transform,
                      double *lookahead);
// The streaming analyzer's settings for parsed analysis options (no
// --segment: the stream analyses in chunks of its own; throws UsageError).
KalvoAnalysisSettings StreamAnalysisSettings(const AnalysisOptions &options);
// The ceiling against the estimator's limit at the input's rate; throws
// UsageError naming path.
void CheckCeilAgainstRate(const kalvo_frontend::ResolvedSettings &settings, int fs,
                          const std::string &path);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_OPTIONS_H_
