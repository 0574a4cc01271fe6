// StoneMask: refines each frame's F0 by the instantaneous frequency of its
// first harmonics, read from the spectra of a Blackman-windowed segment and
// of the same segment under the window's time derivative.
#include "kalvo/stonemask.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

// One FFT work record per power-of-two length, indexed by the exponent and
// created on first use: creating the tables per frame would dominate. Every
// use rewrites the whole waveform buffer, so a shared record gives the same
// spectra as a fresh one.
const int kMaxFFTExponent = 31;

// The per-frame arrays of a run of frames, kept across its frames and grown
// to the longest window met (every use writes what it later reads).
struct FrameBuffers {
  std::vector<double> base_time, main_window, diff_window;
  std::vector<int> base_index, safe_index;
  std::vector<double> power_spectrum, numerator_i;
  std::unique_ptr<fft_complex[]> main_spectrum, diff_spectrum;
  int spectrum_size = 0;
};

double GetRefinedF0(const double *x, int x_length, double fs,
                    double current_position, double initial_f0,
                    ForwardRealFFT *forward_real_ffts, FrameBuffers *buffers);
double GetMeanF0(const double *x, int x_length, double fs,
                 double current_position, double initial_f0, int fft_size,
                 double window_length_in_time, int base_time_length,
                 const ForwardRealFFT *forward_real_fft, FrameBuffers *buffers);
void GetBaseIndex(double current_position, const double *base_time,
                  int base_time_length, double fs, int *base_index);
void GetMainWindow(double current_position, const int *base_index,
                   int base_time_length, double fs,
                   double window_length_in_time, double *main_window);
void GetDiffWindow(const double *main_window, int base_time_length,
                   double *diff_window);
void GetSpectra(const double *x, int x_length, int fft_size,
                const int *base_index, const double *main_window,
                const double *diff_window, int base_time_length,
                const ForwardRealFFT *forward_real_fft, int *safe_index,
                fft_complex *main_spectrum, fft_complex *diff_spectrum);
double GetTentativeF0(const double *power_spectrum,
                      const double *numerator_i, int fft_size, double fs,
                      double initial_f0);
double FixF0(const double *power_spectrum, const double *numerator_i,
             int fft_size, double fs, double initial_f0,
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
    std::vector<ForwardRealFFT> forward_real_ffts(kMaxFFTExponent + 1,
                                                  ForwardRealFFT());
    FrameBuffers buffers;
    for (int i = begin; i < end; ++i)
      refined_f0[i] = GetRefinedF0(x, x_length, fs, temporal_positions[i],
                                   f0[i], forward_real_ffts.data(), &buffers);
    for (ForwardRealFFT &forward_real_fft : forward_real_ffts)
      if (forward_real_fft.fft_size != 0)
        DestroyForwardRealFFT(&forward_real_fft);
  });
}

