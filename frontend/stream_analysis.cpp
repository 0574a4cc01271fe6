// SPDX-License-Identifier: BSD-3-Clause
// The streaming analyzer (kalvo/streamanalysis.h). Every decision is taken
// from absolute sample and frame positions: a chunk's window is fixed by its
// first frame and by the stream's end, so the bytes cannot depend on the
// pushes.
#include "kalvo/streamanalysis.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <stdexcept>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/period_contour.h"
#include "frontend/pipeline_settings.h"
#include "frontend/segments.h"
#include "frontend/validate.h"

namespace {

using kalvo_frontend::AnalysisSettings;
using kalvo_frontend::Guarded;
using kalvo_frontend::ParameterSet;

// Signal before a chunk that its window holds: Harvest's contour stages and
// the voicing refinement look back over whole voiced runs.
constexpr double kHistorySeconds = 0.3;
// Signal before a chunk that the voicing refinement judges with it: its
// level reference (the median level of the clearly periodic voiced frames)
// and its voiced runs need more than the estimator. Agreement with the
// whole-input analysis grows up to about 1.5 s and not beyond, while the
// cost of every chunk grows with it.
constexpr double kVoicingHistorySeconds = 1.5;
// Longest chunk: the last frame of a chunk has this much less lookahead
// than its first (at most half the lookahead).
constexpr double kMaxChunkSeconds = 0.05;
constexpr long long kMaxStreamSamples = 1LL << 30;

struct Frame {
  KalvoStreamFrame figures;
  std::vector<double> spectrum;
  std::vector<double> aperiodicity;
};

}  // namespace

struct KalvoStreamAnalyzer {
  kalvo_frontend::ResolvedSettings resolved;
  CheapTrickOption cheaptrick;
  D4COption d4c;
  KalvoStreamAnalyzerInfo info;
  long long step_samples = 0;  // samples of one chunk-start step
  long long estimator_history = 0;  // samples, a whole number of steps
  int step_frames = 0;
  std::vector<double> samples;  // the stream from sample `base` on
  long long base = 0;
  long long next_frame = 0;     // first frame of the next chunk
  long long total_frames = -1;  // known at the finish
  // The estimator's own F0 of the final frames from raw_first on, which the
  // voicing refinement of later chunks looks back over.
  std::deque<double> raw_f0;
  long long raw_first = 0;
  std::deque<Frame> ready;
};

