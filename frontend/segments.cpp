// SPDX-License-Identifier: BSD-3-Clause
// F0 in overlapping pieces cut at quiet stretches, stitched on the whole
// input's frame grid. All positions are counted in steps (SegmentStepFrames
// frames, a whole number of samples), so piece starts and cuts land exactly
// on the grid and the arithmetic stays in integers.
#include "frontend/segments.h"

#include "frontend/period_contour.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frontend/numbers.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kalvo_frontend {

namespace {

// Samples by which the estimator decimates its input before the search.
int DecimationOf(F0Method method, int fs) {
  if (method == F0Method::kDio) {
    DioOption option;
    InitializeDioOption(&option);
    return std::max(1, std::min(option.speed, 12));
  }
  // The search limit is (fs / r) / 2.2 for a decimation r.
  return std::max(1, static_cast<int>(std::lround(fs / (2.2 * GetF0CeilLimitForHarvest(fs)))));
}

bool IsWhole(double v) { return std::fabs(v - std::round(v)) <= 1e-9 * std::max(1.0, v); }

int FrameCount(const ResolvedSettings &resolved, int fs, int x_length) {
  return resolved.method == F0Method::kDio
             ? GetSamplesForDIO(fs, x_length, resolved.frame_period)
             : GetSamplesForHarvest(fs, x_length, resolved.frame_period);
}

// Samples in one step.
long long StepSamples(const ResolvedSettings &resolved, int fs, int step) {
  return std::llround(step * resolved.frame_period * fs / 1000.0);
}

// Mean square of the window of `length` samples centred on `centre`, cut to
// the input.
double WindowEnergy(const double *x, int x_length, long long centre, int length) {
  const long long from = std::max(0LL, centre - length / 2);
  const long long to = std::min<long long>(x_length, centre - length / 2 + length);
  double sum = 0.0;
  for (long long i = from; i < to; ++i) sum += x[i] * x[i];
  return to > from ? sum / static_cast<double>(to - from) : 0.0;
}

// The step in [low, high] in the middle of the quiet stretch around the
// quietest window: the windows next to it within kQuietRange of the
// loudest window's energy above it. A pause whose level still decays (or
// digital silence) is thereby cut in its middle, not at its quietest end.
constexpr double kQuietRange = 1e-3;  // -30 dB

long long QuietestStep(const double *x, int x_length, long long step_samples, long long low,
                       long long high, int window) {
  std::vector<double> energy(static_cast<size_t>(high - low + 1));
  for (long long q = low; q <= high; ++q)
    energy[static_cast<size_t>(q - low)] = WindowEnergy(x, x_length, q * step_samples, window);
  const auto lowest = std::min_element(energy.begin(), energy.end());
  const double quiet = *lowest + kQuietRange * *std::max_element(energy.begin(), energy.end());
  size_t first = static_cast<size_t>(lowest - energy.begin()), last = first;
  while (first > 0 && energy[first - 1] <= quiet) --first;
  while (last + 1 < energy.size() && energy[last + 1] <= quiet) ++last;
  return low + static_cast<long long>((first + last) / 2);
}

// The whole input's frame times, as the estimators write them.
void WriteGridTimes(double frame_period, int f0_length, double *temporal_positions) {
  double frame = 0.0;
  for (int i = 0; i < f0_length; ++i, frame += 1.0)
    temporal_positions[i] = frame * frame_period / 1000.0;
}

// The piece's frames [first_frame, end_frame) into the whole contour. A
// last piece whose own count comes out one short at a grid boundary
// repeats its final frame.
void TakeFrames(const Segment &segment, const ParameterSet &piece, double *f0) {
  const int last = piece.f0_length() - 1;
  for (int g = segment.first_frame; g < segment.end_frame; ++g)
    f0[g] = piece.f0[static_cast<size_t>(std::min(g - segment.start_frame, last))];
}

// The pieces' buffers are below the allocator's mmap threshold, so each
// thread's arena keeps them after the last piece; hand those pages back
// before the whole-input stages allocate theirs.
void ReleaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

int SegmentStepFrames(const ResolvedSettings &r, int fs) {
  const int decimation = DecimationOf(r.method, fs);
  for (int k = 1; k * r.frame_period <= 1000.0; ++k) {
    const double ms = k * r.frame_period;
    const double samples = ms * fs / 1000.0;
    if (!IsWhole(samples)) continue;
    if (r.method == F0Method::kHarvest && !IsWhole(ms)) continue;
    if (std::llround(samples) % decimation == 0) return k;
  }
  return 0;
}

std::string SegmentError(const ResolvedSettings &r, int fs) {
  if (r.segment <= 0.0) return "";
  if (SegmentStepFrames(r, fs) > 0) return "";
  char buf[256];
  const ScopedCLocale c;
  std::snprintf(buf, sizeof(buf),
                "--segment needs a frame period that a whole number of samples at %d Hz "
                "(and, for harvest, of milliseconds) spans within a second; %g ms does not",
                fs, r.frame_period);
  return buf;
}

std::vector<int> FindSegmentCuts(const double *x, int x_length, int fs,
                                 const ResolvedSettings &r, double seconds) {
  const int step = SegmentStepFrames(r, fs);
  const long long step_samples = StepSamples(r, fs, step);
  const int f0_length = FrameCount(r, fs, x_length);
  const double duration = static_cast<double>(x_length) / fs;
  const long long reach = static_cast<long long>(seconds / 4.0 * fs / step_samples);
  const int window = std::max(1, static_cast<int>(std::lround(kQuietWindowSeconds * fs)));
  const long long last_step = (f0_length - 1) / step;
  std::vector<int> cuts;
  for (int n = 1; (n + 0.5) * seconds < duration; ++n) {
    const long long nominal = std::llround(n * seconds * fs / step_samples);
    const long long low = std::max(1LL, nominal - reach);
    const long long high = std::min(last_step, nominal + reach);
    if (low > high) break;
    const long long q = QuietestStep(x, x_length, step_samples, low, high, window);
    if (!cuts.empty() && q * step <= cuts.back()) continue;
    cuts.push_back(static_cast<int>(q * step));
  }
  return cuts;
}

std::vector<Segment> MakeSegments(const std::vector<int> &cuts, int x_length, int fs,
                                  const ResolvedSettings &r, int f0_length) {
  const int step = SegmentStepFrames(r, fs);
  const long long step_samples = StepSamples(r, fs, step);
  const long long overlap =
      static_cast<long long>(std::ceil(kSegmentOverlapSeconds * fs / step_samples));
  std::vector<int> bounds(1, 0);
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(f0_length);
  std::vector<Segment> segments;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    Segment s;
    s.first_frame = bounds[i];
    s.end_frame = bounds[i + 1];
    const long long start_step = std::max(0LL, bounds[i] / step - overlap);
    s.start_frame = static_cast<int>(start_step * step);
    s.start = static_cast<int>(start_step * step_samples);
    s.end = i + 2 == bounds.size()
                ? x_length
                : static_cast<int>(std::min<long long>(
                      x_length, (bounds[i + 1] / step + overlap) * step_samples));
    segments.push_back(s);
  }
  return segments;
}

