// Output format, level and the clipping report.
#include "cli_output.h"

#include <cstdio>

#include "cli_files.h"
#include "cli_report.h"
#include "frontend/level.h"
#include "frontend/audiofile.h"

namespace kalvo_cli {

namespace {

constexpr double kMaxGainDb = 60.0;
constexpr double kMinNormalizeDbfs = -60.0;

}  // namespace

void AddOutputOptions(Command *command, OutputOptions *o) {
  command->app()
      .add_option("--bits", o->bits,
                  "sample encoding: 16, 24 or 32f (float) (default 16; not for .ogg)")
      ->type_name("16|24|32f");
  AddNumber(command, "--gain", "DB", "gain applied before writing", &o->gain_db, -kMaxGainDb,
            kMaxGainDb, " (default 0)");
  o->normalize_dbfs = kalvo_frontend::kDefaultNormalizeDbfs;
  AddNumber(command, "--normalize", "DBFS", "scale the output so that its peak lies at DBFS",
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

bool WriteOutput(const std::string &path, std::vector<double> *y, int fs,
                 const OutputOptions &o, bool quiet) {
  double gain = o.gain_db;
  if (o.normalize)
    gain = kalvo_frontend::NormalizingGain(
        kalvo_frontend::MeasureClipping(y->data(), y->size()).peak, o.normalize_dbfs);
  kalvo_frontend::ApplyGain(gain, y->data(), y->size());
  if (!quiet) ReportClipping(path, kalvo_frontend::MeasureClipping(y->data(), y->size()));
  std::string error;
  if (!WriteAudioOutput(path, *y, fs, o.sf_format, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return false;
  }
  return true;
}

}  // namespace kalvo_cli
