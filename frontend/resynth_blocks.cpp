// SPDX-License-Identifier: BSD-3-Clause
// Resynthesis piece by piece, joined by crossfades at the segments' cuts.
// Cuts and piece starts lie on the segments' step, so every piece starts on
// a frame that falls on a whole output sample.
#include "frontend/resynth_blocks.h"

#include "frontend/period_contour.h"

#include <algorithm>
#include <cmath>

#include "frontend/period_contour.h"
#include "frontend/segments.h"
#include "frontend/validate.h"

namespace kalvo_frontend {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr char kStage[] = "envelope, aperiodicity and synthesis";

// The output sample of frame j, a multiple of the step.
struct StepGrid {
  int step = 1;
  long long step_samples = 0;
  long long SampleOf(long long frame) const { return frame / step * step_samples; }
  int Round(double frame) const {
    return static_cast<int>(std::llround(frame / step)) * step;
  }
};

std::vector<int> OutputCuts(const std::vector<int> &cuts, double speed, int frames, int margin,
                            const StepGrid &grid) {
  std::vector<int> out;
  for (const int c : cuts) {
    const int j = grid.Round(c / speed);
    // Each piece keeps room for its margins.
    if (j < 2 * margin || j > frames - 2 * margin) continue;
    if (!out.empty() && j - out.back() < 2 * margin) continue;
    out.push_back(j);
  }
  return out;
}

std::vector<ResynthPiece> MakePieces(const std::vector<int> &cuts, int frames, long long length,
                                     int margin, long long half_fade, const StepGrid &grid) {
  std::vector<ResynthPiece> pieces;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    ResynthPiece piece;
    const int start = k == 0 ? 0 : cuts[k - 1];
    piece.first_frame = std::max(0, start - margin);
    piece.offset = grid.SampleOf(piece.first_frame);
    piece.begin = k == 0 ? 0 : grid.SampleOf(start) - half_fade;
    const bool last = k == cuts.size() || cuts[k] + margin >= frames;
    piece.end_frame = last ? frames : cuts[k] + margin;
    piece.length = (last ? length : grid.SampleOf(piece.end_frame)) - piece.offset;
    piece.end = k == cuts.size() ? length : std::min(length, grid.SampleOf(cuts[k]) + half_fade);
    pieces.push_back(piece);
  }
  return pieces;
}

// Weight of the later piece at sample i of a crossfade of n samples.
double FadeIn(long long i, long long n) {
  return 0.5 - 0.5 * std::cos(kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
}

// The period contour is matched to its own synthesis (as Analyze matches
// it) on the rows of the piece's input frames [in_first, in_end), then
// transformed: output frames [first, first + count) into *f0. With one
// piece this is the whole contour's match, as Analyze gives it.
void MatchedPieceContour(const ResolvedSettings &settings, const TransformSettings &transform,
                         const ResynthPlan &plan, int in_first, int in_end,
                         const FrameMatrix &sp, const FrameMatrix &ap, int first, int count,
                         std::vector<double> *f0) {
  ParameterSet contour;
  contour.fs = plan.analysis.fs;
  contour.frame_period = plan.analysis.frame_period;
  contour.fft_size = plan.analysis.fft_size;
  contour.input_length = plan.analysis.input_length;
  contour.f0 = plan.analysis.f0;
  contour.temporal_positions = plan.analysis.temporal_positions;
  MatchSynthesizedContour(sp.Rows(), ap.Rows(), in_end - in_first, contour.fft_size,
                          contour.frame_period, contour.fs, settings.pool,
                          contour.f0.data() + in_first);
  TransformContour(transform, &contour);
  f0->assign(contour.f0.begin() + first, contour.f0.begin() + first + count);
}

}  // namespace

void PrepareResynthesis(const double *x, int x_length, int fs, const ResolvedSettings &settings,
                        const TransformSettings &transform, long long length, ResynthPlan *plan) {
  PrepareAnalysis(x, x_length, fs, settings, &plan->analysis, &plan->prepared);
  plan->output = ParameterSet();
  plan->output.fs = fs;
  plan->output.frame_period = plan->analysis.frame_period;
  plan->output.fft_size = plan->analysis.fft_size;
  plan->output.input_length = plan->analysis.input_length;
  plan->output.f0 = plan->analysis.f0;
  plan->output.temporal_positions = plan->analysis.temporal_positions;
  TransformContour(transform, &plan->output);
  plan->length = length;
  const int frames = plan->output.f0_length();
  const ResolvedSettings &r = settings;
  std::vector<int> cuts;
  StepGrid grid;
  int margin = 0;
  // Without a step on the sample grid (SegmentError) there are no cuts.
  const int step = r.segment > 0.0 ? SegmentStepFrames(r, fs) : 0;
  if (step > 0 && frames > 1) {
    cuts = FindSegmentCuts(x, x_length, fs, r, r.segment);
    grid.step = step;
    grid.step_samples = std::llround(grid.step * r.frame_period * fs / 1000.0);
    const double margin_frames = kPieceMarginSeconds * 1000.0 / r.frame_period;
    margin = static_cast<int>(std::ceil(margin_frames / grid.step)) * grid.step;
    cuts = OutputCuts(cuts, transform.speed, frames, margin, grid);
  }
  const long long half_fade = std::max(1LL, std::llround(kSpliceSeconds * fs / 2.0));
  plan->pieces = MakePieces(cuts, frames, length, margin, half_fade, grid);
}

