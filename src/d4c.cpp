// SPDX-License-Identifier: BSD-3-Clause
// Band aperiodicity: a voicing pre-pass, then for each analysed frame a
// group-delay-like spectrum whose flatness is measured in bands 3000 Hz apart
// and interpolated (in dB) to every output bin.
#include "kalvo/d4c.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "aperiodicitybands.h"
#include "kalvo/common.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "kmath.h"
#include "parallel_internal.h"
#include "randn_internal.h"
#include "samplepositions.h"

namespace {

constexpr double kLog2 = 0.6931471805599453;
// Lowest F0 of the analysis and of the voicing pre-pass; they size the FFTs.
constexpr double kFloorF0D4C = 47.0;
constexpr double kFloorF0LoveTrain = 40.0;
constexpr double kLoveTrainLowEdge = 100.0;
constexpr double kLoveTrainSplit = 4000.0;
constexpr double kLoveTrainHighEdge = 7900.0;
constexpr int kHanning = 1;
constexpr int kBlackman = 2;
// Unvoiced frames cost next to nothing: finer ranges keep a range of
// voiced ones from holding up a parallel call.
constexpr int kRangesPerThread = 16;

// The cosines of the latest windowing and the window built from them,
// reused while F0 and the length ratio repeat: the two centroid windows of a
// frame are the same Blackman window, and its Hanning window takes the same
// cosines.
struct WindowMemo {
  double window_length_ratio = 0.0;
  double f0 = 0.0;
  std::vector<double> cosines;               // cos(t_j)
  std::vector<double> double_angle_cosines;  // cos(2 t_j)
  int window_type = -1;                      // of window; -1 for none yet
  std::vector<double> window;
  // Scratch of one windowing.
  std::vector<int> base_index;
  std::vector<int> safe_index;
};

// Half spectra of one analysed frame, reused over the frames of a range;
// every one is written in full before it is read.
struct FrameScratch {
  explicit FrameScratch(int fft_size)
      : static_centroid(fft_size / 2 + 1),
        smoothed_power_spectrum(fft_size / 2 + 1),
        static_group_delay(fft_size / 2 + 1),
        centroid1(fft_size / 2 + 1),
        centroid2(fft_size / 2 + 1),
        real1(fft_size / 2 + 1),
        imag1(fft_size / 2 + 1),
        smoothed_group_delay(fft_size / 2 + 1),
        power_spectrum(fft_size / 2 + 1),
        sort_scratch(fft_size / 2 + 1) {}
  std::vector<double> static_centroid;
  std::vector<double> smoothed_power_spectrum;
  std::vector<double> static_group_delay;
  std::vector<double> centroid1;
  std::vector<double> centroid2;
  std::vector<double> real1;
  std::vector<double> imag1;
  std::vector<double> smoothed_group_delay;
  std::vector<double> power_spectrum;
  std::vector<double> sort_scratch;
};

int GetWindowLength(int fs, double current_f0, double window_length_ratio);
bool FitsAnalysis(double current_f0, int fs, int fft_size);
bool IsAnalysed(double f0, double aperiodicity0, int fs, int fft_size,
                const D4COption *option);
std::vector<uint64_t> GetLoveTrainDraws(int fs, const double *f0,
                                        int f0_length);
void D4CLoveTrain(const double *x, int fs, int x_length, const double *f0,
                  int f0_length, const double *temporal_positions,
                  KalvoPool *pool, double *aperiodicity0);
void D4CLoveTrainFrames(const double *x, int fs, int x_length,
                        const double *f0, const double *temporal_positions,
                        int begin, int end, double *aperiodicity0);
double D4CLoveTrainSub(const double *x, int fs, int x_length,
                       double current_f0, double current_position,
                       int fft_size, int boundary0, int boundary1,
                       int boundary2, ForwardRealFFT *forward_real_fft,
                       WindowMemo *memo, double *power_spectrum,
                       int power_spectrum_length);
void D4CGeneralBody(const double *x, int x_length, int fs, double current_f0,
                    int fft_size, double current_position,
                    int number_of_aperiodicities, const double *window,
                    int window_length, ForwardRealFFT *forward_real_fft,
                    WindowMemo *memo, FrameScratch *scratch,
                    double *coarse_aperiodicity);
void GetStaticCentroid(const double *x, int x_length, int fs,
                       double current_f0, int fft_size,
                       double current_position,
                       ForwardRealFFT *forward_real_fft, WindowMemo *memo,
                       FrameScratch *scratch, double *centroid);
void GetCentroid(const double *x, int x_length, int fs, double current_f0,
                 int fft_size, double current_position,
                 ForwardRealFFT *forward_real_fft, WindowMemo *memo,
                 FrameScratch *scratch, double *centroid);
void GetSmoothedPowerSpectrum(const double *x, int x_length, int fs,
                              double current_f0, int fft_size,
                              double current_position,
                              ForwardRealFFT *forward_real_fft,
                              WindowMemo *memo,
                              double *smoothed_power_spectrum);
void GetStaticGroupDelay(const double *static_centroid,
                         const double *smoothed_power_spectrum, int fs,
                         double current_f0, int fft_size,
                         FrameScratch *scratch, double *static_group_delay);
void GetCoarseAperiodicity(const double *static_group_delay, int fs,
                           int fft_size, int number_of_aperiodicities,
                           const double *window, int window_length,
                           ForwardRealFFT *forward_real_fft,
                           FrameScratch *scratch,
                           double *coarse_aperiodicity);
void SortPowerSpectrum(std::vector<double> *power_spectrum,
                       std::vector<double> *scratch);
void ScatterByDigit(const double *from, int length, uint64_t smallest,
                    int shift, double *to);
void GetWindowedWaveform(const double *x, int x_length, int fs,
                         double current_f0, double current_position,
                         int window_type, double window_length_ratio,
                         WindowMemo *memo, double *waveform);
void SetParametersForGetWindowedWaveform(int half_window_length, int x_length,
                                         double current_position, int fs,
                                         double current_f0, int window_type,
                                         double window_length_ratio,
                                         int *base_index, int *safe_index,
                                         WindowMemo *memo);

}  // namespace

