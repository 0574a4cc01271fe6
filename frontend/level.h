// Output level: how much of a waveform lies beyond full scale (1.0), and
// the gain and peak normalisation the command-line tool and Python apply
// before writing.
#ifndef KALVO_FRONTEND_LEVEL_H_
#define KALVO_FRONTEND_LEVEL_H_

#include <cstddef>

namespace kalvo_frontend {

struct ClipStats {
  long long clipped = 0;  // samples with |x| > 1 (NaN counts as clipped)
  double peak = 0.0;      // largest |x|; NaN when a sample is NaN
};

ClipStats MeasureClipping(const double *y, size_t n);

// Peak in dB relative to full scale, 20 log10(peak); -inf for silence.
double PeakDbfs(double peak);

// The gain in dB that brings a peak to target_dbfs; 0 for silence.
double NormalizingGain(double peak, double target_dbfs);

// y[i] *= 10^(gain_db / 20), in place.
void ApplyGain(double gain_db, double *y, size_t n);

// Default target of peak normalisation, dBFS.
constexpr double kDefaultNormalizeDbfs = -1.0;
// Ranges offered for a gain (dB, either sign) and a normalisation target.
constexpr double kMaxGainDb = 60.0;
constexpr double kMinNormalizeDbfs = -60.0;

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_LEVEL_H_
