// SPDX-License-Identifier: BSD-3-Clause
// Input and result checks of the analysing commands.
#include "cli_checks.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <cstdio>

#include "frontend/validate.h"
#include "options.h"

namespace kalvo_cli {

// Turns the shared layer's verdicts on an input, a run's estimated cost and an analysis result
// into command-line behaviour. A single-input command passes its file through loading, the ceiling
// check against the file's rate, and the sample check, which hands back text for the caller to
// print. Estimates are built up in one RunEstimate: the analysis part sets seconds, memory and
// work, the synthesis part adds to them, and WithinLimits compares the sum with the limits. An
// empty string means success throughout.
std::string CheckAnalysisInput(const Audio &audio, const kalvo_frontend::ResolvedSettings &settings,
                               const std::string &path, std::string *notes) {
  std::string error, notice;
  if (kalvo_frontend::InspectAnalysisInput(audio.samples.data(),
                                           static_cast<long long>(audio.samples.size()), audio.fs,
                                           settings, &error,
                                           &notice) != KALVO_OK)
    return path + ": " + error;
  // Appended, not assigned, so one string can gather the notes of several inputs.
  if (!notice.empty()) *notes += "kalvo: note: " + path + ": " + notice + "\n";
  return "";
}

bool LoadAudioForAnalysis(const std::string &path,
                          const kalvo_frontend::ResolvedSettings &settings, bool quiet,
                          Audio *audio, bool strict) {
  if (!LoadAudio(path, quiet, audio, strict)) return false;
  // Has to follow the load, since the rate is known only from the file; a UsageError thrown here
  // leaves before the samples are examined.
  CheckCeilAgainstRate(settings, audio->fs, path);
  std::string notes;
  const std::string error = CheckAnalysisInput(*audio, settings, path, &notes);
  // Printed before the error is tested, so notes appear even for an input that is then refused.
  if (!quiet) std::fputs(TerminalText(notes).c_str(), stderr);
  if (error.empty()) return true;
  std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return false;
}

kalvo_frontend::RunEstimate EstimateAnalysis(const Audio &audio,
                                             const kalvo_frontend::ResolvedSettings &settings,
                                             int threads, bool f0_only, long long rows_held) {
  const long long n = static_cast<long long>(audio.samples.size());
  kalvo_frontend::RunEstimate e;
  // Needs a nonzero rate, which a successful load provides.
  e.seconds = static_cast<double>(n) / audio.fs;
  e.memory = kalvo_frontend::EstimateAnalysisBytes(n, audio.fs, settings, f0_only ? 0 : rows_held,
                                                   threads);
  e.work = kalvo_frontend::EstimateAnalysisWork(n, audio.fs, settings, !f0_only);
  return e;
}

void AddSynthesisEstimate(kalvo_frontend::RunEstimate *e, int fs,
                          const kalvo_frontend::ResolvedSettings &settings, long long frames,
                          long long samples, double max_f0, int sample_bytes) {
  const int fft_size = kalvo_frontend::EstimateEnvelopeFFTSize(fs, settings);
  const int bins = fft_size / 2 + 1;
  e->memory += kalvo_frontend::EstimateSynthesisBytes(frames, fft_size, bins, bins, samples);
  // Duration times pulse rate, with 500 Hz as the floor: 48000 samples at 24000 Hz and a max_f0 of
  // 300 give 2 s * 500 = 1000 pulses.
  const double pulses = static_cast<double>(samples) / fs * std::max(max_f0, 500.0);
  e->work += kalvo_frontend::EstimateSynthesisWork(pulses, fft_size);
  // Output size in bytes: 16000 samples of 2 bytes add 44 + 32000 = 32044.
  if (sample_bytes > 0) e->output += 44 + samples * sample_bytes;
}

bool WithinLimits(const kalvo_frontend::RunEstimate &estimate,
                  const kalvo_frontend::SetLimits &limits, const std::string &path,
                  const std::string &what) {
  const std::string error = kalvo_frontend::CheckRunEstimate(estimate, limits, path, what);
  if (error.empty()) return true;
  std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return false;
}

bool AnalysisSucceeded(const kalvo_frontend::ParameterSet &parameters, const std::string &path) {
  const std::string error = kalvo_frontend::CheckAnalysisResult(parameters, path);
  if (error.empty()) return true;
  std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return false;
}

}  // namespace kalvo_cli
