// Batch synthesis: excitation pulses where the phase of the per-sample F0
// wraps, one minimum-phase impulse response per pulse, overlap-added.
#include "kalvo/synthesis.h"

#include <cmath>
#include <memory>
#include <vector>

#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/matlabfunctions.h"
#include "kmath.h"
#include "samplepositions.h"
#include "synthesis_internal.h"

namespace {

// Pulse rate that drives unvoiced samples, Hz.
const double kUnvoicedF0 = 500.0;

// The parameter set being synthesized.
typedef struct {
  const double *const *spectrogram;
  const double *const *aperiodicity;
  int f0_length;
  int fft_size;
  double frame_period;  // seconds
  int fs;
} SynthesisParameters;

// Transform records, DC-removal window and per-pulse scratch, created once
// per call and shared by all pulses.
typedef struct {
  MinimumPhaseAnalysis minimum_phase;
  InverseRealFFT inverse_real_fft;
  ForwardRealFFT forward_real_fft;
  const double *dc_remover;
  double *spectral_envelope;
  double *aperiodic_ratio;
  double *periodic_response;
  double *aperiodic_response;
} PulseWork;

int GetTimeBase(const double *f0, int f0_length, int fs, double frame_period,
                int y_length, double lowest_f0, double *pulse_locations,
                int *pulse_locations_index, double *pulse_locations_time_shift,
                double *interpolated_vuv);
void GetTemporalParametersForTimeBase(const double *f0, int f0_length, int fs,
                                      int y_length, double frame_period,
                                      double lowest_f0, double *time_axis,
                                      double *coarse_time_axis,
                                      double *coarse_f0, double *coarse_vuv);
int GetPulseLocationsForTimeBase(const double *interpolated_f0,
                                 const double *time_axis, int y_length, int fs,
                                 double *pulse_locations,
                                 int *pulse_locations_index,
                                 double *pulse_locations_time_shift);
void GetOneFrameSegment(double current_vuv, int noise_length,
                        const SynthesisParameters &parameters,
                        double current_time, double fractional_time_shift,
                        PulseWork *work, double *response);
void LocateFrames(double current_time, const SynthesisParameters &parameters,
                  int *lo, int *hi, double *a);
void GetSpectralEnvelope(double current_time,
                         const SynthesisParameters &parameters,
                         double *spectral_envelope);
void GetAperiodicRatio(double current_time,
                       const SynthesisParameters &parameters,
                       double *aperiodic_ratio);
void GetPeriodicResponse(double current_vuv, double fractional_time_shift,
                         const SynthesisParameters &parameters,
                         const PulseWork &work, double *periodic_response);
void GetSpectrumWithFractionalTimeShift(int fft_size, double coefficient,
                                        const InverseRealFFT *inverse_real_fft);
void RemoveDCComponent(const double *periodic_response, int fft_size,
                       const double *dc_remover, double *new_periodic_response);
void GetNoiseSpectrum(int noise_length, int fft_size,
                      const ForwardRealFFT *forward_real_fft);

}  // namespace

