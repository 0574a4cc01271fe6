// SPDX-License-Identifier: BSD-3-Clause
// The audio output of the synthesizing commands: format from the extension
// with --bits, --gain and --normalize, and the clipping report.
#ifndef KALVO_APPS_CLI_OUTPUT_H_
#define KALVO_APPS_CLI_OUTPUT_H_

#include <functional>
#include <string>
#include <vector>

#include "frontend/level.h"
#include "options.h"

namespace kalvo_cli {

struct OutputOptions {
  std::string bits;         // "16", "24", "32f" or "" (the container's default)
  double gain_db = 0.0;
  double normalize_dbfs = 0.0;
  bool normalize = false;
  bool keep_level = false;  // resynth's --level keep
  int sf_format = 0;        // set by FinishOutputOptions
};

void AddOutputOptions(Command *command, OutputOptions *options);
// After parsing: the output format of path; throws UsageError for an
// unknown extension, '-', or --gain with --normalize.
void FinishOutputOptions(Command &command, const std::string &path, OutputOptions *options);

// Applies the level step to y (reference: the analysed input, or null),
// reports what it did and samples beyond full scale on standard error
// (unless quiet) and writes path atomically. Prints the error and returns
// false when the write fails.
// *level (when given) receives what the level step did.
bool WriteOutput(const std::string &path, std::vector<double> *y, int fs,
                 const OutputOptions &options, bool quiet,
                 const std::vector<double> *reference = nullptr,
                 kalvo_frontend::LevelOutcome *level = nullptr);

// WriteOutput for an output of n samples produced a block at a time:
// produce(sink) hands them to the sink in order and returns "" or why it
// failed. They are kept in a scratch file beside path (in the temporary
// directory for a device or FIFO), removed whatever happens, and measured
// as they come; then the level step applies to them as they are read back
// and written: the same file as WriteOutput on the whole output, and
// nothing at path unless all of it was written. Prints the error (the
// producer's after "PATH_OF_INPUT: " is the caller's) and returns false.
using BlockSink = std::function<bool(const double *y, long long n)>;
bool WriteOutputInBlocks(const std::string &path, long long n, int fs,
                         const OutputOptions &options, bool quiet,
                         const std::vector<double> *reference,
                         const std::function<std::string(const BlockSink &)> &produce,
                         kalvo_frontend::LevelOutcome *level = nullptr);

// "kalvo: warning: PATH: N samples beyond full scale (peak ...)" when any.
void ReportClipping(const std::string &path, const kalvo_frontend::ClipStats &stats);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_OUTPUT_H_
