// SPDX-License-Identifier: BSD-3-Clause
// Batch synthesis: excitation pulses where the phase of the per-sample F0
// wraps, one minimum-phase impulse response per pulse, overlap-added.
#include "kalvo/synthesis.h"
#include "kalvo/periodicsynthesis.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "constants.h"
#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "kmath.h"
#include "parallel_internal.h"
#include "randn_internal.h"
#include "samplepositions.h"
#include "synthesis_internal.h"

namespace {

// Pulse rate that drives unvoiced samples, Hz.
using kalvo_constants::kUnvoicedF0;

// The parameter set being synthesized.
typedef struct {
  const double *const *spectrogram;
  const double *const *aperiodicity;
  int f0_length;
  int fft_size;
  double frame_period;  // seconds
  int fs;
  bool periodic_only;  // no noise, no unvoiced pulses
} SynthesisParameters;

// Pulses computed ahead of their overlap-add per thread of the call; each
// pulse is a task of its own, so that voiced and unvoiced pulses, which
// differ in cost, even out.
const int kPulsesPerBatchAndThread = 32;

// Sample ranges per thread of the overlap-add of a batch.
const int kAddTasksPerThread = 4;

// Transform records and per-pulse scratch of one thread, created on its
// first pulse and reused for the rest of the call; the DC-removal window is
// the call's.
struct PulseWork {
  bool ready = false;
  MinimumPhaseAnalysis minimum_phase;
  InverseRealFFT inverse_real_fft;
  ForwardRealFFT forward_real_fft;
  const double *dc_remover = nullptr;
  std::vector<double> spectral_envelope;
  std::vector<double> aperiodic_ratio;
  std::vector<double> periodic_response;
  std::vector<double> aperiodic_response;
};

// The pulse list of the time base.
struct PulseList {
  std::vector<double> locations;     // seconds
  std::vector<int> indices;          // sample before the pulse
  std::vector<double> time_shifts;   // seconds, below one sample
  std::vector<double> interpolated_vuv;  // per sample, 0 or 1
  int count = 0;
};

// Pulses [first, last) of the list and their responses, one fft_size row
// each.
struct PulseBatch {
  int first;
  int last;
  double *responses;
};

void InitializePulseWork(int fft_size, const double *dc_remover,
                         PulseWork *work);
void DestroyPulseWork(PulseWork *work);
void AddPulses(const PulseList &pulses, const PulseBatch &next,
               const PulseBatch &done, const SynthesisParameters &parameters,
               KalvoPool *pool, std::vector<PulseWork> *works, int y_length,
               double *y);
void AddResponses(const PulseList &pulses, int first, int last,
                  const SynthesisParameters &parameters,
                  const double *responses, int begin, int end, double *y);
int GetNoiseLength(const PulseList &pulses, int i);
bool IsSkipped(const PulseList &pulses, int i,
               const SynthesisParameters &parameters);
void Synthesize(const double *f0, int f0_length,
                const double *const *spectrogram,
                const double *const *aperiodicity, int fft_size,
                double frame_period, int fs, bool periodic_only,
                KalvoPool *pool, int y_length, double *y);

void GetTimeBase(const double *f0, int f0_length, int fs, double frame_period,
                 int y_length, double lowest_f0, KalvoPool *pool,
                 PulseList *pulses);
void GetTemporalParametersForTimeBase(const double *f0, int f0_length, int fs,
                                      int y_length, double frame_period,
                                      double lowest_f0, KalvoPool *pool,
                                      double *time_axis,
                                      double *coarse_time_axis,
                                      double *coarse_f0, double *coarse_vuv);
void GetPulseLocationsForTimeBase(const double *interpolated_f0,
                                  const double *time_axis, int y_length,
                                  int fs, KalvoPool *pool, PulseList *pulses);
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
  SynthesisParallel(f0, f0_length, spectrogram, aperiodicity, fft_size,
                    frame_period, fs, nullptr, y_length, y);
}

void SynthesisParallel(const double *f0, int f0_length,
                       const double *const *spectrogram,
                       const double *const *aperiodicity, int fft_size,
                       double frame_period, int fs, KalvoPool *pool,
                       int y_length, double *y) {
  Synthesize(f0, f0_length, spectrogram, aperiodicity, fft_size, frame_period,
             fs, false, pool, y_length, y);
}

void PeriodicSynthesisParallel(const double *f0, int f0_length,
                               const double *const *spectrogram,
                               const double *const *aperiodicity,
                               int fft_size, double frame_period, int fs,
                               KalvoPool *pool, int y_length, double *y) {
  Synthesize(f0, f0_length, spectrogram, aperiodicity, fft_size, frame_period,
             fs, true, pool, y_length, y);
}