void Synthesis(const double *f0, int f0_length,
               const double *const *spectrogram,
               const double *const *aperiodicity, int fft_size,
               double frame_period, int fs, int y_length, double *y) {
  randn_reseed();
  if (y_length < 1) return;
  for (int i = 0; i < y_length; ++i) y[i] = 0.0;
  // The time base extrapolates from the last two frames.
  if (f0_length < 2) return;

  std::vector<double> impulse_response(fft_size);
  PulseWork work;
  InitializeMinimumPhaseAnalysis(fft_size, &work.minimum_phase);
  InitializeInverseRealFFT(fft_size, &work.inverse_real_fft);
  InitializeForwardRealFFT(fft_size, &work.forward_real_fft);

  // Per-sample arrays, each written before it is read (the pulse lists up
  // to the pulse count): no initial fill.
  std::unique_ptr<double[]> pulse_locations(new double[y_length]);
  std::unique_ptr<int[]> pulse_locations_index(new int[y_length]);
  std::unique_ptr<double[]> pulse_locations_time_shift(new double[y_length]);
  std::unique_ptr<double[]> interpolated_vuv(new double[y_length]);
  SynthesisParameters parameters = {spectrogram, aperiodicity, f0_length,
                                    fft_size,    frame_period / 1000.0, fs};
  // Integer quotient on purpose: 16000 / 1024 gives 15 + 1.0 = 16 Hz.
  double lowest_f0 = fs / fft_size + 1.0;
  int number_of_pulses =
      GetTimeBase(f0, f0_length, fs, parameters.frame_period, y_length,
                  lowest_f0, pulse_locations.get(),
                  pulse_locations_index.get(),
                  pulse_locations_time_shift.get(), interpolated_vuv.get());

  std::vector<double> dc_remover(fft_size);
  kalvo_synthesis::GetDCRemover(fft_size, dc_remover.data());
  std::vector<double> spectral_envelope(fft_size);
  std::vector<double> aperiodic_ratio(fft_size);
  std::vector<double> periodic_response(fft_size);
  std::vector<double> aperiodic_response(fft_size);
  work.dc_remover = dc_remover.data();
  work.spectral_envelope = spectral_envelope.data();
  work.aperiodic_ratio = aperiodic_ratio.data();
  work.periodic_response = periodic_response.data();
  work.aperiodic_response = aperiodic_response.data();

  for (int i = 0; i < number_of_pulses; ++i) {
    int noise_length = pulse_locations_index[MyMinInt(number_of_pulses - 1,
                                                      i + 1)] -
                       pulse_locations_index[i];
    GetOneFrameSegment(interpolated_vuv[pulse_locations_index[i]],
                       noise_length, parameters, pulse_locations[i],
                       pulse_locations_time_shift[i], &work,
                       impulse_response.data());
    // Response index fft_size/2 lands on the sample after the pulse.
    int offset = pulse_locations_index[i] - fft_size / 2 + 1;
    int lower_limit = MyMaxInt(0, -offset);
    int upper_limit = MyMinInt(fft_size, y_length - offset);
    for (int j = lower_limit; j < upper_limit; ++j)
      y[j + offset] += impulse_response[j];
  }

  DestroyMinimumPhaseAnalysis(&work.minimum_phase);
  DestroyInverseRealFFT(&work.inverse_real_fft);
  DestroyForwardRealFFT(&work.forward_real_fft);
}

