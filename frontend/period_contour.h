// SPDX-License-Identifier: BSD-3-Clause
// F0 and periodicity re-measured period by period from the waveform, for
// resynthesis. The estimators smooth their contour over several periods; a
// vocoder that rebuilds the signal from that contour imposes the smoothing
// on its output. Measuring each frame's period over a short span of the
// input keeps the contour's fast moves in the output, and the match between
// neighbouring periods tells how irregular the voice is there, which the
// aperiodicity's floor then carries over.
#ifndef KALVO_FRONTEND_PERIOD_CONTOUR_H_
#define KALVO_FRONTEND_PERIOD_CONTOUR_H_

#include "kalvo/parallel.h"

namespace kalvo_frontend {

// Periods of the measuring span on each side of the frame.
constexpr double kPeriodSpan = 3.0;
// Furthest the measured period may move from the estimate's (relative).
constexpr double kPeriodSearch = 0.12;
// Least normalized correlation between the spans for a measured period to
// replace the estimate.
constexpr double kPeriodMinCorrelation = 0.5;
// Aperiodicity floor per unit of the spans' mismatch (1 - correlation), and
// its ceiling: without the floor the resynthesis is 1.2 to 1.8 dB more
// harmonic than the input (Praat's harmonicity on real speech), with it
// within 0.3 dB; the ceiling keeps frames whose spans match poorly (fast
// transitions) from turning to noise, which unvoiced 11 % of a low voice's
// frames.
constexpr double kAperiodicityPerMismatch = 3.0;
constexpr double kMaxAperiodicityFloor = 0.35;

// refined[i] (may be f0) gets, for each voiced frame, fs over the lag that
// best matches the kPeriodSpan periods of x centred half a lag before the
// frame with those half a lag after it: the local maximum of their
// normalized correlation found from the estimate's period, to sub-sample
// precision. Frames keep their F0 where the spans leave the signal, the
// match is poor or no maximum lies within kPeriodSearch; unvoiced frames stay 0.
void MeasurePeriodContour(const double *x, int x_length, int fs, const double *temporal_positions,
                          const double *f0, int f0_length, double *refined);

// Raises the aperiodicity rows (bins wide) of voiced frames [first, first +
// count) to kAperiodicityPerMismatch times the mismatch of the frame's spans
// at the period of its F0, at most kMaxAperiodicityFloor; rows are those
// frames' own, first row first. Frames whose spans leave the signal stay as
// they are.
void FloorAperiodicity(const double *x, int x_length, int fs, const double *temporal_positions,
                       const double *f0, int first, int count, int bins,
                       double *const *aperiodicity);

// A change of tempo by `speed` repeats (below 1) or skips (above 1) the
// frames' waveforms, so neighbouring periods of the output match better or
// worse than the input's did. Voiced rows (count, bins wide, F0 in f0) of
// the resampled grid get their aperiodicity scaled by speed to the
// -kTempoPeriodicityExponent, at most 1: at speed 0.75 the output's
// harmonicity rose 1.6 dB above the input's without it (Praat's, real
// speech, held-out files), 1.2 with it; the tempo-changing peers rose 1.3
// to 1.9.
constexpr double kTempoPeriodicityExponent = 0.3;
void ScaleAperiodicityForTempo(double speed, const double *f0, int count, int bins,
                               double *const *aperiodicity);

// The synthesis does not reproduce a contour's periods exactly: each pulse's
// response follows the envelope of its instant, and as the envelope moves
// the waveform's best-matching lag moves with it. A contour measured from
// the input's waveform already holds that move, so its resynthesis holds it
// twice (Praat's F0 of the output was 8 to 9 c off the contour, median, and
// 4 to 5 c with the envelope held constant). corrected[i] gets, for each
// voiced frame of a block, f0[i] scaled by f0[i] over the period contour
// measured on the block's own synthesis (f0, spectrogram and aperiodicity
// rows of count frames from the block's first, fft_size, frame_period in
// ms): one step towards the contour whose synthesis has the periods of f0.
// The block's synthesis is its periodic part alone, at a rate halved from
// kMatchHalfRateFrom on (its transform halved too, the rows' first halves).
// Unvoiced frames and frames without a measured period keep f0.
void MatchSynthesizedPeriods(const double *f0, const double *const *spectrogram,
                             const double *const *aperiodicity, int count, int fft_size,
                             double frame_period, int fs, KalvoPool *pool, double *corrected);

// Most voiced frames of one MatchSynthesizedPeriods block, and the seconds
// synthesized on each side of it, so that its measures see the pulses and
// responses they would see in the whole synthesis (the spans reach two
// periods, 28 ms at 71 Hz).
constexpr int kMatchBlockFrames = 2048;
// The lowest (even) rate whose match synthesizes at half of it; the
// halving repeats down to a rate below this.
constexpr int kMatchHalfRateFrom = 32000;
constexpr double kMatchMargin = 0.1;

// MatchSynthesizedPeriods over the whole contour (f0_length frames, rows
// of every frame), in place, a block per stretch of voiced frames (pauses
// under two margins bridged): the memory of a block's synthesis whatever
// the input's length, no synthesis of long pauses, and the same values for
// any pool.
void MatchSynthesizedContour(const double *const *spectrogram, const double *const *aperiodicity,
                             int f0_length, int fft_size, double frame_period, int fs,
                             KalvoPool *pool, double *f0);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_PERIOD_CONTOUR_H_
