// SPDX-License-Identifier: BSD-3-Clause
// Streaming analysis: F0, voicing, envelope and aperiodicity of a stream fed
// a few samples at a time, each frame final a fixed lookahead after its time.
//
// Typical calling sequence:
//   KalvoAnalysisSettings a;  KalvoInitializeAnalysisSettings(&a);
//   KalvoStreamAnalyzer *s;
//   if (KalvoCreateStreamAnalyzer(fs, &a, 100.0, &s) != KALVO_OK) fail;
//   KalvoStreamAnalyzerInfo info;  KalvoGetStreamAnalyzerInfo(s, &info);
//   allocate sp[info.fft_size / 2 + 1], ap[info.fft_size / 2 + 1];
//   loop over the input:
//     KalvoPushSamples(s, block, n);
//     while (KalvoPullFrame(s, &frame, sp, ap) == 1) use frame, sp, ap;
//   KalvoFinishStreamAnalyzer(s);
//   while (KalvoPullFrame(s, &frame, sp, ap) == 1) use frame, sp, ap;
//   KalvoDestroyStreamAnalyzer(s);
//
// How it works: the frames are taken in chunks of chunk_frames on the frame
// grid of the whole stream. Each chunk is analysed over a fixed window of
// the stream, a short history (0.3 s) before its first frame to
// lookahead_samples after it (cut to the stream), as the whole-input
// analysis works on an input: F0 over the window, then the voicing
// refinement over history_samples (1.5 s) before the chunk to the window's
// end, with the estimator's F0 of the earlier frames (its level statistics
// are those of that stretch), then the envelope and aperiodicity of the
// chunk's frames from the window's samples (with the period contour and the
// aperiodicity floor where the settings ask for them, in the whole-input
// order). The period contour is the one measured from the input's periods:
// the whole-input analysis also matches it to its own synthesis, a step
// over whole voiced stretches that a stream leaves out.
//
// Contract:
// - Split invariance: the frames (every byte) depend only on the samples,
//   never on how they are split into pushes, nor on when frames are pulled.
// - Latency: a frame at time t (s) is final, and pullable, once the pushed
//   samples reach round(t * fs) + lookahead_samples (or at the finish): a
//   frame comes out at most `lookahead` after its time, plus the push that
//   brings that sample.
// - Frames: after the finish, the frames pulled in all are exactly those of
//   the whole-input analysis of the same samples (GetSamplesForDIO(fs,
//   samples, frame_period), on the same times). Their values are close to,
//   not identical with, the whole-input ones: each stage sees only its
//   window (the figures are in bench/RESULTS-stream-analysis.md).
// - Memory: the window's samples plus the frames of pushes not yet pulled;
//   bounded whatever the stream's length if frames are pulled after each
//   push.
// - One analyzer is used by one thread at a time; different analyzers run
//   concurrently with the same results. Nothing here prints. A call that
//   fails writes none of its outputs and leaves the analyzer as it was.
#ifndef KALVO_STREAMANALYSIS_H_
#define KALVO_STREAMANALYSIS_H_

#include "kalvo/helpers.h"
#include "kalvo/pipeline.h"
#include "kalvo/status.h"

KALVO_BEGIN_C_DECLS

typedef struct KalvoStreamAnalyzer KalvoStreamAnalyzer;

// Lookahead range, ms.
#define KALVO_STREAM_LOOKAHEAD_MIN 20.0
#define KALVO_STREAM_LOOKAHEAD_MAX 2000.0
// The lookahead of `kalvo stream` and `kalvo.StreamAnalyzer` without one, ms.
#define KALVO_STREAM_LOOKAHEAD_DEFAULT 100.0