namespace {

// Per-sample F0 and voicing, then the pulse list; returns the pulse count.
int GetTimeBase(const double *f0, int f0_length, int fs, double frame_period,
                int y_length, double lowest_f0, double *pulse_locations,
                int *pulse_locations_index, double *pulse_locations_time_shift,
                double *interpolated_vuv) {
  std::unique_ptr<double[]> time_axis(new double[y_length]);
  std::vector<double> coarse_time_axis(f0_length + 1);
  std::vector<double> coarse_f0(f0_length + 1);
  std::vector<double> coarse_vuv(f0_length + 1);
  GetTemporalParametersForTimeBase(f0, f0_length, fs, y_length, frame_period,
                                   lowest_f0, time_axis.get(),
                                   coarse_time_axis.data(), coarse_f0.data(),
                                   coarse_vuv.data());

  std::unique_ptr<double[]> interpolated_f0(new double[y_length]);
  interp1(coarse_time_axis.data(), coarse_f0.data(), f0_length + 1,
          time_axis.get(), y_length, interpolated_f0.get());
  interp1(coarse_time_axis.data(), coarse_vuv.data(), f0_length + 1,
          time_axis.get(), y_length, interpolated_vuv);
  for (int i = 0; i < y_length; ++i) {
    // Exactly 0.5 and NaN count as unvoiced.
    interpolated_vuv[i] = interpolated_vuv[i] > 0.5 ? 1.0 : 0.0;
    if (interpolated_vuv[i] == 0.0) interpolated_f0[i] = kUnvoicedF0;
  }

  return GetPulseLocationsForTimeBase(interpolated_f0.get(), time_axis.get(),
                                      y_length, fs, pulse_locations,
                                      pulse_locations_index,
                                      pulse_locations_time_shift);
}

// Sample time axis, and the frame grid extended by one extrapolated point.
void GetTemporalParametersForTimeBase(const double *f0, int f0_length, int fs,
                                      int y_length, double frame_period,
                                      double lowest_f0, double *time_axis,
                                      double *coarse_time_axis,
                                      double *coarse_f0, double *coarse_vuv) {
  for (int i = 0; i < y_length; ++i)
    time_axis[i] = static_cast<double>(i) / static_cast<double>(fs);
  for (int i = 0; i < f0_length; ++i) {
    coarse_time_axis[i] = i * frame_period;
    coarse_f0[i] = f0[i] < lowest_f0 ? 0.0 : f0[i];
    coarse_vuv[i] = coarse_f0[i] == 0.0 ? 0.0 : 1.0;
  }
  coarse_time_axis[f0_length] = f0_length * frame_period;
  coarse_f0[f0_length] = coarse_f0[f0_length - 1] * 2.0 - coarse_f0[f0_length - 2];
  coarse_vuv[f0_length] =
      coarse_vuv[f0_length - 1] * 2.0 - coarse_vuv[f0_length - 2];
}

// A pulse wherever the wrapped phase jumps by more than pi; its sub-sample
// shift is where the unwrapped phase crosses the multiple of 2 pi.
int GetPulseLocationsForTimeBase(const double *interpolated_f0,
                                 const double *time_axis, int y_length, int fs,
                                 double *pulse_locations,
                                 int *pulse_locations_index,
                                 double *pulse_locations_time_shift) {
  std::unique_ptr<double[]> total_phase(new double[y_length]);
  std::unique_ptr<double[]> wrap_phase(new double[y_length]);
  total_phase[0] = interpolated_f0[0] * KALVO_2PI / fs;
  for (int i = 1; i < y_length; ++i)
    total_phase[i] = interpolated_f0[i] * KALVO_2PI / fs + total_phase[i - 1];
  for (int i = 0; i < y_length; ++i)
    wrap_phase[i] = std::fmod(total_phase[i], KALVO_2PI);

  int number_of_pulses = 0;
  for (int i = 0; i < y_length - 1; ++i) {
    if (std::fabs(wrap_phase[i + 1] - wrap_phase[i]) <= KALVO_PI) continue;
    pulse_locations[number_of_pulses] = time_axis[i];
    pulse_locations_index[number_of_pulses] = i;
    double y1 = wrap_phase[i] - KALVO_2PI;
    double x = -y1 / (wrap_phase[i + 1] - y1);
    pulse_locations_time_shift[number_of_pulses] = x / fs;
    ++number_of_pulses;
  }
  return number_of_pulses;
}

// Impulse response of one pulse: periodic part scaled by the square root of
// the pulse spacing plus the shaped noise, normalised by fft_size.
void GetOneFrameSegment(double current_vuv, int noise_length,
                        const SynthesisParameters &parameters,
                        double current_time, double fractional_time_shift,
                        PulseWork *work, double *response) {
  GetSpectralEnvelope(current_time, parameters, work->spectral_envelope);
  GetAperiodicRatio(current_time, parameters, work->aperiodic_ratio);
  GetPeriodicResponse(current_vuv, fractional_time_shift, parameters, *work,
                      work->periodic_response);
  kalvo_synthesis::GetAperiodicResponse(
      noise_length, parameters.fft_size, work->spectral_envelope,
      work->aperiodic_ratio, current_vuv, false, &work->forward_real_fft,
      &work->inverse_real_fft, &work->minimum_phase, work->aperiodic_response);
  kalvo_synthesis::MixPulseResponse(work->periodic_response,
                                    work->aperiodic_response, noise_length,
                                    parameters.fft_size, response);
}

// The two frames around the pulse time (clamped to the last frame) and the
// weight of the later one. The clamp is taken before the conversion, so an
// extreme frame_period cannot overflow it.
void LocateFrames(double current_time, const SynthesisParameters &parameters,
                  int *lo, int *hi, double *a) {
  double current_frame = current_time / parameters.frame_period;
  *lo = kalvo_positions::PinFrameIndex(std::floor(current_frame),
                                       parameters.f0_length - 1);
  *hi = kalvo_positions::PinFrameIndex(std::ceil(current_frame),
                                       parameters.f0_length - 1);
  *a = current_frame - *lo;
}

void GetSpectralEnvelope(double current_time,
                         const SynthesisParameters &parameters,
                         double *spectral_envelope) {
  int lo, hi;
  double a;
  LocateFrames(current_time, parameters, &lo, &hi, &a);
  kalvo_synthesis::InterpolateSpectralEnvelope(
      parameters.spectrogram[lo], parameters.spectrogram[hi], lo != hi, a,
      parameters.fft_size, spectral_envelope);
}

void GetAperiodicRatio(double current_time,
                       const SynthesisParameters &parameters,
                       double *aperiodic_ratio) {
  int lo, hi;
  double a;
  LocateFrames(current_time, parameters, &lo, &hi, &a);
  kalvo_synthesis::InterpolateAperiodicRatio(
      parameters.aperiodicity[lo], parameters.aperiodicity[hi], lo != hi, a,
      parameters.fft_size, aperiodic_ratio);
}

// Minimum-phase response of the periodic power, delayed by the pulse's
// sub-sample shift, with its DC removed; zero for unvoiced pulses and for
// pulses whose bin 0 is essentially aperiodic.
void GetPeriodicResponse(double current_vuv, double fractional_time_shift,
                         const SynthesisParameters &parameters,
                         const PulseWork &work, double *periodic_response) {
  int fft_size = parameters.fft_size;
  if (current_vuv <= 0.5 || work.aperiodic_ratio[0] > 0.999) {
    for (int i = 0; i < fft_size; ++i) periodic_response[i] = 0.0;
    return;
  }
  kalvo_synthesis::GetPeriodicMinimumPhaseSpectrum(
      work.spectral_envelope, work.aperiodic_ratio, fft_size,
      &work.minimum_phase, &work.inverse_real_fft);
  double coefficient =
      fractional_time_shift * KALVO_2PI * parameters.fs / fft_size;
  GetSpectrumWithFractionalTimeShift(fft_size, coefficient,
                                     &work.inverse_real_fft);
  kalvo_synthesis::GetCenteredInverseWaveform(fft_size, &work.inverse_real_fft,
                                              periodic_response);
  RemoveDCComponent(periodic_response, fft_size, work.dc_remover,
                    periodic_response);
}

// Linear phase of a delay below one sample. The sine is taken as
// sqrt(1 - cos^2), exact in sign because b * coefficient stays in [0, pi].
void GetSpectrumWithFractionalTimeShift(int fft_size, double coefficient,
                                        const InverseRealFFT *inverse_real_fft) {
  // In blocks, so the cosines go through the batch form (same bits).
  const int kBlock = 64;
  double cosine[kBlock];
  const int bins = fft_size / 2 + 1;
  for (int start = 0; start < bins; start += kBlock) {
    const int count = bins - start < kBlock ? bins - start : kBlock;
    for (int k = 0; k < count; ++k)
      cosine[k] = static_cast<double>(start + k) * coefficient;
    kmath::cos_array(cosine, count, cosine);
    for (int k = 0; k < count; ++k) {
      const int i = start + k;
      double re = inverse_real_fft->spectrum[i][0];
      double im = inverse_real_fft->spectrum[i][1];
      double c = cosine[k];
      double s = std::sqrt(1.0 - c * c);
      inverse_real_fft->spectrum[i][0] = im * s + re * c;
      inverse_real_fft->spectrum[i][1] = im * c - re * s;
    }
  }
}

// The first half (before the time origin) is replaced by the scaled window,
// the second half corrected, so the whole response sums to zero.
void RemoveDCComponent(const double *periodic_response, int fft_size,
                       const double *dc_remover, double *new_periodic_response) {
  double dc_component = 0.0;
  for (int i = fft_size / 2; i < fft_size; ++i)
    dc_component += periodic_response[i];
  for (int i = 0; i < fft_size / 2; ++i)
    new_periodic_response[i] = -(dc_remover[i] * dc_component);
  for (int i = fft_size / 2; i < fft_size; ++i)
    new_periodic_response[i] =
        periodic_response[i] - dc_remover[i] * dc_component;
}

// Zero-mean Gaussian noise of the pulse spacing, transformed. A spacing
// longer than the buffer still draws all its values, so later pulses get the
// same noise as they would otherwise, but only fft_size of them are kept.
void GetNoiseSpectrum(int noise_length, int fft_size,
                      const ForwardRealFFT *forward_real_fft) {
  int kept_length = MyMinInt(noise_length, fft_size);
  double *waveform = forward_real_fft->waveform;
  if (kept_length > 0) {
    double average = 0.0;
    for (int i = 0; i < kept_length; ++i) {
      waveform[i] = randn();
      average += waveform[i];
    }
    for (int i = kept_length; i < noise_length; ++i) randn();
    average /= kept_length;
    for (int i = 0; i < kept_length; ++i) waveform[i] -= average;
  }
  for (int i = MyMaxInt(0, kept_length); i < fft_size; ++i) waveform[i] = 0.0;
  fft_execute(forward_real_fft->forward_fft);
}

}  // namespace

