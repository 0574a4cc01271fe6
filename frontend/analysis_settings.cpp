// SPDX-License-Identifier: BSD-3-Clause
// The estimators' defaults, from the library's option initialisers.
#include "frontend/analysis_settings.h"

#include <kalvo/kalvo.h>

namespace kalvo_frontend {

namespace {

// DIO's and Harvest's option records share these three fields.
template <typename Option>
void GetRange(const Option &option, double *frame_period, double *f0_floor, double *f0_ceil) {
  *frame_period = option.frame_period;
  *f0_floor = option.f0_floor;
  *f0_ceil = option.f0_ceil;
}

}  // namespace

void DefaultF0Range(F0Method method, double *frame_period, double *f0_floor, double *f0_ceil) {
  if (method == F0Method::kDio) {
    DioOption option;
    InitializeDioOption(&option);
    GetRange(option, frame_period, f0_floor, f0_ceil);
  } else {
    HarvestOption option;
    InitializeHarvestOption(&option);
    GetRange(option, frame_period, f0_floor, f0_ceil);
  }
}

ResolvedSettings Resolve(const AnalysisSettings &settings) {
  ResolvedSettings r;
  static_cast<AnalysisSettings &>(r) = settings;
  DefaultF0Range(settings.method, &r.frame_period, &r.f0_floor, &r.f0_ceil);
  if (settings.frame_period > 0.0) r.frame_period = settings.frame_period;
  if (settings.f0_floor > 0.0) r.f0_floor = settings.f0_floor;
  if (settings.f0_ceil > 0.0) r.f0_ceil = settings.f0_ceil;
  r.f0_floor_given = settings.f0_floor > 0.0;
  return r;
}

void GetCheapTrickOptionFor(int fs, const ResolvedSettings &settings, CheapTrickOption *option) {
  InitializeCheapTrickOption(fs, option);
  if (settings.f0_floor_given) {
    // A lower floor needs a longer window and so a larger FFT.
    option->f0_floor = settings.f0_floor;
    option->fft_size = GetFFTSizeForCheapTrick(fs, option);
  }
}

}  // namespace kalvo_frontend