namespace {

void Synthesize(const double *f0, int f0_length,
                const double *const *spectrogram,
                const double *const *aperiodicity, int fft_size,
                double frame_period, int fs, bool periodic_only,
                KalvoPool *pool, int y_length, double *y) {
  randn_reseed();
  if (y_length < 1) return;
  kalvo_parallel::ForRanges(pool, y_length, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) y[i] = 0.0;
  });
  // The time base extrapolates from the last two frames.
  if (f0_length < 2) return;

  SynthesisParameters parameters = {spectrogram, aperiodicity,
                                    f0_length,   fft_size,
                                    frame_period / 1000.0, fs,
                                    periodic_only};
  // Integer quotient on purpose: 16000 / 1024 gives 15 + 1.0 = 16 Hz.
  double lowest_f0 = fs / fft_size + 1.0;
  PulseList pulses;
  GetTimeBase(f0, f0_length, fs, parameters.frame_period, y_length, lowest_f0,
              pool, &pulses);

  std::vector<double> dc_remover(fft_size);
  kalvo_synthesis::GetDCRemover(fft_size, dc_remover.data());
  const int threads = kalvo_parallel::GetThreads(pool);
  std::vector<PulseWork> works(threads);
  for (PulseWork &work : works) work.dc_remover = dc_remover.data();

  // Responses are computed a batch at a time in parallel and added in pulse
  // order, which keeps every sum of the serial loop. With more than one
  // thread a batch is added in the same call as the responses of the next
  // (two buffers); one thread runs the ranges before the additions of a call,
  // so there each batch is added right after its responses, still in cache.
  const int batch = threads * kPulsesPerBatchAndThread;
  const std::size_t buffer_size = static_cast<std::size_t>(
      MyMinInt(batch, MyMaxInt(pulses.count, 1))) * fft_size;
  std::vector<double> responses[2] = {std::vector<double>(buffer_size),
                                      std::vector<double>(buffer_size)};
  const int batches = (pulses.count + batch - 1) / batch;
  const int lag = threads == 1 ? 0 : 1;
  auto get_batch = [&](int b) {
    if (b < 0 || b >= batches) return PulseBatch{0, 0, nullptr};
    return PulseBatch{b * batch, MyMinInt(pulses.count, (b + 1) * batch),
                      responses[b % 2].data()};
  };
  for (int b = 0; b < batches + lag; ++b)
    AddPulses(pulses, get_batch(b), get_batch(b - lag), parameters, pool,
              &works, y_length, y);

  for (PulseWork &work : works) DestroyPulseWork(&work);
}

void InitializePulseWork(int fft_size, const double *dc_remover,
                         PulseWork *work) {
  InitializeMinimumPhaseAnalysis(fft_size, &work->minimum_phase);
  InitializeInverseRealFFT(fft_size, &work->inverse_real_fft);
  InitializeForwardRealFFT(fft_size, &work->forward_real_fft);
  work->dc_remover = dc_remover;
  work->spectral_envelope.assign(fft_size, 0.0);
  work->aperiodic_ratio.assign(fft_size, 0.0);
  work->periodic_response.assign(fft_size, 0.0);
  work->aperiodic_response.assign(fft_size, 0.0);
  work->ready = true;
}

void DestroyPulseWork(PulseWork *work) {
  if (!work->ready) return;
  DestroyMinimumPhaseAnalysis(&work->minimum_phase);
  DestroyInverseRealFFT(&work->inverse_real_fft);
  DestroyForwardRealFFT(&work->forward_real_fft);
  work->ready = false;
}

// Samples from pulse i to the next one (0 for the last): the noise it draws.
int GetNoiseLength(const PulseList &pulses, int i) {
  return pulses.indices[MyMinInt(pulses.count - 1, i + 1)] -
         pulses.indices[i];
}

// Pulses without a periodic part have no response of their own when only
// that part is synthesized.
bool IsSkipped(const PulseList &pulses, int i,
               const SynthesisParameters &parameters) {
  return parameters.periodic_only &&
         pulses.interpolated_vuv[pulses.indices[i]] <= 0.5;
}

