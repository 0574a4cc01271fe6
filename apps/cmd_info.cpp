// kalvo info: the headers of audio and parameter files.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_files.h"
#include "cli_report.h"
#include "commands.h"
#include "options.h"

namespace kalvo_cli {

int RunInfo(int argc, char **argv) {
  Command command("info", "FILE [FILE...]",
                  "Describes the header of audio files and of the .f0, .sp and .ap parameter\n"
                  "files.");
  std::vector<std::string> paths;
  command.app().add_option("FILE", paths, "files to describe")->type_name("");
  if (!command.Parse(argc, argv)) return 0;
  if (paths.empty()) throw UsageError{"info needs at least one file"};
  int result = 0;
  for (const std::string &path : paths) {
    std::string description, error;
    if (DescribeParameterFile(path, &description, &error) ||
        DescribeAudio(path, &description, &error)) {
      std::printf("%s: %s\n", path.c_str(), description.c_str());
    } else {
      std::fprintf(stderr, "kalvo: error: %s: %s\n", path.c_str(), error.c_str());
      result = kExitFailure;
    }
  }
  return result;
}

}  // namespace kalvo_cli
