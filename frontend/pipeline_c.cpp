// SPDX-License-Identifier: BSD-3-Clause
// The C interface of the pipeline (kalvo/pipeline.h): argument checks with
// the library's ranges, then the shared layer's own calls.
#include "kalvo/pipeline.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "frontend/audiofile.h"
#include "frontend/level.h"
#include "frontend/parameter_set.h"
#include "frontend/pipeline_settings.h"
#include "frontend/set_files.h"
#include "frontend/transform.h"
#include "frontend/validate.h"

namespace {

using kalvo_frontend::Guarded;
using kalvo_frontend::ParameterSet;

// Borrowed view of the storage the record owns. It is null for an empty record, so callers that
// dereference it check internal first.
ParameterSet *Storage(const KalvoParameterSet *set) {
  return static_cast<ParameterSet *>(set->internal);
}

// KalvoAnalyze and KalvoReadParameterSet fill only a record that passes this, because Publish
// overwrites the pointers and would lose storage still held. It reads the record's fields, so the
// record must have been initialized first. The scalars other than f0_length are not looked at.
bool IsEmpty(const KalvoParameterSet *set) {
  return set->internal == nullptr && set->f0 == nullptr && set->temporal_positions == nullptr &&
         set->spectrogram == nullptr && set->aperiodicity == nullptr && set->f0_length == 0;
}

// Both ends count as inside. A NaN fails both comparisons, so it is rejected like any value out of
// range.
bool InRange(double v, double low, double high) { return v >= low && v <= high; }

// The record's view of the storage it now owns.
void Publish(ParameterSet *p, KalvoParameterSet *set) {
  set->fs = p->fs;
  set->frame_period = p->frame_period;
  set->fft_size = p->fft_size;
  set->f0_length = p->f0_length();
  set->x_length = p->input_length;
  // These pointers lead into p's own buffers. They hold only while p lives and its vectors and
  // matrices are not resized.
  set->temporal_positions = p->temporal_positions.data();
  set->f0 = p->f0.data();
  set->spectrogram = p->spectrogram.Rows();
  set->aperiodicity = p->aperiodicity.Rows();
  // From here the record owns p, which is why callers pass p.release(); KalvoFreeParameterSet or
  // the next KalvoTransform deletes it.
  set->internal = p;
}

bool ValidThreads(int threads) { return threads >= 0 && threads <= GetKalvoMaxThreads(); }

// Zero asks for one thread per hardware thread; ValidThreads has already bounded any other count.
int ThreadCount(int threads) { return threads == 0 ? GetKalvoHardwareThreads() : threads; }

}  // namespace

bool kalvo_frontend::ToAnalysisSettings(const KalvoAnalysisSettings &s, int fs,
                                        kalvo_frontend::ResolvedSettings *resolved) {
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  // A C caller can store any integer in these fields, so each is compared with both of its known
  // values. The two-way choices further down would otherwise turn an unknown value silently into
  // one of the two.
  if ((s.f0_method != KALVO_F0_HARVEST && s.f0_method != KALVO_F0_DIO) ||
      (s.voicing != KALVO_VOICING_REFINED && s.voicing != KALVO_VOICING_ESTIMATOR) ||
      (s.contour != KALVO_CONTOUR_ESTIMATOR && s.contour != KALVO_CONTOUR_PERIODS) ||
      (s.periodicity != KALVO_PERIODICITY_ESTIMATOR && s.periodicity != KALVO_PERIODICITY_INPUT) ||
      !ValidThreads(s.threads))
    return false;
  // Each field in its range (0 for the default), as the tool's options are.
  if (s.frame_period != 0.0 &&
      !InRange(s.frame_period, ranges.frame_period_min, ranges.frame_period_max))
    return false;
  if (s.f0_floor != 0.0 && !InRange(s.f0_floor, ranges.f0_floor_min, ranges.f0_floor_max))
    return false;
  // The ceiling has no fixed range here: it must be positive and finite, with 1e300 shutting out
  // infinity. How it stands to the floor and to fs is checked at the end, on the resolved
  // settings.
  if (s.f0_ceil != 0.0 && !(s.f0_ceil > 0.0 && s.f0_ceil < 1e300)) return false;
  kalvo_frontend::AnalysisSettings settings;
  settings.method = s.f0_method == KALVO_F0_DIO ? kalvo_frontend::F0Method::kDio
                                                : kalvo_frontend::F0Method::kHarvest;
  settings.frame_period = s.frame_period;
  settings.f0_floor = s.f0_floor;
  settings.f0_ceil = s.f0_ceil;
  settings.voicing = s.voicing == KALVO_VOICING_ESTIMATOR ? kalvo_frontend::Voicing::kEstimator
                                                          : kalvo_frontend::Voicing::kRefined;
  settings.segment = s.segment;
  settings.contour = s.contour == KALVO_CONTOUR_PERIODS ? kalvo_frontend::Contour::kPeriods
                                                        : kalvo_frontend::Contour::kEstimator;
  settings.periodicity = s.periodicity == KALVO_PERIODICITY_INPUT
                             ? kalvo_frontend::Periodicity::kInput
                             : kalvo_frontend::Periodicity::kEstimator;
  // Then the tool's own checks of the settings together and at fs.
  *resolved = kalvo_frontend::Resolve(settings);
  // An empty message means the check passed. *resolved has been written by now even if one fails,
  // so callers may use it only when this returns true.
  return kalvo_frontend::SegmentLengthError(s.segment).empty() &&
         kalvo_frontend::F0FloorError(*resolved, fs).empty() &&
         kalvo_frontend::F0RangeError(*resolved).empty() &&
         kalvo_frontend::F0CeilError(*resolved, fs).empty();
}

