// SPDX-License-Identifier: BSD-3-Clause
// Output level: how much of a waveform lies beyond full scale (1.0), the
// active speech level, and the one level step (keep the input's level,
// gain, peak normalisation) the command-line tool and Python apply before
// writing.
#ifndef KALVO_FRONTEND_LEVEL_H_
#define KALVO_FRONTEND_LEVEL_H_

#include <cstddef>
#include <vector>

namespace kalvo_frontend {

struct ClipStats {
  long long clipped = 0;  // samples with |x| > 1 (NaN counts as clipped)
  double peak = 0.0;      // largest |x|; NaN when a sample is NaN
};

ClipStats MeasureClipping(const double *y, size_t n);

// Peak in dB relative to full scale, 20 log10(peak); -inf for silence.
double PeakDbfs(double peak);

// The gain in dB that brings a peak to target_dbfs, within +-kMaxGainDb;
// 0 for silence.
double NormalizingGain(double peak, double target_dbfs);

// y[i] *= 10^(gain_db / 20), in place.
void ApplyGain(double gain_db, double *y, size_t n);

// Default target of peak normalisation, dBFS.
constexpr double kDefaultNormalizeDbfs = -1.0;
// Largest gain either way, given or from normalisation, dB, and the lowest
// normalisation target offered, dBFS.
constexpr double kMaxGainDb = 60.0;
constexpr double kMinNormalizeDbfs = -60.0;

// Active speech level in dBFS: the RMS over the 10 ms frames (the whole
// signal when shorter) whose power lies within kActiveRangeDb of the
// loudest frame's. Pauses and the noise floor below the gate do not count,
// so a resynthesis is compared with its input on the speech itself.
// -inf for digital silence.
double ActiveLevelDbfs(const double *x, size_t n, int fs);
constexpr double kActiveRangeDb = 40.0;
constexpr double kActiveFrameSeconds = 0.01;

// ActiveLevelDbfs and the peak of samples given a block at a time, in
// order: the same values whatever the split.
class LevelMeter {
 public:
  explicit LevelMeter(int fs);
  void Add(const double *x, size_t n);
  double ActiveDbfs() const;
  // Largest |x|; NaN once a sample was NaN.
  double peak() const { return peak_; }

 private:
  size_t frame_;
  size_t filled_ = 0;     // samples in the frame being summed
  double current_ = 0.0;  // its energy so far
  std::vector<double> energy_;  // the complete frames'
  double peak_ = 0.0;
};

// Kept levels are lowered as a whole so that the peak stays at or below
// this (a margin for 16-bit rounding and lossy encoders).
constexpr double kPeakCeilingDbfs = -0.1;

// What the level step does. keep: y gets the reference's active level, then
// one gain for the whole output lowers it if its peak would pass
// kPeakCeilingDbfs; a silent reference gives a silent output. Then either
// gain_db is added or, with normalize, the peak is brought to
// normalize_dbfs (the gain capped at kMaxGainDb; a silent reference stays
// silent).
struct LevelRequest {
  bool keep = false;
  double gain_db = 0.0;
  bool normalize = false;
  double normalize_dbfs = kDefaultNormalizeDbfs;
};

struct LevelOutcome {
  double gain_db = 0.0;          // applied to every sample (not when silenced)
  double reference_dbfs = 0.0;   // active level of the reference (keep only)
  double kept_shortfall_db = 0.0;  // how far below the reference's level the peak limit left it
  bool silenced = false;         // the reference is digital silence: y set to zeros
  bool peak_limited = false;     // keep lowered the level for the peak
  bool capped = false;           // normalisation stopped at kMaxGainDb
};

// In place on y[0..n). reference (the analysed input, reference_n samples at
// fs) may be null when there is none; keep then does nothing.
LevelOutcome ApplyLevel(const LevelRequest &request, const double *reference, size_t reference_n,
                        int fs, double *y, size_t n);
// ApplyLevel's decision for an output measured by `output` (all of it), the
// reference's active level given (ActiveLevelDbfs) or absent: the gain to
// apply to every sample, or silenced (the output is to be zeros).
LevelOutcome DecideLevel(const LevelRequest &request, const double *reference_dbfs,
                         const LevelMeter &output);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_LEVEL_H_