namespace kalvo_synthesis {

void GetDCRemover(int length, double *dc_remover) {
  if (length < 2) return;
  double dc_component = 0.0;
  for (int i = 0; i < length / 2; ++i) {
    double v = 0.5 - 0.5 * kmath::cos(KALVO_2PI * (i + 1.0) / (length + 1.0));
    dc_remover[i] = v;
    dc_remover[length - 1 - i] = v;
    dc_component += 2.0 * v;
  }
  for (int i = 0; i < length / 2; ++i) {
    dc_remover[i] /= dc_component;
    dc_remover[length - 1 - i] = dc_remover[i];
  }
}

void InterpolateSpectralEnvelope(const double *front, const double *next,
                                 bool interpolate, double a, int fft_size,
                                 double *spectral_envelope) {
  if (!interpolate) {
    for (int i = 0; i <= fft_size / 2; ++i)
      spectral_envelope[i] = std::fabs(front[i]);
    return;
  }
  for (int i = 0; i <= fft_size / 2; ++i)
    spectral_envelope[i] =
        std::fabs(front[i]) * (1.0 - a) + std::fabs(next[i]) * a;
}

void InterpolateAperiodicRatio(const double *front, const double *next,
                               bool interpolate, double a, int fft_size,
                               double *aperiodic_ratio) {
  if (!interpolate) {
    for (int i = 0; i <= fft_size / 2; ++i) {
      double v = GetSafeAperiodicity(front[i]);
      aperiodic_ratio[i] = v * v;
    }
    return;
  }
  for (int i = 0; i <= fft_size / 2; ++i) {
    double v = GetSafeAperiodicity(front[i]) * (1.0 - a) +
               GetSafeAperiodicity(next[i]) * a;
    aperiodic_ratio[i] = v * v;
  }
}

void GetPeriodicMinimumPhaseSpectrum(const double *spectral_envelope,
                                     const double *aperiodic_ratio,
                                     int fft_size,
                                     const MinimumPhaseAnalysis *minimum_phase,
                                     const InverseRealFFT *inverse_real_fft) {
  // The floor keeps the logarithm finite where the ratio reaches 1.
  double *log_spectrum = minimum_phase->log_spectrum;
  for (int i = 0; i <= fft_size / 2; ++i)
    log_spectrum[i] = (1.0 - aperiodic_ratio[i]) * spectral_envelope[i] + 1.0e-12;
  kmath::log_array(log_spectrum, fft_size / 2 + 1, log_spectrum);
  for (int i = 0; i <= fft_size / 2; ++i) log_spectrum[i] *= 0.5;
  GetMinimumPhaseSpectrum(minimum_phase);
  for (int i = 0; i <= fft_size / 2; ++i) {
    inverse_real_fft->spectrum[i][0] =
        minimum_phase->minimum_phase_spectrum[i][0];
    inverse_real_fft->spectrum[i][1] =
        minimum_phase->minimum_phase_spectrum[i][1];
  }
}

void GetCenteredInverseWaveform(int fft_size,
                                const InverseRealFFT *inverse_real_fft,
                                double *waveform) {
  fft_execute(inverse_real_fft->inverse_fft);
  fftshift(inverse_real_fft->waveform, fft_size, waveform);
}

void GetAperiodicResponse(int noise_length, int fft_size,
                          const double *spectral_envelope,
                          const double *aperiodic_ratio, double current_vuv,
                          bool floor_voiced_log,
                          const ForwardRealFFT *forward_real_fft,
                          const InverseRealFFT *inverse_real_fft,
                          const MinimumPhaseAnalysis *minimum_phase,
                          double *aperiodic_response) {
  GetNoiseSpectrum(noise_length, fft_size, forward_real_fft);

  // A NaN voicing counts as voiced.
  // Powers first, then the batch logarithm in place (same bits).
  double *log_spectrum = minimum_phase->log_spectrum;
  if (current_vuv != 0.0) {
    for (int i = 0; i <= fft_size / 2; ++i) {
      double power = spectral_envelope[i] * aperiodic_ratio[i];
      log_spectrum[i] = floor_voiced_log ? power + 1.0e-12 : power;
    }
  } else {
    for (int i = 0; i <= fft_size / 2; ++i) log_spectrum[i] = spectral_envelope[i];
  }
  kmath::log_array(log_spectrum, fft_size / 2 + 1, log_spectrum);
  for (int i = 0; i <= fft_size / 2; ++i) log_spectrum[i] *= 0.5;
  GetMinimumPhaseSpectrum(minimum_phase);

  const fft_complex *m = minimum_phase->minimum_phase_spectrum;
  const fft_complex *n = forward_real_fft->spectrum;
  for (int i = 0; i <= fft_size / 2; ++i) {
    inverse_real_fft->spectrum[i][0] = m[i][0] * n[i][0] - m[i][1] * n[i][1];
    inverse_real_fft->spectrum[i][1] = m[i][1] * n[i][0] + m[i][0] * n[i][1];
  }
  GetCenteredInverseWaveform(fft_size, inverse_real_fft, aperiodic_response);
}

void MixPulseResponse(const double *periodic_response,
                      const double *aperiodic_response, int noise_length,
                      int fft_size, double *response) {
  double periodic_gain = std::sqrt(static_cast<double>(noise_length));
  for (int i = 0; i < fft_size; ++i)
    response[i] =
        (periodic_response[i] * periodic_gain + aperiodic_response[i]) /
        fft_size;
}

}  // namespace kalvo_synthesis
