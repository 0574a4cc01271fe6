// SPDX-License-Identifier: BSD-3-Clause
// The subcommands of the kalvo tool, one source file each (cmd_NAME.cpp).
// Each takes its own arguments with argv[0] = the command name, returns
// the exit status (0 success, 1 a failed run) and throws UsageError for a
// usage mistake (status 2).
#ifndef KALVO_APPS_COMMANDS_H_
#define KALVO_APPS_COMMANDS_H_

namespace kalvo_cli {

int RunAnalyze(int argc, char **argv);
int RunSynth(int argc, char **argv);
int RunResynth(int argc, char **argv);
int RunF0(int argc, char **argv);
int RunInfo(int argc, char **argv);
int RunReport(int argc, char **argv);
int RunDump(int argc, char **argv);
int RunStream(int argc, char **argv);
int RunLive(int argc, char **argv);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_COMMANDS_H_
