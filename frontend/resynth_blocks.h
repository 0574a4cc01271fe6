// SPDX-License-Identifier: BSD-3-Clause
// Resynthesis a piece at a time, so that a long input is not held as whole
// matrices and a whole-length synthesis. The pieces are those of the
// segmented F0 (frontend/segments.h): with settings.segment and an input
// long enough to cut, each piece's envelope and aperiodicity rows are
// analysed, transformed and synthesized by the batch synthesis on their own,
// with margins beyond the piece's cuts, and the pieces are joined by a
// kSpliceSeconds raised-cosine crossfade centred on each cut, which lies in
// the middle of a quiet stretch. An input of one piece is the whole-input
// resynthesis (Analyze, Transform, Synthesize) to the bit.
//
// What differs from the whole-input synthesis of the same parameters: the
// first piece's samples before its crossfade are the same bytes; from the
// first crossfade on, each piece's pulse train starts at its own first frame
// and draws its own noise, so the pulses lie at another phase (the same F0
// contour) and the aperiodic part is another realisation of the same
// spectra. The output is the same process, not the same samples.
#ifndef KALVO_FRONTEND_RESYNTH_BLOCKS_H_
#define KALVO_FRONTEND_RESYNTH_BLOCKS_H_

#include <functional>
#include <string>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/transform.h"

namespace kalvo_frontend {

// Length of the crossfade between two pieces (s).
constexpr double kSpliceSeconds = 0.01;
// Frames each piece synthesizes beyond its cuts, at least (s): more than half
// the crossfade, half an envelope FFT and the longest pulse spacing.
constexpr double kPieceMarginSeconds = 0.25;

// One piece: output frames [first_frame, end_frame) synthesized into
// `length` samples, whose sample 0 is output sample `offset`; it gives the
// output samples [begin, end), the crossfades on either side included.
struct ResynthPiece {
  int first_frame = 0;
  int end_frame = 0;
  long long offset = 0;
  long long length = 0;
  long long begin = 0;
  long long end = 0;
};

// A resynthesis prepared: the analysed contour (frame times, F0, strength,
// fft_size; no rows), the aperiodicity's pre-pass, the transformed contour
// and the pieces.
struct ResynthPlan {
  ParameterSet analysis;
  PreparedAnalysis prepared;
  ParameterSet output;  // transformed F0 and frame times; no rows
  std::vector<ResynthPiece> pieces;
  long long length = 0;  // output samples
};

// F0 and the pre-pass (PrepareAnalysis), the contour transformed, and the
// pieces of an output of `length` (>= 1) samples. settings as for Analyze.
void PrepareResynthesis(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                        const TransformSettings &transform, long long length,
                        ResynthPlan *plan);

// The pieces' rows, transforms and syntheses in order, the plan's output
// handed to sink (block, count) from its first sample to its last, a
// piece's worth at a time; *buffer is the syntheses' (the caller's, so that
// after a plan of one piece it holds the whole output, as the sink saw it).
// Returns "" or why it stopped: an analysis check failed (the message names
// the frame), or the sink returned false ("", with *stopped set).
using SampleSink = std::function<bool(const double *y, long long n)>;
std::string SynthesizePieces(const double *x, int x_length, const ResolvedSettings &settings,
                             const TransformSettings &transform, const ResynthPlan &plan,
                             const SampleSink &sink, std::vector<double> *buffer, bool *stopped,
                             const Progress &progress = Progress());

// Output frames and samples the largest piece of a plan for an input of
// x_length samples at fs holds at most, from sizes alone (for estimates).
void EstimatePieceSize(long long x_length, int fs, const ResolvedSettings &settings,
                       double speed, long long *frames, long long *samples);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_RESYNTH_BLOCKS_H_
