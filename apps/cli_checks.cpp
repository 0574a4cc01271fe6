// Input and result checks of the analysing commands.
#include "cli_checks.h"

#include <kalvo/kalvo.h>

#include <cstdio>

#include "frontend/segments.h"
#include "frontend/validate.h"
#include "options.h"

namespace kalvo_cli {

std::string CheckAnalysisInput(const Audio &audio, const kalvo_frontend::AnalysisSettings &settings,
                               const std::string &path, std::string *notes) {
  const kalvo_frontend::WaveformFaults faults = kalvo_frontend::InspectWaveform(
      audio.samples.data(), static_cast<long long>(audio.samples.size()));
  const std::string error = kalvo_frontend::WaveformError(faults, audio.fs);
  if (!error.empty()) return path + ": " + error;
  const std::string segment = kalvo_frontend::SegmentError(settings, audio.fs);
  if (!segment.empty()) return path + ": " + segment;
  // The floor sizes the envelope's FFT; above this edge unvoiced frames no
  // longer fit it.
  const double floor = kalvo_frontend::Resolve(settings).f0_floor;
  const double limit = GetF0FloorLimitForCheapTrick(audio.fs);
  if (settings.f0_floor > 0.0 && floor > limit) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), ": an F0 floor of %g Hz is above the %g Hz the envelope allows at %d Hz",
                  floor, limit, audio.fs);
    return path + buf;
  }
  const std::string notice = kalvo_frontend::WaveformNotice(faults);
  if (!notice.empty()) *notes += "kalvo: note: " + path + ": " + notice + "\n";
  return "";
}

std::string CheckAnalysisResult(const kalvo_frontend::ParameterSet &parameters,
                                const std::string &path) {
  const std::string error = kalvo_frontend::CheckAnalysisOutput(parameters);
  return error.empty() ? error : path + ": analysis failed: " + error;
}

bool LoadAudioForAnalysis(const std::string &path,
                          const kalvo_frontend::AnalysisSettings &settings, bool quiet,
                          Audio *audio) {
  if (!LoadAudio(path, quiet, audio)) return false;
  CheckCeilAgainstRate(settings, audio->fs, path);
  std::string notes;
  const std::string error = CheckAnalysisInput(*audio, settings, path, &notes);
  if (!quiet) std::fputs(TerminalText(notes).c_str(), stderr);
  if (error.empty()) return true;
  std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return false;
}

bool AnalysisSucceeded(const kalvo_frontend::ParameterSet &parameters, const std::string &path) {
  const std::string error = CheckAnalysisResult(parameters, path);
  if (error.empty()) return true;
  std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return false;
}

}  // namespace kalvo_cli
