// SPDX-License-Identifier: BSD-3-Clause
// Period-by-period F0 and aperiodicity floors from the normalized
// correlation of adjacent spans.
#include "frontend/period_contour.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kalvo_frontend {
namespace {

// Marks a lag whose spans leave the signal.
constexpr double kOutside = -2.0;

// Normalized correlation of the width samples centred lag / 2 before
// centre with the width samples lag later.
double SpanCorrelation(const double *x, int x_length, int centre, int lag, int width) {
  const int first = centre - lag / 2 - width / 2;
  const int second = first + lag;
  if (first < 0 || second + width > x_length) return kOutside;
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int k = 0; k < width; ++k) {
    const double a = x[first + k], b = x[second + k];
    ab += a * b;
    aa += a * a;
    bb += b * b;
  }
  const double norm = std::sqrt(aa * bb);
  return norm > 0.0 ? ab / norm : kOutside;
}

// The span width and the sample of a frame at time.
int SpanWidth(double period) { return static_cast<int>(std::lround(kPeriodSpan * period)); }
int SpanCentre(double time, int fs) { return static_cast<int>(std::lround(time * fs)); }

// The frame's F0 from its spans, or f0 itself when no period is found.
double MeasureFrame(const double *x, int x_length, int fs, double time, double f0) {
  const double period = fs / f0;
  const int lowest = static_cast<int>(std::floor(period * (1.0 - kPeriodSearch)));
  const int highest = static_cast<int>(std::ceil(period * (1.0 + kPeriodSearch)));
  const int width = SpanWidth(period);
  const int centre = SpanCentre(time, fs);
  if (lowest < 2 || width < 2) return f0;
  auto r = [&](int lag) { return SpanCorrelation(x, x_length, centre, lag, width); };
  int lag = static_cast<int>(std::lround(period));
  double here = r(lag), below = r(lag - 1), above = r(lag + 1);
  if (here == kOutside || below == kOutside || above == kOutside) return f0;
  // Climb to the local maximum nearest the estimate.
  while (below > here || above > here) {
    const int step = above > below ? 1 : -1;
    lag += step;
    if (lag - 1 < lowest || lag + 1 > highest) return f0;
    if (step > 0) {
      below = here;
      here = above;
      above = r(lag + 1);
    } else {
      above = here;
      here = below;
      below = r(lag - 1);
    }
    if (above == kOutside || below == kOutside) return f0;
  }
  if (here < kPeriodMinCorrelation) return f0;
  const double curvature = below - 2.0 * here + above;
  const double offset = curvature < 0.0 ? 0.5 * (below - above) / curvature : 0.0;
  return fs / (lag + offset);
}

}  // namespace

void MeasurePeriodContour(const double *x, int x_length, int fs, const double *temporal_positions,
                          const double *f0, int f0_length, double *refined) {
  for (int i = 0; i < f0_length; ++i)
    refined[i] = f0[i] > 0.0 ? MeasureFrame(x, x_length, fs, temporal_positions[i], f0[i]) : 0.0;
}

void FloorAperiodicity(const double *x, int x_length, int fs, const double *temporal_positions,
                       const double *f0, int first, int count, int bins,
                       double *const *aperiodicity) {
  for (int i = 0; i < count; ++i) {
    const double f = f0[first + i];
    if (f <= 0.0) continue;
    const double period = fs / f;
    const int lag = static_cast<int>(std::lround(period));
    const int width = SpanWidth(period);
    if (lag < 2 || width < 2) continue;
    const double r = SpanCorrelation(x, x_length, SpanCentre(temporal_positions[first + i], fs),
                                     lag, width);
    if (r == kOutside) continue;
    const double floor =
        std::min(kMaxAperiodicityFloor, kAperiodicityPerMismatch * (1.0 - std::max(0.0, r)));
    double *row = aperiodicity[i];
    for (int k = 0; k < bins; ++k) row[k] = std::max(row[k], floor);
  }
}

void ScaleAperiodicityForTempo(double speed, const double *f0, int count, int bins,
                               double *const *aperiodicity) {
  const double gain = std::pow(speed, -kTempoPeriodicityExponent);
  for (int i = 0; i < count; ++i) {
    if (f0[i] <= 0.0) continue;
    double *row = aperiodicity[i];
    for (int k = 0; k < bins; ++k) row[k] = std::min(1.0, row[k] * gain);
  }
}

void MatchSynthesizedPeriods(const double *f0, const double *const *spectrogram,
                             const double *const *aperiodicity, int count, int fft_size,
                             double frame_period, int fs, KalvoPool *pool, double *corrected) {
  std::copy(f0, f0 + count, corrected);
  if (count < 2) return;
  // Rates from kMatchHalfRateFrom on are halved with their transform: the
  // rows' first halves, at the same bin spacing, hold the band the periods
  // are measured in.
  int rate = fs, size = fft_size;
  while (rate >= kMatchHalfRateFrom && rate % 2 == 0 && size >= 4) {
    rate /= 2;
    size /= 2;
  }
  const int y_length = GetSynthesisLength(count, frame_period, rate);
  std::vector<double> y(static_cast<size_t>(y_length));
  // The noise only blurs the periods measured (and costs most of the synthesis).
  PeriodicSynthesisParallel(f0, count, spectrogram, aperiodicity, size, frame_period, rate, pool,
                            y_length, y.data());
  std::vector<double> times(static_cast<size_t>(count)), rendered(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) times[i] = i * frame_period / 1000.0;
  MeasurePeriodContour(y.data(), y_length, rate, times.data(), f0, count, rendered.data());
  for (int i = 0; i < count; ++i)
    if (f0[i] > 0.0 && rendered[i] > 0.0) corrected[i] = f0[i] * (f0[i] / rendered[i]);
}

void MatchSynthesizedContour(const double *const *spectrogram, const double *const *aperiodicity,
                             int f0_length, int fft_size, double frame_period, int fs,
                             KalvoPool *pool, double *f0) {
  const int margin = static_cast<int>(std::ceil(kMatchMargin * 1000.0 / frame_period));
  std::vector<double> matched(f0, f0 + f0_length), block;
  int first = 0;
  while (first < f0_length) {
    // The next stretch of voiced frames, pauses shorter than two margins
    // bridged, at most kMatchBlockFrames long.
    while (first < f0_length && f0[first] <= 0.0) ++first;
    if (first == f0_length) break;
    int last = first + 1, gap = 0;
    while (last < f0_length && last - first < kMatchBlockFrames && gap < 2 * margin) {
      gap = f0[last] > 0.0 ? 0 : gap + 1;
      ++last;
    }
    last -= gap;
    const int from = std::max(0, first - margin);
    const int to = std::min(f0_length, last + margin);
    block.resize(static_cast<size_t>(to - from));
    MatchSynthesizedPeriods(f0 + from, spectrogram + from, aperiodicity + from, to - from,
                            fft_size, frame_period, fs, pool, block.data());
    std::copy(block.begin() + (first - from), block.begin() + (last - from),
              matched.begin() + first);
    first = last;
  }
  std::copy(matched.begin(), matched.end(), f0);
}

}  // namespace kalvo_frontend
