// Output files written atomically, and the parameter-file triple of a prefix.
#ifndef KALVO_APPS_CLI_FILES_H_
#define KALVO_APPS_CLI_FILES_H_

#include <functional>
#include <string>
#include <vector>

#include "frontend/parameter_set.h"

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

// 16-bit WAV through the library's writer, atomically.
bool WriteWav(const std::string &path, const std::vector<double> &y, int fs, std::string *error);

struct CodingSettings {
  int spectral_dimensions = 0;  // 0 = full envelope rows
  bool code_aperiodicity = false;
};

// PREFIX.f0, PREFIX.sp, PREFIX.ap: all three are complete before any is renamed
// into place.
bool WriteParameters(const std::string &prefix, const kalvo_frontend::ParameterSet &parameters,
                     const CodingSettings &coding, std::string *error);
// The same files with the envelope and aperiodicity rows produced a block
// at a time: rows(first, count, sp, ap) fills full rows of frames [first,
// first + count) in frame order; parameters gives the F0 contour, fs,
// frame_period and fft_size (its matrices are not read). Only one block is
// held at a time; the files are byte for byte those of WriteParameters.
using RowBlocks = std::function<void(int first, int count, kalvo_frontend::FrameMatrix *sp,
                                     kalvo_frontend::FrameMatrix *ap)>;
bool WriteParametersInBlocks(const std::string &prefix,
                             const kalvo_frontend::ParameterSet &parameters,
                             const CodingSettings &coding, int block_frames,
                             const RowBlocks &rows, std::string *error);
// Reads and checks the triple; coded envelope and aperiodicity are decoded.
bool ReadParameters(const std::string &prefix, kalvo_frontend::ParameterSet *parameters,
                    std::string *error);

// Describes an F0, envelope or aperiodicity file; false if the file
// is none (or cannot be read).
bool DescribeParameterFile(const std::string &path, std::string *description,
                           std::string *error);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_FILES_H_
