// SPDX-License-Identifier: BSD-3-Clause
// The checks of an input before analysis and of the analysis after it,
// worded for the command line. The rules come from the library through the
// shared layer (frontend/validate.h).
#ifndef KALVO_APPS_CLI_CHECKS_H_
#define KALVO_APPS_CLI_CHECKS_H_

#include <string>

#include "cli_console.h"
#include "frontend/parameter_set.h"
#include "frontend/validate.h"

namespace kalvo_cli {

// "" when audio can be analysed with settings, else "PATH: reason" (NaN,
// infinite or huge samples with their position and count; an F0 floor too
// high for the envelope's FFT at the input's rate). Samples above full
// scale add "kalvo: note: ..." lines to *notes.
std::string CheckAnalysisInput(const Audio &audio, const kalvo_frontend::ResolvedSettings &settings,
                               const std::string &path, std::string *notes);

// For the single-input commands: loads path, checks the F0 ceiling against
// its rate (throws UsageError) and its samples (CheckAnalysisInput). Notes
// (unless quiet) and errors go to stderr; false when it cannot be analysed.
bool LoadAudioForAnalysis(const std::string &path,
                          const kalvo_frontend::ResolvedSettings &settings, bool quiet,
                          Audio *audio, bool strict = false);

// The estimate of analysing audio with settings on `threads` threads: the
// F0 stage alone (f0_only), or with the envelope and aperiodicity,
// rows_held frames of them at a time (-1: all, as a pipeline that keeps
// the whole set).
kalvo_frontend::RunEstimate EstimateAnalysis(const Audio &audio,
                                             const kalvo_frontend::ResolvedSettings &settings,
                                             int threads, bool f0_only, long long rows_held = -1);
// Adds a synthesis of `samples` samples at fs from frames frames of the
// analysis's FFT, its pulses at most max_f0 Hz (the unvoiced 500 Hz at
// least), written with sample_bytes bytes a sample (0: not written).
void AddSynthesisEstimate(kalvo_frontend::RunEstimate *estimate, int fs,
                          const kalvo_frontend::ResolvedSettings &settings, long long frames,
                          long long samples, double max_f0, int sample_bytes);
// CheckRunEstimate with the refusal on stderr; false when it does not fit.
bool WithinLimits(const kalvo_frontend::RunEstimate &estimate,
                  const kalvo_frontend::SetLimits &limits, const std::string &path,
                  const std::string &what);

// CheckAnalysisResult, with the error on stderr; false when it failed.
bool AnalysisSucceeded(const kalvo_frontend::ParameterSet &parameters, const std::string &path);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_CHECKS_H_
