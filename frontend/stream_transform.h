// SPDX-License-Identifier: BSD-3-Clause
// Streaming resynthesis with transforms: the streaming analyzer
// (kalvo/streamanalysis.h), the pitch and formant changes of Transform
// (frontend/transform.h; speed 1) frame by frame, and the realtime
// synthesizer, fed a block of input at a time. Shared by `kalvo stream`
// and Python's stream_transform, so both give the same samples.
//
// The output is time-aligned with the input: after the finish it holds as
// many samples as the input, whatever the block sizes (the same bytes for
// any split). Its samples come out as the analysis makes frames final and
// the synthesizer renders them, so the output lags the input by a varying
// amount, at most `latency_bound()` samples plus the block.
//
// The synthesizer draws from the Gaussian generator of the thread it runs
// on while the analysis reseeds the generator of its own; so the synthesis
// runs on a thread of the transformer's (reseeded at its start), and the
// output does not depend on when or from which thread the blocks come.
#ifndef KALVO_FRONTEND_STREAM_TRANSFORM_H_
#define KALVO_FRONTEND_STREAM_TRANSFORM_H_

#include <kalvo/streamanalysis.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/transform.h"

namespace kalvo_frontend {

// Samples per block of the synthesizer inside the transformer (fixed, so
// that the output does not depend on the callers' blocks).
constexpr int kStreamSynthesisBlock = 128;

class StreamTransformer {
 public:
  // analysis: null for the defaults; transform.speed must be 1. Check
  // status() before use.
  StreamTransformer(int fs, const KalvoAnalysisSettings *analysis, double lookahead,
                    const TransformSettings &transform);
  ~StreamTransformer();
  StreamTransformer(const StreamTransformer &) = delete;
  StreamTransformer &operator=(const StreamTransformer &) = delete;

  // KALVO_OK, or why the transformer cannot run (creation, or a failed call).
  KalvoStatus status() const { return status_; }
  // Pushes x[0 .. n - 1] and appends to *out the output samples that are
  // ready. Returns the status (a failure keeps failing).
  KalvoStatus Process(const double *x, int n, std::vector<double> *out);
  // Ends the input and appends the rest of the output (as many samples in
  // all as were pushed).
  KalvoStatus Finish(std::vector<double> *out);
  const KalvoStreamAnalyzerInfo &info() const { return info_; }
  // Samples by which the output can lag the input at most, blocks aside:
  // the analysis' lookahead, the synthesizer's block and its look-ahead of
  // half an FFT.
  long long latency_bound() const;

 private:
  struct Synthesis;
  void TakeFrames(bool finished);
  KalvoStatus status_ = KALVO_OK;
  KalvoStreamAnalyzer *analyzer_ = nullptr;
  KalvoStreamAnalyzerInfo info_ = {};
  TransformSettings transform_;
  long long pulled_ = 0;  // frames pulled from the analyzer
  long long handed_ = 0;  // output samples handed out
  std::unique_ptr<Synthesis> synthesis_;
};

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_STREAM_TRANSFORM_H_
