// SPDX-License-Identifier: BSD-3-Clause
// Realtime synthesizer: parameter sets in a ring of slots, each with its own
// time base and pulse list, rendered block by block into a sliding buffer.
#include "kalvo/synthesisrealtime.h"

#include <climits>
#include <cstddef>
#include <cmath>
#include <vector>

#include "constants.h"
#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/matlabfunctions.h"
#include "samplepositions.h"
#include "synthesis_internal.h"

namespace {

// Pulse rate that drives unvoiced samples, Hz.
using kalvo_constants::kUnvoicedF0;

// Per-pulse scratch rows, fft_size doubles each. They live in the
// pulse_response allocation, after the response itself, so that Synthesis2
// allocates nothing and the record keeps its layout.
const int kScratchRows = 4;
// Views into the pulse_response allocation, built by GetPulseScratch and owning nothing. The rows
// are overwritten for each pulse, so no value survives from one pulse to the next.
typedef struct {
  // The envelope and the ratio are spectral rows: fft_size / 2 + 1 bins are used, which fits the
  // fft_size doubles of a row because fft_size is at least 2.
  double *spectral_envelope;
  double *aperiodic_ratio;
  // The two responses are time signals and fill their rows of fft_size samples.
  double *periodic_response;
  double *aperiodic_response;
} PulseScratch;

bool IsValidConfiguration(int fs, double frame_period, int fft_size,
                          int buffer_size, int ring_size);
PulseScratch GetPulseScratch(const KalvoSynthesizer *synthesizer);
bool FitsStream(int f0_length, const KalvoSynthesizer *synthesizer);
void ClearRingBuffer(int from, int to, KalvoSynthesizer *synthesizer);
void GetTimeBase(const double *f0, int f0_length, int start, int n, int slot,
                 KalvoSynthesizer *synthesizer);
void GetTemporalParametersForTimeBase(const double *f0, int f0_length,
                                      int start, int n,
                                      const KalvoSynthesizer *synthesizer,
                                      double *coarse_time_axis,
                                      double *coarse_f0, double *coarse_vuv,
                                      double *time_axis);
void GetPulseLocationsForTimeBase(const double *interpolated_f0,
                                  const double *time_axis, int n, int slot,
                                  KalvoSynthesizer *synthesizer);
bool CheckSynthesizer(KalvoSynthesizer *synthesizer);
void SkipSlotsWithoutPulses(KalvoSynthesizer *synthesizer);
int CurrentPulseLocation(const KalvoSynthesizer *synthesizer);
void SlideBuffer(KalvoSynthesizer *synthesizer);
void AddPulseResponse(int current, KalvoSynthesizer *synthesizer);
void FinishBlock(KalvoSynthesizer *synthesizer);
int GetNextPulseLocationIndex(const KalvoSynthesizer *synthesizer);
void UpdateSynthesizer(KalvoSynthesizer *synthesizer);
void SeekSynthesizer(double current_time, KalvoSynthesizer *synthesizer);
void GetOneFrameSegment(int current_location, int noise_length,
                        KalvoSynthesizer *synthesizer,
                        const PulseScratch &scratch);
void SearchPointer(int frame, const KalvoSynthesizer *synthesizer,
                   double ***rows, const double **front, const double **next);
void GetSpectralEnvelope(double current_time,
                         const KalvoSynthesizer *synthesizer,
                         double *spectral_envelope);
void GetAperiodicRatio(double current_time,
                       const KalvoSynthesizer *synthesizer,
                       double *aperiodic_ratio);
double GetCurrentVUV(int current_location,
                     const KalvoSynthesizer *synthesizer);
void GetPeriodicResponse(double current_vuv,
                         const KalvoSynthesizer *synthesizer,
                         const PulseScratch &scratch,
                         double *periodic_response);
void RemoveDCComponent(const double *periodic_response, int fft_size,
                       const double *dc_window, double *new_periodic_response);

}  // namespace

