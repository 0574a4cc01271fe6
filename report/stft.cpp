// SPDX-License-Identifier: BSD-3-Clause
// Short-time power spectra: window, transform, band maxima, time averages.
#include "stft.h"

#include <kalvo/fft.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kalvo_report {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFloorPower = 1e-30;  // -300 dB: silence stays finite

// Hann window sampled at the centres of n cells: no zero end points, so a
// window of one or two samples still passes the signal.
std::vector<double> HannWindow(int n) {
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double s = std::sin(kPi * (i + 0.5) / n);
    w[i] = s * s;
  }
  return w;
}

// The bins whose power row r takes the maximum of: those whose own cell
// (half a bin either side) overlaps the band between the midpoints to the
// neighbouring rows. A peak between rows thus shows in both, and a sine
// loses at most what half a bin off its frequency costs.
struct Band {
  int first = 0, last = 0;
};

std::vector<Band> RowBands(const std::vector<double> &freqs, int fft_size, int fs) {
  const double bin_hz = static_cast<double>(fs) / fft_size;
  const int top = fft_size / 2;
  const int rows = static_cast<int>(freqs.size());
  std::vector<Band> bands(freqs.size());
  for (int r = 0; r < rows; ++r) {
    const double lo = r == 0 ? freqs[0] : 0.5 * (freqs[r - 1] + freqs[r]);
    const double hi = r + 1 == rows ? freqs[r] : 0.5 * (freqs[r] + freqs[r + 1]);
    Band b;
    b.first = static_cast<int>(std::ceil(lo / bin_hz - 0.5));
    b.last = static_cast<int>(std::floor(hi / bin_hz + 0.5));
    b.first = std::max(0, std::min(top, b.first));
    b.last = std::max(b.first, std::min(top, b.last));
    bands[r] = b;
  }
  return bands;
}

// One real FFT plan with its arrays, released on scope exit.
struct RealFft {
  explicit RealFft(int n)
      : bins(n / 2 + 1), input(static_cast<size_t>(n)), output(new fft_complex[bins]()),
        plan(fft_plan_dft_r2c_1d(n, input.data(), output.get(), FFT_ESTIMATE)) {}
  ~RealFft() { fft_destroy_plan(plan); }
  RealFft(const RealFft &) = delete;
  RealFft &operator=(const RealFft &) = delete;
  int bins;
  std::vector<double> input;
  std::unique_ptr<fft_complex[]> output;
  fft_plan plan;
};

// Adds weight times the power spectrum of the window centred on sample
// `centre` to acc (fft_size / 2 + 1 bins), scaled so that a full-scale
// sine peaks at 1.
void AddWindowPower(const double *x, int x_length, long long centre, const std::vector<double> &w,
                    double scale, double weight, RealFft *fft, double *acc) {
  const int n = static_cast<int>(w.size());
  const long long start = centre - n / 2;
  std::fill(fft->input.begin(), fft->input.end(), 0.0);
  for (int i = 0; i < n; ++i) {
    const long long j = start + i;
    if (j >= 0 && j < x_length && std::isfinite(x[j])) fft->input[i] = x[j] * w[i];
  }
  fft_execute(fft->plan);
  for (int k = 0; k < fft->bins; ++k) {
    const double re = fft->output[k][0], im = fft->output[k][1];
    acc[k] += weight * scale * (re * re + im * im);
  }
}

}  // namespace

int StftWindowLength(int fs, double window_ms) {
  return std::max(1, static_cast<int>(std::lround(window_ms * fs / 1000.0)));
}

int StftFftSize(int fs, double window_ms) {
  const int window = StftWindowLength(fs, window_ms);
  int n = 2;
  while (n < window || n * kStftMaxBinHz < fs) n *= 2;
  return n;
}

double StftNoiseDb(int fs, double window_ms) {
  const std::vector<double> w = HannWindow(StftWindowLength(fs, window_ms));
  double sum = 0.0, squares = 0.0;
  for (double v : w) sum += v, squares += v * v;
  return 10.0 * std::log10(4.0 * squares / (sum * sum));
}

std::vector<double> StftDb(const double *x, int x_length, const StftGrid &grid,
                           const std::vector<double> &freqs) {
  const int fft_size = StftFftSize(grid.fs, grid.window_ms);
  const std::vector<double> w = HannWindow(StftWindowLength(grid.fs, grid.window_ms));
  double sum = 0.0;
  for (double v : w) sum += v;
  const double scale = 4.0 / (sum * sum);  // |X| of a sine of amplitude A peaks at A sum / 2
  const std::vector<Band> bands = RowBands(freqs, fft_size, grid.fs);
  const double hop = grid.hop_ms;
  const double sub_hop = std::min(kStftMaxSubHopMs, 0.5 * grid.window_ms);
  const int sub = std::max(1, static_cast<int>(std::ceil(hop / sub_hop - 1e-9)));

  RealFft fft(fft_size);
  std::vector<double> acc(static_cast<size_t>(fft_size / 2 + 1));
  std::vector<double> db;
  db.reserve(static_cast<size_t>(grid.columns) * freqs.size());
  for (int c = 0; c < grid.columns; ++c) {
    const double t = c * hop;  // ms
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int j = 0; j < sub; ++j) {
      const double tj = t + ((j + 0.5) / sub - 0.5) * hop;
      AddWindowPower(x, x_length, std::llround(tj * grid.fs / 1000.0), w, scale, 1.0 / sub, &fft,
                     acc.data());
    }
    for (const Band &b : bands) {
      const double peak = *std::max_element(acc.begin() + b.first, acc.begin() + b.last + 1);
      db.push_back(10.0 * std::log10(std::max(peak, kFloorPower)));
    }
  }
  return db;
}

}  // namespace kalvo_report