// Responses of the pulses of next into its rows and, in the same call, the
// rows of done (computed earlier) added to y, split by output samples: each
// sample still receives the responses in pulse order.
void AddPulses(const PulseList &pulses, const PulseBatch &next,
               const PulseBatch &done, const SynthesisParameters &parameters,
               KalvoPool *pool, std::vector<PulseWork> *works, int y_length,
               double *y) {
  const int fft_size = parameters.fft_size;
  const int count = next.last - next.first;
  std::vector<uint64_t> draws_before(MyMaxInt(count, 0) + 1, 0);
  for (int k = 0; k < count && !parameters.periodic_only; ++k)
    draws_before[k + 1] =
        draws_before[k] +
        static_cast<uint64_t>(
            MyMaxInt(0, GetNoiseLength(pulses, next.first + k)));

  int span_begin = 0;
  int span_end = 0;
  if (done.last > done.first) {
    span_begin = MyMaxInt(0, pulses.indices[done.first] - fft_size / 2 + 1);
    span_end =
        MyMinInt(y_length, pulses.indices[done.last - 1] + fft_size / 2 + 1);
  }
  const int span = MyMaxInt(0, span_end - span_begin);
  const int add_tasks =
      MyMinInt(span, kalvo_parallel::GetThreads(pool) * kAddTasksPerThread);
  auto add_start = [&](int t) {
    return span_begin +
           static_cast<int>(static_cast<long long>(span) * t / add_tasks);
  };

  kalvo_parallel::ForRangesWithDrawsAlongside(
      pool, 0, count, draws_before,
      [&](int begin, int end, int worker) {
        PulseWork *work = &(*works)[worker];
        if (!work->ready)
          InitializePulseWork(fft_size, work->dc_remover, work);
        for (int k = begin; k < end; ++k) {
          const int i = next.first + k;
          if (IsSkipped(pulses, i, parameters)) continue;
          GetOneFrameSegment(
              pulses.interpolated_vuv[pulses.indices[i]],
              GetNoiseLength(pulses, i), parameters, pulses.locations[i],
              pulses.time_shifts[i], work,
              next.responses + static_cast<std::size_t>(k) * fft_size);
        }
      },
      kPulsesPerBatchAndThread, add_tasks, [&](int t, int) {
        AddResponses(pulses, done.first, done.last, parameters,
                     done.responses, add_start(t), add_start(t + 1), y);
      });
}

// Adds the responses of pulses [first, last), in order, to the samples
// [begin, end) of y.
void AddResponses(const PulseList &pulses, int first, int last,
                  const SynthesisParameters &parameters,
                  const double *responses, int begin, int end, double *y) {
  const int fft_size = parameters.fft_size;
  for (int k = 0; k < last - first; ++k) {
    if (IsSkipped(pulses, first + k, parameters)) continue;
    const double *response = responses + static_cast<std::size_t>(k) * fft_size;
    // Response index fft_size/2 lands on the sample after the pulse.
    const int offset = pulses.indices[first + k] - fft_size / 2 + 1;
    const int lower_limit = MyMaxInt(begin - offset, 0);
    const int upper_limit = MyMinInt(end - offset, fft_size);
    for (int j = lower_limit; j < upper_limit; ++j)
      y[j + offset] += response[j];
  }
}

// Per-sample F0 and voicing, then the pulse list.
void GetTimeBase(const double *f0, int f0_length, int fs, double frame_period,
                 int y_length, double lowest_f0, KalvoPool *pool,
                 PulseList *pulses) {
  std::unique_ptr<double[]> time_axis(new double[y_length]);
  std::vector<double> coarse_time_axis(f0_length + 1);
  std::vector<double> coarse_f0(f0_length + 1);
  std::vector<double> coarse_vuv(f0_length + 1);
  GetTemporalParametersForTimeBase(f0, f0_length, fs, y_length, frame_period,
                                   lowest_f0, pool, time_axis.get(),
                                   coarse_time_axis.data(), coarse_f0.data(),
                                   coarse_vuv.data());

  // Each sample's value depends on its own time only, so the samples are
  // interpolated in ranges.
  std::unique_ptr<double[]> interpolated_f0(new double[y_length]);
  pulses->interpolated_vuv.resize(y_length);
  double *interpolated_vuv = pulses->interpolated_vuv.data();
  kalvo_parallel::ForRanges(pool, y_length, [&](int begin, int end, int) {
    interp1(coarse_time_axis.data(), coarse_f0.data(), f0_length + 1,
            time_axis.get() + begin, end - begin,
            interpolated_f0.get() + begin);
    interp1(coarse_time_axis.data(), coarse_vuv.data(), f0_length + 1,
            time_axis.get() + begin, end - begin, interpolated_vuv + begin);
    for (int i = begin; i < end; ++i) {
      // Exactly 0.5 and NaN count as unvoiced.
      interpolated_vuv[i] = interpolated_vuv[i] > 0.5 ? 1.0 : 0.0;
      if (interpolated_vuv[i] == 0.0) interpolated_f0[i] = kUnvoicedF0;
    }
  });

  GetPulseLocationsForTimeBase(interpolated_f0.get(), time_axis.get(),
                               y_length, fs, pool, pulses);
}

