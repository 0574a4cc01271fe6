// SPDX-License-Identifier: BSD-3-Clause
// Realtime synthesizer: the waveform of the batch synthesizer produced
// incrementally, block by block, from parameter sets fed a few frames at a
// time.
//
// Typical calling sequence:
//   KalvoSynthesizer s;
//   InitializeSynthesizer(fs, frame_period, fft_size, buffer_size, ring_size,
//                         &s);
//   loop over the parameter stream:
//     while (AddParameters(f0, n, spectrogram, aperiodicity, &s) == 0) {
//       if (IsLocked(&s)) { RefreshSynthesizer(&s); }   // or give up
//       else while (Synthesis2(&s)) consume s.buffer[0..buffer_size-1];
//     }
//     while (Synthesis2(&s)) consume s.buffer[0..buffer_size-1];
//   at the end of the stream:
//     y_length = GetSynthesisLength(frames, frame_period, fs);  // kalvo/limits.h
//     while ((n = FinishSynthesizer(y_length, &s)) > 0) consume s.buffer[0..n-1];
//   DestroySynthesizer(&s);
//
// Contract:
// - One synthesizer is used by one thread at a time.
// - Blocks are contiguous: the k-th successful Synthesis2 (counting from
//   initialization or the last refresh) delivers samples
//   (k-1)*buffer_size .. k*buffer_size - 1. A block is delivered only once a
//   pulse has been found beyond its end, so the output lags the parameters
//   by at least buffer_size samples plus one pulse period; the last samples
//   of a stream come out only when later sets push the pulses further, or
//   when FinishSynthesizer ends the stream.
// - Finishing: FinishSynthesizer renders the pulses not rendered yet exactly
//   as Synthesis2 would (same steps, same draws from randn, in pulse order),
//   the stream's last pulse with no noise after it (as in Synthesis), and
//   hands out the rest of the y_length samples; past the last pulse's reach
//   (fft_size / 2 samples after it) they are 0. The blocks then together
//   hold y_length samples whatever buffer_size and the split into sets.
//   They are the realtime synthesizer's own waveform: close to, not
//   identical with, that of Synthesis (see the next point).
// - The output does not depend on how the frames are split into sets,
//   provided the first set holds at least two frames and the Gaussian
//   generator (randn, per thread) is in the same state. The synthesizer never
//   reseeds it; call randn_reseed first for repeatable output.
// - Only F0 == 0 marks an unvoiced frame here (the batch synthesizer also
//   treats F0 below fs / fft_size + 1 Hz as unvoiced), pulses sit on integer
//   samples, and the frame nearest in time is not clamped: the output is close
//   to, not identical with, that of Synthesis.
// - Memory, exactly:
//   InitializeSynthesizer allocates everything the blocks need: the eight
//   ring_size slot tables, buffer, dc_window, pulse_response (with the
//   per-pulse scratch after it) and the three work records with their
//   arrays and FFT plans. A refused configuration allocates nothing.
//   AddParameters allocates, for an accepted set spanning n samples, the
//   set's voicing (n + 1 doubles), pulse times (n doubles) and pulse
//   locations (n ints), kept until the slot is released; while it runs it
//   also allocates and frees about a dozen temporary arrays of up to
//   n + 1 or f0_length + 1 values. A refused call allocates nothing.
//   Synthesis2 and FinishSynthesizer allocate nothing. They free the
//   three arrays of every set they release (sets whose frames all lie
//   before the next block).
//   IsLocked neither allocates nor frees; RefreshSynthesizer frees the held
//   sets' arrays and allocates nothing; DestroySynthesizer frees everything.
#ifndef KALVO_SYNTHESISREALTIME_H_
#define KALVO_SYNTHESISREALTIME_H_

#include "kalvo/common.h"
#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// State of one realtime synthesizer. The caller owns the record and may read
// its fields (the output is read from buffer); the library owns every array
// it points to, except the caller's row arrays held in slot_spectrogram and
// slot_aperiodicity. Ring counters only grow; counter c denotes slot
// c % ring_size; the held sets are oldest_slot .. head_slot - 1.
typedef struct {
  int fs;                   // sampling frequency, Hz
  double frame_period_sec;  // frame period, seconds
  int buffer_size;          // samples per output block
  int ring_size;            // number of slots for parameter sets
  int fft_size;             // FFT length of the rows, a power of two
  // 2 * buffer_size + fft_size values; after a successful Synthesis2 the
  // first buffer_size values are the new block.
  double *buffer;
  int pulse_slot;     // ring counter of the slot holding the current pulse
  int pulse_in_slot;  // index of the current pulse within that slot
  double *dc_window;  // fft_size / 2 values, DC-removal window
  int *slot_f0_length;    // ring_size: frames of each set
  int *slot_first_frame;  // ring_size: global index of each set's first frame
  double ***slot_spectrogram;   // ring_size: caller's envelope row arrays
  double ***slot_aperiodicity;  // ring_size: caller's aperiodicity row arrays
  int oldest_slot;          // ring counter of the oldest held set
  int head_slot;            // ring counter of the next slot to fill
  int synthesized_samples;  // samples delivered; the next block starts here
  int carry_over;           // 0 until the first set is added, then 1
  double carry_phase;       // unwrapped pulse phase at the latest set's end
  double carry_f0;          // last F0 of the latest set, Hz
  int last_pulse_location;  // sample index of the latest pulse found
  int last_frame;           // global index of the latest frame; -1 if none
  double **slot_vuv;        // ring_size: per-sample voicing (0.0 / 1.0)
  double **slot_pulse_times;     // ring_size: pulse times, seconds
  int **slot_pulse_locations;    // ring_size: pulse sample indices (global)
  int *slot_number_of_pulses;    // ring_size: pulses per set
  // fft_size values, pulse being rendered; the same allocation holds the
  // synthesizer's per-pulse scratch after them (4 * fft_size values).
  double *pulse_response;
  MinimumPhaseAnalysis *minimum_phase_analysis;  // owned work records
  InverseRealFFT *inverse_real_fft;
  ForwardRealFFT *forward_real_fft;
} KalvoSynthesizer;

