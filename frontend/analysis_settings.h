// SPDX-License-Identifier: BSD-3-Clause
// What an analysis is asked for, and those settings with the estimator's
// defaults filled in.
#ifndef KALVO_FRONTEND_ANALYSIS_SETTINGS_H_
#define KALVO_FRONTEND_ANALYSIS_SETTINGS_H_

#include "kalvo/parallel.h"

namespace kalvo_frontend {

enum class F0Method { kHarvest, kDio };

// Who makes the voiced/unvoiced decision: the estimator alone, or the
// estimator followed by RefineVoicing (kalvo/voicing.h) on the waveform.
enum class Voicing { kRefined, kEstimator };

// The voiced frames' F0 as the estimator gives it, or re-measured period by
// period from the waveform (MeasurePeriodContour, frontend/period_contour.h),
// which resynthesis follows more closely.
enum class Contour { kEstimator, kPeriods };

// The aperiodicity as D4C gives it, or raised where the input's neighbouring
// periods match poorly (FloorAperiodicity, frontend/period_contour.h), so
// that the resynthesis is no more periodic than the input.
enum class Periodicity { kEstimator, kInput };

// Zero (or a negative fft_size) selects the library's default.
struct AnalysisSettings {
  F0Method method = F0Method::kHarvest;
  double frame_period = 0.0;  // ms
  double f0_floor = 0.0;      // Hz; also sizes the envelope's FFT
  double f0_ceil = 0.0;       // Hz
  Voicing voicing = Voicing::kRefined;
  Contour contour = Contour::kEstimator;
  Periodicity periodicity = Periodicity::kEstimator;
  // F0 in pieces of about this many seconds (frontend/segments.h); 0 over
  // the whole input in one go.
  double segment = 0.0;
  // Threads of the stages (the caller's pool); null runs them on the
  // calling thread. Either way the results are the same bytes.
  KalvoPool *pool = nullptr;
};

// The estimator's defaults, from the library's option initialisers.
void DefaultF0Range(F0Method method, double *frame_period, double *f0_floor, double *f0_ceil);
// The settings with every default filled in.
AnalysisSettings Resolve(const AnalysisSettings &settings);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_ANALYSIS_SETTINGS_H_
