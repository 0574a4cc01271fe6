// SPDX-License-Identifier: BSD-3-Clause
// Output format, level and the clipping report.
#include "cli_output.h"

#include <cstdio>

#include "cli_console.h"
#include "cli_files.h"
#include "frontend/audiofile.h"
#include "frontend/level.h"

namespace kalvo_cli {

using kalvo_frontend::kMaxGainDb;
using kalvo_frontend::kMinNormalizeDbfs;

void AddOutputOptions(Command *command, OutputOptions *o) {
  command->app()
      .add_option("--bits", o->bits,
                  "sample encoding: 16, 24 or 32f (float) (default 16; not for .ogg)")
      ->type_name("16|24|32f");
  AddNumber(command, "--gain", "DB", "gain applied before writing", &o->gain_db, -kMaxGainDb,
            kMaxGainDb, " (default 0)");
  o->normalize_dbfs = kalvo_frontend::kDefaultNormalizeDbfs;
  AddNumber(command, "--normalize", "DBFS",
            "scale the output so that its peak lies at DBFS, with at most " +
                std::to_string(static_cast<int>(kMaxGainDb)) + " dB of gain",
            &o->normalize_dbfs, kMinNormalizeDbfs, 0.0,
            " (default " + std::to_string(static_cast<int>(kalvo_frontend::kDefaultNormalizeDbfs)) +
                " when given without a value)")
      ->expected(0, 1);
}

void FinishOutputOptions(Command &command, const std::string &path, OutputOptions *o) {
  if (path == "-")
    throw UsageError{"'-o -' is not offered here: name an output file (.wav, .flac, .ogg "
                     "or .aiff)"};
  std::string error;
  if (!kalvo_frontend::OutputFormatFor(path, o->bits, &o->sf_format, &error))
    throw UsageError{error};
  o->normalize = command.Given("--normalize");
  // Given without a value, the option holds no result: the default target.
  const CLI::Option *normalize = command.app().get_option("--normalize");
  if (o->normalize && (normalize->results().empty() || normalize->results()[0].empty()))
    o->normalize_dbfs = kalvo_frontend::kDefaultNormalizeDbfs;
  if (o->normalize && command.Given("--gain"))
    throw UsageError{"'--gain' and '--normalize' exclude each other"};
}

void ReportClipping(const std::string &path, const kalvo_frontend::ClipStats &s) {
  if (s.clipped == 0) return;
  std::fprintf(stderr,
               "kalvo: warning: %s: %lld sample%s beyond full scale (peak %.3f, %+.2f dBFS); "
               "use --normalize or --gain\n",
               TerminalText(path).c_str(), s.clipped, s.clipped == 1 ? "" : "s", s.peak,
               kalvo_frontend::PeakDbfs(s.peak));
}

namespace {

void ReportLevel(const std::string &path, const kalvo_frontend::LevelOutcome &l, double peak) {
  if (l.silenced)
    std::fprintf(stderr, "kalvo: notice: %s: the input is digital silence; the output is left "
                 "silent\n", path.c_str());
  if (l.peak_limited)
    std::fprintf(stderr,
                 "kalvo: notice: %s: level %.2f dB below the input's (%.2f dBFS active speech) "
                 "so that the peak stays at %.1f dBFS\n",
                 path.c_str(), l.kept_shortfall_db, l.reference_dbfs,
                 kalvo_frontend::kPeakCeilingDbfs);
  if (l.capped)
    std::fprintf(stderr, "kalvo: notice: %s: normalisation gain capped at %+.0f dB (peak %.2f "
                 "dBFS)\n", path.c_str(), kMaxGainDb, kalvo_frontend::PeakDbfs(peak));
}

}  // namespace

bool WriteOutput(const std::string &path, std::vector<double> *y, int fs,
                 const OutputOptions &o, bool quiet, const std::vector<double> *reference,
                 kalvo_frontend::LevelOutcome *outcome) {
  kalvo_frontend::LevelRequest request;
  request.keep = o.keep_level;
  request.gain_db = o.gain_db;
  request.normalize = o.normalize;
  request.normalize_dbfs = o.normalize_dbfs;
  const kalvo_frontend::LevelOutcome level = kalvo_frontend::ApplyLevel(
      request, reference == nullptr ? nullptr : reference->data(),
      reference == nullptr ? 0 : reference->size(), fs, y->data(), y->size());
  if (outcome != nullptr) *outcome = level;
  if (!quiet) {
    const kalvo_frontend::ClipStats clipping =
        kalvo_frontend::MeasureClipping(y->data(), y->size());
    ReportLevel(path, level, clipping.peak);
    ReportClipping(path, clipping);
  }
  std::string error;
  if (!WriteAudioOutput(path, *y, fs, o.sf_format, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return false;
  }
  return true;
}

}  // namespace kalvo_cli