namespace {

long long FrameSample(const KalvoStreamAnalyzer &a, long long frame) {
  return frame / a.step_frames * a.step_samples;
}

long long WindowStart(const KalvoStreamAnalyzer &a, long long frame) {
  return std::max(0LL, FrameSample(a, frame) - a.estimator_history);
}

long long VoicingStart(const KalvoStreamAnalyzer &a, long long frame) {
  return std::max(0LL, FrameSample(a, frame) - a.info.history_samples);
}

long long FrameOf(const KalvoStreamAnalyzer &a, long long sample) {
  return sample / a.step_samples * a.step_frames;
}

// The voicing refinement of a window's contour (the window starting at
// sample `start`), judged over the samples from the chunk's voicing start
// on with the estimator's F0 of the final frames before the window: the
// level statistics are those of that stretch. Writes the window's refined
// values into window->f0.
void RefineWindowVoicing(const KalvoStreamAnalyzer &a, long long first, long long start,
                         long long end, ParameterSet *window) {
  const long long from = VoicingStart(a, first);
  const long long before = FrameOf(a, start) - FrameOf(a, from);
  std::vector<double> f0(static_cast<size_t>(before) + window->f0.size());
  for (long long i = 0; i < before; ++i)
    f0[static_cast<size_t>(i)] =
        a.raw_f0[static_cast<size_t>(FrameOf(a, from) + i - a.raw_first)];
  std::copy(window->f0.begin(), window->f0.end(), f0.begin() + before);
  std::vector<double> times(f0.size());
  for (size_t i = 0; i < times.size(); ++i)
    times[i] = static_cast<double>(i) * a.info.frame_period / 1000.0;
  VoicingOption option;
  kalvo_frontend::GetVoicingOptionFor(a.resolved.f0_floor, a.resolved.f0_ceil, &option);
  RefineVoicing(a.samples.data() + (from - a.base), static_cast<int>(end - from), a.info.fs,
                times.data(), f0.data(), static_cast<int>(f0.size()), &option, f0.data());
  std::copy(f0.begin() + before, f0.end(), window->f0.begin());
}

bool ChunkIsFinal(const KalvoStreamAnalyzer &a) {
  if (a.total_frames >= 0) return a.next_frame < a.total_frames;
  return a.info.pushed >= FrameSample(a, a.next_frame) + a.info.lookahead_samples;
}

// Analyses the chunk at next_frame over its window and queues its frames.
void AnalyzeChunk(KalvoStreamAnalyzer *a) {
  const long long first = a->next_frame;
  const long long start = WindowStart(*a, first);
  const long long end =
      std::min(a->info.pushed, FrameSample(*a, first) + a->info.lookahead_samples);
  int count = a->info.chunk_frames;
  if (a->total_frames >= 0) count = static_cast<int>(std::min<long long>(count, a->total_frames - first));
  const double *x = a->samples.data() + (start - a->base);
  const int n = static_cast<int>(end - start);
  const int fs = a->info.fs;

  // The estimator's own contour first; the voicing refinement, the period
  // contour and the aperiodicity floor follow in the whole-input order.
  kalvo_frontend::ResolvedSettings own = a->resolved;
  own.voicing = kalvo_frontend::Voicing::kEstimator;
  own.contour = kalvo_frontend::Contour::kEstimator;
  ParameterSet window;
  kalvo_frontend::EstimateWholeF0(x, n, fs, own, &window);
  const long long local = first - FrameOf(*a, start);
  const int last = window.f0_length() - 1;
  for (int k = 0; k < count; ++k)
    a->raw_f0.push_back(window.f0[static_cast<size_t>(std::min<long long>(local + k, last))]);
  if (a->resolved.voicing == kalvo_frontend::Voicing::kRefined)
    RefineWindowVoicing(*a, first, start, end, &window);

  // The chunk's frames on the window's grid; a window whose own count comes
  // out one short at a grid boundary repeats its final frame.
  std::vector<double> times(static_cast<size_t>(count)), f0(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    times[k] = static_cast<double>(local + k) * a->info.frame_period / 1000.0;
    f0[k] = window.f0[static_cast<size_t>(std::min<long long>(local + k, last))];
  }
  if (a->resolved.contour == kalvo_frontend::Contour::kPeriods)
    kalvo_frontend::MeasurePeriodContour(x, n, fs, times.data(), f0.data(), count, f0.data());
  const int bins = a->info.fft_size / 2 + 1;
  kalvo_frontend::FrameMatrix sp(count, bins), ap(count, bins);
  CheapTrick(x, n, fs, times.data(), f0.data(), count, &a->cheaptrick, sp.Rows());
  std::vector<double> voicing(static_cast<size_t>(count));
  D4CVoicingParallel(x, n, fs, times.data(), f0.data(), count, nullptr, voicing.data());
  D4CFramesParallel(x, n, fs, times.data(), f0.data(), count, a->info.fft_size, &a->d4c,
                    voicing.data(), 0, count, nullptr, ap.Rows());
  if (a->resolved.periodicity == kalvo_frontend::Periodicity::kInput)
    kalvo_frontend::FloorAperiodicity(x, n, fs, times.data(), f0.data(), 0, count, bins, ap.Rows());

  for (int k = 0; k < count; ++k) {
    Frame frame;
    frame.figures.index = first + k;
    frame.figures.time = static_cast<double>(first + k) * a->info.frame_period / 1000.0;
    frame.figures.f0 = f0[k];
    frame.figures.voicing = voicing[k];
    frame.spectrum.assign(sp.Row(k), sp.Row(k) + bins);
    frame.aperiodicity.assign(ap.Row(k), ap.Row(k) + bins);
    a->ready.push_back(std::move(frame));
  }
  a->next_frame = first + a->info.chunk_frames;
  a->info.frames_final += count;
}

// Analyses every chunk that is final, then drops the samples no later
// window reaches.
void AnalyzeFinalChunks(KalvoStreamAnalyzer *a) {
  while (ChunkIsFinal(*a)) AnalyzeChunk(a);
  // The voicing's reach is the longer one.
  const long long keep = std::min(a->info.pushed, VoicingStart(*a, a->next_frame));
  const long long raw_keep = std::min(
      FrameOf(*a, keep), a->raw_first + static_cast<long long>(a->raw_f0.size()));
  while (a->raw_first < raw_keep) {
    a->raw_f0.pop_front();
    ++a->raw_first;
  }
  if (keep > a->base) {
    a->samples.erase(a->samples.begin(), a->samples.begin() + (keep - a->base));
    a->base = keep;
  }
}

// The largest multiple of the step whose frames after the first span at
// most half the lookahead and kMaxChunkSeconds; 0 when not even one step
// fits.
int ChunkFrames(int step_frames, double frame_period, double lookahead) {
  const double span = std::min(lookahead / 2.0, kMaxChunkSeconds * 1000.0);
  int chunk = 0;
  for (int c = step_frames; (c - 1) * frame_period <= span; c += step_frames) chunk = c;
  return chunk;
}

}  // namespace

