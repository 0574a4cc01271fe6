// SPDX-License-Identifier: BSD-3-Clause
// Voicing refinement: a second opinion on the voiced/unvoiced decision of an
// F0 contour from any estimator (Harvest, or DIO followed by StoneMask),
// taken from the waveform itself.
//
// Every frame is scored by the periodicity of the waveform at the contour's
// own period (the normalised correlation of the low-passed signal with
// itself one period later, whose value r also gives the harmonic-to-noise
// ratio 10 log10(r / (1 - r))), by its level against the voiced level (of
// the whole input, or of the frames within level_reach of it), and by its
// band balance: the power above 4 kHz (up to about
// 8 kHz) against the power below, which a fricative's noise, voiced or not,
// tips above -3 dB and a vowel hardly ever does. Frames the estimator left
// unvoiced next to a voiced run get a candidate period searched near the
// continued contour. A two-state path
// with switch costs and minimum run lengths then decides every frame:
//   - voiced frames judged unvoiced become 0;
//   - voiced frames kept voiced keep their input value bit for bit, unless
//     the waveform there is near-perfectly periodic (r >= 0.999, as a lone
//     sinusoid, never a recorded voice) at a period next to the value that
//     is clearly more periodic than the value's own: such a frame (a tone
//     the estimator read a few cents off) takes that period;
//   - other voiced frames get the value of their state on the path (the
//     peak near the continued contour, or a peak of the stage's own),
//     refined by StoneMask (kalvo/stonemask.h) and then placed at the
//     correlation peak of the original signal within a sample and a half
//     (exact on a lone sinusoid, which StoneMask reads a few cents off).
//
// Typical calling sequence:
//   Harvest(x, x_length, fs, &harvest_option, temporal_positions, f0);
//   VoicingOption option;
//   InitializeVoicingOption(&option);
//   double *refined_f0 = caller-allocated, f0_length doubles (may be f0);
//   RefineVoicing(x, x_length, fs, temporal_positions, f0, f0_length,
//                 &option, refined_f0);
//
// The refinement keeps no state between calls, draws no random numbers, is
// re-entrant, and gives the same bits for the same inputs.
#ifndef KALVO_VOICING_H_
#define KALVO_VOICING_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Options of RefineVoicing. Fill with InitializeVoicingOption, then change
// fields if needed; RefineVoicing only reads the record. "Cost" is the unit
// of the path search: one unit is what a frame of periodicity
// voiced_threshold + 1 / periodicity_weight pays for being called unvoiced.
typedef struct {
  // Lowest F0 of a newly voiced frame and of the periodicity search, Hz
  // (default 40.0). Range [10, f0_ceil). Input voiced values below it are
  // judged at f0_floor.
  double f0_floor;
  // Highest F0 of a newly voiced frame and of the periodicity search, Hz
  // (default 1000.0). Range (f0_floor, 2000]; the search never goes above
  // one eighth of the working rate (x decimated to 8000..16000 Hz), so
  // larger values act as that bound. Input voiced values above it are
  // judged at it.
  double f0_ceil;
  // Periodicity r (normalised correlation at the period, 0..1) at which a
  // frame's evidence is neutral (default 0.6, an HNR of 1.8 dB). Range
  // [0, 1].
  double voiced_threshold;
  // Cost per unit of periodicity away from voiced_threshold (default 20.0).
  // Range > 0.
  double periodicity_weight;
  // Level below the voiced level (see level_reach), dB, from which it counts
  // against voicing (default 16.0). Range >= 0.
  double level_range;
  // Cost per dB of level beyond level_range (default 1.0). Range >= 0.
  double level_weight;
  // Cost of each change between voiced and unvoiced (default 2.0).
  // Range >= 0.
  double switch_cost;
  // Shortest voiced run inside the contour, ms (default 30.0). Range
  // [0, 1000]; runs touching either end of the contour may be shorter.
  double min_voiced_run;
  // Shortest unvoiced run inside the contour, ms (default 20.0). Range
  // [0, 1000].
  double min_unvoiced_run;
  // How far a voiced run may be continued into frames the estimator left
  // unvoiced, ms (default 300.0). Range [0, 10000]; 0 continues none.
  double max_extension;
  // Half-width of the period search of a continued frame, relative to the
  // previous frame's F0 (default 0.1). Range (0, 1).
  double search_range;
  // Periodicity below which the continuation of a run stops (default 0.35).
  // Range [0, 1].
  double extension_threshold;
  // Correlation window, in periods of the frame's F0 (default 2.0). Range
  // (0, 20].
  double window_periods;
  // Shortest correlation window, ms (default 15.0). Range (0, 200]. It is
  // also the window of the stage's own candidates.
  double min_window;
  // Periodicity at which the evidence of one of the stage's own candidates
  // (a peak of the correlation over the whole F0 range, not vouched for by
  // the estimator's contour) is neutral (default 0.65). Range [0, 1]; 1
  // offers none, so that with max_extension 0 no voiced frame is added.
  double candidate_threshold;
  // Cost per octave of F0 change between consecutive voiced frames
  // (default 1.0). Range >= 0.
  double octave_cost;
  // Reach of the voiced level that level_range counts from, ms (default 0,
  // the whole input): the median level of the clearly periodic voiced frames
  // within this distance of the frame (taken per block of a twentieth of
  // the reach), or of the whole input where fewer than ten lie that near.
  // Range [0, 60000]. A reach of a second or two judges a quiet phrase
  // against its own voicing and lets an analysis of a stretch agree with
  // that of the whole input.
  double level_reach;
} VoicingOption;

