// The checks of an input before analysis and of the analysis after it,
// worded for the command line. The rules come from the library through the
// shared layer (frontend/validate.h).
#ifndef KALVO_APPS_CLI_CHECKS_H_
#define KALVO_APPS_CLI_CHECKS_H_

#include <string>

#include "cli_report.h"
#include "frontend/parameter_set.h"

namespace kalvo_cli {

// "" when audio can be analysed with settings, else "PATH: reason" (NaN,
// infinite or huge samples with their position and count; an F0 floor too
// high for the envelope's FFT at the input's rate). Samples above full
// scale add "kalvo: note: ..." lines to *notes.
std::string CheckAnalysisInput(const Audio &audio, const kalvo_frontend::AnalysisSettings &settings,
                               const std::string &path, std::string *notes);

// "" when every stage wrote every row with values in range, else
// "PATH: analysis failed: reason".
std::string CheckAnalysisResult(const kalvo_frontend::ParameterSet &parameters,
                                const std::string &path);

// For the single-input commands: loads path, checks the F0 ceiling against
// its rate (throws UsageError) and its samples (CheckAnalysisInput). Notes
// (unless quiet) and errors go to stderr; false when it cannot be analysed.
bool LoadAudioForAnalysis(const std::string &path,
                          const kalvo_frontend::AnalysisSettings &settings, bool quiet,
                          Audio *audio, bool strict = false);

// CheckAnalysisResult, with the error on stderr; false when it failed.
bool AnalysisSucceeded(const kalvo_frontend::ParameterSet &parameters, const std::string &path);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_CHECKS_H_
