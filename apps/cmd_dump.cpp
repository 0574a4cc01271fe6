// SPDX-License-Identifier: BSD-3-Clause
// kalvo dump: a parameter file as text, header then one row per frame.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_console.h"
#include "cli_files.h"
#include "commands.h"
#include "frontend/f0text.h"
#include "frontend/numbers.h"
#include "options.h"

namespace kalvo_cli {

namespace {

// The defaults select the whole file, which is what dump prints without --frames.
struct FrameRange {
  long long first = 0;
  long long last = -1;  // exclusive; -1 = to the end
};

// "A:B", "A:" or ":B": frames A up to, not including, B.
FrameRange ParseFrames(const std::string &text) {
  const size_t colon = text.find(':');
  // An empty part is valid and leaves the default in *v. Otherwise the number has to reach the end
  // of the text, so "12x" is refused, as is a negative value.
  auto whole = [&](const std::string &part, long long *v) {
    if (part.empty()) return true;
    char *end = nullptr;
    *v = std::strtoll(part.c_str(), &end, 10);
    return *end == '\0' && *v >= 0;
  };
  FrameRange r;
  // "10:20" selects the ten frames 10 to 19, and "10:" keeps last at -1. "20:10" and "5:5" are
  // refused because they would select nothing.
  if (colon == std::string::npos || !whole(text.substr(0, colon), &r.first) ||
      !whole(text.substr(colon + 1), &r.last) ||
      (r.last >= 0 && r.last <= r.first && colon + 1 < text.size()))
    throw UsageError{"--frames takes A:B with 0 <= A < B (either may be left out), not '" +
                     text + "'"};
  return r;
}

// Up to nine significant digits without trailing zeros, so 5.0 prints as "5" and 0.005 as "0.005".
std::string Value(double v) { return kalvo_frontend::FormatC("%.9g", v); }

}  // namespace

// Text and binary files are both brought into times and rows, so that one loop at the end prints
// either kind.
int RunDump(int argc, char **argv) {
  Command command("dump", "FILE [--frames A:B]",
                  "Prints an .f0, .sp or .ap file (binary, or F0 text) as text: '#' header\n"
                  "lines, then one line per frame: its time in seconds and its values.");
  std::vector<std::string> positional;
  std::string frames;
  command.app().add_option("FILE", positional, "parameter file")->type_name("");
  command.app().add_option("--frames", frames, "frames A up to B (exclusive)")->type_name("A:B");
  if (!command.Parse(argc, argv)) return 0;
  if (positional.size() != 1) throw UsageError{"dump needs exactly one file"};
  const FrameRange range = command.Given("--frames") ? ParseFrames(frames) : FrameRange();
  const std::string path = positional[0];

  std::string description, error;
  std::vector<double> times;
  kalvo_frontend::FrameMatrix rows;
  KalvoParameterHeader h;
  // Tried before the binary reader. A file that looks like F0 text but cannot be read ends the
  // command with that reason, without a second attempt as binary.
  if (kalvo_frontend::LooksLikeF0Text(path)) {
    kalvo_frontend::F0Text text;
    if (!kalvo_frontend::ReadF0Text(path, 0.0, &text, &error)) {
      std::fprintf(stderr, "kalvo: error: %s: %s\n", TerminalText(path).c_str(),
                   TerminalText(error).c_str());
      return kExitFailure;
    }
    times = text.temporal_positions;
    // One column per frame, so the values lie one after another and can be copied in a single run.
    rows.Resize(static_cast<int>(text.f0.size()), 1);
    std::copy(text.f0.begin(), text.f0.end(), rows.data());
    description = "F0 text file: " + std::to_string(rows.rows()) + " frames, frame period " +
                  Value(text.frame_period) + " ms";
  } else if (!ReadParameterFile(path, &h, &times, &rows, &error) ||
             !DescribeParameterFile(path, &description, &error)) {
    // The error is empty when the file was simply of no known kind, and then a general message
    // stands in.
    std::fprintf(stderr, "kalvo: error: %s\n",
                 TerminalText(error.empty() ? path + ": not an F0, envelope or aperiodicity file"
                                            : error)
                     .c_str());
    return kExitFailure;
  }
  const long long n = rows.rows();
  // A start beyond the file is an error, while an end beyond it is cut back below: with 100 frames
  // "90:200" prints 90 to 99. A file without frames passes and yields only the header lines.
  if (range.first >= n && n > 0) {
    std::fprintf(stderr, "kalvo: error: %s: --frames starts at %lld, the file has %lld frames\n",
                 TerminalText(path).c_str(), range.first, n);
    return kExitFailure;
  }
  const long long last = range.last < 0 || range.last > n ? n : range.last;
  std::printf("# %s: %s\n# time %s\n", TerminalText(path).c_str(), description.c_str(),
              rows.width() == 1 ? "f0" : "values...");
  for (long long i = range.first; i < last; ++i) {
    std::string line = Value(times[static_cast<size_t>(i)]);
    const double *row = rows.Row(static_cast<int>(i));
    for (int k = 0; k < rows.width(); ++k) line += " " + Value(row[k]);
    line += "\n";
    std::fputs(line.c_str(), stdout);
  }
  // Output is buffered, so a full disk may show up only at the flush. Without this test such a
  // loss would still exit with 0.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitFailure;
}

}  // namespace kalvo_cli
