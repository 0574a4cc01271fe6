// Clipping figures, gain and peak normalisation.
#include "frontend/level.h"

#include <cmath>
#include <limits>

namespace kalvo_frontend {

ClipStats MeasureClipping(const double *y, size_t n) {
  ClipStats s;
  for (size_t i = 0; i < n; ++i) {
    const double a = std::fabs(y[i]);
    // NaN compares false with everything, so the tests below would miss it. For the same reason a
    // NaN peak is not replaced by later samples.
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
  // A peak of 0.5 lies at about -6.02 dBFS, so a target of -1 gives about 5.02 dB.
  return target_dbfs - PeakDbfs(peak);
}

void ApplyGain(double gain_db, double *y, size_t n) {
  if (gain_db == 0.0) return;
  const double factor = std::pow(10.0, gain_db / 20.0);
  for (size_t i = 0; i < n; ++i) y[i] *= factor;
}

}  // namespace kalvo_frontend