namespace {

double GetRefinedF0(const double *x, int x_length, double fs,
                    double current_position, double initial_f0,
                    ForwardRealFFT *forward_real_ffts, FrameBuffers *buffers) {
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
  ForwardRealFFT *forward_real_fft = &forward_real_ffts[fft_exponent];
  if (forward_real_fft->fft_size == 0)
    InitializeForwardRealFFT(fft_size, forward_real_fft);

  double mean_f0 =
      GetMeanF0(x, x_length, fs, current_position, initial_f0, fft_size,
                window_length_in_time, base_time_length, forward_real_fft,
                buffers);

  // A refinement that moves more than 20 % is not trusted, nor one that is
  // not a number (non-finite or overflowing samples).
  if (!(fabs(mean_f0 - initial_f0) / initial_f0 <= 0.2)) return initial_f0;
  return mean_f0;
}

double GetMeanF0(const double *x, int x_length, double fs,
                 double current_position, double initial_f0, int fft_size,
                 double window_length_in_time, int base_time_length,
                 const ForwardRealFFT *forward_real_fft, FrameBuffers *buffers) {
  if (buffers->spectrum_size < fft_size) {
    buffers->main_spectrum.reset(new fft_complex[fft_size]);
    buffers->diff_spectrum.reset(new fft_complex[fft_size]);
    buffers->spectrum_size = fft_size;
  }
  fft_complex *main_spectrum = buffers->main_spectrum.get();
  fft_complex *diff_spectrum = buffers->diff_spectrum.get();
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
  GetSpectra(x, x_length, fft_size, base_index, main_window, diff_window,
             base_time_length, forward_real_fft, buffers->safe_index.data(),
             main_spectrum, diff_spectrum);

  buffers->power_spectrum.resize(fft_size / 2 + 1);
  buffers->numerator_i.resize(fft_size / 2 + 1);
  double *power_spectrum = buffers->power_spectrum.data();
  double *numerator_i = buffers->numerator_i.data();
  for (int j = 0; j <= fft_size / 2; ++j) {
    numerator_i[j] = main_spectrum[j][0] * diff_spectrum[j][1] -
                     main_spectrum[j][1] * diff_spectrum[j][0];
    power_spectrum[j] = main_spectrum[j][0] * main_spectrum[j][0] +
                        main_spectrum[j][1] * main_spectrum[j][1];
  }

  return GetTentativeF0(power_spectrum, numerator_i, fft_size, fs, initial_f0);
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

// Samples outside the signal repeat its end samples.
void GetSpectra(const double *x, int x_length, int fft_size,
                const int *base_index, const double *main_window,
                const double *diff_window, int base_time_length,
                const ForwardRealFFT *forward_real_fft, int *safe_index,
                fft_complex *main_spectrum, fft_complex *diff_spectrum) {
  for (int i = 0; i < base_time_length; ++i)
    safe_index[i] = MyMaxInt(0, MyMinInt(x_length - 1, base_index[i]));

  for (int i = 0; i < base_time_length; ++i)
    forward_real_fft->waveform[i] = x[safe_index[i]] * main_window[i];
  for (int i = base_time_length; i < fft_size; ++i)
    forward_real_fft->waveform[i] = 0.0;
  fft_execute(forward_real_fft->forward_fft);
  for (int i = 0; i <= fft_size / 2; ++i) {
    main_spectrum[i][0] = forward_real_fft->spectrum[i][0];
    main_spectrum[i][1] = forward_real_fft->spectrum[i][1];
  }

  // The transform leaves its input as it is: the padding is still zero.
  for (int i = 0; i < base_time_length; ++i)
    forward_real_fft->waveform[i] = x[safe_index[i]] * diff_window[i];
  fft_execute(forward_real_fft->forward_fft);
  for (int i = 0; i <= fft_size / 2; ++i) {
    diff_spectrum[i][0] = forward_real_fft->spectrum[i][0];
    diff_spectrum[i][1] = forward_real_fft->spectrum[i][1];
  }
}

// Two harmonics first, for a robust anchor; then six around the anchor.
double GetTentativeF0(const double *power_spectrum,
                      const double *numerator_i, int fft_size, double fs,
                      double initial_f0) {
  double tentative_f0 =
      FixF0(power_spectrum, numerator_i, fft_size, fs, initial_f0, 2);
  if (!(tentative_f0 > 0.0 && tentative_f0 <= initial_f0 * 2.0)) return 0.0;
  return FixF0(power_spectrum, numerator_i, fft_size, fs, tentative_f0, 6);
}

// Each harmonic contributes its instantaneous frequency divided by its number,
// weighted by number times amplitude. Harmonics whose bin lies outside
// 0 .. fft_size / 2 are skipped.
double FixF0(const double *power_spectrum, const double *numerator_i,
             int fft_size, double fs, double initial_f0,
             int number_of_harmonics) {
  double numerator = 0.0;
  double denominator = 0.0;
  for (int i = 0; i < number_of_harmonics; ++i) {
    int n = i + 1;
    int index = matlab_round(n * (initial_f0 * fft_size / fs));
    if (index < 0 || index > fft_size / 2) continue;
    double instantaneous_frequency =
        power_spectrum[index] == 0.0
            ? 0.0
            : numerator_i[index] / power_spectrum[index] * fs * 0.5 /
                      KALVO_PI +
                  static_cast<double>(index) * fs / fft_size;
    double amplitude = sqrt(power_spectrum[index]);
    numerator += amplitude * instantaneous_frequency;
    denominator += n * amplitude;
  }
  return numerator / (denominator + 1e-12);
}

}  // namespace
