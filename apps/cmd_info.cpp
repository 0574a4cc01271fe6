// SPDX-License-Identifier: BSD-3-Clause
// kalvo info: the headers of audio and parameter files.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_console.h"
#include "cli_files.h"
#include "commands.h"
#include "frontend/f0text.h"
#include "options.h"

namespace kalvo_cli {

namespace {

// An F0 text file: false without a reason when path is none; false with the
// reason when it reads as one but is malformed.
bool DescribeF0Text(const std::string &path, std::string *description, std::string *error) {
  // RunInfo depends on the two kinds of false: an untouched error lets it go on to audio, a filled
  // one ends the search.
  if (!kalvo_frontend::LooksLikeF0Text(path)) return false;
  kalvo_frontend::F0Text text;
  if (!kalvo_frontend::ReadF0Text(path, 0.0, &text, error)) {
    *error = "F0 text file, but " + *error;
    return false;
  }
  // The comparison adds 1 for a voiced frame and 0 for an unvoiced one, whose F0 is 0.
  size_t voiced = 0;
  for (double v : text.f0) voiced += v > 0.0;
  char line[256];
  // Needs at least one frame, for the last position as well as for the division. The seconds are
  // the time of the last frame; 150 voiced frames of 200 print as 75.0%.
  std::snprintf(line, sizeof(line),
                "F0 text file: %zu frames, frame period %g ms (%.3f s), %.1f%% voiced",
                text.f0.size(), text.frame_period, text.temporal_positions.back(),
                100.0 * static_cast<double>(voiced) / static_cast<double>(text.f0.size()));
  *description = line;
  return true;
}

}  // namespace

// A file that cannot be described does not stop the run. The remaining ones are still shown, and
// the exit status records the failure.
int RunInfo(int argc, char **argv) {
  Command command("info", "FILE [FILE...]",
                  "Describes the header of audio files and of the .f0, .sp and .ap parameter\n"
                  "files.");
  std::vector<std::string> paths;
  bool quiet = false;
  command.app().add_option("FILE", paths, "files to describe")->type_name("");
  AddQuiet(&command, &quiet, "print nothing; the exit status tells whether every file is readable");
  if (!command.Parse(argc, argv)) return 0;
  if (paths.empty()) throw UsageError{"info needs at least one file"};
  int result = 0;
  for (const std::string &path : paths) {
    // Fresh for each file, since an error left from the previous one would keep the audio reader
    // from being tried.
    std::string description, error;
    // The order matters: audio comes last and only if no reader has left a reason, so a malformed
    // F0 text is reported as such and not as bad audio.
    if (DescribeParameterFile(path, &description, &error) ||
        DescribeF0Text(path, &description, &error) ||
        (error.empty() && DescribeAudio(path, &description, &error))) {
      if (!quiet) std::printf("%s: %s\n", TerminalText(path).c_str(), description.c_str());
    } else {
      if (!quiet)
        std::fprintf(stderr, "kalvo: error: %s: %s\n", TerminalText(path).c_str(),
                     TerminalText(error).c_str());
      // Set outside the quiet test, because with --quiet the status is the only answer.
      result = kExitFailure;
    }
  }
  return result;
}

}  // namespace kalvo_cli
