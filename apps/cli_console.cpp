// SPDX-License-Identifier: BSD-3-Clause
// The progress line, the run summary and input loading.
#include "cli_console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace kalvo_cli {

namespace {

// Loads inputs and prints what a run reports: a progress line that rewrites itself, notes and
// errors on standard error, and a summary returned as text for the caller to print. Progress lines
// share one mutex, so updates from several threads do not mix within a line. The summary draws its
// F0 figures from the voiced frames alone, those with a value above zero.
constexpr double kProgressMinSeconds = 5.0;  // shorter inputs show no progress line

// A function-local static is created on first use, and C++ makes that creation thread-safe.
std::mutex &ProgressMutex() {
  static std::mutex m;
  return m;
}

struct F0Summary {
  double voiced_share = 0.0;
  double median = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
};

F0Summary SummarizeF0(const std::vector<double> &f0) {
  F0Summary s;
  std::vector<double> voiced;
  for (double v : f0)
    if (v > 0.0) voiced.push_back(v);
  // Leaves every field at zero, which Summary reads as "no F0 part", and keeps front() and back()
  // off an empty vector.
  if (f0.empty() || voiced.empty()) return s;
  s.voiced_share = static_cast<double>(voiced.size()) / f0.size();
  std::sort(voiced.begin(), voiced.end());
  const size_t h = voiced.size() / 2;
  // An even count averages the two middle values: for 100, 110, 120 and 200 Hz, h is 2 and the
  // median is (110 + 120) / 2 = 115 Hz.
  s.median = voiced.size() % 2 ? voiced[h] : 0.5 * (voiced[h - 1] + voiced[h]);
  s.minimum = voiced.front();
  s.maximum = voiced.back();
  return s;
}

}  // namespace

void ProgressLine::Update(const char *stage, double fraction) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(ProgressMutex());
  // Carriage return plus erase-to-end-of-line clears the previous text, so a shorter stage name
  // leaves no remains. Adding 0.5 rounds to the nearest percent: 0.456 shows as 46%.
  std::fprintf(stderr, "\r\033[Kkalvo: %s: %s %3d%%", TerminalText(name_).c_str(), stage,
               static_cast<int>(fraction * 100.0 + 0.5));
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(ProgressMutex());
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

bool ShowProgress(bool quiet, const Audio &audio) {
  // Compares in samples, so 16000 Hz audio needs at least 80000 of them.
  return !quiet && isatty(STDERR_FILENO) &&
         audio.samples.size() >= kProgressMinSeconds * audio.fs;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Summary(const std::string &name, int fs, double duration, const std::vector<double> &f0,
                    double frame_period, const std::vector<std::string> &outputs, double elapsed,
                    int threads) {
  F0Summary s = SummarizeF0(f0);
  char buf[512];
  std::snprintf(buf, sizeof(buf),
                "%s: %.2f s at %d Hz, %d frames of %g ms, %.1f%% voiced",
                TerminalText(name).c_str(), duration,
                fs, static_cast<int>(f0.size()), frame_period, 100.0 * s.voiced_share);
  std::string text = buf;
  if (s.voiced_share > 0.0) {
    std::snprintf(buf, sizeof(buf), ", F0 median %.1f Hz (range %.1f to %.1f Hz)", s.median,
                  s.minimum, s.maximum);
    text += buf;
  }
  text += ".\n";
  for (const std::string &o : outputs) text += "  wrote " + TerminalText(o) + "\n";
  // The factor is processing time over audio time, 0.5 s for 2 s of audio giving 0.250; an empty
  // input reports 0 instead of dividing by zero.
  std::snprintf(buf, sizeof(buf), "  processing %.2f s on %d thread%s, real-time factor %.3f\n",
                elapsed, threads, threads == 1 ? "" : "s", duration > 0 ? elapsed / duration : 0.0);
  text += buf;
  return text;
}

bool LoadAudio(const std::string &path, bool quiet, Audio *audio, bool strict) {
  std::string error;
  if (!ReadAudio(path, audio, &error)) {
    std::fprintf(stderr, "kalvo: error: %s: %s\n", TerminalText(path).c_str(),
                 TerminalText(error).c_str());
    return false;
  }
  const std::string cut = kalvo_frontend::ShortInputReason(*audio);
  // Under strict a short input is an error and is printed even when quiet; otherwise it is a note
  // that quiet suppresses, and loading goes on.
  if (!cut.empty() && (strict || !quiet))
    std::fprintf(stderr, "kalvo: %s: %s: %s%s\n", strict ? "error" : "note", path.c_str(),
                 cut.c_str(), strict ? " (--strict)" : "; analysed as it is");
  if (!cut.empty() && strict) return false;
  if (audio->channels > 1 && !quiet)
    std::fprintf(stderr, "kalvo: note: %s: %d channels mixed down to mono\n",
                 TerminalText(path).c_str(),
                 audio->channels);
  return true;
}

}  // namespace kalvo_cli