// Fields not set by name stay zero, which ToAnalysisSettings accepts for frame_period, f0_floor
// and f0_ceil as a request for the default.
void KalvoInitializeAnalysisSettings(KalvoAnalysisSettings *settings) {
  if (settings == nullptr) return;
  *settings = KalvoAnalysisSettings();
  settings->f0_method = KALVO_F0_HARVEST;
  settings->voicing = KALVO_VOICING_REFINED;
  settings->threads = 0;
}

// Gives the empty state IsEmpty looks for. It frees nothing, so a filled record goes through
// KalvoFreeParameterSet instead.
void KalvoInitializeParameterSet(KalvoParameterSet *set) {
  if (set != nullptr) *set = KalvoParameterSet();
}

void KalvoFreeParameterSet(KalvoParameterSet *set) {
  if (set == nullptr) return;
  // Deleting null does nothing, so an empty record may be freed, and the reset below makes a
  // second call harmless.
  delete Storage(set);
  *set = KalvoParameterSet();
}

// Arguments and settings are checked before any work. The analysis then runs into storage of its
// own, which reaches the record only after its output has passed, so on every failure the set
// stays empty.
KalvoStatus KalvoAnalyze(const double *x, int x_length, int fs,
                         const KalvoAnalysisSettings *settings, KalvoParameterSet *set) {
  KalvoAnalysisSettings defaults;
  KalvoInitializeAnalysisSettings(&defaults);
  const KalvoAnalysisSettings &s = settings != nullptr ? *settings : defaults;
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  if (x == nullptr || set == nullptr || !IsEmpty(set) || x_length < 1 ||
      x_length > kalvo_frontend::kMaxInputSamples || fs < ranges.fs_min || fs > ranges.fs_max)
    return KALVO_ERROR_ARGUMENT;
  kalvo_frontend::ResolvedSettings analysis;
  if (!kalvo_frontend::ToAnalysisSettings(s, fs, &analysis)) return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    std::string error, notice;
    // The status goes back as it is; the message texts are dropped, since this interface returns
    // only a status.
    const KalvoStatus input =
        kalvo_frontend::InspectAnalysisInput(x, x_length, fs, analysis, &error, &notice);
    if (input != KALVO_OK) return input;
    // The pool lives until this block ends, and analysis.pool merely points to it, so the analysis
    // must finish inside the block.
    const kalvo_frontend::ThreadPool pool(ThreadCount(s.threads));
    analysis.pool = pool.get();
    std::unique_ptr<ParameterSet> p(new ParameterSet);
    kalvo_frontend::Analyze(x, x_length, fs, analysis, p.get());
    if (!kalvo_frontend::CheckAnalysisOutput(*p).empty()) return KALVO_ERROR_PARAMETERS;
    Publish(p.release(), set);
    return KALVO_OK;
  });
}

// The neutral transform: a shift of 0 semitones, with formants and speed at a ratio of 1.
void KalvoInitializeTransformSettings(KalvoTransformSettings *settings) {
  if (settings == nullptr) return;
  settings->pitch = 0.0;
  settings->formant = 1.0;
  settings->speed = 1.0;
}

KalvoStatus KalvoTransform(const KalvoTransformSettings *settings, KalvoParameterSet *set) {
  using kalvo_frontend::kMaxRatio;
  using kalvo_frontend::kMinRatio;
  if (settings == nullptr || set == nullptr || set->internal == nullptr ||
      !InRange(settings->pitch, -kalvo_frontend::kMaxPitchShift, kalvo_frontend::kMaxPitchShift) ||
      !InRange(settings->formant, kMinRatio, kMaxRatio) ||
      !InRange(settings->speed, kMinRatio, kMaxRatio))
    return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    // On a copy, so that a failure leaves the set as it was.
    std::unique_ptr<ParameterSet> p(new ParameterSet(*Storage(set)));
    kalvo_frontend::TransformSettings transform;
    transform.semitones = settings->pitch;
    transform.formant_ratio = settings->formant;
    transform.speed = settings->speed;
    kalvo_frontend::Transform(transform, p.get());
    // A length of 0 is left alone, as KalvoTransformedLength would answer -1 for it.
    if (p->input_length > 0)
      p->input_length = KalvoTransformedLength(p->input_length, settings->speed);
    // The old storage goes only once the work that can throw is done. Array pointers the caller
    // took from the set earlier are invalid after this, so they must be read from the set again.
    delete Storage(set);
    Publish(p.release(), set);
    return KALVO_OK;
  });
}

