// SPDX-License-Identifier: BSD-3-Clause
// Clipping figures, the active speech level, gain and peak normalisation.
#include "frontend/level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kalvo_frontend {

namespace {

// Measures a waveform's clipping, peak and gated speech level, and turns those figures into one
// gain for the whole output. ApplyLevel measures the reference and the output, lets DecideLevel
// choose, then scales or zeroes the samples in place; a caller working in blocks can feed a
// LevelMeter and call DecideLevel itself. A NaN sample surfaces as a NaN peak, from which no gain
// is derived.
double Clamp(double gain_db) { return std::min(std::max(gain_db, -kMaxGainDb), kMaxGainDb); }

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
    // False for every later sample once the peak is NaN, so the NaN lasts to the end.
    if (a > s.peak) s.peak = a;
  }
  return s;
}

double PeakDbfs(double peak) { return 20.0 * std::log10(peak); }

double NormalizingGain(double peak, double target_dbfs) {
  // The negated test also catches NaN, which a plain peak <= 0.0 would let through.
  if (!(peak > 0.0) || !std::isfinite(peak)) return 0.0;
  // A peak of 0.5 is about -6.02 dBFS, so a target of -1 gives a gain of about +5.02 dB.
  return Clamp(target_dbfs - PeakDbfs(peak));
}

void ApplyGain(double gain_db, double *y, size_t n) {
  if (gain_db == 0.0) return;
  const double factor = std::pow(10.0, gain_db / 20.0);
  for (size_t i = 0; i < n; ++i) y[i] *= factor;
}

double ActiveLevelDbfs(const double *x, size_t n, int fs) {
  LevelMeter meter(fs);
  meter.Add(x, n);
  return meter.ActiveDbfs();
}

// 441 samples at 44100 Hz; at least 1, so that a frame can always fill.
LevelMeter::LevelMeter(int fs)
    : frame_(std::max<size_t>(1, static_cast<size_t>(std::lround(fs * kActiveFrameSeconds)))) {}

void LevelMeter::Add(const double *x, size_t n) {
  const double peak = MeasureClipping(x, n).peak;
  // True for a larger peak and for a NaN block; the first test then keeps a NaN from being
  // replaced.
  if (!std::isnan(peak_) && !(peak <= peak_)) peak_ = peak;
  for (size_t i = 0; i < n; ++i) {
    current_ += x[i] * x[i];
    if (++filled_ < frame_) continue;
    energy_.push_back(current_);
    current_ = 0.0;
    filled_ = 0;
  }
}

double LevelMeter::ActiveDbfs() const {
  // The frames' energies (the last frame may be shorter), then the gate.
  const size_t frames = energy_.size() + (filled_ > 0 ? 1 : 0);
  auto energy = [&](size_t f) { return f < energy_.size() ? energy_[f] : current_; };
  auto length = [&](size_t f) { return f < energy_.size() ? frame_ : filled_; };
  double loudest = 0.0;
  for (size_t f = 0; f < frames; ++f) {
    // Divided by the frame's real length, so a short last frame competes on power, not on energy.
    const double power = energy(f) / static_cast<double>(length(f));
    if (!std::isfinite(power)) return std::numeric_limits<double>::quiet_NaN();
    loudest = std::max(loudest, power);
  }
  if (!(loudest > 0.0)) return -std::numeric_limits<double>::infinity();
  const double gate = loudest * std::pow(10.0, -kActiveRangeDb / 10.0);
  double sum = 0.0;
  size_t count = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (energy(f) / static_cast<double>(length(f)) < gate) continue;
    sum += energy(f);
    count += length(f);
  }
  // count is not zero here, because the loudest frame passes its own gate.
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

LevelOutcome ApplyLevel(const LevelRequest &r, const double *reference, size_t reference_n,
                        int fs, double *y, size_t n) {
  // Normalisation needs the reference too, only to learn whether it is silent.
  const bool compare = reference != nullptr && (r.keep || r.normalize);
  const double reference_dbfs = compare ? ActiveLevelDbfs(reference, reference_n, fs) : 0.0;
  LevelMeter output(fs);
  output.Add(y, n);
  const LevelOutcome o = DecideLevel(r, compare ? &reference_dbfs : nullptr, output);
  if (o.silenced)
    std::fill(y, y + n, 0.0);
  else
    ApplyGain(o.gain_db, y, n);
  return o;
}

LevelOutcome DecideLevel(const LevelRequest &r, const double *reference_dbfs,
                         const LevelMeter &output) {
  LevelOutcome o;
  if (reference_dbfs != nullptr) {
    o.reference_dbfs = *reference_dbfs;
    if (o.reference_dbfs == -std::numeric_limits<double>::infinity()) {
      o.silenced = true;
      return o;
    }
  }
  // Largest |y|; 0 when a sample is NaN (no gain is derived from it).
  const double peak = std::isfinite(output.peak()) ? output.peak() : 0.0;
  double gain = 0.0;
  if (r.normalize) {
    // The peak alone decides: any kept level would be scaled away again.
    if (peak > 0.0) {
      // A peak of 0.0001 (-80 dBFS) with target -1 would need 79 dB: capped is set and the gain is
      // 60.
      o.capped = r.normalize_dbfs - PeakDbfs(peak) > kMaxGainDb;
      gain = NormalizingGain(peak, r.normalize_dbfs);
    }
  } else {
    if (r.keep && reference_dbfs != nullptr) {
      const double level = output.ActiveDbfs();
      if (std::isfinite(o.reference_dbfs) && std::isfinite(level) && peak > 0.0) {
        gain = Clamp(o.reference_dbfs - level);
        // With peak 0.5 the limit is about 5.92 dB; a wanted gain of 10 becomes 5.92, with a
        // shortfall of 4.08.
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
  o.gain_db = gain;
  return o;
}

}  // namespace kalvo_frontend