KalvoStatus KalvoCreateStreamAnalyzer(int fs, const KalvoAnalysisSettings *settings,
                                      double lookahead, KalvoStreamAnalyzer **analyzer) {
  KalvoAnalysisSettings defaults;
  KalvoInitializeAnalysisSettings(&defaults);
  const KalvoAnalysisSettings &s = settings != nullptr ? *settings : defaults;
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  if (analyzer == nullptr || fs < ranges.fs_min || fs > ranges.fs_max || s.segment != 0.0 ||
      !(lookahead >= KALVO_STREAM_LOOKAHEAD_MIN && lookahead <= KALVO_STREAM_LOOKAHEAD_MAX))
    return KALVO_ERROR_ARGUMENT;
  kalvo_frontend::ResolvedSettings resolved;
  if (!kalvo_frontend::ToAnalysisSettings(s, fs, &resolved)) return KALVO_ERROR_ARGUMENT;
  return Guarded([&] {
    // The chunks start on the piece step of the segmented F0.
    const int step = kalvo_frontend::SegmentStepFrames(resolved, fs);
    if (step <= 0) return KALVO_ERROR_SEGMENT;
    const int chunk = ChunkFrames(step, resolved.frame_period, lookahead);
    if (chunk <= 0) return KALVO_ERROR_ARGUMENT;
    KalvoStreamAnalyzer *a = new KalvoStreamAnalyzer;
    a->resolved = resolved;
    kalvo_frontend::GetCheapTrickOptionFor(fs, resolved, &a->cheaptrick);
    InitializeD4COption(&a->d4c);
    a->step_frames = step;
    a->step_samples = std::llround(step * resolved.frame_period * fs / 1000.0);
    a->info = KalvoStreamAnalyzerInfo();
    a->info.fs = fs;
    a->info.frame_period = resolved.frame_period;
    a->info.fft_size = a->cheaptrick.fft_size;
    a->info.chunk_frames = chunk;
    a->info.lookahead_samples = static_cast<int>(std::llround(lookahead * fs / 1000.0));
    a->estimator_history =
        static_cast<long long>(std::ceil(kHistorySeconds * fs / a->step_samples)) *
        a->step_samples;
    a->info.history_samples = static_cast<int>(
        static_cast<long long>(std::ceil(kVoicingHistorySeconds * fs / a->step_samples)) *
        a->step_samples);
    *analyzer = a;
    return KALVO_OK;
  });
}

void KalvoDestroyStreamAnalyzer(KalvoStreamAnalyzer *analyzer) { delete analyzer; }

KalvoStatus KalvoGetStreamAnalyzerInfo(const KalvoStreamAnalyzer *analyzer,
                                       KalvoStreamAnalyzerInfo *info) {
  if (analyzer == nullptr || info == nullptr) return KALVO_ERROR_ARGUMENT;
  *info = analyzer->info;
  info->samples_held = static_cast<long long>(analyzer->samples.size());
  return KALVO_OK;
}

KalvoStatus KalvoPushSamples(KalvoStreamAnalyzer *a, const double *x, int n) {
  if (a == nullptr || n < 0 || (x == nullptr && n > 0) || a->info.finished ||
      a->info.pushed + n > kMaxStreamSamples)
    return KALVO_ERROR_ARGUMENT;
  const kalvo_frontend::WaveformFaults faults = kalvo_frontend::InspectWaveform(x, n);
  if (faults.non_finite > 0 || faults.huge > 0) return KALVO_ERROR_SIGNAL;
  return Guarded([&] {
    // In slices of about a chunk's window, so that a long push holds no more
    // samples than a short one.
    const long long slice = a->info.lookahead_samples +
                            static_cast<long long>(a->info.chunk_frames) * a->step_samples;
    for (long long done = 0; done < n;) {
      const long long take = std::min<long long>(slice, n - done);
      a->samples.insert(a->samples.end(), x + done, x + done + take);
      a->info.pushed += take;
      done += take;
      AnalyzeFinalChunks(a);
    }
    return KALVO_OK;
  });
}

KalvoStatus KalvoFinishStreamAnalyzer(KalvoStreamAnalyzer *a) {
  if (a == nullptr) return KALVO_ERROR_ARGUMENT;
  if (a->info.finished) return KALVO_OK;
  return Guarded([&] {
    a->total_frames = a->info.pushed > 0 ? GetSamplesForDIO(a->info.fs,
                                                            static_cast<int>(a->info.pushed),
                                                            a->info.frame_period)
                                         : 0;
    AnalyzeFinalChunks(a);
    a->info.finished = 1;
    return KALVO_OK;
  });
}

int KalvoPullFrame(KalvoStreamAnalyzer *a, KalvoStreamFrame *frame, double *spectrum,
                   double *aperiodicity) {
  if (a == nullptr || frame == nullptr) return KALVO_ERROR_ARGUMENT;
  if (a->ready.empty()) return 0;
  const Frame &f = a->ready.front();
  *frame = f.figures;
  if (spectrum != nullptr) std::copy(f.spectrum.begin(), f.spectrum.end(), spectrum);
  if (aperiodicity != nullptr)
    std::copy(f.aperiodicity.begin(), f.aperiodicity.end(), aperiodicity);
  a->ready.pop_front();
  return 1;
}
