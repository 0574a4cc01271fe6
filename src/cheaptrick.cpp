// SPDX-License-Identifier: BSD-3-Clause
// Spectral envelope: pitch-adaptive windowing, smoothing along frequency and
// cepstral liftering that removes the harmonic ripple of voiced speech.
#include "kalvo/cheaptrick.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "constants.h"
#include "kalvo/common.h"
#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "kmath.h"
#include "parallel_internal.h"
#include "randn_internal.h"
#include "samplepositions.h"

namespace {

// The window and the lifters of the latest analysis F0, reused while it
// repeats (every unvoiced frame is analysed at the same 500 Hz).
struct F0Memo {
  double window_f0 = 0.0;
  std::vector<double> window;
  double lifter_f0 = 0.0;
  std::vector<double> smoothing_lifter;
  std::vector<double> compensation_lifter;
  // Scratch of one frame: the window's sample indices and the draws of the
  // spectral floor.
  std::vector<int> base_index;
  std::vector<int> safe_index;
  std::vector<double> noise;
};

double GetAnalysisF0(double f0, double f0_floor_eff);
int GetWindowLength(int fs, double current_f0);
uint64_t GetFrameDraws(int fs, double current_f0, int fft_size);
void AnalyseFrames(const double *x, int x_length, int fs,
                   const double *temporal_positions, const double *f0,
                   double f0_floor_eff, const CheapTrickOption *option,
                   int begin, int end, int first_row, double **spectrogram);
bool IsAnalysable(int x_length, int fs, const double *f0, int f0_length,
                  double f0_floor_eff, int fft_size);
void CheapTrickGeneralBody(const double *x, int x_length, int fs,
                           double current_f0, int fft_size,
                           double current_position, double q1,
                           const ForwardRealFFT *forward_real_fft,
                           const InverseRealFFT *inverse_real_fft,
                           F0Memo *memo, double *spectral_envelope);
void GetWindowedWaveform(const double *x, int x_length, int fs,
                         double current_f0, double current_position,
                         const ForwardRealFFT *forward_real_fft,
                         F0Memo *memo);
void SetParametersForGetWindowedWaveform(int half_window_length, int x_length,
                                         double current_position, int fs,
                                         double current_f0, int *base_index,
                                         int *safe_index, F0Memo *memo);
void GetPowerSpectrum(int fs, double current_f0, int fft_size,
                      const ForwardRealFFT *forward_real_fft);
void AddInfinitesimalNoise(const double *input_spectrum, int fft_size,
                           F0Memo *memo, double *output_spectrum);
void SmoothingWithRecovery(double current_f0, int fs, int fft_size, double q1,
                           const ForwardRealFFT *forward_real_fft,
                           const InverseRealFFT *inverse_real_fft,
                           F0Memo *memo, double *spectral_envelope);

}  // namespace

void CheapTrick(const double *x, int x_length, int fs,
                const double *temporal_positions, const double *f0,
                int f0_length, const CheapTrickOption *option,
                double **spectrogram) {
  CheapTrickParallel(x, x_length, fs, temporal_positions, f0, f0_length,
                     option, nullptr, spectrogram);
}

void CheapTrickParallel(const double *x, int x_length, int fs,
                        const double *temporal_positions, const double *f0,
                        int f0_length, const CheapTrickOption *option,
                        KalvoPool *pool, double **spectrogram) {
  CheapTrickFramesParallel(x, x_length, fs, temporal_positions, f0, f0_length,
                           option, 0, f0_length, pool, spectrogram);
}

void CheapTrickFramesParallel(const double *x, int x_length, int fs,
                              const double *temporal_positions,
                              const double *f0, int f0_length,
                              const CheapTrickOption *option, int first_frame,
                              int frame_count, KalvoPool *pool,
                              double **spectrogram) {
  randn_reseed();

  const int fft_size = option->fft_size;
  const double f0_floor_eff = GetF0FloorForCheapTrick(fs, fft_size);
  if (!IsAnalysable(x_length, fs, f0, f0_length, f0_floor_eff, fft_size) ||
      first_frame < 0 || frame_count < 0 ||
      frame_count > f0_length - first_frame)
    return;

  std::vector<uint64_t> draws_before(f0_length + 1, 0);
  for (int i = 0; i < f0_length; ++i)
    draws_before[i + 1] =
        draws_before[i] +
        GetFrameDraws(fs, GetAnalysisF0(f0[i], f0_floor_eff), fft_size);
  kalvo_parallel::ForRangesWithDraws(
      pool, first_frame, first_frame + frame_count, draws_before,
      [&](int begin, int end, int) {
        AnalyseFrames(x, x_length, fs, temporal_positions, f0, f0_floor_eff,
                      option, begin, end, first_frame, spectrogram);
      });
}