// Sample time axis, and the frame grid extended by one extrapolated point.
void GetTemporalParametersForTimeBase(const double *f0, int f0_length, int fs,
                                      int y_length, double frame_period,
                                      double lowest_f0, KalvoPool *pool,
                                      double *time_axis,
                                      double *coarse_time_axis,
                                      double *coarse_f0, double *coarse_vuv) {
  kalvo_parallel::ForRanges(pool, y_length, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i)
      time_axis[i] = static_cast<double>(i) / static_cast<double>(fs);
  });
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
// shift is where the unwrapped phase crosses the multiple of 2 pi. Only the
// running phase sum is serial; the pulses are found in ranges, counted
// first so that each range writes its own part of the list.
void GetPulseLocationsForTimeBase(const double *interpolated_f0,
                                  const double *time_axis, int y_length,
                                  int fs, KalvoPool *pool, PulseList *pulses) {
  std::unique_ptr<double[]> total_phase(new double[y_length]);
  std::unique_ptr<double[]> wrap_phase(new double[y_length]);
  kalvo_parallel::ForRanges(pool, y_length, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i)
      total_phase[i] = interpolated_f0[i] * KALVO_2PI / fs;
  });
  for (int i = 1; i < y_length; ++i) total_phase[i] += total_phase[i - 1];
  kalvo_parallel::ForRanges(pool, y_length, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i)
      wrap_phase[i] = std::fmod(total_phase[i], KALVO_2PI);
  });

  auto is_pulse = [&](int i) {
    return !(std::fabs(wrap_phase[i + 1] - wrap_phase[i]) <= KALVO_PI);
  };
  // Pulses of sample ranges of a fixed size: a count pass, then a fill pass.
  const int kRange = 1 << 16;
  const int candidates = y_length - 1;
  const int ranges = (candidates + kRange - 1) / kRange;
  std::vector<int> pulses_before(ranges + 1, 0);
  kalvo_parallel::Run(pool, ranges, [&](int r, int) {
    int n = 0;
    for (int i = r * kRange; i < MyMinInt(candidates, (r + 1) * kRange); ++i)
      n += is_pulse(i) ? 1 : 0;
    pulses_before[r + 1] = n;
  });
  for (int r = 0; r < ranges; ++r) pulses_before[r + 1] += pulses_before[r];

  pulses->count = pulses_before[ranges];
  pulses->locations.resize(pulses->count);
  pulses->indices.resize(pulses->count);
  pulses->time_shifts.resize(pulses->count);
  kalvo_parallel::Run(pool, ranges, [&](int r, int) {
    int n = pulses_before[r];
    for (int i = r * kRange; i < MyMinInt(candidates, (r + 1) * kRange); ++i) {
      if (!is_pulse(i)) continue;
      pulses->locations[n] = time_axis[i];
      pulses->indices[n] = i;
      double y1 = wrap_phase[i] - KALVO_2PI;
      double x = -y1 / (wrap_phase[i + 1] - y1);
      pulses->time_shifts[n] = x / fs;
      ++n;
    }
  });
}

// Impulse response of one pulse: periodic part scaled by the square root of
// the pulse spacing plus the shaped noise, normalised by fft_size.
void GetOneFrameSegment(double current_vuv, int noise_length,
                        const SynthesisParameters &parameters,
                        double current_time, double fractional_time_shift,
                        PulseWork *work, double *response) {
  GetSpectralEnvelope(current_time, parameters,
                      work->spectral_envelope.data());
  // An unvoiced pulse (voicing exactly 0) reads no aperiodicity.
  if (current_vuv != 0.0)
    GetAperiodicRatio(current_time, parameters, work->aperiodic_ratio.data());
  GetPeriodicResponse(current_vuv, fractional_time_shift, parameters, *work,
                      work->periodic_response.data());
  if (parameters.periodic_only) {
    const double gain = std::sqrt(static_cast<double>(noise_length));
    for (int i = 0; i < parameters.fft_size; ++i)
      response[i] = work->periodic_response[i] * gain / parameters.fft_size;
    return;
  }
  kalvo_synthesis::GetAperiodicResponse(
      noise_length, parameters.fft_size, work->spectral_envelope.data(),
      work->aperiodic_ratio.data(), current_vuv, false,
      &work->forward_real_fft, &work->inverse_real_fft, &work->minimum_phase,
      work->aperiodic_response.data());
  kalvo_synthesis::MixPulseResponse(work->periodic_response.data(),
                                    work->aperiodic_response.data(),
                                    noise_length, parameters.fft_size,
                                    response);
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
      work.spectral_envelope.data(), work.aperiodic_ratio.data(), fft_size,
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
    kalvo_randn::Fill(waveform, kept_length);
    kalvo_randn::Skip(noise_length - kept_length);
    double average = 0.0;
    for (int i = 0; i < kept_length; ++i) average += waveform[i];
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