int KalvoTransformedLength(int x_length, double speed) {
  if (x_length < 1 || !InRange(speed, kalvo_frontend::kMinRatio, kalvo_frontend::kMaxRatio))
    return -1;
  const long long length = kalvo_frontend::TransformedLength(x_length, speed);
  // Compared while still a long long, since the cast to int below could not hold a larger value.
  if (length > INT_MAX) return -1;
  // A very short input at high speed may come to 0 samples; it is raised to 1, the least y_length
  // KalvoSynthesize takes.
  return static_cast<int>(std::max(1LL, length));
}

KalvoStatus KalvoSynthesize(const KalvoParameterSet *set, int y_length, int threads, double *y) {
  if (set == nullptr || set->internal == nullptr || y == nullptr || y_length < 1 ||
      y_length > GetMaxSynthesisLength() || !ValidThreads(threads))
    return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    // Everything is read from the storage, so a change to the record's own fs or frame_period has
    // no effect here, while values changed through its arrays do and are checked again below.
    const ParameterSet &p = *Storage(set);
    if (p.f0_length() < 2 || !IsFFTSizeUsableForSynthesis(p.fft_size) ||
        !kalvo_frontend::CheckParameterValues(p, "f0", "spectrogram", "aperiodicity").empty())
      return KALVO_ERROR_PARAMETERS;
    // This is the set's natural length, limited separately from y_length: a set that is too long
    // is refused even when few samples are asked for.
    if (p.synthesis_length() < 0 || p.synthesis_length() > GetMaxSynthesisLength())
      return KALVO_ERROR_TOO_LONG;
    const kalvo_frontend::ThreadPool pool(ThreadCount(threads));
    // Cleared only after the checks, so a call refused by them leaves the caller's buffer
    // untouched.
    std::fill(y, y + y_length, 0.0);
    kalvo_frontend::SynthesizeWithLength(p.f0.data(), p.f0_length(), p.spectrogram.Rows(),
                                         p.aperiodicity.Rows(), p.fft_size, p.frame_period,
                                         p.fs, y_length, y, pool.get());
    return KALVO_OK;
  });
}

// Works in place on y. The reference may have another length, but a single fs serves both signals.
KalvoStatus KalvoKeepLevel(const double *reference, int reference_length, int fs, double *y,
                           int y_length) {
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  if (reference == nullptr || y == nullptr || reference_length < 1 || y_length < 1 ||
      fs < ranges.fs_min || fs > ranges.fs_max)
    return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    kalvo_frontend::LevelRequest request;
    request.keep = true;
    kalvo_frontend::ApplyLevel(request, reference, static_cast<size_t>(reference_length), fs, y,
                               static_cast<size_t>(y_length));
    return KALVO_OK;
  });
}

KalvoStatus KalvoWriteParameterSet(const char *prefix, const KalvoParameterSet *set) {
  if (prefix == nullptr || prefix[0] == '\0' || set == nullptr || set->internal == nullptr)
    return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    std::string error;
    kalvo_frontend::SetWriteFailure failure;
    // The tool's writer; the record names no input or options, and no
    // voicing strength.
    kalvo_frontend::SetRecord record;
    record.strength = false;
    if (kalvo_frontend::WriteParameters(prefix, *Storage(set), kalvo_frontend::CodingSettings(),
                                        &error, record, nullptr, &failure))
      return KALVO_OK;
    // failure is read only on this path, after the writer has returned false, to tell a file that
    // would not open from a write that broke off.
    return failure == kalvo_frontend::SetWriteFailure::kOpen ? KALVO_ERROR_OPEN
                                                             : KALVO_ERROR_WRITE;
  });
}

KalvoStatus KalvoReadParameterSet(const char *prefix, KalvoParameterSet *set) {
  if (prefix == nullptr || prefix[0] == '\0' || set == nullptr || !IsEmpty(set))
    return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    // Opening the three files first separates a missing one (KALVO_ERROR_OPEN) from content the
    // reader refuses (KALVO_ERROR_READ). For the prefix "a" these are a.f0, a.sp and a.ap.
    for (const char *extension : {".f0", ".sp", ".ap"}) {
      FILE *f = std::fopen((std::string(prefix) + extension).c_str(), "rb");
      if (f == nullptr) return KALVO_ERROR_OPEN;
      std::fclose(f);
    }
    // The caller's memory is the caller's to budget: no limit of the tool's.
    kalvo_frontend::SetLimits limits;
    // With no limit set here, an allocation that fails by exception is turned into
    // KALVO_ERROR_MEMORY by Guarded.
    limits.max_memory = LLONG_MAX;
    std::unique_ptr<ParameterSet> p(new ParameterSet);
    std::string error;
    if (!kalvo_frontend::ReadParameters(prefix, p.get(), &error, limits))
      return KALVO_ERROR_READ;
    Publish(p.release(), set);
    return KALVO_OK;
  });
}
