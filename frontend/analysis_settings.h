// SPDX-License-Identifier: BSD-3-Clause
// What an analysis is asked for, and those settings with the estimator's
// defaults filled in.
#ifndef KALVO_FRONTEND_ANALYSIS_SETTINGS_H_
#define KALVO_FRONTEND_ANALYSIS_SETTINGS_H_

#include <kalvo/cheaptrick.h>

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

// The settings with every default filled in: what the steps below an
// entrance (the tool's commands, the Python module, the C interface, the
// report) take. Only Resolve makes one, and it does not take one, so each
// entrance resolves once and passes the record down. It keeps whether the
// F0 floor was given: CheapTrick's FFT is sized by a given floor only.
class ResolvedSettings : private AnalysisSettings {
 public:
  ResolvedSettings() = default;
  using AnalysisSettings::method;
  using AnalysisSettings::frame_period;
  using AnalysisSettings::f0_floor;
  using AnalysisSettings::f0_ceil;
  using AnalysisSettings::voicing;
  using AnalysisSettings::contour;
  using AnalysisSettings::periodicity;
  using AnalysisSettings::segment;
  using AnalysisSettings::pool;
  bool f0_floor_given = false;

 private:
  friend ResolvedSettings Resolve(const AnalysisSettings &settings);
};

// The estimator's defaults, from the library's option initialisers.
void DefaultF0Range(F0Method method, double *frame_period, double *f0_floor, double *f0_ceil);
// The settings with every default filled in.
ResolvedSettings Resolve(const AnalysisSettings &settings);

// CheapTrick's options for the settings: the defaults at fs, with the
// settings' F0 floor (and the FFT size it needs) when one was given.
void GetCheapTrickOptionFor(int fs, const ResolvedSettings &settings, CheapTrickOption *option);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_ANALYSIS_SETTINGS_H_