void InitializeD4COption(D4COption *option) { option->threshold = 0.85; }

void D4C(const double *x, int x_length, int fs,
         const double *temporal_positions, const double *f0, int f0_length,
         int fft_size, const D4COption *option, double **aperiodicity) {
  D4CParallel(x, x_length, fs, temporal_positions, f0, f0_length, fft_size,
              option, nullptr, aperiodicity);
}

void D4CParallel(const double *x, int x_length, int fs,
                 const double *temporal_positions, const double *f0,
                 int f0_length, int fft_size, const D4COption *option,
                 KalvoPool *pool, double **aperiodicity) {
  std::vector<double> voicing(MyMaxInt(f0_length, 0));
  D4CVoicingParallel(x, x_length, fs, temporal_positions, f0, f0_length, pool,
                     voicing.data());
  D4CFramesParallel(x, x_length, fs, temporal_positions, f0, f0_length,
                    fft_size, option, voicing.data(), 0, f0_length, pool,
                    aperiodicity);
}

void D4CVoicingParallel(const double *x, int x_length, int fs,
                        const double *temporal_positions, const double *f0,
                        int f0_length, KalvoPool *pool, double *voicing) {
  randn_reseed();
  if (f0_length <= 0) return;
  D4CLoveTrain(x, fs, x_length, f0, f0_length, temporal_positions, pool,
               voicing);
}

