// SPDX-License-Identifier: BSD-3-Clause
// Distances between two analyses of the same input on the same frame grid
// (a streaming one against the whole-input one): voicing agreement, gross
// pitch error, F0 difference in cents, envelope log-spectral distance and
// aperiodicity difference. Shared by the tests and the benchmarks.
#ifndef KALVO_TESTS_SUPPORT_ANALYSIS_DISTANCE_H_
#define KALVO_TESTS_SUPPORT_ANALYSIS_DISTANCE_H_

#include <algorithm>
#include <cmath>
#include <vector>

namespace kalvo_test {

struct AnalysisDistance {
  long long frames = 0;
  double voicing_agreement = 0.0;  // share of frames voiced in both or unvoiced in both
  double gpe = 0.0;                // share of frames voiced in both off by more than 20 %
  double median_cents = 0.0;       // median |F0 difference| over frames voiced in both
  double envelope_lsd = 0.0;       // dB: per frame the RMS over bins of the dB difference, averaged
  double aperiodicity_db = 0.0;    // dB: mean |difference| over the bins of frames voiced in both
};

// Running sums of the distance, fed a frame at a time (bins values per row).
class DistanceAccumulator {
 public:
  void Add(double f0_a, double f0_b, const double *sp_a, const double *sp_b, const double *ap_a,
           const double *ap_b, int bins) {
    ++frames_;
    const bool va = f0_a > 0.0, vb = f0_b > 0.0;
    if (va == vb) ++agree_;
    double sum = 0.0;
    for (int k = 0; k < bins; ++k) {
      const double d = 10.0 * std::log10(sp_a[k] / sp_b[k]);
      sum += d * d;
    }
    lsd_ += std::sqrt(sum / bins);
    if (!(va && vb)) return;
    const double cents = std::fabs(1200.0 * std::log2(f0_a / f0_b));
    cents_.push_back(cents);
    if (std::fabs(f0_a / f0_b - 1.0) > 0.2) ++gross_;
    for (int k = 0; k < bins; ++k) ap_ += std::fabs(20.0 * std::log10(ap_a[k] / ap_b[k]));
    ap_bins_ += bins;
  }

  AnalysisDistance Result() const {
    AnalysisDistance d;
    d.frames = frames_;
    if (frames_ == 0) return d;
    d.voicing_agreement = static_cast<double>(agree_) / frames_;
    d.envelope_lsd = lsd_ / frames_;
    if (!cents_.empty()) {
      std::vector<double> c = cents_;
      std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
      d.median_cents = c[c.size() / 2];
      d.gpe = static_cast<double>(gross_) / static_cast<double>(cents_.size());
    }
    if (ap_bins_ > 0) d.aperiodicity_db = ap_ / static_cast<double>(ap_bins_);
    return d;
  }

 private:
  long long frames_ = 0, agree_ = 0, gross_ = 0, ap_bins_ = 0;
  double lsd_ = 0.0, ap_ = 0.0;
  std::vector<double> cents_;
};

}  // namespace kalvo_test

#endif  // KALVO_TESTS_SUPPORT_ANALYSIS_DISTANCE_H_