// Sets up the sizes, the slot tables, the buffers and the transforms, then puts the stream at
// sample 0 through RefreshSynthesizer. The record is overwritten without freeing what it held, so
// one already in use has to go through DestroySynthesizer first.
void InitializeSynthesizer(int fs, double frame_period, int fft_size,
                           int buffer_size, int ring_size,
                           KalvoSynthesizer *synthesizer) {
  *synthesizer = KalvoSynthesizer();
  if (!IsValidConfiguration(fs, frame_period, fft_size, buffer_size,
                            ring_size)) {
    // Inert: every size 0 and every array null, so nothing can be added.
    RefreshSynthesizer(synthesizer);
    return;
  }
  synthesizer->fs = fs;
  // frame_period comes in milliseconds; the time arithmetic below works in seconds, so 5.0 is
  // stored as 0.005.
  synthesizer->frame_period_sec = frame_period / 1000.0;
  synthesizer->buffer_size = buffer_size;
  synthesizer->ring_size = ring_size;
  synthesizer->fft_size = fft_size;

  synthesizer->slot_f0_length = new int[ring_size];
  synthesizer->slot_spectrogram = new double **[ring_size];
  synthesizer->slot_aperiodicity = new double **[ring_size];
  synthesizer->slot_vuv = new double *[ring_size];
  synthesizer->slot_pulse_times = new double *[ring_size];
  synthesizer->slot_pulse_locations = new int *[ring_size];
  synthesizer->slot_number_of_pulses = new int[ring_size];
  synthesizer->slot_first_frame = new int[ring_size];
  // The slot pointers must be null before the first refresh, because ClearRingBuffer calls
  // delete[] on the per-slot arrays whether or not a set was ever stored there.
  for (int i = 0; i < ring_size; ++i) {
    synthesizer->slot_f0_length[i] = 0;
    synthesizer->slot_spectrogram[i] = nullptr;
    synthesizer->slot_aperiodicity[i] = nullptr;
    synthesizer->slot_vuv[i] = nullptr;
    synthesizer->slot_pulse_times[i] = nullptr;
    synthesizer->slot_pulse_locations[i] = nullptr;
    synthesizer->slot_number_of_pulses[i] = 0;
    synthesizer->slot_first_frame[i] = 0;
  }

  // Two blocks plus one response length. IsValidConfiguration has already made sure that this sum
  // fits an int.
  synthesizer->buffer = new double[buffer_size * 2 + fft_size];
  synthesizer->pulse_response =
      new double[static_cast<std::size_t>(fft_size) * (1 + kScratchRows)]();
  // The zero fill matters for fft_size 2: the window length is then 1, GetDCRemover writes
  // nothing, and RemoveDCComponent would otherwise read indeterminate values.
  synthesizer->dc_window = new double[fft_size / 2]();
  synthesizer->minimum_phase_analysis = new MinimumPhaseAnalysis;
  synthesizer->inverse_real_fft = new InverseRealFFT;
  synthesizer->forward_real_fft = new ForwardRealFFT;

  // Needs the slot tables, buffer and dc_window allocated above, since it clears the first two and
  // fills the third. It does not touch the three transforms, so they can be initialised
  // afterwards.
  RefreshSynthesizer(synthesizer);

  InitializeMinimumPhaseAnalysis(fft_size,
                                 synthesizer->minimum_phase_analysis);
  InitializeInverseRealFFT(fft_size, synthesizer->inverse_real_fft);
  InitializeForwardRealFFT(fft_size, synthesizer->forward_real_fft);
}

// Queues one parameter set and computes its pulses at once; returns 1 when taken, 0 when refused
// with nothing changed. f0 is read during this call alone, but the spectrogram and aperiodicity
// pointers are kept, so their rows must stay alive and unmodified until the set is released by
// SeekSynthesizer or a refresh.
int AddParameters(const double *f0, int f0_length, double **spectrogram,
                  double **aperiodicity, KalvoSynthesizer *synthesizer) {
  // The last F0 of the set is carried over, so a set needs a frame.
  if (f0_length < 1) return 0;
  // head_slot and oldest_slot are running counters reduced modulo ring_size when a slot is
  // accessed, so their difference is the number of held sets. An inert record has 0 - 0 == 0 and
  // is refused here, before the modulo below could divide by zero.
  if (synthesizer->head_slot - synthesizer->oldest_slot ==
      synthesizer->ring_size)
    return 0;
  if (!FitsStream(f0_length, synthesizer)) return 0;

  int slot = synthesizer->head_slot % synthesizer->ring_size;
  synthesizer->slot_f0_length[slot] = f0_length;
  // last_frame still belongs to the previous set here, so this must come before the addition. It
  // starts at -1: sets of 3 and 3 frames get first frames 0 and 3.
  synthesizer->slot_first_frame[slot] = synthesizer->last_frame + 1;
  synthesizer->last_frame += f0_length;
  synthesizer->slot_spectrogram[slot] = spectrogram;
  synthesizer->slot_aperiodicity[slot] = aperiodicity;

  if (synthesizer->last_frame > 0) {
    // The set covers the samples from the previous set's last frame up to
    // (excluding) its own last frame.
    int start = MyMaxInt(
        0, static_cast<int>(std::ceil(
               synthesizer->fs *
               ((synthesizer->last_frame - f0_length) *
                synthesizer->frame_period_sec))));
    // At 48000 Hz and 5 ms a frame is 240 samples. A first set of 3 frames ends at frame 2 and
    // covers samples 0..479; a second set of 3 ends at frame 5 and covers 480..1199. Rounding both
    // limits up in the same way makes consecutive sets meet without a gap or an overlap.
    int end = static_cast<int>(std::ceil(
        synthesizer->fs *
        (synthesizer->last_frame * synthesizer->frame_period_sec)));
    int n = MyMaxInt(0, end - start);
    synthesizer->slot_vuv[slot] = new double[n + 1];
    // n entries are enough: GetPulseLocationsForTimeBase compares at most n neighbouring pairs of
    // phase points, and a pair gives at most one pulse.
    synthesizer->slot_pulse_times[slot] = new double[n];
    synthesizer->slot_pulse_locations[slot] = new int[n];
    // Runs after last_frame has moved on, from which it derives the previous frame, but before
    // carry_f0 and carry_over are updated below, since it still needs the values left by the
    // previous set.
    GetTimeBase(f0, f0_length, start, n, slot, synthesizer);
  } else {
    // A single-frame first set spans no samples.
    synthesizer->slot_number_of_pulses[slot] = 0;
  }

  synthesizer->carry_f0 = f0[f0_length - 1];
  // The set becomes visible to the renderer with this increment, after its pulse list is complete.
  synthesizer->head_slot++;
  synthesizer->carry_over = 1;
  return 1;
}