// Writes the defaults listed above into *option (caller's record).
KALVO_EXPORT void InitializeVoicingOption(VoicingOption *option);

// Checks every field of *option against the ranges above (all must also be
// finite). Returns NULL when the record is valid, otherwise a static,
// NUL-terminated message naming the first bad field and its range, e.g.
// "search_range must lie in (0, 1)".
KALVO_EXPORT const char *GetVoicingOptionError(const VoicingOption *option);

// Refines the voicing of the contour f0 (Hz, 0 = unvoiced, f0_length >= 0
// values) estimated on x (x_length >= 1 samples at fs >= 8000 Hz, nominally
// in [-1, 1]) at the frame times temporal_positions (seconds, f0_length
// increasing values on a uniform hop, as every estimator of the library
// writes them). Writes f0_length doubles into the caller's refined_f0, which
// may be the f0 array itself: 0 for unvoiced frames, the input value for
// frames voiced in both (but for the near-perfectly periodic frames above),
// and a value in about [f0_floor, f0_ceil] for newly voiced frames. Negative or non-finite input values count as unvoiced.
// option is read only (NULL is not accepted) and must pass
// GetVoicingOptionError.
KALVO_EXPORT void RefineVoicing(const double *x, int x_length, int fs,
                                const double *temporal_positions,
                                const double *f0, int f0_length,
                                const VoicingOption *option,
                                double *refined_f0);

// RefineVoicing that also writes each frame's voicing strength into the
// caller's strength (f0_length doubles, NULL for none; it must not alias
// f0 or refined_f0).
//
// The strength of a frame is its best periodicity: the normalised
// correlation, in [0, 1], of the low-passed waveform around the frame with
// itself one period later, taken at the contour's own value (or its
// continuation) and at the best of the stage's own candidates over the
// whole F0 range. It does not depend on the decision. A strength of 1 is a
// perfectly periodic frame; white noise gives about 0.2 to 0.3. The
// decision calls a frame voiced where its strength is above about
// voiced_threshold (for the contour's values) or candidate_threshold (for
// the stage's own), weighted by periodicity_weight against the level, band
// balance, switch and octave-jump costs and the minimum run lengths; so a threshold on the
// strength is a decision of the caller's own, like that on a voicing
// probability.
KALVO_EXPORT void RefineVoicingWithStrength(const double *x, int x_length,
                                            int fs,
                                            const double *temporal_positions,
                                            const double *f0, int f0_length,
                                            const VoicingOption *option,
                                            double *refined_f0,
                                            double *strength);

KALVO_END_C_DECLS

#endif  // KALVO_VOICING_H_
