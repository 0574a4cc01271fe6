// SPDX-License-Identifier: BSD-3-Clause
// F0 estimation in overlapping pieces, for inputs too long to estimate in
// one go within a memory budget. The input is cut near every `seconds`
// (nominal) at its quietest stretch; each piece is estimated with an overlap
// on both sides and contributes only the frames between its two cuts, where
// it lies farthest from its own edges. Frame times are the whole input's
// grid: every piece starts on a sample where that grid, the estimator's
// internal 1 ms grid (Harvest) and its decimation all fall on whole samples.
//
// The stitched contour differs from the whole-input one only where an
// estimator stage sees past a cut: near the cuts, and inside a voiced run
// that reaches an edge of the piece. The voicing refinement runs afterwards
// on the whole stitched contour, as for the whole input.
#ifndef KALVO_FRONTEND_SEGMENTS_H_
#define KALVO_FRONTEND_SEGMENTS_H_

#include <string>
#include <vector>

#include "frontend/parameter_set.h"

namespace kalvo_frontend {

// Signal each piece carries beyond each of its cuts (s).
constexpr double kSegmentOverlapSeconds = 0.5;
// Shortest and longest nominal piece accepted (s); 0 means the whole input.
constexpr double kMinSegmentSeconds = 8.0 * kSegmentOverlapSeconds;
constexpr double kMaxSegmentSeconds = 86400.0;
// Length over which the quietest stretch is measured (s).
constexpr double kQuietWindowSeconds = 0.1;

// The smallest whole number of frames that is a whole number of samples at
// fs, a multiple of the estimator's decimation and (Harvest) of whole ms:
// the step of every piece start. 0 when no such step of at most one second
// exists for this frame period and rate.
int SegmentStepFrames(const ResolvedSettings &settings, int fs);

// "" when settings.segment can be used at fs, else the reason (one line,
// naming the frame period and rate).
std::string SegmentError(const ResolvedSettings &settings, int fs);

// One piece: the frames [first_frame, end_frame) it contributes, taken from
// its estimate over samples [start, end) of the input, whose frame 0 is
// frame `start_frame` of the whole grid.
struct Segment {
  int first_frame = 0;
  int end_frame = 0;
  int start_frame = 0;
  int start = 0;
  int end = 0;
};

// The cuts (frame indices of the whole grid, increasing, strictly inside
// [0, f0_length)) for x at fs: one near every `seconds`, each in the middle
// of the quiet stretch around the quietest kQuietWindowSeconds within a
// quarter of `seconds` of its nominal place (the windows within 30 dB below
// the loudest one of the search above that quietest one), on the step of
// SegmentStepFrames. None when the input holds less than 1.5 pieces.
std::vector<int> FindSegmentCuts(const double *x, int x_length, int fs,
                                 const ResolvedSettings &settings, double seconds);

// The pieces those cuts make, each with kSegmentOverlapSeconds of signal
// beyond its cuts (rounded up to the step).
std::vector<Segment> MakeSegments(const std::vector<int> &cuts, int x_length, int fs,
                                  const ResolvedSettings &settings, int f0_length);

// EstimateF0's segmented step: F0 by the estimator in the pieces that
// `cuts` (FindSegmentCuts, at least one) make, then the voicing refinement
// and the period contour on the whole contour as the settings ask.
// SegmentError(settings, fs) must be empty.
void EstimateF0InSegments(const double *x, int x_length, int fs,
                          const ResolvedSettings &settings, const std::vector<int> &cuts,
                          ParameterSet *parameters);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SEGMENTS_H_
