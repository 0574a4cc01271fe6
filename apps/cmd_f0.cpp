// kalvo f0: the F0 track as "time f0" lines.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_audio.h"
#include "cli_report.h"
#include "commands.h"
#include "options.h"

namespace kalvo_cli {

int RunF0(int argc, char **argv) {
  Command command("f0", "IN [OPTIONS]",
                  "Prints one \"time f0\" line per frame (seconds, Hz; 0 = unvoiced).");
  std::vector<std::string> positional;
  AnalysisOptions options;
  int threads = GetKalvoHardwareThreads();
  command.app().add_option("IN", positional, "input audio file")->type_name("");
  AddAnalysisOptions(&command, &options);
  AddThreads(&command, &threads, "threads for the estimator");
  if (!command.Parse(argc, argv)) return 0;
  if (positional.size() != 1) throw UsageError{"f0 needs exactly one input file"};
  FinishAnalysisOptions(&options);
  Audio audio;
  if (!LoadAudio(positional[0], options.quiet, &audio)) return kExitFailure;
  CheckCeilAgainstRate(options.settings, audio.fs, positional[0]);
  const kalvo_frontend::ThreadPool pool(threads);
  options.settings.pool = pool.get();
  kalvo_frontend::ParameterSet p;
  kalvo_frontend::EstimateF0(audio.samples.data(), static_cast<int>(audio.samples.size()),
                             audio.fs, options.settings, &p);
  for (int i = 0; i < p.f0_length(); ++i)
    std::printf("%.5f %.5f\n", p.temporal_positions[i], p.f0[i]);
  return std::ferror(stdout) ? kExitFailure : 0;
}

}  // namespace kalvo_cli
