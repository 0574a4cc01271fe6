// SPDX-License-Identifier: BSD-3-Clause
// Checks at the boundary of the library: input samples, parameter values
// read from files, the rows a stage wrote, and a set's files against the
// run estimates (frontend/estimates.h).
// The rules come from kalvo/limits.h; this layer only applies them and words
// the reasons. Every check returns "" when all is well, otherwise one line
// that names the place (file, frame, bin or sample) and the reason.
#ifndef KALVO_FRONTEND_VALIDATE_H_
#define KALVO_FRONTEND_VALIDATE_H_

#include <kalvo/limits.h>
#include <kalvo/status.h>

#include <string>

#include "frontend/estimates.h"
#include "frontend/parameter_set.h"

namespace kalvo_frontend {

// Analysis settings beyond each field's own range (GetKalvoRanges), checked
// alike by the tool, Python and the C interface: "" or the reason.
// The F0 floor below the ceiling.
std::string F0RangeError(const ResolvedSettings &settings);
// A segment of 0 (the whole input) or kMinSegmentSeconds to
// kMaxSegmentSeconds (frontend/segments.h).
std::string SegmentLengthError(double segment);
// The F0 ceiling below the estimator's limit at fs.
std::string F0CeilError(const ResolvedSettings &settings, int fs);
// A given F0 floor at most GetF0FloorLimitForCheapTrick(fs): the floor
// sizes the envelope's FFT, and above that edge unvoiced frames no longer
// fit it.
std::string F0FloorError(const ResolvedSettings &settings, int fs);

// What InspectWaveform found in n samples.
struct WaveformFaults {
  long long non_finite = 0;        // NaN or infinite samples
  long long first_non_finite = -1;
  long long huge = 0;              // finite, above GetMaxSampleMagnitude()
  long long first_huge = -1;
  long long above_full_scale = 0;  // finite, above 1.0 in magnitude
  double peak = 0.0;               // largest finite magnitude
};
WaveformFaults InspectWaveform(const double *x, long long n);
// The refusal for non-finite or huge samples ("" when there are none),
// positions given in samples and seconds at fs.
std::string WaveformError(const WaveformFaults &faults, int fs);
// The notice for samples above full scale ("" when there are none).
std::string WaveformNotice(const WaveformFaults &faults);

// An analysis's input and settings at fs before it runs, in the tool's
// order: KALVO_ERROR_SIGNAL (WaveformError), KALVO_ERROR_SEGMENT
// (SegmentError) or KALVO_ERROR_ARGUMENT (F0FloorError) with the reason in
// *error; else KALVO_OK, and the full-scale notice ("" when none) in
// *notice.
KalvoStatus InspectAnalysisInput(const double *x, long long n, int fs,
                                 const ResolvedSettings &settings, std::string *error,
                                 std::string *notice);

// F0 finite, 0 or positive and below fs / 2; envelope finite and at least
// GetMinEnvelopeValue();
// aperiodicity finite and in (0, 1]. f0_name, sp_name and ap_name prefix
// the messages (file names or argument names).
std::string CheckParameterValues(const ParameterSet &parameters, const std::string &f0_name,
                                 const std::string &sp_name, const std::string &ap_name);
// The same check on stage output: a row a stage left all zero is reported
// as not written.
std::string CheckAnalysisOutput(const ParameterSet &parameters);
// CheckAnalysisOutput worded for the input at path: "" or
// "PATH: analysis failed: reason".
std::string CheckAnalysisResult(const ParameterSet &parameters, const std::string &path);
// The envelope and aperiodicity checks of CheckParameterValues on the full
// rows (width doubles) of frames first .. first + count - 1, for callers
// that hold a block of rows at a time: sp[i] and ap[i] are frame first + i.
std::string CheckParameterRows(const double *const *sp, const double *const *ap, int first,
                               int count, int width, const std::string &sp_name,
                               const std::string &ap_name);

// Checks the three parsed headers of PREFIX.f0, .sp and .ap (already found
// consistent with each other and with their files) against the
// synthesizers' rules: FFT size, coded width, output length below
// GetMaxSynthesisLength, and the memory and output estimates below the
// limits (CheckRunEstimate).
std::string CheckSetHeaders(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                            const KalvoParameterHeader &ap, const std::string &prefix,
                            const SetLimits &limits);

// The headers of PREFIX.f0, .sp and .ap describe one frame grid: the same
// frame count and frame period in all three, the same FFT size and rate in
// .sp and .ap, and a coded aperiodicity with the rate's band count. The
// reason names what differs and the files. f0_path names the contour's file
// when it is not PREFIX.f0 (an F0 text file on the envelope's grid, say).
std::string CheckSetGrid(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                         const KalvoParameterHeader &ap, const std::string &prefix,
                         const std::string &f0_path = "");

// Size of the file at path in bytes; -1 when it cannot be told.
long long FileBytes(const std::string &path);
// The library's parse of path's header (a kKalvoHeader* code); -1 when the
// file cannot be opened.
int ReadParameterFileHeader(const std::string &path, KalvoParameterHeader *header);
// Checks a parameter file's header before anything is allocated for it:
// the type tag (GetParameterFileTag) expected, the library's ranges, a
// power-of-two FFT size and the file's size. "" or "PATH: reason".
std::string CheckParameterFile(const std::string &path, const char *tag,
                               KalvoParameterHeader *header);

// True when path reads back as a parameter file of frames rows of width
// values and holds exactly the bytes its header promises: what a writer
// checks before it renames its output into place.
bool IsParameterFileComplete(const std::string &path, int frames, int width);

// The work of synthesizing y_length samples from p's contour (its
// matrices are not read) against limits; "" when it fits.
std::string CheckSynthesisWork(const ParameterSet &p, long long y_length, const SetLimits &limits,
                               const std::string &name);

// Finite values in rows x width doubles (coded rows before decoding);
// rows[i] is named as frame first + i.
std::string CheckFiniteRows(const double *const *rows, int frames, int width,
                            const std::string &name, int first = 0);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_VALIDATE_H_
