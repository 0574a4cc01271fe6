// SPDX-License-Identifier: BSD-3-Clause
// Clipping figures, the active speech level, gain and peak normalisation.
#include "frontend/level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kalvo_frontend {

namespace {

double Clamp(double gain_db) { return std::min(std::max(gain_db, -kMaxGainDb), kMaxGainDb); }

// Largest |y|; 0 when a sample is NaN (no gain is derived from it).
double FinitePeak(const double *y, size_t n) {
  const double peak = MeasureClipping(y, n).peak;
  return std::isfinite(peak) ? peak : 0.0;
}

}  // namespace

ClipStats MeasureClipping(const double *y, size_t n) {
  ClipStats s;
  for (size_t i = 0; i < n; ++i) {
    const double a = std::fabs(y[i]);
    if (std::isnan(a)) {
      ++s.clipped;
      s.peak = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    if (a > 1.0) ++s.clipped;
    if (a > s.peak) s.peak = a;
  }
  return s;
}

double PeakDbfs(double peak) { return 20.0 * std::log10(peak); }

double NormalizingGain(double peak, double target_dbfs) {
  if (!(peak > 0.0) || !std::isfinite(peak)) return 0.0;
  return Clamp(target_dbfs - PeakDbfs(peak));
}

void ApplyGain(double gain_db, double *y, size_t n) {
  if (gain_db == 0.0) return;
  const double factor = std::pow(10.0, gain_db / 20.0);
  for (size_t i = 0; i < n; ++i) y[i] *= factor;
}

double ActiveLevelDbfs(const double *x, size_t n, int fs) {
  const size_t frame =
      std::max<size_t>(1, static_cast<size_t>(std::lround(fs * kActiveFrameSeconds)));
  // Per-frame energies first (the last frame may be shorter), then the gate.
  const size_t frames = (n + frame - 1) / frame;
  std::vector<double> energy(frames, 0.0);
  double loudest = 0.0;
  for (size_t f = 0; f < frames; ++f) {
    const size_t end = std::min(n, (f + 1) * frame);
    double e = 0.0;
    for (size_t i = f * frame; i < end; ++i) e += x[i] * x[i];
    energy[f] = e;
    const double power = e / static_cast<double>(end - f * frame);
    if (!std::isfinite(power)) return std::numeric_limits<double>::quiet_NaN();
    loudest = std::max(loudest, power);
  }
  if (!(loudest > 0.0)) return -std::numeric_limits<double>::infinity();
  const double gate = loudest * std::pow(10.0, -kActiveRangeDb / 10.0);
  double sum = 0.0;
  size_t count = 0;
  for (size_t f = 0; f < frames; ++f) {
    const size_t length = std::min(n, (f + 1) * frame) - f * frame;
    if (energy[f] / static_cast<double>(length) < gate) continue;
    sum += energy[f];
    count += length;
  }
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

LevelOutcome ApplyLevel(const LevelRequest &r, const double *reference, size_t reference_n,
                        int fs, double *y, size_t n) {
  LevelOutcome o;
  const bool compare = reference != nullptr && (r.keep || r.normalize);
  if (compare) {
    o.reference_dbfs = ActiveLevelDbfs(reference, reference_n, fs);
    if (o.reference_dbfs == -std::numeric_limits<double>::infinity()) {
      std::fill(y, y + n, 0.0);
      o.silenced = true;
      return o;
    }
  }
  double gain = 0.0;
  if (r.normalize) {
    // The peak alone decides: any kept level would be scaled away again.
    const double peak = FinitePeak(y, n);
    if (peak > 0.0) {
      o.capped = r.normalize_dbfs - PeakDbfs(peak) > kMaxGainDb;
      gain = NormalizingGain(peak, r.normalize_dbfs);
    }
  } else {
    if (r.keep && reference != nullptr) {
      const double level = ActiveLevelDbfs(y, n, fs);
      const double peak = FinitePeak(y, n);
      if (std::isfinite(o.reference_dbfs) && std::isfinite(level) && peak > 0.0) {
        gain = Clamp(o.reference_dbfs - level);
        const double limit = kPeakCeilingDbfs - PeakDbfs(peak);
        if (gain > limit) {
          o.kept_shortfall_db = gain - limit;
          o.peak_limited = true;
          gain = limit;
        }
      }
    }
    gain += r.gain_db;
  }
  ApplyGain(gain, y, n);
  o.gain_db = gain;
  return o;
}

}  // namespace kalvo_frontend
