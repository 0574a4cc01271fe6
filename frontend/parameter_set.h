// SPDX-License-Identifier: BSD-3-Clause
// The analysis and synthesis pipelines that the command-line tool, the
// Python module, the C interface, the benchmarks and the tests share, over
// the set types (frontend/set_types.h), the settings
// (frontend/analysis_settings.h) and the pool (frontend/thread_pool.h),
// which this header brings along for its many users. Not part of the
// library's C interface: a thin layer over it that calls only exported
// functions.
#ifndef KALVO_FRONTEND_PARAMETER_SET_H_
#define KALVO_FRONTEND_PARAMETER_SET_H_

#include <kalvo/cheaptrick.h>
#include <kalvo/voicing.h>

#include <functional>
#include <vector>

#include "frontend/analysis_settings.h"
#include "frontend/set_types.h"
#include "frontend/thread_pool.h"

namespace kalvo_frontend {

// Stage callback: stage name and fraction done (0..1).
using Progress = std::function<void(const char *stage, double fraction)>;

// The refinement's options for an estimator searching [f0_floor, f0_ceil]
// Hz: the library's defaults, widened to that range where it is wider.
void GetVoicingOptionFor(double f0_floor, double f0_ceil, VoicingOption *option);

// F0 only: Harvest, or DIO refined by StoneMask, then the voicing
// refinement unless settings.voicing is kEstimator, then the period
// contour if settings.contour asks for it; in pieces when
// settings.segment is set and the input is long enough to cut
// (EstimateF0InSegments). x_length >= 1; settings are checked by the
// caller (see kalvo/limits.h, frontend/validate.h, SegmentError).
void EstimateF0(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                ParameterSet *parameters);
// EstimateF0's whole-input step, in one go whatever settings.segment says.
void EstimateWholeF0(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                     ParameterSet *parameters);

// The analysis in two steps, for callers that hold a block of rows at a
// time: PrepareAnalysis estimates F0, sets fft_size and takes the
// aperiodicity's voicing pre-pass, leaving the matrices empty; AnalyzeFrames
// then gives the envelope and aperiodicity rows of frames [first, first +
// count) into sp and ap (resized to count rows), the bytes Analyze writes
// for them, the aperiodicity floored when settings.periodicity asks for it.
struct PreparedAnalysis {
  double cheaptrick_q1 = 0.0;
  double d4c_threshold = 0.0;
  std::vector<double> voicing;  // D4C's pre-pass, one per frame
};
void PrepareAnalysis(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                     ParameterSet *parameters, PreparedAnalysis *prepared);
void AnalyzeFrames(const double *x, int x_length, const ResolvedSettings &settings,
                   const ParameterSet &parameters, const PreparedAnalysis &prepared, int first,
                   int count, FrameMatrix *sp, FrameMatrix *ap);
// Every frame's rows into parameters' matrices (AnalyzeFrames over the
// whole grid), then, with the period contour, that contour matched to its
// own synthesis (MatchSynthesizedContour, frontend/period_contour.h): what
// Analyze does once F0 is prepared.
void AnalyzeAllFrames(const double *x, int x_length, const ResolvedSettings &settings,
                      const PreparedAnalysis &prepared, ParameterSet *parameters);

// Frames of envelope and aperiodicity a blocked analysis holds at a time
// (about 8 MB per thousand frames at 44.1 kHz for both).
constexpr int kAnalysisBlockFrames = 2048;
// The fraction of an analysis done once F0 is estimated and the rows of
// frames [0, first) of `frames` are given: what Analyze's Progress reports.
double RowsProgress(int first, int frames);
// The stages an analysis's Progress names: "F0 (Harvest)" or "F0 (DIO)",
// then kRowsStage.
const char *F0StageName(F0Method method);
constexpr char kRowsStage[] = "envelope and aperiodicity";

// F0, then CheapTrick's envelope (its FFT sized by the F0 floor when one is
// set) and D4C's aperiodicity; with the period contour, that contour is then
// matched to its own synthesis (MatchSynthesizedContour,
// frontend/period_contour.h).
void Analyze(const double *x, int x_length, int fs, const ResolvedSettings &settings,
             ParameterSet *parameters, const Progress &progress = Progress());

// y receives synthesis_length() samples (at least 2 frames, a length that
// fits an int). pool as in AnalysisSettings.
void Synthesize(const ParameterSet &parameters, std::vector<double> *y,
                KalvoPool *pool = nullptr);

// y receives exactly length (>= 1) samples. Up to the end of the extended
// frame grid (f0_length frame periods, SynthesisLengthLimit) that is the
// library's own output of that length; longer outputs are that limit's
// output followed by zeros, since Synthesis only extrapolates past it.
void Synthesize(const ParameterSet &parameters, int length, std::vector<double> *y,
                KalvoPool *pool = nullptr);
int SynthesisLengthLimit(int f0_length, double frame_period, int fs);
// The same on the library's arrays: y holds length (>= 1) doubles, the
// caller's; the other arguments as for Synthesis.
void SynthesizeWithLength(const double *f0, int f0_length, const double *const *spectrogram,
                          const double *const *aperiodicity, int fft_size, double frame_period,
                          int fs, int length, double *y, KalvoPool *pool = nullptr);

// Renders through the realtime synthesizer; each block of `block` samples is
// handed to `sink` as it is produced, `length` samples in all
// (synthesis_length() when negative): the realtime stream, finished to that
// length (FinishSynthesizer).
// Returns false if the synthesizer locked or the sink refused a block.
bool SynthesizeStreaming(const ParameterSet &parameters, int block,
                         const std::function<bool(const double *, int)> &sink,
                         long long length = -1);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_PARAMETER_SET_H_