int Synthesis2(KalvoSynthesizer *synthesizer) {
  if (!CheckSynthesizer(synthesizer)) return 0;

  int buffer_size = synthesizer->buffer_size;
  SlideBuffer(synthesizer);

  const PulseScratch scratch = GetPulseScratch(synthesizer);

  int current = CurrentPulseLocation(synthesizer);
  while (current < synthesizer->synthesized_samples + buffer_size) {
    int next = GetNextPulseLocationIndex(synthesizer);
    GetOneFrameSegment(current, next - current, synthesizer, scratch);
    AddPulseResponse(current, synthesizer);
    UpdateSynthesizer(synthesizer);
    current = next;
  }

  FinishBlock(synthesizer);
  return 1;
}

// Returns 1 when neither side can go on: the ring has no room for another set, and the queued
// pulses do not reach past the next block. RefreshSynthesizer ends this state by dropping the held
// sets. An inert record also reports 1, because both comparisons hold with zeros.
int IsLocked(KalvoSynthesizer *synthesizer) {
  bool ring_full = synthesizer->head_slot - synthesizer->oldest_slot ==
                   synthesizer->ring_size;
  bool no_block = synthesizer->buffer_size +
                      synthesizer->synthesized_samples >=
                  synthesizer->last_pulse_location;
  return ring_full && no_block ? 1 : 0;
}

// Returns the stream to sample 0 with no sets held, keeping the sizes, allocations and transforms.
// On an inert record the loops run zero times and the null window is not written.
void RefreshSynthesizer(KalvoSynthesizer *synthesizer) {
  // Passes slot numbers instead of the running counters, so the whole ring is released wherever
  // the stream stands.
  ClearRingBuffer(0, synthesizer->ring_size, synthesizer);
  synthesizer->carry_phase = 0.0;
  synthesizer->carry_f0 = 0.0;
  // -1 means no frame yet, which gives the first set the first frame 0.
  synthesizer->last_frame = -1;
  synthesizer->last_pulse_location = 0;
  synthesizer->pulse_slot = 0;
  synthesizer->pulse_in_slot = 0;
  synthesizer->head_slot = 0;
  synthesizer->oldest_slot = 0;
  synthesizer->carry_over = 0;
  synthesizer->synthesized_samples = 0;
  int buffer_length = synthesizer->buffer_size * 2 + synthesizer->fft_size;
  for (int i = 0; i < buffer_length; ++i) synthesizer->buffer[i] = 0.0;
  kalvo_synthesis::GetDCRemover(synthesizer->fft_size / 2,
                                synthesizer->dc_window);
}

// Frees everything the record owns, but not the record itself or the caller's parameter rows.
void DestroySynthesizer(KalvoSynthesizer *synthesizer) {
  // The pulse lists and voicing arrays hang off the slot tables, so they have to be released while
  // those tables still exist.
  RefreshSynthesizer(synthesizer);
  delete[] synthesizer->slot_f0_length;
  delete[] synthesizer->slot_spectrogram;
  delete[] synthesizer->slot_aperiodicity;
  delete[] synthesizer->buffer;
  delete[] synthesizer->pulse_response;
  delete[] synthesizer->dc_window;
  delete[] synthesizer->slot_vuv;
  delete[] synthesizer->slot_pulse_times;
  delete[] synthesizer->slot_pulse_locations;
  delete[] synthesizer->slot_number_of_pulses;
  delete[] synthesizer->slot_first_frame;
  // These are null in an inert record. delete accepts null, but the destroy functions are called
  // with real transforms alone.
  if (synthesizer->minimum_phase_analysis != nullptr)
    DestroyMinimumPhaseAnalysis(synthesizer->minimum_phase_analysis);
  if (synthesizer->inverse_real_fft != nullptr)
    DestroyInverseRealFFT(synthesizer->inverse_real_fft);
  if (synthesizer->forward_real_fft != nullptr)
    DestroyForwardRealFFT(synthesizer->forward_real_fft);
  delete synthesizer->minimum_phase_analysis;
  delete synthesizer->inverse_real_fft;
  delete synthesizer->forward_real_fft;
  // Back to the inert record, so a second destroy is harmless.
  *synthesizer = KalvoSynthesizer();
  synthesizer->last_frame = -1;
}

