// SPDX-License-Identifier: BSD-3-Clause
// An analysis written as a parameter set: F0 over the whole input (or in
// pieces), then the envelope and aperiodicity a block of frames at a time,
// each block checked and written in turn (with a pool, while the next one
// is made), then the set's record
// and, when asked for, the mel-cepstrum beside it. What `kalvo analyze`
// writes for each input and Python's analyze_to_files writes, byte for byte.
#ifndef KALVO_FRONTEND_ANALYSIS_FILES_H_
#define KALVO_FRONTEND_ANALYSIS_FILES_H_

#include <kalvo/status.h>

#include <string>

#include "frontend/parameter_set.h"
#include "frontend/set_files.h"

namespace kalvo_frontend {

// What is stored beside the F0 contour, and how.
struct AnalysisOutput {
  CodingSettings coding;
  // > 0: PREFIX.mcep, the mel-cepstrum of every envelope row (kalvo/mcep.h)
  // as mcep_order + 1 little-endian float64 values a frame, frame after
  // frame, with all-pass constant mcep_alpha (when mcep_alpha_given, else
  // the rate's, GetMelCepstrumAlpha).
  int mcep_order = 0;
  double mcep_alpha = 0.0;
  bool mcep_alpha_given = false;
  // The input as PREFIX.json records it and the messages name it.
  std::string input;
};

// "" when `output` can be stored for an input at fs, else "INPUT: reason"
// (a coded aperiodicity needs 12 kHz). Checked by AnalyzeToFiles as well;
// callers that check before their estimates call it first.
std::string AnalysisOutputError(const AnalysisOutput &output, int fs);

// Analyses x (x_length >= 1 samples at fs; the caller has checked the
// samples, WaveformError, and the settings, frontend/validate.h and
// SegmentError) and writes PREFIX.f0, .sp, .ap and .json (and .mcep)
// through temporaries (frontend/set_files.h). *parameters receives the F0
// contour and grid (the matrices stay empty). Progress names F0StageName at
// 0, then kRowsStage before each block (RowsProgress).
// KALVO_OK, or with the reason "INPUT: ..." in *error:
// KALVO_ERROR_ARGUMENT (output not storable at this rate or FFT size),
// KALVO_ERROR_PARAMETERS (a stage left rows unwritten or out of range),
// KALVO_ERROR_OPEN or KALVO_ERROR_WRITE (a file). Notices of removed stale
// temporaries are appended to *notes.
KalvoStatus AnalyzeToFiles(const double *x, int x_length, int fs,
                           const ResolvedSettings &settings, const std::string &prefix,
                           const AnalysisOutput &output, ParameterSet *parameters,
                           std::string *error, std::string *notes,
                           const Progress &progress = Progress());

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_ANALYSIS_FILES_H_
