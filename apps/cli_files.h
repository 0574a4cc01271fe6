// Output files written atomically, and the parameter-file triple of a prefix.
#ifndef KALVO_APPS_CLI_FILES_H_
#define KALVO_APPS_CLI_FILES_H_

#include <string>
#include <vector>

#include "frontend/parameter_set.h"
#include "kalvo/limits.h"

namespace kalvo_cli {

// Creates an empty temporary file beside `target` and returns its path, or ""
// with a reason in *error. Outputs are written there and renamed when complete,
// so a failed run never leaves a truncated file behind.
std::string CreateTempBeside(const std::string &target, std::string *error);
bool CommitTemp(const std::string &temp, const std::string &target, std::string *error);
void DiscardTemp(const std::string &temp);

// True when both paths name the same existing file.
bool SameFile(const std::string &a, const std::string &b);
bool IsDirectory(const std::string &path);

// An audio file in sf_format (kalvo_frontend::OutputFormatFor), atomically.
bool WriteAudioOutput(const std::string &path, const std::vector<double> &y, int fs,
                      int sf_format, std::string *error);

struct CodingSettings {
  int spectral_dimensions = 0;  // 0 = full envelope rows
  bool code_aperiodicity = false;
};

// PREFIX.f0, PREFIX.sp, PREFIX.ap: all three are complete before any is renamed
// into place.
bool WriteParameters(const std::string &prefix, const kalvo_frontend::ParameterSet &parameters,
                     const CodingSettings &coding, std::string *error);
// Reads and checks the triple; coded envelope and aperiodicity are decoded.
// f0_file, when given, replaces PREFIX.f0; either may be an F0 text file
// (kalvo_frontend::ReadF0Text) on the envelope's frame grid.
bool ReadParameters(const std::string &prefix, kalvo_frontend::ParameterSet *parameters,
                    std::string *error, const std::string &f0_file = "");

// Reads any checked F0, envelope or aperiodicity file as stored (coded rows
// stay coded): the header, the frame times (s) and the rows (one value per
// frame for F0).
bool ReadParameterFile(const std::string &path, KalvoParameterHeader *header,
                       std::vector<double> *times, kalvo_frontend::FrameMatrix *rows,
                       std::string *error);

// Describes an F0, envelope or aperiodicity file; false if the file
// is none (or cannot be read).
bool DescribeParameterFile(const std::string &path, std::string *description,
                           std::string *error);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_FILES_H_
