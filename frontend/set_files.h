// SPDX-License-Identifier: BSD-3-Clause
// A parameter set's files, PREFIX.f0, PREFIX.sp and PREFIX.ap with the
// record PREFIX.json (frontend/set_manifest.h): read with every check the
// synthesizers need, and written whole or a block of rows at a time.
// Nothing here prints.
#ifndef KALVO_FRONTEND_SET_FILES_H_
#define KALVO_FRONTEND_SET_FILES_H_

#include <kalvo/limits.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/validate.h"

namespace kalvo_frontend {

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

// How the envelope and aperiodicity are stored.
struct CodingSettings {
  int spectral_dimensions = 0;  // 0 = full envelope rows
  bool code_aperiodicity = false;
};

// What PREFIX.json records beside the three files' sizes and digests: the
// input and options the set was made from and, with `strength`, the
// voicing stage's strength of every frame.
struct SetRecord {
  std::string input;
  std::vector<std::pair<std::string, std::string>> options;
  bool strength = true;
};

// Why a set could not be written: an output could not be opened, or its
// bytes could not be written (or a block of rows was refused).
enum class SetWriteFailure { kNone, kOpen, kWrite };

// PREFIX.f0, PREFIX.sp, PREFIX.ap, coded as asked: all three are complete
// before any is renamed into place (frontend/safe_output.h), then the set's
// record PREFIX.json (frontend/set_manifest.h). False with a reason in
// *error and, when given, the kind of failure in *failure. Notices of
// removed stale temporaries go to *notes when given.
bool WriteParameters(const std::string &prefix, const ParameterSet &parameters,
                     const CodingSettings &coding, std::string *error,
                     const SetRecord &record = SetRecord(), std::string *notes = nullptr,
                     SetWriteFailure *failure = nullptr);
// The same files with the envelope and aperiodicity rows produced a block
// at a time: rows(first, count, sp, ap) fills full rows of frames [first,
// first + count) in frame order and returns "" (or a reason to give up,
// which becomes *error); parameters gives the F0 contour, fs, frame_period
// and fft_size (its matrices are not read). Only one block is held at a
// time; the files are byte for byte those of WriteParameters.
using RowBlocks = std::function<std::string(int first, int count, FrameMatrix *sp,
                                            FrameMatrix *ap)>;
bool WriteParametersInBlocks(const std::string &prefix, const ParameterSet &parameters,
                             const CodingSettings &coding, int block_frames,
                             const RowBlocks &rows, std::string *error,
                             const SetRecord &record = SetRecord(),
                             std::string *notes = nullptr, SetWriteFailure *failure = nullptr);
// The block of RowBlocks for rows held whole: frames [first, first + count)
// of sp_rows and ap_rows, width values each, copied into *sp and *ap.
void CopyRowBlock(const double *const *sp_rows, const double *const *ap_rows, int width,
                  int first, int count, FrameMatrix *sp, FrameMatrix *ap);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SET_FILES_H_