std::string SynthesizePieces(const double *x, int x_length, const ResolvedSettings &settings,
                             const TransformSettings &transform, const ResynthPlan &plan,
                             const SampleSink &sink, std::vector<double> *buffer, bool *stopped,
                             const Progress &progress) {
  *stopped = false;
  std::vector<double> &y = *buffer;
  const ParameterSet &in = plan.analysis;
  const ParameterSet &out = plan.output;
  const int bins = in.fft_size / 2 + 1;
  std::vector<double> tail, fade;
  FrameMatrix sp_in, ap_in, sp, ap;
  for (size_t k = 0; k < plan.pieces.size(); ++k) {
    const ResynthPiece &piece = plan.pieces[k];
    const int count = piece.end_frame - piece.first_frame;
    int in_first = 0, in_end = 0;
    TransformedRowSpan(transform, in.f0_length(), piece.first_frame, count, &in_first, &in_end);
    if (progress) progress(kStage, RowsProgress(in_first, in.f0_length()));
    AnalyzeFrames(x, x_length, settings, in, plan.prepared, in_first, in_end - in_first, &sp_in,
                  &ap_in);
    const std::string error = CheckParameterRows(sp_in.Rows(), ap_in.Rows(), in_first,
                                                 in_end - in_first, bins, "envelope",
                                                 "aperiodicity");
    if (!error.empty()) return error;
    const double *f0 = out.f0.data() + piece.first_frame;
    std::vector<double> matched_f0;
    if (settings.contour == Contour::kPeriods) {
      MatchedPieceContour(settings, transform, plan, in_first, in_end, sp_in, ap_in,
                          piece.first_frame, count, &matched_f0);
      f0 = matched_f0.data();
    }
    TransformRows(transform, true, in.f0_length(), in_first, &sp_in, piece.first_frame, count,
                  nullptr, &sp);
    TransformRows(transform, false, in.f0_length(), in_first, &ap_in, piece.first_frame, count,
                  f0, &ap);
    sp_in = FrameMatrix();
    ap_in = FrameMatrix();
    const int length = static_cast<int>(std::max(1LL, piece.length));
    y.assign(static_cast<size_t>(length), 0.0);
    SynthesizeWithLength(f0, count, sp.Rows(), ap.Rows(),
                         out.fft_size, out.frame_period, out.fs, length, y.data(), settings.pool);
    sp = FrameMatrix();
    ap = FrameMatrix();
    // The crossfade from the previous piece's held tail, the piece's own
    // samples, and its tail held for the next piece's crossfade.
    auto own = [&](long long sample) { return y.data() + (sample - piece.offset); };
    long long from = piece.begin;
    if (k > 0) {
      const long long n = static_cast<long long>(tail.size());
      fade.resize(tail.size());
      for (long long i = 0; i < n; ++i) {
        const double w = FadeIn(i, n);
        fade[i] = tail[i] * (1.0 - w) + *own(from + i) * w;
      }
      *stopped = !sink(fade.data(), n);
      if (*stopped) return "";
      from += n;
    }
    const bool last = k + 1 == plan.pieces.size();
    const long long to = last ? piece.end : plan.pieces[k + 1].begin;
    *stopped = to > from && !sink(own(from), to - from);
    if (*stopped) return "";
    tail.assign(own(to), own(piece.end));
    if (progress) progress(kStage, RowsProgress(in_end, in.f0_length()));
  }
  return "";
}

void EstimatePieceSize(long long x_length, int fs, const ResolvedSettings &settings,
                       double speed, long long *frames, long long *samples) {
  const ResolvedSettings &r = settings;
  double seconds = static_cast<double>(x_length) / fs;
  // A piece reaches at most 1.75 segments between its cuts (the last one),
  // with a margin on either side.
  if (r.segment > 0.0)
    seconds = std::min(seconds, 1.75 * r.segment + 2.0 * kPieceMarginSeconds);
  seconds /= speed;
  *frames = static_cast<long long>(seconds * 1000.0 / r.frame_period) + 2;
  *samples = static_cast<long long>(seconds * fs) + 1;
}

}  // namespace kalvo_frontend