// What an analyzer works with (all fixed at creation).
typedef struct {
  int fs;                  // Hz
  double frame_period;     // ms
  int fft_size;            // envelope and aperiodicity rows hold fft_size / 2 + 1 values
  int chunk_frames;        // frames analysed together
  int lookahead_samples;   // samples beyond a chunk's first frame its window reaches
  int history_samples;     // samples before a chunk's first frame the voicing
                           // refinement's window starts (the longest reach back)
  long long pushed;        // samples pushed so far
  long long samples_held;  // of them, those the analyzer still holds (bounded by the
                           // window and a slice of a push, whatever the stream)
  long long frames_final;  // frames final so far (pulled or not)
  int finished;            // 1 after KalvoFinishStreamAnalyzer
} KalvoStreamAnalyzerInfo;

// One frame: its index on the stream's grid, time, F0 and voicing strength.
typedef struct {
  long long index;  // frames from the stream's start
  double time;      // s, index * frame_period / 1000
  double f0;        // Hz, 0 = unvoiced
  double voicing;   // the aperiodicity stage's voicing ratio, 0 to 1 (the share
                    // of the 100 to 7900 Hz power below 4000 Hz)
} KalvoStreamFrame;

// Creates an analyzer for a stream at fs Hz (8000 to 384000) with the
// analysis settings (null for the defaults; segment must be 0 and threads is
// not used: the work runs on the calling thread) and a lookahead in ms
// (KALVO_STREAM_LOOKAHEAD_MIN to _MAX). *analyzer receives it (caller frees
// it with KalvoDestroyStreamAnalyzer).
// Returns KALVO_ERROR_ARGUMENT for a null analyzer, a rate, setting or
// lookahead out of range; KALVO_ERROR_SEGMENT when no chunk start falls on a
// whole sample and the estimator's decimation at this frame period and rate
// (as for the tool's --segment); KALVO_ERROR_MEMORY. *analyzer is left
// alone on failure.
KALVO_EXPORT KalvoStatus KalvoCreateStreamAnalyzer(int fs, const KalvoAnalysisSettings *settings,
                                                   double lookahead,
                                                   KalvoStreamAnalyzer **analyzer);

// Frees the analyzer and its frames; null is ignored.
KALVO_EXPORT void KalvoDestroyStreamAnalyzer(KalvoStreamAnalyzer *analyzer);

// The analyzer's figures into *info. KALVO_ERROR_ARGUMENT for a null argument.
KALVO_EXPORT KalvoStatus KalvoGetStreamAnalyzerInfo(const KalvoStreamAnalyzer *analyzer,
                                                    KalvoStreamAnalyzerInfo *info);

// Appends x[0 .. n - 1] (n >= 0; finite, at most GetMaxSampleMagnitude() in
// magnitude) to the stream and analyses every chunk that becomes final.
// Returns KALVO_ERROR_ARGUMENT for a null analyzer, a null x with n > 0, a
// negative n, a finished analyzer or a stream that would pass 2^30 samples;
// KALVO_ERROR_SIGNAL for samples not finite or too large (none is taken);
// KALVO_ERROR_MEMORY (the analyzer is then unusable; destroy it).
KALVO_EXPORT KalvoStatus KalvoPushSamples(KalvoStreamAnalyzer *analyzer, const double *x,
                                          int n);

// Ends the stream: the remaining frames become final, their windows cut at
// the stream's end. A second call does nothing. Returns
// KALVO_ERROR_ARGUMENT for a null analyzer, KALVO_ERROR_MEMORY.
KALVO_EXPORT KalvoStatus KalvoFinishStreamAnalyzer(KalvoStreamAnalyzer *analyzer);

// Takes the oldest final frame not pulled yet: its figures into *frame and
// its envelope and aperiodicity rows into spectrum and aperiodicity (fft_size
// / 2 + 1 doubles each, caller's; either may be null to skip it). Returns 1
// when a frame was written, 0 when none is final yet (nothing written),
// KALVO_ERROR_ARGUMENT for a null analyzer or frame.
KALVO_EXPORT int KalvoPullFrame(KalvoStreamAnalyzer *analyzer, KalvoStreamFrame *frame,
                                double *spectrum, double *aperiodicity);

KALVO_END_C_DECLS

#endif  // KALVO_STREAMANALYSIS_H_