// The stream is over: the pulses not rendered yet are rendered as Synthesis2
// renders them (the last one with no noise after it, as Synthesis ends),
// and the blocks are handed out up to y_length samples in all.
int FinishSynthesizer(int y_length, KalvoSynthesizer *synthesizer) {
  const int buffer_size = synthesizer->buffer_size;
  const int fft_size = synthesizer->fft_size;
  const int done = synthesizer->synthesized_samples;
  if (synthesizer->buffer == nullptr || done >= y_length ||
      done > INT_MAX - 2 * buffer_size - fft_size)
    return 0;

  SlideBuffer(synthesizer);
  SkipSlotsWithoutPulses(synthesizer);
  if (synthesizer->pulse_slot != synthesizer->head_slot) {
    const PulseScratch scratch = GetPulseScratch(synthesizer);
    int current = CurrentPulseLocation(synthesizer);
    // A pulse before the block start was rendered by an earlier block: it
    // is the last one, on which the iteration stays.
    while (current >= done && current < done + buffer_size) {
      int next = GetNextPulseLocationIndex(synthesizer);
      const bool last = next <= current;
      GetOneFrameSegment(current, last ? 0 : next - current, synthesizer,
                         scratch);
      AddPulseResponse(current, synthesizer);
      if (last) break;
      UpdateSynthesizer(synthesizer);
      current = next;
    }
  }

  FinishBlock(synthesizer);
  return MyMinInt(buffer_size, y_length - done);
}

