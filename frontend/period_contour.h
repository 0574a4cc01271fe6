// SPDX-License-Identifier: BSD-3-Clause
// F0 re-measured period by period from the waveform, for resynthesis. The
// estimators smooth their contour over several periods; a vocoder that
// rebuilds the signal from that contour imposes the smoothing on its output.
// Measuring each frame's period over a short span of the input keeps the
// contour's fast moves (and the voice's own irregularity) in the output.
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

// refined[i] (may be f0) gets, for each voiced frame, fs over the lag that
// best matches the kPeriodSpan periods of x centred half a lag before the
// frame with those half a lag after it: the local maximum of their
// normalized correlation found from the estimate's period, to sub-sample
// precision. Frames keep their F0 where the spans leave the signal, the
// match is poor or no maximum lies within kPeriodSearch; unvoiced frames stay 0.
void MeasurePeriodContour(const double *x, int x_length, int fs, const double *temporal_positions,
                          const double *f0, int f0_length, double *refined);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_PERIOD_CONTOUR_H_
