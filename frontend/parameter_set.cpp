// SPDX-License-Identifier: BSD-3-Clause
// The pipelines over the library's C calls.
#include "frontend/parameter_set.h"

#include "frontend/period_contour.h"
#include "frontend/segments.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <new>
#include <utility>

namespace kalvo_frontend {

namespace {

// DIO's and Harvest's option records share these three fields.
template <typename Option>
void SetRange(const ResolvedSettings &resolved, Option *option) {
  // The caller runs the estimator's own initialiser first; fields not set here keep its defaults.
  option->frame_period = resolved.frame_period;
  option->f0_floor = resolved.f0_floor;
  option->f0_ceil = resolved.f0_ceil;
}

}  // namespace

// Starts from the default voicing range and only ever widens it, so that it covers the range F0
// was searched in: a floor below the default lowers it, a higher one leaves it alone.
void GetVoicingOptionFor(double f0_floor, double f0_ceil, VoicingOption *option) {
  InitializeVoicingOption(option);
  option->f0_floor = std::min(option->f0_floor, f0_floor);
  option->f0_ceil = std::max(option->f0_ceil, f0_ceil);
}

void EstimateF0(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                ParameterSet *p) {
  // No cuts, either because segment is 0 or because the search found none, means the signal is
  // taken as a whole.
  const std::vector<int> cuts = settings.segment > 0.0
                                    ? FindSegmentCuts(x, x_length, fs, settings, settings.segment)
                                    : std::vector<int>();
  if (!cuts.empty()) return EstimateF0InSegments(x, x_length, fs, settings, cuts, p);
  ResolvedSettings whole = settings;
  whole.segment = 0.0;
  EstimateWholeF0(x, x_length, fs, whole, p);
}

// Runs up to three steps in a fixed order: the F0 estimate, the voicing refinement, the period
// contour. The two later ones read p->f0 and write their result back into it, so each builds on
// the one before.
void EstimateWholeF0(const double *x, int x_length, int fs, const ResolvedSettings &r,
                     ParameterSet *p) {
  p->fs = fs;
  p->frame_period = r.frame_period;
  p->input_length = x_length;
  // Filled again only with refined voicing; clearing it keeps a reused p from carrying the
  // strengths of an earlier signal.
  p->strength.clear();
  if (r.method == F0Method::kDio) {
    DioOption option;
    InitializeDioOption(&option);
    SetRange(r, &option);
    // The frame count must come from the chosen method's own function, with the frame period given
    // in its option, as it sizes the arrays the estimator writes.
    const int n = GetSamplesForDIO(fs, x_length, r.frame_period);
    p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
    // DIO's estimate gets its own buffer because StoneMask reads it while writing the refined
    // values to p->f0.
    std::vector<double> raw(static_cast<size_t>(n), 0.0);
    DioParallel(x, x_length, fs, &option, r.pool, p->temporal_positions.data(),
                raw.data());
    p->f0.assign(static_cast<size_t>(n), 0.0);
    StoneMaskParallel(x, x_length, fs, p->temporal_positions.data(), raw.data(), n,
                      r.pool, p->f0.data());
  } else {
    HarvestOption option;
    InitializeHarvestOption(&option);
    SetRange(r, &option);
    const int n = GetSamplesForHarvest(fs, x_length, r.frame_period);
    p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
    p->f0.assign(static_cast<size_t>(n), 0.0);
    // Harvest's result goes straight into p->f0, without a StoneMask pass.
    HarvestParallel(x, x_length, fs, &option, r.pool, p->temporal_positions.data(),
                    p->f0.data());
  }
  if (r.voicing == Voicing::kRefined) {
    VoicingOption voicing;
    GetVoicingOptionFor(r.f0_floor, r.f0_ceil, &voicing);
    p->strength.assign(p->f0.size(), 0.0);
    RefineVoicingWithStrengthParallel(x, x_length, fs, p->temporal_positions.data(),
                                      p->f0.data(), p->f0_length(), &voicing, r.pool,
                                      p->f0.data(), p->strength.data());
  }
  if (r.contour == Contour::kPeriods)
    MeasurePeriodContour(x, x_length, fs, p->temporal_positions.data(), p->f0.data(),
                         p->f0_length(), p->f0.data());
}

// Does the work that needs the whole signal, once, before any call of AnalyzeFrames. What the rows
// depend on is left in p (F0, positions, fft_size) and in prepared (the option values and the D4C
// voicing), so that blocks of frames computed separately agree.
void PrepareAnalysis(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                     ParameterSet *p, PreparedAnalysis *prepared) {
  // Must come first: the voicing array below is sized by the F0 length, and its computation reads
  // the contour and the positions.
  EstimateF0(x, x_length, fs, settings, p);
  CheapTrickOption cheaptrick;
  GetCheapTrickOptionFor(fs, settings, &cheaptrick);
  p->fft_size = cheaptrick.fft_size;
  prepared->cheaptrick_q1 = cheaptrick.q1;
  D4COption d4c;
  InitializeD4COption(&d4c);
  prepared->d4c_threshold = d4c.threshold;
  prepared->voicing.assign(static_cast<size_t>(p->f0_length()), 0.0);
  D4CVoicingParallel(x, x_length, fs, p->temporal_positions.data(), p->f0.data(),
                     p->f0_length(), settings.pool, prepared->voicing.data());
}

// Computes the rows of frames first to first + count - 1. sp and ap are resized to count rows, so
// row 0 belongs to frame first, not to frame 0 of the signal.
void AnalyzeFrames(const double *x, int x_length, const ResolvedSettings &settings,
                   const ParameterSet &p, const PreparedAnalysis &prepared, int first, int count,
                   FrameMatrix *sp, FrameMatrix *ap) {
  // One bin for each frequency from 0 to half the sampling rate: an fft_size of 2048 gives 1025.
  const int bins = p.fft_size / 2 + 1;
  CheapTrickOption cheaptrick;
  InitializeCheapTrickOption(p.fs, &cheaptrick);
  // Set after the initialiser, so that the values PrepareAnalysis settled replace its defaults.
  cheaptrick.q1 = prepared.cheaptrick_q1;
  cheaptrick.fft_size = p.fft_size;
  sp->Resize(count, bins);
  CheapTrickFramesParallel(x, x_length, p.fs, p.temporal_positions.data(), p.f0.data(),
                           p.f0_length(), &cheaptrick, first, count, settings.pool, sp->Rows());
  D4COption d4c;
  InitializeD4COption(&d4c);
  d4c.threshold = prepared.d4c_threshold;
  ap->Resize(count, bins);
  D4CFramesParallel(x, x_length, p.fs, p.temporal_positions.data(), p.f0.data(), p.f0_length(),
                    p.fft_size, &d4c, prepared.voicing.data(), first, count, settings.pool,
                    ap->Rows());
  // Works in place on the rows D4C has just written, so it has to follow that call.
  if (settings.periodicity == Periodicity::kInput)
    FloorAperiodicity(x, x_length, p.fs, p.temporal_positions.data(), p.f0.data(), first, count,
                      bins, ap->Rows());
}

double RowsProgress(int first, int frames) {
  // F0 estimation counts as the first 45 percent and the rows as the rest: row 50 of 100 reports
  // 0.725. The product with 0.55 comes first, so the division is not an integer one, and max
  // avoids dividing by zero frames.
  return 0.45 + 0.55 * first / std::max(1, frames);
}

const char *F0StageName(F0Method method) {
  return method == F0Method::kDio ? "F0 (DIO)" : "F0 (Harvest)";
}

void Analyze(const double *x, int x_length, int fs, const ResolvedSettings &settings,
             ParameterSet *p, const Progress &progress) {
  auto report = [&](const char *stage, double fraction) {
    if (progress) progress(stage, fraction);
  };
  report(F0StageName(settings.method), 0.0);
  PreparedAnalysis prepared;
  PrepareAnalysis(x, x_length, fs, settings, p, &prepared);
  // The frame count is known only once PrepareAnalysis has returned.
  report(kRowsStage, RowsProgress(0, p->f0_length()));
  AnalyzeAllFrames(x, x_length, settings, prepared, p);
  report("done", 1.0);
}

void AnalyzeAllFrames(const double *x, int x_length, const ResolvedSettings &settings,
                      const PreparedAnalysis &prepared, ParameterSet *p) {
  // *p is both the input and the owner of the two matrices being resized; this works because
  // AnalyzeFrames reads only the other fields of p.
  AnalyzeFrames(x, x_length, settings, *p, prepared, 0, p->f0_length(), &p->spectrogram,
                &p->aperiodicity);
  // Needs the complete matrices, hence its place here and not in AnalyzeFrames. It rewrites p->f0,
  // so the rows above were computed from the contour as it stood before.
  if (settings.contour == Contour::kPeriods)
    MatchSynthesizedContour(p->spectrogram.Rows(), p->aperiodicity.Rows(), p->f0_length(),
                            p->fft_size, p->frame_period, p->fs, settings.pool, p->f0.data());
}

void Synthesize(const ParameterSet &p, std::vector<double> *y, KalvoPool *pool) {
  const int y_length = p.synthesis_length();
  y->assign(static_cast<size_t>(y_length), 0.0);
  SynthesisParallel(p.f0.data(), p.f0_length(), p.spectrogram.Rows(), p.aperiodicity.Rows(),
                    p.fft_size, p.frame_period, p.fs, pool, y_length, y->data());
}

int SynthesisLengthLimit(int f0_length, double frame_period, int fs) {
  // The frame grid extended by one period, as Synthesis's time base extends it.
  return GetSynthesisLength(f0_length + 1, frame_period, fs);
}

void SynthesizeWithLength(const double *f0, int f0_length, const double *const *spectrogram,
                          const double *const *aperiodicity, int fft_size, double frame_period,
                          int fs, int length, double *y, KalvoPool *pool) {
  const int limit = SynthesisLengthLimit(f0_length, frame_period, fs);
  // A limit of 0 or less is ignored. With limit 48000 and length 50000, 48000 samples are
  // synthesised and the last 2000 stay zero; a shorter length is used as it is.
  const int direct = limit > 0 && limit < length ? limit : length;
  // Only the tail is cleared here; y[0..direct) goes to SynthesisParallel as the caller left it.
  std::fill(y + direct, y + length, 0.0);
  SynthesisParallel(f0, f0_length, spectrogram, aperiodicity, fft_size, frame_period, fs, pool,
                    direct, y);
}

void Synthesize(const ParameterSet &p, int length, std::vector<double> *y, KalvoPool *pool) {
  // length must not be negative, since the cast would turn it into a huge size. Earlier contents
  // of y are discarded.
  y->assign(static_cast<size_t>(length), 0.0);
  SynthesizeWithLength(p.f0.data(), p.f0_length(), p.spectrogram.Rows(), p.aperiodicity.Rows(),
                       p.fft_size, p.frame_period, p.fs, length, y->data(), pool);
}

// SynthesizeStreaming is in frontend/stream_synthesis.cpp.

}  // namespace kalvo_frontend