namespace {

bool IsValidConfiguration(int fs, double frame_period, int fft_size,
                          int buffer_size, int ring_size) {
  // The period test is written as a negated positive condition so that NaN, which fails every
  // comparison, is rejected too.
  if (fs <= 0 || !(frame_period > 0.0 && std::isfinite(frame_period)) ||
      buffer_size <= 0 || ring_size <= 0)
    return false;
  // A power of two shares no bit with its predecessor: 1024 & 1023 is 0, while 1000 & 999 is 992.
  if (fft_size < 2 || (fft_size & (fft_size - 1)) != 0) return false;
  // Rearranged form of buffer_size * 2 + fft_size <= INT_MAX that cannot itself overflow.
  return buffer_size <= (INT_MAX - fft_size) / 2;
}

PulseScratch GetPulseScratch(const KalvoSynthesizer *synthesizer) {
  const std::size_t row = static_cast<std::size_t>(synthesizer->fft_size);
  double *first = synthesizer->pulse_response + row;
  // For fft_size 1024 the rows start at doubles 1024, 2048, 3072 and 4096 of the 5120 allocated.
  // The order follows the fields of PulseScratch.
  return PulseScratch{first, first + row, first + 2 * row, first + 3 * row};
}

// The stream's sample positions are ints: a set is taken only if its last
// sample, plus the block and response reach beyond it, stays an int (and so
// does its last frame number). Computed as AddParameters then computes it.
bool FitsStream(int f0_length, const KalvoSynthesizer *synthesizer) {
  // Worked out in double because the int sum could overflow before it was compared.
  const double last_frame =
      static_cast<double>(synthesizer->last_frame) + f0_length;
  const double end = std::ceil(synthesizer->fs *
                               (last_frame * synthesizer->frame_period_sec));
  const double reach =
      2.0 * synthesizer->buffer_size + synthesizer->fft_size;
  return last_frame <= INT_MAX && end <= INT_MAX - reach;
}

// Releases the slots of counters [from, to): their pulse lists and voicing
// go, the caller's row arrays are simply forgotten.
void ClearRingBuffer(int from, int to, KalvoSynthesizer *synthesizer) {
  // from and to may be running counters or plain slot numbers. The range should not exceed
  // ring_size, and an empty range never reaches the modulo, which an inert record with ring_size 0
  // relies on.
  for (int i = from; i < to; ++i) {
    int slot = i % synthesizer->ring_size;
    synthesizer->slot_number_of_pulses[slot] = 0;
    delete[] synthesizer->slot_pulse_times[slot];
    // Nulling after each delete[] lets the same slot be cleared again, as a refresh does after
    // SeekSynthesizer has released it.
    synthesizer->slot_pulse_times[slot] = nullptr;
    delete[] synthesizer->slot_vuv[slot];
    synthesizer->slot_vuv[slot] = nullptr;
    delete[] synthesizer->slot_pulse_locations[slot];
    synthesizer->slot_pulse_locations[slot] = nullptr;
  }
}

// Per-sample F0 and voicing of the set's samples start .. start + n - 1,
// then its pulses.
void GetTimeBase(const double *f0, int f0_length, int start, int n, int slot,
                 KalvoSynthesizer *synthesizer) {
  // One extra point in front for the carried frame, so that F0 and voicing run on smoothly from
  // the previous set.
  int coarse_length = f0_length + synthesizer->carry_over;
  std::vector<double> coarse_time_axis(coarse_length);
  std::vector<double> coarse_f0(coarse_length);
  std::vector<double> coarse_vuv(coarse_length);
  std::vector<double> time_axis(n);
  GetTemporalParametersForTimeBase(f0, f0_length, start, n, synthesizer,
                                   coarse_time_axis.data(), coarse_f0.data(),
                                   coarse_vuv.data(), time_axis.data());

  std::vector<double> interpolated_f0(n);
  double *interpolated_vuv = synthesizer->slot_vuv[slot];
  if (n > 0) {
    interp1(coarse_time_axis.data(), coarse_f0.data(), coarse_length,
            time_axis.data(), n, interpolated_f0.data());
    interp1(coarse_time_axis.data(), coarse_vuv.data(), coarse_length,
            time_axis.data(), n, interpolated_vuv);
  }
  for (int i = 0; i < n; ++i) {
    // Interpolated voicing ramps between 0 and 1, so the switch falls halfway between a voiced and
    // an unvoiced frame, with exactly 0.5 counted as unvoiced.
    interpolated_vuv[i] = interpolated_vuv[i] > 0.5 ? 1.0 : 0.0;
    // Near an unvoiced frame the interpolated F0 sinks towards 0, which would stall the phase. The
    // fixed rate keeps pulses coming: at 48000 Hz, one every 96 samples.
    if (interpolated_vuv[i] == 0.0) interpolated_f0[i] = kUnvoicedF0;
  }

  GetPulseLocationsForTimeBase(interpolated_f0.data(), time_axis.data(), n,
                               slot, synthesizer);
}

// Coarse grid of the set's frames, preceded (after the first set) by the
// previous set's last frame; only an F0 of exactly 0 is unvoiced.
void GetTemporalParametersForTimeBase(const double *f0, int f0_length,
                                      int start, int n,
                                      const KalvoSynthesizer *synthesizer,
                                      double *coarse_time_axis,
                                      double *coarse_f0, double *coarse_vuv,
                                      double *time_axis) {
  int carry_over = synthesizer->carry_over;
  // last_frame already includes this set, so the subtraction gives the last frame of the previous
  // one. For the first set it gives -1, raised to 0.
  int previous_frame = MyMaxInt(0, synthesizer->last_frame - f0_length);
  // Entry 0 holds the carried frame. In the first set carry_over is 0 and the loop below
  // overwrites these three values with the set's own first frame.
  coarse_time_axis[0] = previous_frame * synthesizer->frame_period_sec;
  coarse_f0[0] = synthesizer->carry_f0;
  coarse_vuv[0] = synthesizer->carry_f0 == 0.0 ? 0.0 : 1.0;
  // A second set of 3 frames after a first of 3 has previous_frame 2, so the grid is frames 2, 3,
  // 4, 5. Sample times run from frame 2 up to just before frame 5 and stay inside the grid.
  for (int i = 0; i < f0_length; ++i) {
    coarse_time_axis[i + carry_over] =
        (previous_frame + carry_over + i) * synthesizer->frame_period_sec;
    coarse_f0[i + carry_over] = f0[i];
    coarse_vuv[i + carry_over] = f0[i] == 0.0 ? 0.0 : 1.0;
  }
  for (int i = 0; i < n; ++i)
    time_axis[i] =
        static_cast<double>(start + i) / static_cast<double>(synthesizer->fs);
}

// Phase continued from the previous set (its last sample is phase point 0),
// so a wrap across the set boundary is found here. Pulses sit on integer
// samples.
void GetPulseLocationsForTimeBase(const double *interpolated_f0,
                                  const double *time_axis, int n, int slot,
                                  KalvoSynthesizer *synthesizer) {
  // With a carry, phase point i belongs to sample start + i - 1, since point 0 is the last sample
  // of the previous set. Without one, point i belongs to sample start + i.
  int carry_over = synthesizer->carry_over;
  int fs = synthesizer->fs;
  int phase_length = n + carry_over;
  synthesizer->slot_number_of_pulses[slot] = 0;
  if (phase_length <= 0) return;

  std::vector<double> total_phase(phase_length);
  std::vector<double> wrap_phase(phase_length);
  total_phase[0] = carry_over == 1 ? synthesizer->carry_phase
                                   : interpolated_f0[0] * KALVO_2PI / fs;
  for (int i = 1; i < phase_length; ++i)
    total_phase[i] =
        total_phase[i - 1] + interpolated_f0[i - carry_over] * KALVO_2PI / fs;
  // The last sample's phase becomes point 0 of the next set. Losing it would restart the pulse
  // train at the boundary.
  synthesizer->carry_phase = total_phase[phase_length - 1];
  for (int i = 0; i < phase_length; ++i)
    wrap_phase[i] = std::fmod(total_phase[i], KALVO_2PI);

  double *pulse_times = synthesizer->slot_pulse_times[slot];
  int *pulse_locations = synthesizer->slot_pulse_locations[slot];
  int number_of_pulses = 0;
  for (int i = 0; i < phase_length - 1; ++i) {
    // A step without a wrap changes the wrapped phase by less than pi; a step across 2 pi drops it
    // by more than pi. This relies on phase steps below pi, that is, on F0 below fs / 2. The pulse
    // is placed on the sample before the wrap.
    if (std::fabs(wrap_phase[i + 1] - wrap_phase[i]) <= KALVO_PI) continue;
    double pulse_time = time_axis[i] - static_cast<double>(carry_over) /
                                           static_cast<double>(fs);
    pulse_times[number_of_pulses] = pulse_time;
    // Rounding recovers the integer sample number, which the division by fs and the multiplication
    // back may miss by a tiny amount.
    pulse_locations[number_of_pulses] = matlab_round(fs * pulse_time);
    ++number_of_pulses;
  }
  synthesizer->slot_number_of_pulses[slot] = number_of_pulses;
  // Left alone when the set has no pulses, so that it keeps naming the last pulse of the whole
  // stream, which CheckSynthesizer and IsLocked compare with the block end.
  if (number_of_pulses > 0)
    synthesizer->last_pulse_location = pulse_locations[number_of_pulses - 1];
}

// False (nothing changed) while no pulse lies beyond the next block; else
// skips slots without pulses.
bool CheckSynthesizer(KalvoSynthesizer *synthesizer) {
  if (synthesizer->buffer_size + synthesizer->synthesized_samples >=
      synthesizer->last_pulse_location)
    return false;
  SkipSlotsWithoutPulses(synthesizer);
  return true;
}

void SkipSlotsWithoutPulses(KalvoSynthesizer *synthesizer) {
  while (synthesizer->pulse_slot != synthesizer->head_slot &&
         synthesizer->slot_number_of_pulses[synthesizer->pulse_slot %
                                            synthesizer->ring_size] == 0)
    synthesizer->pulse_slot++;
}

int CurrentPulseLocation(const KalvoSynthesizer *synthesizer) {
  return synthesizer->slot_pulse_locations
      [synthesizer->pulse_slot % synthesizer->ring_size]
      [synthesizer->pulse_in_slot];
}

// The top buffer_size values are never written and stay zero.
void SlideBuffer(KalvoSynthesizer *synthesizer) {
  const int buffer_size = synthesizer->buffer_size;
  double *buffer = synthesizer->buffer;
  for (int i = 0; i < buffer_size + synthesizer->fft_size; ++i)
    buffer[i] = buffer[i + buffer_size];
}

// Response index fft_size/2 lands on the sample after the pulse; what falls
// before the block start has already been delivered.
void AddPulseResponse(int current, KalvoSynthesizer *synthesizer) {
  const int fft_size = synthesizer->fft_size;
  int offset = current - synthesizer->synthesized_samples - fft_size / 2 + 1;
  for (int j = MyMaxInt(0, -offset); j < fft_size; ++j)
    synthesizer->buffer[j + offset] += synthesizer->pulse_response[j];
}

// The block is delivered: the next one starts after it, and the sets
// before its end are released.
void FinishBlock(KalvoSynthesizer *synthesizer) {
  synthesizer->synthesized_samples += synthesizer->buffer_size;
  SeekSynthesizer(static_cast<double>(synthesizer->synthesized_samples) /
                      synthesizer->fs,
                  synthesizer);
}

// Location of the pulse after the current one; 0 when there is none.
int GetNextPulseLocationIndex(const KalvoSynthesizer *synthesizer) {
  int ring_size = synthesizer->ring_size;
  int slot = synthesizer->pulse_slot % ring_size;
  if (synthesizer->pulse_in_slot <
      synthesizer->slot_number_of_pulses[slot] - 1)
    return synthesizer->slot_pulse_locations[slot]
                                            [synthesizer->pulse_in_slot + 1];
  // No newer set follows. Without this return the search would wrap round the ring and could
  // return the first pulse of an older set that is still held.
  if (synthesizer->pulse_slot == synthesizer->head_slot - 1) return 0;
  for (int i = 1; i < ring_size; ++i) {
    int next_slot = (synthesizer->pulse_slot + i) % ring_size;
    if (synthesizer->slot_number_of_pulses[next_slot] > 0)
      return synthesizer->slot_pulse_locations[next_slot][0];
  }
  return 0;
}

// Moves the current pulse on, as GetNextPulseLocationIndex looks ahead.
void UpdateSynthesizer(KalvoSynthesizer *synthesizer) {
  int ring_size = synthesizer->ring_size;
  int slot = synthesizer->pulse_slot % ring_size;
  if (synthesizer->pulse_in_slot <
      synthesizer->slot_number_of_pulses[slot] - 1) {
    synthesizer->pulse_in_slot++;
    return;
  }
  if (synthesizer->pulse_slot == synthesizer->head_slot - 1) return;
  for (int i = 1; i < ring_size; ++i) {
    int next_slot = (synthesizer->pulse_slot + i) % ring_size;
    if (synthesizer->slot_number_of_pulses[next_slot] > 0) {
      synthesizer->pulse_in_slot = 0;
      // Advances the running counter and not the reduced slot number, so that comparisons with
      // head_slot stay valid.
      synthesizer->pulse_slot += i;
      return;
    }
  }
}

// Releases the held sets that end before the frame of current_time; the
// oldest held set then contains that frame.
void SeekSynthesizer(double current_time, KalvoSynthesizer *synthesizer) {
  if (synthesizer->head_slot <= synthesizer->oldest_slot) return;
  int current_frame = kalvo_positions::PinFrameIndex(
      std::trunc(current_time / synthesizer->frame_period_sec), INT_MAX - 1);
  // If no held set contains the frame, target stays at the oldest set and nothing is released.
  int target = synthesizer->oldest_slot;
  for (int i = 0; i < synthesizer->head_slot - synthesizer->oldest_slot; ++i) {
    int slot = (synthesizer->oldest_slot + i) % synthesizer->ring_size;
    int first_frame = synthesizer->slot_first_frame[slot];
    // With sets starting at frames 0 and 3 and a 5 ms period, a time of 0.017 s is frame 3.4, cut
    // to 3. The second set matches and the first is released.
    if (first_frame <= current_frame &&
        current_frame < first_frame + synthesizer->slot_f0_length[slot]) {
      target = synthesizer->oldest_slot + i;
      break;
    }
  }
  ClearRingBuffer(synthesizer->oldest_slot, target, synthesizer);
  synthesizer->oldest_slot = target;
}

// Response of the pulse at current_location into pulse_response. Unlike the
// batch synthesizer: no sub-sample delay, the voicing of the sample after
// the pulse, a floored voiced noise logarithm and a half-length DC window.
void GetOneFrameSegment(int current_location, int noise_length,
                        KalvoSynthesizer *synthesizer,
                        const PulseScratch &scratch) {
  double current_time =
      static_cast<double>(current_location) / synthesizer->fs;
  // Must come before the two lookups, because SearchPointer starts from the oldest held set and
  // expects the pulse's frame to be in it.
  SeekSynthesizer(current_time, synthesizer);
  GetSpectralEnvelope(current_time, synthesizer, scratch.spectral_envelope);
  GetAperiodicRatio(current_time, synthesizer, scratch.aperiodic_ratio);
  double current_vuv = GetCurrentVUV(current_location, synthesizer);
  // The periodic part is finished and stored in its own row before the aperiodic part starts,
  // because both use the same inverse transform and minimum-phase work areas.
  GetPeriodicResponse(current_vuv, synthesizer, scratch,
                      scratch.periodic_response);
  kalvo_synthesis::GetAperiodicResponse(
      noise_length, synthesizer->fft_size, scratch.spectral_envelope,
      scratch.aperiodic_ratio, current_vuv, true,
      synthesizer->forward_real_fft, synthesizer->inverse_real_fft,
      synthesizer->minimum_phase_analysis, scratch.aperiodic_response);
  kalvo_synthesis::MixPulseResponse(
      scratch.periodic_response, scratch.aperiodic_response, noise_length,
      synthesizer->fft_size, synthesizer->pulse_response);
}

// Rows of `frame` and of the frame after it, looked up in the oldest held
// set (and the first row of the set after it). Out-of-contract lookups are
// kept inside the held arrays.
void SearchPointer(int frame, const KalvoSynthesizer *synthesizer,
                   double ***rows, const double **front, const double **next) {
  int ring_size = synthesizer->ring_size;
  // The oldest set can be the one before the pulse's own. With 240 samples per frame and sets of 3
  // frames, a pulse at sample 500 belongs to the second set, yet its frame is 2, the last row of
  // the first.
  int slot = synthesizer->oldest_slot % ring_size;
  int f0_length = synthesizer->slot_f0_length[slot];
  int index = MyMinInt(f0_length - 1,
                       MyMaxInt(0, frame - synthesizer->slot_first_frame[slot]));
  *front = rows[slot][index];
  // In that example front is the last row of the first set and next is row 0 of the second, frame
  // 3. When no later set is held, front is repeated and the interpolation leaves it as it is.
  if (index < f0_length - 1)
    *next = rows[slot][index + 1];
  else if (synthesizer->oldest_slot + 1 < synthesizer->head_slot)
    *next = rows[(synthesizer->oldest_slot + 1) % ring_size][0];
  else
    *next = *front;
}

void GetSpectralEnvelope(double current_time,
                         const KalvoSynthesizer *synthesizer,
                         double *spectral_envelope) {
  double current_frame = current_time / synthesizer->frame_period_sec;
  int lo = kalvo_positions::PinFrameIndex(std::trunc(current_frame),
                                          INT_MAX - 1);
  int hi = kalvo_positions::PinFrameIndex(std::ceil(current_frame),
                                          INT_MAX - 1);
  const double *front, *next;
  SearchPointer(lo, synthesizer, synthesizer->slot_spectrogram, &front, &next);
  // lo equals hi when the time falls exactly on a frame, and front is then used alone. Otherwise
  // the weight of next is the fraction past lo: sample 500 at 240 samples per frame is frame
  // 2.083, giving about 0.083.
  kalvo_synthesis::InterpolateSpectralEnvelope(front, next, lo != hi,
                                               current_frame - lo,
                                               synthesizer->fft_size,
                                               spectral_envelope);
}

void GetAperiodicRatio(double current_time,
                       const KalvoSynthesizer *synthesizer,
                       double *aperiodic_ratio) {
  double current_frame = current_time / synthesizer->frame_period_sec;
  int lo = kalvo_positions::PinFrameIndex(std::trunc(current_frame),
                                          INT_MAX - 1);
  int hi = kalvo_positions::PinFrameIndex(std::ceil(current_frame),
                                          INT_MAX - 1);
  const double *front, *next;
  SearchPointer(lo, synthesizer, synthesizer->slot_aperiodicity, &front,
                &next);
  // Takes the same frames and weight as the envelope, so both spectra describe the same instant.
  kalvo_synthesis::InterpolateAperiodicRatio(front, next, lo != hi,
                                             current_frame - lo,
                                             synthesizer->fft_size,
                                             aperiodic_ratio);
}

// Voicing of the sample after the pulse, from the current pulse's set.
double GetCurrentVUV(int current_location,
                     const KalvoSynthesizer *synthesizer) {
  int slot = synthesizer->pulse_slot % synthesizer->ring_size;
  // Repeats the start computed in AddParameters, as first_frame - 1 is the previous set's last
  // frame. The two expressions must stay identical, or the index into slot_vuv shifts.
  int start = MyMaxInt(
      0, static_cast<int>(std::ceil(
             synthesizer->fs * ((synthesizer->slot_first_frame[slot] - 1) *
                                synthesizer->frame_period_sec))));
  // For a set starting at sample 480, a pulse at 500 reads entry 21, and a pulse at 479, found
  // across the boundary, reads entry 0. The last possible pulse is start + n - 2, so the index
  // ends at n - 1.
  return synthesizer->slot_vuv[slot][current_location + 1 - start];
}

void GetPeriodicResponse(double current_vuv,
                         const KalvoSynthesizer *synthesizer,
                         const PulseScratch &scratch,
                         double *periodic_response) {
  int fft_size = synthesizer->fft_size;
  // Unvoiced pulses, and those whose ratio in bin 0 is almost 1, consist of noise alone. The row
  // still has to be zeroed, because it holds the previous pulse's response and MixPulseResponse
  // adds it in.
  if (current_vuv <= 0.5 || scratch.aperiodic_ratio[0] > 0.999) {
    for (int i = 0; i < fft_size; ++i) periodic_response[i] = 0.0;
    return;
  }
  kalvo_synthesis::GetPeriodicMinimumPhaseSpectrum(
      scratch.spectral_envelope, scratch.aperiodic_ratio, fft_size,
      synthesizer->minimum_phase_analysis, synthesizer->inverse_real_fft);
  // Reads the spectrum that the previous call left in inverse_real_fft, so nothing else may use
  // that transform between the two.
  kalvo_synthesis::GetCenteredInverseWaveform(
      fft_size, synthesizer->inverse_real_fft, periodic_response);
  RemoveDCComponent(periodic_response, fft_size, synthesizer->dc_window,
                    periodic_response);
}

// Nothing before the time origin; the DC of the rest is taken out with the
// half-length window, so the response sums to zero.
void RemoveDCComponent(const double *periodic_response, int fft_size,
                       const double *dc_window, double *new_periodic_response) {
  double dc_component = 0.0;
  // Summed before anything is written, because GetPeriodicResponse passes the same row as input
  // and output.
  for (int i = fft_size / 2; i < fft_size; ++i)
    dc_component += periodic_response[i];
  for (int i = 0; i < fft_size / 2; ++i) new_periodic_response[i] = 0.0;
  for (int i = fft_size / 2; i < fft_size; ++i)
    new_periodic_response[i] =
        periodic_response[i] - dc_window[i - fft_size / 2] * dc_component;
}

}  // namespace
