// SPDX-License-Identifier: BSD-3-Clause
// The live voice changer's engine, independent of the audio server: the
// audio thread only moves samples (Exchange: its input into one lock-free
// ring, its output out of another), and a worker thread of the engine runs
// the streaming resynthesis (frontend/stream_transform.h) between them.
//
// Delay: the output is the file-driven pipeline's output (`kalvo stream` on
// the same input) delayed by exactly delay() samples, the zeros the output
// ring starts with. They cover the transformer's lag bound, one period of
// input (the worker's push), one period for the worker's turn and one
// analysis chunk for its work. If the worker is late all the same, the
// missing samples play as silence (counted as underruns) and the samples
// that come late are dropped, so the delay stays fixed. The audio server
// adds its own port latencies on top.
#ifndef KALVO_FRONTEND_LIVE_ENGINE_H_
#define KALVO_FRONTEND_LIVE_ENGINE_H_

#include <semaphore.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "frontend/spsc_ring.h"
#include "frontend/stream_transform.h"

namespace kalvo_frontend {

// What the engine counted so far (any thread may read).
struct LiveFigures {
  long long input_samples = 0;     // taken by Exchange
  long long processed_samples = 0; // through the pipeline
  long long underrun_samples = 0;  // output samples played as silence: the worker was late
  long long overrun_samples = 0;   // input samples lost: the input ring was full
  bool failed = false;             // the pipeline stopped on an error
};

class LiveEngine {
 public:
  // period: the audio server's samples per cycle (> 0). analysis: null for
  // the defaults. Check status() before Start.
  LiveEngine(int fs, const KalvoAnalysisSettings *analysis, double lookahead,
             const TransformSettings &transform, int period);
  ~LiveEngine();  // stops the worker
  LiveEngine(const LiveEngine &) = delete;
  LiveEngine &operator=(const LiveEngine &) = delete;

  KalvoStatus status() const { return stream_.status(); }
  // Samples by which the output lags the input (fixed).
  long long delay() const { return delay_; }
  const StreamTransformer &stream() const { return stream_; }

  // Starts and stops the worker (from a thread that is not the audio one).
  void Start();
  void Stop();

  // The audio thread's whole work for a cycle of n samples: in[] into the
  // input ring, out[] from the output ring. Never allocates, locks, blocks
  // or prints.
  void Exchange(const float *in, float *out, int n);

  LiveFigures figures() const;

 private:
  void Work();
  void ProcessAvailable();

  StreamTransformer stream_;
  const int period_;
  long long delay_ = 0;
  std::unique_ptr<SpscRing> input_, output_;
  sem_t ready_;                     // posted by Exchange after each cycle
  std::atomic<bool> stop_{false};
  std::thread worker_;
  // Worker scratch, sized once.
  std::vector<float> block_in_, block_out_;
  std::vector<double> x_, y_;
  // Audio-thread state: output samples owed to late ones (dropped when they come).
  long long owed_ = 0;
  std::atomic<long long> input_samples_{0}, processed_samples_{0}, underrun_samples_{0},
      overrun_samples_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_LIVE_ENGINE_H_
