// SPDX-License-Identifier: BSD-3-Clause
// Output files written atomically, and the parameter-file triple of a prefix.
#ifndef KALVO_APPS_CLI_FILES_H_
#define KALVO_APPS_CLI_FILES_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/set_files.h"
#include "frontend/validate.h"
#include "kalvo/limits.h"

namespace kalvo_cli {

// True when both paths name the same existing file.
bool SameFile(const std::string &a, const std::string &b);
bool IsDirectory(const std::string &path);

// An audio file in sf_format (kalvo_frontend::OutputFormatFor), atomically.
bool WriteAudioOutput(const std::string &path, const std::vector<double> &y, int fs,
                      int sf_format, std::string *error);
// The same with the file produced by write(to, error) at the path it is
// given (a temporary, or the device itself).
bool WriteAudioOutputWith(const std::string &path,
                          const std::function<bool(const char *to, std::string *error)> &write,
                          std::string *error);

// A text file, atomically (a device or FIFO is written directly).
bool WriteTextOutput(const std::string &path, const std::string &text, std::string *error);

// Writing a set: the shared layer's (frontend/set_files.h).
using kalvo_frontend::CodingSettings;
// Reading a set: the shared layer's (frontend/set_files.h).
using kalvo_frontend::ReadParameterGrid;
using kalvo_frontend::ReadParameters;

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
