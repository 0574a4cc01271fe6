// SPDX-License-Identifier: BSD-3-Clause
// A parameter set's files, PREFIX.f0, PREFIX.sp and PREFIX.ap with the
// record PREFIX.json (frontend/set_manifest.h): read with every check the
// synthesizers need, and written whole. Nothing here prints.
#ifndef KALVO_FRONTEND_SET_FILES_H_
#define KALVO_FRONTEND_SET_FILES_H_

#include <kalvo/limits.h>

#include <string>

#include "frontend/parameter_set.h"
#include "frontend/validate.h"

namespace kalvo_frontend {

// Size of a file in bytes; -1 when it cannot be found.
long long FileBytes(const std::string &path);
// The header of path through the library's parser (a kKalvoHeader code);
// -1 when it cannot be opened.
int ReadParameterFileHeader(const std::string &path, KalvoParameterHeader *header);
// Checks a parameter file's header against the expected type tag
// (GetParameterFileTag), the library's ranges and the file size before
// anything is allocated; false with a reason naming the file.
bool CheckParameterFile(const std::string &path, const char *tag, KalvoParameterHeader *header,
                        std::string *error);

// Reads and checks the triple; coded envelope and aperiodicity are decoded.
// Headers are checked against the synthesizers' rules and `limits` before
// anything is allocated, values after reading. f0_file, when given,
// replaces PREFIX.f0; either may be an F0 text file (ReadF0Text,
// frontend/f0text.h) on the envelope's frame grid.
bool ReadParameters(const std::string &prefix, ParameterSet *parameters, std::string *error,
                    const SetLimits &limits = SetLimits(), const std::string &f0_file = "");

// ReadParameters without the envelope and aperiodicity rows, for callers
// that read them a block at a time (ParameterRowFiles): the same header
// checks, the grid and the checked F0 contour; the matrices stay empty.
bool ReadParameterGrid(const std::string &prefix, ParameterSet *parameters, std::string *error,
                       const SetLimits &limits = SetLimits(), const std::string &f0_file = "");

// Why WriteParameterSet failed.
enum class SetWriteFailure { kNone, kOpen, kWrite };

// The three files with full rows, byte for byte what `kalvo analyze` writes
// for the set, each complete in a temporary before it is renamed into place
// (frontend/safe_output.h), then the record PREFIX.json. False with a
// reason in *error and the kind of failure in *failure. Notices of removed
// stale temporaries are appended to *notes when given.
bool WriteParameterSet(const std::string &prefix, const ParameterSet &parameters,
                       std::string *error, SetWriteFailure *failure,
                       std::string *notes = nullptr);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SET_FILES_H_