int GetFFTSizeForCheapTrick(int fs, const CheapTrickOption *option) {
  const double y = 3.0 * fs / option->f0_floor + 1.0;
  const int k = static_cast<int>(kmath::log(y) / 0.6931471805599453);
  return static_cast<int>(kmath::pow(2.0, k + 1.0));
}

double GetF0FloorForCheapTrick(int fs, int fft_size) {
  return 3.0 * fs / (fft_size - 3.0);
}

void InitializeCheapTrickOption(int fs, CheapTrickOption *option) {
  option->q1 = -0.15;
  option->f0_floor = 71.0;
  option->fft_size = GetFFTSizeForCheapTrick(fs, option);
}

namespace {

// Frames at or below the floor (unvoiced ones included) get a 500 Hz
// analysis.
double GetAnalysisF0(double f0, double f0_floor_eff) {
  return f0 > f0_floor_eff ? f0 : kalvo_constants::kUnvoicedF0;
}

// Three periods of the analysis F0, odd.
int GetWindowLength(int fs, double current_f0) {
  return matlab_round(fs * 1.5 / current_f0) * 2 + 1;
}

// A frame draws once per windowed sample and once per half-spectrum bin.
uint64_t GetFrameDraws(int fs, double current_f0, int fft_size) {
  return static_cast<uint64_t>(GetWindowLength(fs, current_f0)) +
         static_cast<uint64_t>(fft_size / 2 + 1);
}

// Frames [begin, end) with their own transform records and memo; frame i
// into spectrogram[i - first_row].
void AnalyseFrames(const double *x, int x_length, int fs,
                   const double *temporal_positions, const double *f0,
                   double f0_floor_eff, const CheapTrickOption *option,
                   int begin, int end, int first_row, double **spectrogram) {
  const int fft_size = option->fft_size;
  ForwardRealFFT forward_real_fft = {};
  InitializeForwardRealFFT(fft_size, &forward_real_fft);
  InverseRealFFT inverse_real_fft = {};
  InitializeInverseRealFFT(fft_size, &inverse_real_fft);

  F0Memo memo;
  for (int i = begin; i < end; ++i) {
    const double current_f0 = GetAnalysisF0(f0[i], f0_floor_eff);
    CheapTrickGeneralBody(x, x_length, fs, current_f0, fft_size,
                          temporal_positions[i], option->q1, &forward_real_fft,
                          &inverse_real_fft, &memo,
                          spectrogram[i - first_row]);
  }

  DestroyForwardRealFFT(&forward_real_fft);
  DestroyInverseRealFFT(&inverse_real_fft);
}

// Checked before any row is written, so a rejected call leaves the caller's
// rows untouched. Every frame must fit fft_size: its window, the bins read by
// the low-frequency folding (u + 3 of them) and the mirror margin of the
// smoothing (B bins on each side of a half spectrum of fft_size / 2 bins).
bool IsAnalysable(int x_length, int fs, const double *f0, int f0_length,
                  double f0_floor_eff, int fft_size) {
  // fft_size >= 4 keeps the effective floor positive, so every analysis F0
  // is positive and its window length finite.
  if (x_length < 1 || fs < 1 || fft_size < 4 ||
      (fft_size & (fft_size - 1)) != 0)
    return false;
  for (int i = 0; i < f0_length; ++i) {
    const double current_f0 = GetAnalysisF0(f0[i], f0_floor_eff);
    if (GetWindowLength(fs, current_f0) > fft_size) return false;
    // Compared before truncation to int: u + 3 <= fft_size and B <= h.
    const double folded_bins = fft_size * current_f0 / fs;
    if (!(folded_bins < fft_size - 2.0)) return false;
    const double smoothing_bins = fft_size * (current_f0 * 2.0 / 3.0) / fs;
    if (!(smoothing_bins < fft_size / 2)) return false;
  }
  return true;
}

void CheapTrickGeneralBody(const double *x, int x_length, int fs,
                           double current_f0, int fft_size,
                           double current_position, double q1,
                           const ForwardRealFFT *forward_real_fft,
                           const InverseRealFFT *inverse_real_fft,
                           F0Memo *memo, double *spectral_envelope) {
  GetWindowedWaveform(x, x_length, fs, current_f0, current_position,
                      forward_real_fft, memo);
  GetPowerSpectrum(fs, current_f0, fft_size, forward_real_fft);
  LinearSmoothing(forward_real_fft->waveform, current_f0 * 2.0 / 3.0, fs,
                  fft_size, forward_real_fft->waveform);
  AddInfinitesimalNoise(forward_real_fft->waveform, fft_size, memo,
                        forward_real_fft->waveform);
  SmoothingWithRecovery(current_f0, fs, fft_size, q1, forward_real_fft,
                        inverse_real_fft, memo, spectral_envelope);
}

// Three fundamental periods of x around current_position, weighted by a
// unit-energy raised cosine, into waveform[0 .. 2h].
void GetWindowedWaveform(const double *x, int x_length, int fs,
                         double current_f0, double current_position,
                         const ForwardRealFFT *forward_real_fft,
                         F0Memo *memo) {
  const int window_length = GetWindowLength(fs, current_f0);
  const int half_window_length = window_length / 2;
  memo->base_index.resize(window_length);
  memo->safe_index.resize(window_length);
  const int *safe_index = memo->safe_index.data();
  SetParametersForGetWindowedWaveform(half_window_length, x_length,
                                      current_position, fs, current_f0,
                                      memo->base_index.data(),
                                      memo->safe_index.data(), memo);
  const double *window = memo->window.data();

  double *waveform = forward_real_fft->waveform;
  // The tiny noise keeps the spectrum of a silent segment away from zero.
  kalvo_randn::Fill(waveform, window_length);
  for (int i = 0; i < window_length; ++i)
    waveform[i] = x[safe_index[i]] * window[i] + waveform[i] * 1e-12;

  double tmp_weight1 = 0.0;
  double tmp_weight2 = 0.0;
  for (int i = 0; i < window_length; ++i) {
    tmp_weight1 += waveform[i];
    tmp_weight2 += window[i];
  }
  const double weighting_coefficient = tmp_weight1 / tmp_weight2;
  for (int i = 0; i < window_length; ++i)
    waveform[i] -= window[i] * weighting_coefficient;
}

void SetParametersForGetWindowedWaveform(int half_window_length, int x_length,
                                         double current_position, int fs,
                                         double current_f0, int *base_index,
                                         int *safe_index, F0Memo *memo) {
  const int window_length = half_window_length * 2 + 1;
  for (int i = 0; i < window_length; ++i)
    base_index[i] = -half_window_length + i;

  const int origin = kalvo_positions::GetWindowOrigin(
      current_position * fs + 0.001, half_window_length, x_length);
  for (int i = 0; i < window_length; ++i)
    safe_index[i] = MyMinInt(x_length - 1, MyMaxInt(0, origin + base_index[i]));

  // The window depends on F0 alone (fs is fixed per call).
  if (memo->window_f0 == current_f0 &&
      memo->window.size() == static_cast<std::size_t>(window_length))
    return;
  memo->window_f0 = current_f0;
  memo->window.resize(window_length);
  double *window = memo->window.data();
  double average = 0.0;
  // Angles first, then the batch cosine in place (same bits). The angles of
  // -j and j are exact negatives and kmath's cosine is even to the bit, so
  // the half before the centre mirrors the half after it.
  const int h = half_window_length;
  for (int i = h; i < window_length; ++i) {
    const double position = (base_index[i] / 1.5) / fs;
    window[i] = position * KALVO_PI * current_f0;
  }
  kmath::cos_array(window + h, window_length - h, window + h);
  for (int k = 1; k <= h; ++k) window[h - k] = window[h + k];
  for (int i = 0; i < window_length; ++i) {
    window[i] = 0.5 * window[i] + 0.5;
    average += window[i] * window[i];
  }
  average = std::sqrt(average);
  for (int i = 0; i < window_length; ++i) window[i] /= average;
}

// Power spectrum of the zero-padded segment, bins 0 .. fft_size / 2 written
// back into waveform, with the components below F0 folded in.
void GetPowerSpectrum(int fs, double current_f0, int fft_size,
                      const ForwardRealFFT *forward_real_fft) {
  double *waveform = forward_real_fft->waveform;
  for (int i = GetWindowLength(fs, current_f0); i < fft_size; ++i)
    waveform[i] = 0.0;
  fft_execute(forward_real_fft->forward_fft);

  const fft_complex *spectrum = forward_real_fft->spectrum;
  for (int i = 0; i <= fft_size / 2; ++i)
    waveform[i] = spectrum[i][0] * spectrum[i][0] + spectrum[i][1] * spectrum[i][1];
  DCCorrection(waveform, current_f0, fs, fft_size, waveform);
}

// 2^-52 of |N(0, 1)| per bin keeps the logarithm finite.
// The output may be the input.
void AddInfinitesimalNoise(const double *input_spectrum, int fft_size,
                           F0Memo *memo, double *output_spectrum) {
  memo->noise.resize(fft_size / 2 + 1);
  double *noise = memo->noise.data();
  kalvo_randn::Fill(noise, fft_size / 2 + 1);
  for (int i = 0; i <= fft_size / 2; ++i)
    output_spectrum[i] = std::fabs(noise[i]) * KALVO_EPSILON + input_spectrum[i];
}

// Cepstral liftering of the log power spectrum: a sinc lifter smooths away
// the ripple left by the harmonics and the compensation lifter restores the
// formant peaks it flattens.
void SmoothingWithRecovery(double current_f0, int fs, int fft_size, double q1,
                           const ForwardRealFFT *forward_real_fft,
                           const InverseRealFFT *inverse_real_fft,
                           F0Memo *memo, double *spectral_envelope) {
  // The lifters depend on F0 alone (fs, fft_size and q1 are fixed per call).
  if (memo->lifter_f0 != current_f0 || memo->smoothing_lifter.empty()) {
    memo->lifter_f0 = current_f0;
    memo->smoothing_lifter.resize(fft_size);
    memo->compensation_lifter.resize(fft_size);
    double *smoothing_lifter = memo->smoothing_lifter.data();
    double *compensation_lifter = memo->compensation_lifter.data();
    smoothing_lifter[0] = 1.0;
    compensation_lifter[0] = (1.0 - 2.0 * q1) + 2.0 * q1;
    // Angles first, then the batch sine and cosine in place (same bits).
    for (int i = 1; i <= fft_size / 2; ++i) {
      const double quefrency = static_cast<double>(i) / fs;
      smoothing_lifter[i] = KALVO_PI * current_f0 * quefrency;
      compensation_lifter[i] = KALVO_2PI * quefrency * current_f0;
    }
    kmath::sin_array(smoothing_lifter + 1, fft_size / 2, smoothing_lifter + 1);
    kmath::cos_array(compensation_lifter + 1, fft_size / 2,
                     compensation_lifter + 1);
    for (int i = 1; i <= fft_size / 2; ++i) {
      const double quefrency = static_cast<double>(i) / fs;
      smoothing_lifter[i] /= (KALVO_PI * current_f0 * quefrency);
      compensation_lifter[i] =
          (1.0 - 2.0 * q1) + 2.0 * q1 * compensation_lifter[i];
    }
  }
  const double *smoothing_lifter = memo->smoothing_lifter.data();
  const double *compensation_lifter = memo->compensation_lifter.data();

  double *waveform = forward_real_fft->waveform;
  kmath::log_array(waveform, fft_size / 2 + 1, waveform);
  for (int i = 1; i < fft_size / 2; ++i) waveform[fft_size - i] = waveform[i];
  fft_execute(forward_real_fft->forward_fft);

  const fft_complex *cepstrum = forward_real_fft->spectrum;
  fft_complex *lifted = inverse_real_fft->spectrum;
  for (int i = 0; i <= fft_size / 2; ++i) {
    lifted[i][0] = cepstrum[i][0] * smoothing_lifter[i] *
                   compensation_lifter[i] / fft_size;
    lifted[i][1] = 0.0;
  }
  fft_execute(inverse_real_fft->inverse_fft);

  kmath::exp_array(inverse_real_fft->waveform, fft_size / 2 + 1,
                   spectral_envelope);
}

}  // namespace