void EstimateF0InSegments(const double *x, int x_length, int fs, const ResolvedSettings &r,
                          const std::vector<int> &cuts, ParameterSet *p) {
  const int f0_length = FrameCount(r, fs, x_length);
  p->fs = fs;
  p->frame_period = r.frame_period;
  p->input_length = x_length;
  p->temporal_positions.assign(static_cast<size_t>(f0_length), 0.0);
  WriteGridTimes(r.frame_period, f0_length, p->temporal_positions.data());
  p->f0.assign(static_cast<size_t>(f0_length), 0.0);
  p->strength.clear();
  ResolvedSettings own = r;
  own.segment = 0.0;
  own.voicing = Voicing::kEstimator;
  own.contour = Contour::kEstimator;
  for (const Segment &segment : MakeSegments(cuts, x_length, fs, r, f0_length)) {
    ParameterSet piece;
    EstimateWholeF0(x + segment.start, segment.end - segment.start, fs, own, &piece);
    TakeFrames(segment, piece, p->f0.data());
  }
  ReleaseFreedMemory();
  if (r.voicing == Voicing::kRefined) {
    VoicingOption voicing;
    GetVoicingOptionFor(r.f0_floor, r.f0_ceil, &voicing);
    p->strength.assign(p->f0.size(), 0.0);
    RefineVoicingWithStrength(x, x_length, fs, p->temporal_positions.data(), p->f0.data(),
                              f0_length, &voicing, p->f0.data(), p->strength.data());
  }
  if (r.contour == Contour::kPeriods)
    MeasurePeriodContour(x, x_length, fs, p->temporal_positions.data(), p->f0.data(), f0_length,
                         p->f0.data());
}

}  // namespace kalvo_frontend
