// SPDX-License-Identifier: BSD-3-Clause
// What the subcommands print: the progress line, the run summary, and the
// loading of an input with its notices.
#ifndef KALVO_APPS_CLI_CONSOLE_H_
#define KALVO_APPS_CLI_CONSOLE_H_

#include <chrono>
#include <string>
#include <vector>

#include "frontend/audiofile.h"
#include "frontend/json.h"

namespace kalvo_cli {

using kalvo_frontend::Audio;
using kalvo_frontend::DescribeAudio;
using kalvo_frontend::ReadAudio;
using kalvo_frontend::TerminalText;

// A self-overwriting "kalvo: NAME: STAGE NN%" line on standard error.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::string name) : enabled_(enabled), name_(std::move(name)) {}
  void Update(const char *stage, double fraction);
  void Finish();

 private:
  bool enabled_;
  std::string name_;
};

// Progress is shown on a terminal, for inputs of a few seconds or more.
bool ShowProgress(bool quiet, const Audio &audio);

double SecondsSince(std::chrono::steady_clock::time_point start);

// "NAME: 1.20 s at 16000 Hz, 241 frames of 5 ms, 62.0% voiced, F0 median..."
// then the outputs written and the processing time on `threads` threads. f0
// is the analysed contour (before any transformation).
std::string Summary(const std::string &name, int fs, double duration, const std::vector<double> &f0,
                    double frame_period, const std::vector<std::string> &outputs, double elapsed,
                    int threads = 1);

// Reads path, printing the error (false) or the mixdown notice.
bool LoadAudio(const std::string &path, bool quiet, Audio *audio, bool strict = false);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_CONSOLE_H_
