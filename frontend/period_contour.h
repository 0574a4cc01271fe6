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

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_PERIOD_CONTOUR_H_
