// SPDX-License-Identifier: BSD-3-Clause
// StoneMask: refines each frame's F0 by the instantaneous frequency of its
// first harmonics, read from the spectra of a Blackman-windowed segment and
// of the same segment under the window's time derivative.
#include "kalvo/stonemask.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "kmath.h"
#include "parallel_internal.h"
#include "samplepositions.h"

namespace {

// Two FFT work records per power-of-two length (the main and the
// differentiated window), indexed by the exponent and created on first use:
// creating the tables per frame would dominate. The transform leaves its
// input unchanged, so each use clears only what the previous one wrote
// beyond the window (extent), and a shared record gives the same spectra as
// a fresh one.
const int kMaxFFTExponent = 31;
struct SpectrumPair {
  ForwardRealFFT main = ForwardRealFFT();
  ForwardRealFFT diff = ForwardRealFFT();
  int main_extent = 0;
  int diff_extent = 0;
};

// The per-frame arrays of a run of frames, kept across its frames and grown
// to the longest window met (every use writes what it later reads).
struct FrameBuffers {
  std::vector<double> base_time, main_window, diff_window;
  std::vector<int> base_index, safe_index;
};

double GetRefinedF0(const double *x, int x_length, double fs,
                    double current_position, double initial_f0,
                    SpectrumPair *pairs, FrameBuffers *buffers);
double GetMeanF0(const double *x, int x_length, double fs,
                 double current_position, double initial_f0,
                 double window_length_in_time, int base_time_length,
                 SpectrumPair *pair, FrameBuffers *buffers);
void GetBaseIndex(double current_position, const double *base_time,
                  int base_time_length, double fs, int *base_index);
void GetMainWindow(double current_position, const int *base_index,
                   int base_time_length, double fs,
                   double window_length_in_time, double *main_window);
void GetDiffWindow(const double *main_window, int base_time_length,
                   double *diff_window);
void GetSpectra(const double *x, int x_length, const int *base_index,
                const double *main_window, const double *diff_window,
                int base_time_length, int *safe_index, SpectrumPair *pair);
void FillWaveform(const double *x, const int *safe_index, const double *window,
                  int length, ForwardRealFFT *record, int *extent);
double GetTentativeF0(const SpectrumPair *pair, double fs, double initial_f0);
double FixF0(const SpectrumPair *pair, double fs, double initial_f0,
             int number_of_harmonics);

}  // namespace

void StoneMask(const double *x, int x_length, int fs,
               const double *temporal_positions, const double *f0,
               int f0_length, double *refined_f0) {
  StoneMaskParallel(x, x_length, fs, temporal_positions, f0, f0_length,
                    nullptr, refined_f0);
}

void StoneMaskParallel(const double *x, int x_length, int fs,
                       const double *temporal_positions, const double *f0,
                       int f0_length, KalvoPool *pool, double *refined_f0) {
  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    std::vector<SpectrumPair> pairs(kMaxFFTExponent + 1);
    FrameBuffers buffers;
    for (int i = begin; i < end; ++i)
      refined_f0[i] = GetRefinedF0(x, x_length, fs, temporal_positions[i],
                                   f0[i], pairs.data(), &buffers);
    for (SpectrumPair &pair : pairs) {
      if (pair.main.fft_size == 0) continue;
      DestroyForwardRealFFT(&pair.main);
      DestroyForwardRealFFT(&pair.diff);
    }
  });
}

