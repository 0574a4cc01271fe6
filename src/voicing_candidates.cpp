// SPDX-License-Identifier: BSD-3-Clause
// The voicing stage's own periodicity candidates: at every frame, the
// normalised cross-correlation of a window with the window one lag later,
// for every integer lag of the F0 range, and its best local maxima, placed
// by a parabola. The pair of windows is centred on the frame time at every
// lag, so that the evidence of a frame is the signal around it and an onset
// shows where it is.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kmath.h"
#include "voicing_internal.h"

namespace kalvo_voicing {
namespace {

// Below this mean power (about -200 dB) a window counts as digital silence.
const double kSilentPower = 1e-20;
// Window of the frame level, seconds.
const double kLevelWindow = 0.01;
// Score lost per octave below the F0 ceiling.
const double kOctaveBias = 0.02;
const double kLn2 = 0.69314718055994530942;

// Mean power, dB, of the kLevelWindow around sample position `center`.
double LevelAround(const WorkingSignal &signal, double center) {
  const int length =
      std::max(4, static_cast<int>(kLevelWindow * signal.fs + 0.5));
  const long start = static_cast<long>(std::floor(center - 0.5 * length));
  double power = 0.0;
  for (int n = 0; n < length; ++n) {
    const double a = SampleAt(signal.y, start + n);
    power += a * a;
  }
  power /= length;
  return 10.0 * kmath::log10(std::max(power, kSilentPower));
}

// The frame's span of the signal, zero beyond its ends, and the running
// sums of its squares (local, so that a quiet frame is not measured against
// the whole file's energy).
struct Span {
  long first;                  // signal index of span[0]
  std::vector<double> y;       // the samples
  std::vector<double> energy;  // energy[n] = sum of y[0..n) squared
};

void GetSpan(const WorkingSignal &signal, long first, int length, Span *span) {
  span->first = first;
  span->y.resize(static_cast<size_t>(length));
  span->energy.resize(static_cast<size_t>(length) + 1);
  span->energy[0] = 0.0;
  for (int n = 0; n < length; ++n) {
    span->y[n] = SampleAt(signal.y, first + n);
    span->energy[n + 1] = span->energy[n] + span->y[n] * span->y[n];
  }
}

// Normalised correlation at `lag` of the window pair centred on `center`.
double CorrelationAt(const Span &span, double center, int lag,
                     int window_length) {
  const long start = static_cast<long>(
                         std::floor(center - 0.5 * (window_length + lag))) -
                     span.first;
  const double *a = span.y.data() + start;
  const double *b = a + lag;
  double cross = 0.0;
  for (int n = 0; n < window_length; ++n) cross += a[n] * b[n];
  const double power_a = span.energy[start + window_length] - span.energy[start];
  const double power_b =
      span.energy[start + lag + window_length] - span.energy[start + lag];
  const double floor = kSilentPower * window_length;
  if (power_a <= floor || power_b <= floor) return 0.0;
  return cross / std::sqrt(power_a * power_b);
}

// The local maxima of r over lags [low, high] (r[k] holds lag low - 1 + k),
// placed by a parabola, best score first.
void KeepPeaks(const std::vector<double> &r, int low, int high, double fs,
               double ceil, FrameCandidates *frame) {
  frame->count = 0;
  for (int lag = low; lag <= high; ++lag) {
    const double left = r[lag - low];
    const double middle = r[lag - low + 1];
    const double right = r[lag - low + 2];
    if (!(middle > 0.0 && middle >= left && middle > right)) continue;
    double offset, value;
    ParabolicPeak(left, middle, right, &offset, &value);
    value = std::min(1.0, value);
    const double f0 = fs / (lag + offset);
    const double score = value - kOctaveBias * kmath::log(ceil / f0) / kLn2;
    // Insert by score, dropping the weakest beyond kMaxCandidates.
    int k = std::min(frame->count, kMaxCandidates - 1);
    if (frame->count == kMaxCandidates && score <= frame->score[k]) continue;
    while (k > 0 && frame->score[k - 1] < score) {
      frame->r[k] = frame->r[k - 1];
      frame->f0[k] = frame->f0[k - 1];
      frame->score[k] = frame->score[k - 1];
      --k;
    }
    frame->r[k] = value;
    frame->f0[k] = f0;
    frame->score[k] = score;
    frame->count = std::min(frame->count + 1, kMaxCandidates);
  }
}

}  // namespace

void ParabolicPeak(double left, double middle, double right, double *offset,
                   double *value) {
  const double curvature = left - 2.0 * middle + right;
  *offset = 0.0;
  *value = middle;
  if (curvature < 0.0) {
    *offset = std::min(0.5, std::max(-0.5, 0.5 * (left - right) / curvature));
    *value = middle - 0.25 * (left - right) * *offset;
  }
}

FinePeak FinePeriod(const double *x, int x_length, int fs, double time,
                    double f0, double window) {
  const double period = fs / f0;
  const int window_length = static_cast<int>(
      std::max(window * fs, 3.0 * period) + 0.5);
  const int low = std::max(2, static_cast<int>(std::floor(period - 1.5)));
  const int high = static_cast<int>(std::ceil(period + 1.5));
  const double center = time * fs;
  WorkingSignal signal;
  const int reach = (window_length + high + 1) / 2 + 2;
  const long first = static_cast<long>(std::floor(center)) - reach;
  signal.fs = fs;
  signal.first_time = 0.0;
  signal.y.assign(static_cast<size_t>(2 * reach + 1), 0.0);
  for (int n = 0; n < 2 * reach + 1; ++n)
    if (first + n >= 0 && first + n < x_length) signal.y[n] = x[first + n];
  Span span;
  GetSpan(signal, 0, 2 * reach + 1, &span);
  std::vector<double> r(static_cast<size_t>(high - low + 3));
  for (int lag = low - 1; lag <= high + 1; ++lag)
    r[lag - low + 1] = CorrelationAt(span, center - first, lag, window_length);
  FinePeak fine = {f0, 0.0, 0.0, false};
  // The correlation at f0's own lag: the parabola through the three lags
  // nearest it.
  const int nearest = std::min(high, std::max(low, static_cast<int>(
                                                       std::floor(period + 0.5))));
  const double left = r[nearest - low];
  const double middle = r[nearest - low + 1];
  const double right = r[nearest - low + 2];
  const double d = period - nearest;
  fine.r_at_input = middle + 0.5 * d * (right - left) +
                    0.5 * d * d * (left - 2.0 * middle + right);
  int peak = -1;
  for (int lag = low; lag <= high; ++lag) {
    const double value = r[lag - low + 1];
    if (value > r[lag - low] && value >= r[lag - low + 2] &&
        (peak < 0 || value > r[peak - low + 1]))
      peak = lag;
  }
  if (peak < 0) return fine;
  double offset, value;
  ParabolicPeak(r[peak - low], r[peak - low + 1], r[peak - low + 2], &offset,
                &value);
  fine.f0 = fs / (peak + offset);
  fine.r = value;
  fine.found = true;
  return fine;
}

void GetPeriodicityCandidates(const WorkingSignal &signal, double f0_floor,
                              double f0_ceil, double window,
                              const double *temporal_positions, int begin,
                              int end, FrameCandidates *candidates) {
  const double ceil = std::min(f0_ceil, signal.fs / 8.0);
  const double floor = std::min(f0_floor, ceil);
  const int low = std::max(2, static_cast<int>(std::floor(signal.fs / ceil)));
  const int high = std::max(low, static_cast<int>(std::ceil(signal.fs / floor)));
  const int window_length =
      std::max(4, static_cast<int>(window * signal.fs + 0.5));
  // Every lag's window pair lies inside this many samples around the frame.
  const int reach = (window_length + high + 1) / 2 + 2;
  Span span;
  std::vector<double> r(static_cast<size_t>(high - low + 3));
  for (int i = begin; i < end; ++i) {
    const double center = (temporal_positions[i] - signal.first_time) * signal.fs;
    GetSpan(signal, static_cast<long>(std::floor(center)) - reach, 2 * reach + 1,
            &span);
    for (int lag = low - 1; lag <= high + 1; ++lag)
      r[lag - low + 1] = CorrelationAt(span, center, lag, window_length);
    KeepPeaks(r, low, high, signal.fs, ceil, &candidates[i]);
    candidates[i].level = LevelAround(signal, center);
  }
}

}  // namespace kalvo_voicing