void D4CFramesParallel(const double *x, int x_length, int fs,
                       const double *temporal_positions, const double *f0,
                       int f0_length, int fft_size, const D4COption *option,
                       const double *voicing, int first_frame,
                       int frame_count, KalvoPool *pool,
                       double **aperiodicity) {
  randn_reseed();
  if (first_frame < 0 || frame_count < 0 ||
      frame_count > f0_length - first_frame)
    return;
  InitializeAperiodicity(frame_count, fft_size, aperiodicity);
  if (f0_length <= 0) return;
  // The generator as the pre-pass over every frame leaves it.
  kalvo_randn::SetState(kalvo_randn::JumpAhead(
      kalvo_randn::GetState(), GetLoveTrainDraws(fs, f0, f0_length).back()));

  const int fft_size_d4c = static_cast<int>(kmath::pow(
      2.0, 1.0 + static_cast<int>(kmath::log(4.0 * fs / kFloorF0D4C + 1.0) /
                                  kLog2)));
  const int number_of_aperiodicities = GetNumberOfAperiodicities(fs);

  // Odd window spanning +-3000 Hz of analysis bins.
  const int window_length =
      static_cast<int>(fft_size_d4c * kFrequencyInterval / fs) * 2 + 1;
  std::vector<double> window(window_length);
  NuttallWindow(window_length, window.data());

  std::vector<double> coarse_frequency_axis(number_of_aperiodicities + 2);
  std::vector<double> initial_coarse_aperiodicity(number_of_aperiodicities +
                                                  2);
  InitializeCoarseAperiodicity(fs, number_of_aperiodicities,
                               coarse_frequency_axis.data(),
                               initial_coarse_aperiodicity.data());

  std::vector<double> frequency_axis(fft_size / 2 + 1);
  for (int i = 0; i <= fft_size / 2; ++i)
    frequency_axis[i] = static_cast<double>(fs) * i / fft_size;

  // An analysed frame draws for its two centroid windows and its Hanning
  // window, all four periods long.
  std::vector<uint64_t> draws_before(f0_length + 1, 0);
  for (int i = 0; i < f0_length; ++i)
    draws_before[i + 1] =
        draws_before[i] +
        (IsAnalysed(f0[i], voicing[i], fs, fft_size_d4c, option)
             ? 3 * static_cast<uint64_t>(GetWindowLength(
                       fs, MyMaxDouble(kFloorF0D4C, f0[i]), 4.0))
             : 0);

  kalvo_parallel::ForRangesWithDraws(
      pool, first_frame, first_frame + frame_count, draws_before,
      [&](int begin, int end, int) {
        ForwardRealFFT forward_real_fft = {};
        InitializeForwardRealFFT(fft_size_d4c, &forward_real_fft);
        std::vector<double> coarse_aperiodicity(initial_coarse_aperiodicity);
        WindowMemo memo;
        FrameScratch scratch(fft_size_d4c);
        for (int i = begin; i < end; ++i) {
          if (!IsAnalysed(f0[i], voicing[i], fs, fft_size_d4c, option))
            continue;
          D4CGeneralBody(x, x_length, fs, MyMaxDouble(kFloorF0D4C, f0[i]),
                         fft_size_d4c, temporal_positions[i],
                         number_of_aperiodicities, window.data(),
                         window_length, &forward_real_fft, &memo, &scratch,
                         &coarse_aperiodicity[1]);
          GetAperiodicity(coarse_frequency_axis.data(),
                          coarse_aperiodicity.data(), number_of_aperiodicities,
                          frequency_axis.data(), fft_size,
                          aperiodicity[i - first_frame]);
        }
        DestroyForwardRealFFT(&forward_real_fft);
      },
      kRangesPerThread);
}