namespace {

double GetRefinedF0(const double *x, int x_length, double fs,
                    double current_position, double initial_f0,
                    SpectrumPair *pairs, FrameBuffers *buffers) {
  // Written so that a NaN input F0 also gives 0.
  if (!(initial_f0 > 40.0 && initial_f0 <= fs / 12.0)) return 0.0;

  int half_window_length = static_cast<int>(1.5 * fs / initial_f0 + 1.0);
  double window_length_in_time = (2.0 * half_window_length + 1.0) / fs;
  int base_time_length = half_window_length * 2 + 1;
  buffers->base_time.resize(base_time_length);
  for (int i = 0; i < base_time_length; ++i)
    buffers->base_time[i] = (-half_window_length + i) / fs;
  // A power of two between two and four times the window length.
  int fft_exponent =
      2 + static_cast<int>(kmath::log(half_window_length * 2.0 + 1.0) /
                           0.6931471805599453);
  int fft_size = static_cast<int>(kmath::exp2(static_cast<double>(fft_exponent)));
  SpectrumPair *pair = &pairs[fft_exponent];
  if (pair->main.fft_size == 0) {
    InitializeForwardRealFFT(fft_size, &pair->main);  // zeroed
    InitializeForwardRealFFT(fft_size, &pair->diff);
  }

  double mean_f0 =
      GetMeanF0(x, x_length, fs, current_position, initial_f0,
                window_length_in_time, base_time_length, pair, buffers);

  // A refinement that moves more than 20 % is not trusted, nor one that is
  // not a number (non-finite or overflowing samples).
  if (!(fabs(mean_f0 - initial_f0) / initial_f0 <= 0.2)) return initial_f0;
  return mean_f0;
}

double GetMeanF0(const double *x, int x_length, double fs,
                 double current_position, double initial_f0,
                 double window_length_in_time, int base_time_length,
                 SpectrumPair *pair, FrameBuffers *buffers) {
  buffers->base_index.resize(base_time_length);
  buffers->safe_index.resize(base_time_length);
  buffers->main_window.resize(base_time_length);
  buffers->diff_window.resize(base_time_length);
  int *base_index = buffers->base_index.data();
  double *main_window = buffers->main_window.data();
  double *diff_window = buffers->diff_window.data();

  GetBaseIndex(current_position, buffers->base_time.data(), base_time_length,
               fs, base_index);
  GetMainWindow(current_position, base_index, base_time_length, fs,
                window_length_in_time, main_window);
  GetDiffWindow(main_window, base_time_length, diff_window);
  GetSpectra(x, x_length, base_index, main_window, diff_window,
             base_time_length, buffers->safe_index.data(), pair);
  return GetTentativeF0(pair, fs, initial_f0);
}

// One less than the rounded sample position: the window's support is offset
// by up to one sample from its centre at current_position. Positions beyond
// the int range (frame times far outside any signal) and NaN are pinned to
// its ends first; every position inside it is kept exactly.
void GetBaseIndex(double current_position, const double *base_time,
                  int base_time_length, double fs, int *base_index) {
  for (int i = 0; i < base_time_length; ++i)
    base_index[i] = matlab_round(kalvo_positions::ClampToIndexRange(
                        (base_time[i] + current_position) * fs)) -
                    1;
}

// Blackman window of window_length_in_time seconds centred exactly on
// current_position, evaluated at the (unclamped) sample positions.
void GetMainWindow(double current_position, const int *base_index,
                   int base_time_length, double fs,
                   double window_length_in_time, double *main_window) {
  // In blocks, so the cosines go through the batch form (same bits).
  const int kBlock = 64;
  double angle1[kBlock], angle2[kBlock];
  for (int start = 0; start < base_time_length; start += kBlock) {
    const int count = std::min(kBlock, base_time_length - start);
    for (int k = 0; k < count; ++k) {
      double tmp = base_index[start + k] / fs - current_position;
      angle1[k] = tmp * KALVO_2PI / window_length_in_time;
      angle2[k] = tmp * (4.0 * KALVO_PI) / window_length_in_time;
    }
    kmath::cos_array(angle1, count, angle1);
    kmath::cos_array(angle2, count, angle2);
    for (int k = 0; k < count; ++k)
      main_window[start + k] = (0.5 * angle1[k] + 0.42) + 0.08 * angle2[k];
  }
}

// Negated central difference of the main window, zeros assumed outside.
void GetDiffWindow(const double *main_window, int base_time_length,
                   double *diff_window) {
  diff_window[0] = -0.5 * main_window[1];
  for (int i = 1; i < base_time_length - 1; ++i)
    diff_window[i] = -0.5 * (main_window[i + 1] - main_window[i - 1]);
  diff_window[base_time_length - 1] = 0.5 * main_window[base_time_length - 2];
}

// Samples outside the signal repeat its end samples. The spectra stay in
// the pair's records.
void GetSpectra(const double *x, int x_length, const int *base_index,
                const double *main_window, const double *diff_window,
                int base_time_length, int *safe_index, SpectrumPair *pair) {
  for (int i = 0; i < base_time_length; ++i)
    safe_index[i] = MyMaxInt(0, MyMinInt(x_length - 1, base_index[i]));
  FillWaveform(x, safe_index, main_window, base_time_length, &pair->main,
               &pair->main_extent);
  FillWaveform(x, safe_index, diff_window, base_time_length, &pair->diff,
               &pair->diff_extent);
  fft_execute(pair->main.forward_fft);
  fft_execute(pair->diff.forward_fft);
}

// Beyond the samples written last time (extent) the waveform is still zero.
void FillWaveform(const double *x, const int *safe_index, const double *window,
                  int length, ForwardRealFFT *record, int *extent) {
  double *waveform = record->waveform;
  for (int i = 0; i < length; ++i) waveform[i] = x[safe_index[i]] * window[i];
  for (int i = length; i < *extent; ++i) waveform[i] = 0.0;
  *extent = length;
}

// Two harmonics first, for a robust anchor; then six around the anchor.
double GetTentativeF0(const SpectrumPair *pair, double fs, double initial_f0) {
  double tentative_f0 = FixF0(pair, fs, initial_f0, 2);
  if (!(tentative_f0 > 0.0 && tentative_f0 <= initial_f0 * 2.0)) return 0.0;
  return FixF0(pair, fs, tentative_f0, 6);
}

// Each harmonic contributes its instantaneous frequency divided by its number,
// weighted by number times amplitude. Harmonics whose bin lies outside
// 0 .. fft_size / 2 are skipped. Power and instantaneous-frequency numerator
// are formed at the harmonics' bins only.
double FixF0(const SpectrumPair *pair, double fs, double initial_f0,
             int number_of_harmonics) {
  const int fft_size = pair->main.fft_size;
  const fft_complex *main_spectrum = pair->main.spectrum;
  const fft_complex *diff_spectrum = pair->diff.spectrum;
  double numerator = 0.0;
  double denominator = 0.0;
  for (int i = 0; i < number_of_harmonics; ++i) {
    int n = i + 1;
    int index = matlab_round(n * (initial_f0 * fft_size / fs));
    if (index < 0 || index > fft_size / 2) continue;
    const double *m = main_spectrum[index];
    const double *d = diff_spectrum[index];
    const double numerator_i = m[0] * d[1] - m[1] * d[0];
    const double power_spectrum = m[0] * m[0] + m[1] * m[1];
    double instantaneous_frequency =
        power_spectrum == 0.0
            ? 0.0
            : numerator_i / power_spectrum * fs * 0.5 / KALVO_PI +
                  static_cast<double>(index) * fs / fft_size;
    double amplitude = sqrt(power_spectrum);
    numerator += amplitude * instantaneous_frequency;
    denominator += n * amplitude;
  }
  return numerator / (denominator + 1e-12);
}

}  // namespace