// Configures and allocates a synthesizer into the caller's record, in the
// empty state.
//   fs            sampling frequency in Hz, > 0
//   frame_period  frame hop in milliseconds, > 0 and finite
//   fft_size      FFT length of the rows, a power of two >= 2
//   buffer_size   samples per block, > 0
//   ring_size     number of sets held at once, > 0
// Any other value is refused: the record is then left inert (null arrays,
// zero sizes), AddParameters and Synthesis2 return 0, IsLocked returns 1,
// and RefreshSynthesizer and DestroySynthesizer are harmless.
KALVO_EXPORT void InitializeSynthesizer(int fs, double frame_period,
                                        int fft_size, int buffer_size,
                                        int ring_size,
                                        KalvoSynthesizer *synthesizer);

// Queues the next f0_length frames (global frame numbering continues from
// the previous set).
//   f0            f0_length values, Hz, 0 = unvoiced; read during the call
//                 only, never written. Values must be finite and below
//                 fs / 2; they are not checked: a NaN puts a pulse on every later sample of the
//                 stream, and a value so large that the pulse phase
//                 saturates (in the order of 1e15 Hz) ends the pulse train,
//                 so no further block is delivered, until RefreshSynthesizer.
//   f0_length     >= 1 (fewer is refused); the first set after initialization
//                 or refresh should have at least two frames, a single-frame
//                 first set yields no pulses of its own
//   spectrogram   f0_length rows of fft_size/2 + 1 power values, positive
//   aperiodicity  same shape, amplitude ratios
// The row arrays and their rows are not copied: they must stay valid until
// the set's slot is released (oldest_slot passes it) or the synthesizer is
// refreshed or destroyed.
// Returns 1 when accepted, 0 when refused (ring full or f0_length < 1); a
// refused call changes nothing, so the same set can be offered again after
// further Synthesis2 calls. A set is also refused, on every later offer
// too, if the stream would then run past sample
// INT_MAX - 2 * buffer_size - fft_size (sample positions are ints): a
// stream of f0 frames ends there.
KALVO_EXPORT int AddParameters(const double *f0, int f0_length,
                               double **spectrogram, double **aperiodicity,
                               KalvoSynthesizer *synthesizer);

// Produces the next buffer_size samples into buffer[0..buffer_size-1].
// Returns 1 when a block was produced, 0 (nothing changed) when no pulse lies
// beyond the end of the block yet.
KALVO_EXPORT int Synthesis2(KalvoSynthesizer *synthesizer);

// Ends the stream after its last set: hands out the next block of the
// samples not delivered yet, up to y_length (>= 0) samples in all, into
// buffer[0 .. n - 1], and returns n (1 .. buffer_size); 0 once y_length
// samples have been delivered (or for an inert synthesizer). Call it until it
// returns 0. For the length of the batch synthesis of the same frames pass
// GetSynthesisLength(frames, frame_period, fs) (kalvo/limits.h); a longer
// y_length gives zeros after the last pulse's response. Add no set after
// it: RefreshSynthesizer starts the next stream.
KALVO_EXPORT int FinishSynthesizer(int y_length, KalvoSynthesizer *synthesizer);

// 1 when the ring is full and no block can be produced: neither
// AddParameters nor Synthesis2 can make progress until RefreshSynthesizer.
KALVO_EXPORT int IsLocked(KalvoSynthesizer *synthesizer);

// Back to the empty state (all sets dropped, output restarts at sample 0 with
// a zeroed buffer), keeping the configuration and the allocations.
KALVO_EXPORT void RefreshSynthesizer(KalvoSynthesizer *synthesizer);

// Releases everything the synthesizer owns (not the record itself) and
// nulls the pointers; a second call does nothing harmful.
KALVO_EXPORT void DestroySynthesizer(KalvoSynthesizer *synthesizer);

KALVO_END_C_DECLS

#endif  // KALVO_SYNTHESISREALTIME_H_
