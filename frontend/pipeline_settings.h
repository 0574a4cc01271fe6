// SPDX-License-Identifier: BSD-3-Clause
// What the C entry points over the shared layer (kalvo/pipeline.h,
// kalvo/streamanalysis.h) share: the analysis settings as the layer takes
// them, and the guard that keeps exceptions from crossing the interface.
#ifndef KALVO_FRONTEND_PIPELINE_SETTINGS_H_
#define KALVO_FRONTEND_PIPELINE_SETTINGS_H_

#include <new>
#include <stdexcept>

#include "frontend/parameter_set.h"
#include "kalvo/pipeline.h"

namespace kalvo_frontend {

// s resolved (no pool), or false when a field is out of range (GetKalvoRanges)
// or the settings fail the tool's checks at fs (frontend/validate.h: the
// segment's length, the floor against the envelope, floor below ceiling,
// the estimator's ceiling).
bool ToAnalysisSettings(const KalvoAnalysisSettings &s, int fs, ResolvedSettings *resolved);

// Runs a call's work; failures inside the shared layer surface as
// exceptions, which must not cross the C interface.
template <typename Work>
KalvoStatus Guarded(const Work &work) {
  try {
    return work();
  } catch (const std::bad_alloc &) {
    return KALVO_ERROR_MEMORY;
  } catch (const std::length_error &) {
    return KALVO_ERROR_MEMORY;
  } catch (...) {
    return KALVO_ERROR_INTERNAL;
  }
}

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_PIPELINE_SETTINGS_H_