namespace {

// 2h + 1 samples, h = window_length_ratio / 2 periods of current_f0.
int GetWindowLength(int fs, double current_f0, double window_length_ratio) {
  return matlab_round(fs * window_length_ratio / current_f0 * 0.5) * 2 + 1;
}

// The frame body folds and smooths the spectrum over F0 Hz, which must stay
// inside the analysis half spectrum; an F0 beyond it (about fs / 2), or NaN,
// is not analysed.
bool FitsAnalysis(double current_f0, int fs, int fft_size) {
  return fft_size * current_f0 / fs < fft_size / 2 - 1.0;
}

// Frames with F0 0, a voicing ratio at or below the threshold, or an F0 the
// analysis cannot hold keep the fully aperiodic rows.
bool IsAnalysed(double f0, double aperiodicity0, int fs, int fft_size,
                const D4COption *option) {
  return f0 != 0.0 && option->threshold < aperiodicity0 &&
         FitsAnalysis(MyMaxDouble(kFloorF0D4C, f0), fs, fft_size);
}

// A voiced frame draws for its Blackman window of three periods.
std::vector<uint64_t> GetLoveTrainDraws(int fs, const double *f0,
                                        int f0_length) {
  std::vector<uint64_t> draws_before(f0_length + 1, 0);
  for (int i = 0; i < f0_length; ++i)
    draws_before[i + 1] =
        draws_before[i] +
        (f0[i] == 0.0 ? 0
                      : static_cast<uint64_t>(GetWindowLength(
                            fs, MyMaxDouble(f0[i], kFloorF0LoveTrain), 3.0)));
  return draws_before;
}

void D4CLoveTrain(const double *x, int fs, int x_length, const double *f0,
                  int f0_length, const double *temporal_positions,
                  KalvoPool *pool, double *aperiodicity0) {
  kalvo_parallel::ForRangesWithDraws(
      pool, 0, f0_length, GetLoveTrainDraws(fs, f0, f0_length),
      [&](int begin, int end, int) {
        D4CLoveTrainFrames(x, fs, x_length, f0, temporal_positions, begin, end,
                           aperiodicity0);
      },
      kRangesPerThread);
}

// Voicing ratio of every frame in [begin, end): share of the power in
// (100, 4000] Hz within (100, 7900] Hz; 0 for frames with F0 0.
void D4CLoveTrainFrames(const double *x, int fs, int x_length,
                        const double *f0, const double *temporal_positions,
                        int begin, int end, double *aperiodicity0) {
  const int fft_size = static_cast<int>(kmath::pow(
      2.0,
      1.0 + static_cast<int>(kmath::log(3.0 * fs / kFloorF0LoveTrain + 1.0) /
                             kLog2)));
  ForwardRealFFT forward_real_fft = {};
  InitializeForwardRealFFT(fft_size, &forward_real_fft);

  const int boundary0 =
      static_cast<int>(std::ceil(kLoveTrainLowEdge * fft_size / fs));
  const int boundary1 =
      static_cast<int>(std::ceil(kLoveTrainSplit * fft_size / fs));
  const int boundary2 =
      static_cast<int>(std::ceil(fft_size * kLoveTrainHighEdge / fs));

  // Below 15800 Hz the upper edges lie past the Nyquist bin; the array is
  // long enough to reach them and those entries count as zero power.
  const int power_spectrum_length = MyMaxInt(fft_size, boundary2 + 1);
  std::vector<double> power_spectrum(power_spectrum_length);

  WindowMemo memo;
  for (int i = begin; i < end; ++i) {
    if (f0[i] == 0.0) {
      aperiodicity0[i] = 0.0;
      continue;
    }
    aperiodicity0[i] = D4CLoveTrainSub(
        x, fs, x_length, MyMaxDouble(f0[i], kFloorF0LoveTrain),
        temporal_positions[i], fft_size, boundary0, boundary1, boundary2,
        &forward_real_fft, &memo, power_spectrum.data(),
        power_spectrum_length);
  }

  DestroyForwardRealFFT(&forward_real_fft);
}

double D4CLoveTrainSub(const double *x, int fs, int x_length,
                       double current_f0, double current_position,
                       int fft_size, int boundary0, int boundary1,
                       int boundary2, ForwardRealFFT *forward_real_fft,
                       WindowMemo *memo, double *power_spectrum,
                       int power_spectrum_length) {
  double *waveform = forward_real_fft->waveform;
  // 1.5 periods on each side.
  const int window_length = GetWindowLength(fs, current_f0, 3.0);
  GetWindowedWaveform(x, x_length, fs, current_f0, current_position,
                      kBlackman, 3.0, memo, waveform);
  for (int i = window_length; i < fft_size; ++i) waveform[i] = 0.0;
  fft_execute(forward_real_fft->forward_fft);

  const fft_complex *spectrum = forward_real_fft->spectrum;
  std::fill(power_spectrum, power_spectrum + power_spectrum_length, 0.0);
  for (int i = boundary0 + 1; i <= fft_size / 2; ++i)
    power_spectrum[i] =
        spectrum[i][0] * spectrum[i][0] + spectrum[i][1] * spectrum[i][1];
  // power_spectrum[boundary0] is 0, so the sum starts at boundary0 + 1.
  for (int i = boundary0; i <= boundary2; ++i)
    power_spectrum[i] += power_spectrum[i - 1];

  return power_spectrum[boundary1] / power_spectrum[boundary2];
}

// Band values (dB) of one frame into coarse_aperiodicity[0 .. n - 1].
void D4CGeneralBody(const double *x, int x_length, int fs, double current_f0,
                    int fft_size, double current_position,
                    int number_of_aperiodicities, const double *window,
                    int window_length, ForwardRealFFT *forward_real_fft,
                    WindowMemo *memo, FrameScratch *scratch,
                    double *coarse_aperiodicity) {
  double *static_centroid = scratch->static_centroid.data();
  double *smoothed_power_spectrum = scratch->smoothed_power_spectrum.data();
  double *static_group_delay = scratch->static_group_delay.data();

  GetStaticCentroid(x, x_length, fs, current_f0, fft_size, current_position,
                    forward_real_fft, memo, scratch, static_centroid);
  GetSmoothedPowerSpectrum(x, x_length, fs, current_f0, fft_size,
                           current_position, forward_real_fft, memo,
                           smoothed_power_spectrum);
  GetStaticGroupDelay(static_centroid, smoothed_power_spectrum, fs,
                      current_f0, fft_size, scratch, static_group_delay);
  GetCoarseAperiodicity(static_group_delay, fs, fft_size,
                        number_of_aperiodicities, window, window_length,
                        forward_real_fft, scratch, coarse_aperiodicity);

  // Higher F0 raises the band values; 100 Hz leaves them as measured.
  for (int i = 0; i < number_of_aperiodicities; ++i)
    coarse_aperiodicity[i] =
        MyMinDouble(0.0, coarse_aperiodicity[i] + (current_f0 - 100.0) / 50.0);
}

// Sum of the centroid spectra a quarter period before and after the frame,
// which cancels the dependence on the pulse position.
void GetStaticCentroid(const double *x, int x_length, int fs,
                       double current_f0, int fft_size,
                       double current_position,
                       ForwardRealFFT *forward_real_fft, WindowMemo *memo,
                       FrameScratch *scratch, double *centroid) {
  double *centroid1 = scratch->centroid1.data();
  double *centroid2 = scratch->centroid2.data();
  GetCentroid(x, x_length, fs, current_f0, fft_size,
              current_position - 0.25 / current_f0, forward_real_fft, memo,
              scratch, centroid1);
  GetCentroid(x, x_length, fs, current_f0, fft_size,
              current_position + 0.25 / current_f0, forward_real_fft, memo,
              scratch, centroid2);
  for (int i = 0; i <= fft_size / 2; ++i)
    centroid[i] = centroid1[i] + centroid2[i];
  DCCorrection(centroid, current_f0, fs, fft_size, centroid);
}

// Re(conj(X) * Y), with X the spectrum of the unit-energy segment and Y that
// of the same segment times a time ramp.
void GetCentroid(const double *x, int x_length, int fs, double current_f0,
                 int fft_size, double current_position,
                 ForwardRealFFT *forward_real_fft, WindowMemo *memo,
                 FrameScratch *scratch, double *centroid) {
  double *waveform = forward_real_fft->waveform;
  const fft_complex *spectrum = forward_real_fft->spectrum;
  GetWindowedWaveform(x, x_length, fs, current_f0, current_position,
                      kBlackman, 4.0, memo, waveform);
  const int length = GetWindowLength(fs, current_f0, 4.0);
  std::fill(waveform + length, waveform + fft_size, 0.0);

  const int last = matlab_round((fs + fs) / current_f0) * 2;
  double power = 0.0;
  for (int i = 0; i <= last; ++i) power += waveform[i] * waveform[i];
  const double norm = std::sqrt(power);
  for (int i = 0; i <= last; ++i) waveform[i] /= norm;

  fft_execute(forward_real_fft->forward_fft);
  double *real1 = scratch->real1.data();
  double *imag1 = scratch->imag1.data();
  for (int i = 0; i <= fft_size / 2; ++i) {
    real1[i] = spectrum[i][0];
    imag1[i] = spectrum[i][1];
  }

  // The ramp starts at 1, not 0; the zero padding stays +0.
  for (int i = 0; i < length; ++i) waveform[i] *= i + 1.0;
  fft_execute(forward_real_fft->forward_fft);
  for (int i = 0; i <= fft_size / 2; ++i)
    centroid[i] = spectrum[i][0] * real1[i] + imag1[i] * spectrum[i][1];
}

// Power spectrum of a two-period Hanning segment, smoothed over f0 Hz.
void GetSmoothedPowerSpectrum(const double *x, int x_length, int fs,
                              double current_f0, int fft_size,
                              double current_position,
                              ForwardRealFFT *forward_real_fft,
                              WindowMemo *memo,
                              double *smoothed_power_spectrum) {
  double *waveform = forward_real_fft->waveform;
  const fft_complex *spectrum = forward_real_fft->spectrum;
  GetWindowedWaveform(x, x_length, fs, current_f0, current_position, kHanning,
                      4.0, memo, waveform);
  std::fill(waveform + GetWindowLength(fs, current_f0, 4.0),
            waveform + fft_size, 0.0);
  fft_execute(forward_real_fft->forward_fft);
  for (int i = 0; i <= fft_size / 2; ++i)
    smoothed_power_spectrum[i] =
        spectrum[i][0] * spectrum[i][0] + spectrum[i][1] * spectrum[i][1];
  DCCorrection(smoothed_power_spectrum, current_f0, fs, fft_size,
               smoothed_power_spectrum);
  LinearSmoothing(smoothed_power_spectrum, current_f0, fs, fft_size,
                  smoothed_power_spectrum);
}

// Centroid over power, smoothed over f0 / 2 Hz, minus its own f0-wide
// smoothing: what remains is the fine structure around the trend.
void GetStaticGroupDelay(const double *static_centroid,
                         const double *smoothed_power_spectrum, int fs,
                         double current_f0, int fft_size,
                         FrameScratch *scratch, double *static_group_delay) {
  // Where the smoothed power has cancelled to exactly 0 (a band with no
  // energy at all) the ratio is undefined; such bins carry no group delay.
  for (int i = 0; i <= fft_size / 2; ++i)
    static_group_delay[i] = smoothed_power_spectrum[i] > 0.0
                                ? static_centroid[i] / smoothed_power_spectrum[i]
                                : 0.0;
  LinearSmoothing(static_group_delay, 0.5 * current_f0, fs, fft_size,
                  static_group_delay);

  double *smoothed_group_delay = scratch->smoothed_group_delay.data();
  LinearSmoothing(static_group_delay, current_f0, fs, fft_size,
                  smoothed_group_delay);
  for (int i = 0; i <= fft_size / 2; ++i)
    static_group_delay[i] -= smoothed_group_delay[i];
}

// For each band: the share (dB) of the band's group-delay power that lies
// outside its boundary + 1 strongest components.
void GetCoarseAperiodicity(const double *static_group_delay, int fs,
                           int fft_size, int number_of_aperiodicities,
                           const double *window, int window_length,
                           ForwardRealFFT *forward_real_fft,
                           FrameScratch *scratch,
                           double *coarse_aperiodicity) {
  const int boundary = matlab_round(8.0 * fft_size / window_length);
  const int half_window_length = window_length / 2;
  double *waveform = forward_real_fft->waveform;
  const fft_complex *spectrum = forward_real_fft->spectrum;
  // Only the first window_length entries change below: the tail stays zero.
  std::fill(waveform, waveform + fft_size, 0.0);

  std::vector<double> &power_spectrum = scratch->power_spectrum;
  std::vector<double> &sort_scratch = scratch->sort_scratch;
  for (int i = 0; i < number_of_aperiodicities; ++i) {
    const int center = static_cast<int>(
        (i + 1) * kFrequencyInterval * fft_size / fs);
    for (int j = 0; j <= half_window_length * 2; ++j)
      waveform[j] =
          static_group_delay[center - half_window_length + j] * window[j];
    fft_execute(forward_real_fft->forward_fft);
    for (int j = 0; j <= fft_size / 2; ++j)
      power_spectrum[j] =
          spectrum[j][0] * spectrum[j][0] + spectrum[j][1] * spectrum[j][1];
    SortPowerSpectrum(&power_spectrum, &sort_scratch);
    for (int j = 1; j <= fft_size / 2; ++j)
      power_spectrum[j] += power_spectrum[j - 1];
    // A band without any group-delay power shows no periodic structure:
    // it is taken as fully aperiodic (0 dB) instead of 0/0.
    coarse_aperiodicity[i] =
        power_spectrum[fft_size / 2] > 0.0
            ? 10.0 * kmath::log10(power_spectrum[fft_size / 2 - boundary - 1] /
                                power_spectrum[fft_size / 2])
            : 0.0;
  }
}

// Ascending order. Non-negative doubles order like their bit patterns, so
// two counting passes over the top 20 bits of key - smallest key (spread
// over the actual range of the values) leave only rare near-ties, which an
// insertion pass puts in place. The result is the unique ascending
// sequence, as a comparison sort gives; anything unusual (a negative value,
// a NaN, many near-ties) is left to std::sort, with NaN ordered after every
// number so that the order stays strict. scratch holds as many values.
void SortPowerSpectrum(std::vector<double> *power_spectrum,
                       std::vector<double> *scratch) {
  const int length = static_cast<int>(power_spectrum->size());
  if (length < 2) return;
  double *values = power_spectrum->data();
  double *buffer = scratch->data();
  const uint64_t kLargestNonNegative = 0x7FF0000000000000ULL;  // +inf
  uint64_t smallest = kLargestNonNegative;
  uint64_t largest = 0;
  for (int i = 0; i < length; ++i) {
    uint64_t key;
    std::memcpy(&key, &values[i], sizeof(key));
    if (key > kLargestNonNegative) {
      std::sort(power_spectrum->begin(), power_spectrum->end(),
                [](double a, double b) {
                  return a < b || (std::isnan(b) && !std::isnan(a));
                });
      return;
    }
    smallest = key < smallest ? key : smallest;
    largest = key > largest ? key : largest;
  }

  const int kDigitBits = 10;
  const uint64_t kMask = (1u << kDigitBits) - 1;
  int high_shift = 0;
  while (((largest - smallest) >> high_shift) > kMask) ++high_shift;
  const int low_shift = MyMaxInt(0, high_shift - kDigitBits);
  ScatterByDigit(values, length, smallest, low_shift, buffer);
  ScatterByDigit(buffer, length, smallest, high_shift, values);

  long moves = 0;
  const long move_limit = 16L * length;
  for (int i = 1; i < length && moves <= move_limit; ++i) {
    const double value = values[i];
    int j = i;
    for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
    values[j] = value;
    moves += i - j;
  }
  if (moves > move_limit)
    std::sort(power_spectrum->begin(), power_spectrum->end());
}

// One stable counting pass of the sort: from into to, ordered by the 10 bits
// of key - smallest at shift. The two halves of from are counted and placed
// side by side with their own offsets (the first half's values first within
// a digit): neighbouring values of a smooth spectrum often share a digit, and
// two independent chains of counter updates run faster than one.
void ScatterByDigit(const double *from, int length, uint64_t smallest,
                    int shift, double *to) {
  const int kDigits = 1 << 10;
  const uint64_t kMask = kDigits - 1;
  const int half = length / 2;
  auto digit = [&](int i) {
    uint64_t key;
    std::memcpy(&key, &from[i], sizeof(key));
    return static_cast<int>(((key - smallest) >> shift) & kMask);
  };
  int first[kDigits] = {0};
  int second[kDigits] = {0};
  for (int i = 0; i < half; ++i) {
    ++first[digit(i)];
    ++second[digit(half + i)];
  }
  if (length - half > half) ++second[digit(length - 1)];
  int start = 0;
  for (int d = 0; d < kDigits; ++d) {
    const int a = first[d];
    const int b = second[d];
    first[d] = start;
    second[d] = start + a;
    start += a + b;
  }
  for (int i = 0; i < half; ++i) {
    to[first[digit(i)]++] = from[i];
    to[second[digit(half + i)]++] = from[half + i];
  }
  if (length - half > half) to[second[digit(length - 1)]++] = from[length - 1];
}

// Writes 2h + 1 windowed samples centred on current_position (h =
// window_length_ratio / 2 periods), with the window-weighted mean removed.
// window_type 1 is a Hanning window, anything else a Blackman window; neither
// is normalised.
void GetWindowedWaveform(const double *x, int x_length, int fs,
                         double current_f0, double current_position,
                         int window_type, double window_length_ratio,
                         WindowMemo *memo, double *waveform) {
  const int length = GetWindowLength(fs, current_f0, window_length_ratio);
  const int half_window_length = length / 2;
  memo->base_index.resize(length);
  memo->safe_index.resize(length);
  const int *safe_index = memo->safe_index.data();
  SetParametersForGetWindowedWaveform(
      half_window_length, x_length, current_position, fs, current_f0,
      window_type, window_length_ratio, memo->base_index.data(),
      memo->safe_index.data(), memo);
  const double *window = memo->window.data();

  // The tiny noise keeps silent segments from producing 0/0 later on.
  kalvo_randn::Fill(waveform, length);
  for (int i = 0; i < length; ++i)
    waveform[i] = x[safe_index[i]] * window[i] + waveform[i] * 0.000000000001;

  double tmp_weight1 = 0.0;
  double tmp_weight2 = 0.0;
  for (int i = 0; i < length; ++i) {
    tmp_weight1 += waveform[i];
    tmp_weight2 += window[i];
  }
  const double weighting_coefficient = tmp_weight1 / tmp_weight2;
  for (int i = 0; i < length; ++i)
    waveform[i] -= window[i] * weighting_coefficient;
}

void SetParametersForGetWindowedWaveform(int half_window_length, int x_length,
                                         double current_position, int fs,
                                         double current_f0, int window_type,
                                         double window_length_ratio,
                                         int *base_index, int *safe_index,
                                         WindowMemo *memo) {
  const int length = half_window_length * 2 + 1;
  for (int i = 0; i < length; ++i) base_index[i] = -half_window_length + i;

  // Samples outside the signal repeat its first or last sample.
  const int origin = kalvo_positions::GetWindowOrigin(
      current_position * fs + 0.001, half_window_length, x_length);
  for (int i = 0; i < length; ++i)
    safe_index[i] =
        MyMinInt(x_length - 1, MyMaxInt(0, origin + base_index[i]));

  // The cosines depend on F0 and the ratio only (fs is fixed per call).
  if (memo->window_length_ratio != window_length_ratio ||
      memo->f0 != current_f0 ||
      memo->cosines.size() != static_cast<std::size_t>(length)) {
    memo->window_length_ratio = window_length_ratio;
    memo->f0 = current_f0;
    memo->cosines.resize(length);
    memo->double_angle_cosines.resize(length);
    // Angles first, then the batch cosines in place (same bits). The angles
    // of -j and j are exact negatives and kmath's cosine is even to the bit,
    // so the half before the centre mirrors the half after it.
    const int h = half_window_length;
    double *cosines = memo->cosines.data();
    double *double_angle_cosines = memo->double_angle_cosines.data();
    for (int i = h; i < length; ++i) {
      const double position = 2.0 * base_index[i] / window_length_ratio / fs *
                              KALVO_PI * current_f0;
      cosines[i] = position;
      double_angle_cosines[i] = position * 2.0;
    }
    kmath::cos_array(cosines + h, length - h, cosines + h);
    kmath::cos_array(double_angle_cosines + h, length - h,
                     double_angle_cosines + h);
    for (int k = 1; k <= h; ++k) {
      cosines[h - k] = cosines[h + k];
      double_angle_cosines[h - k] = double_angle_cosines[h + k];
    }
    memo->window_type = -1;
  }
  if (memo->window_type == window_type) return;

  memo->window_type = window_type;
  memo->window.resize(length);
  double *window = memo->window.data();
  const double *cosines = memo->cosines.data();
  const double *double_angle_cosines = memo->double_angle_cosines.data();
  if (window_type == kHanning) {
    for (int i = 0; i < length; ++i) window[i] = 0.5 * cosines[i] + 0.5;
  } else {
    for (int i = 0; i < length; ++i)
      window[i] = 0.42 + 0.5 * cosines[i] + 0.08 * double_angle_cosines[i];
  }
}

}  // namespace
