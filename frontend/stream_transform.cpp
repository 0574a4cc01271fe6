// SPDX-License-Identifier: BSD-3-Clause
// Streaming analysis, per-frame transforms and the realtime synthesizer on
// a thread of its own.
#include "frontend/stream_transform.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "frontend/parameter_set.h"

namespace kalvo_frontend {

namespace {

// Enough sets to cover the synthesizer's reach (an FFT length and two
// blocks) and a chunk arriving ahead of it, with room to spare.
int RingSize(const KalvoStreamAnalyzerInfo &info) {
  const double set_samples = info.chunk_frames * info.frame_period * info.fs / 1000.0;
  const double reach = info.fft_size + 2.0 * kStreamSynthesisBlock + 2.0 * set_samples;
  return std::max(8, static_cast<int>(reach / set_samples) + 4);
}

}  // namespace

// The synthesizer and the frames waiting for it; every member is used on
// the worker thread only, through Run.
struct StreamTransformer::Synthesis {
  explicit Synthesis(const KalvoStreamAnalyzerInfo &info)
      : info(info), width(info.fft_size / 2 + 1), ring_size(RingSize(info)),
        worker([this] { Work(); }) {
    Run([this] {
      randn_reseed();
      InitializeSynthesizer(this->info.fs, this->info.frame_period, this->info.fft_size,
                            kStreamSynthesisBlock, ring_size, &synthesizer);
      sp.resize(static_cast<size_t>(ring_size) + 1);
      ap.resize(sp.size());
      for (size_t i = 0; i < sp.size(); ++i) {
        sp[i].Resize(this->info.chunk_frames + 1, width);
        ap[i].Resize(this->info.chunk_frames + 1, width);
      }
    });
  }
  ~Synthesis() {
    Run([this] { DestroySynthesizer(&synthesizer); });
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    worker.join();
  }

  // Runs task on the worker and waits for it.
  void Run(const std::function<void()> &task) {
    std::unique_lock<std::mutex> lock(mutex);
    pending_task = &task;
    wake.notify_all();
    done.wait(lock, [this] { return pending_task == nullptr; });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || pending_task != nullptr; });
      if (pending_task == nullptr) return;
      lock.unlock();
      (*pending_task)();
      lock.lock();
      pending_task = nullptr;
      done.notify_all();
    }
  }

  // Offers the pending frames in sets of at most chunk_frames, keeping the
  // last one back until more come (or the stream ends), so that no set of
  // one frame is left for the end.
  bool Feed(bool finished) {
    while (f0.size() >= 2 || (finished && !f0.empty())) {
      size_t count = std::min(f0.size() - (finished ? 0 : 1),
                              static_cast<size_t>(info.chunk_frames));
      if (finished && f0.size() - count == 1) count += 1;
      const int slot = offered % (ring_size + 1);
      for (size_t k = 0; k < count; ++k) {
        std::copy(rows_sp[k].begin(), rows_sp[k].end(), sp[slot].Row(static_cast<int>(k)));
        std::copy(rows_ap[k].begin(), rows_ap[k].end(), ap[slot].Row(static_cast<int>(k)));
      }
      while (AddParameters(f0.data(), static_cast<int>(count), sp[slot].Rows(), ap[slot].Rows(),
                           &synthesizer) != 1) {
        if (IsLocked(&synthesizer) == 1) return false;
        Render();
      }
      ++offered;
      f0.erase(f0.begin(), f0.begin() + static_cast<long>(count));
      rows_sp.erase(rows_sp.begin(), rows_sp.begin() + static_cast<long>(count));
      rows_ap.erase(rows_ap.begin(), rows_ap.begin() + static_cast<long>(count));
      Render();
    }
    return true;
  }

  void Render() {
    while (Synthesis2(&synthesizer) == 1)
      rendered.insert(rendered.end(), synthesizer.buffer,
                      synthesizer.buffer + kStreamSynthesisBlock);
  }

  const KalvoStreamAnalyzerInfo info;
  const int width;
  const int ring_size;
  KalvoSynthesizer synthesizer = {};
  std::vector<FrameMatrix> sp, ap;  // ring_size + 1 slots, used in turn
  int offered = 0;
  std::vector<double> f0;           // frames not offered yet
  std::vector<std::vector<double>> rows_sp, rows_ap;
  std::vector<double> rendered;     // samples not handed out yet

  std::mutex mutex;
  std::condition_variable wake, done;
  const std::function<void()> *pending_task = nullptr;
  bool stop = false;
  std::thread worker;
};

StreamTransformer::StreamTransformer(int fs, const KalvoAnalysisSettings *analysis,
                                     double lookahead, const TransformSettings &transform)
    : transform_(transform) {
  if (transform.speed != 1.0) {
    status_ = KALVO_ERROR_ARGUMENT;
    return;
  }
  status_ = KalvoCreateStreamAnalyzer(fs, analysis, lookahead, &analyzer_);
  if (status_ != KALVO_OK) return;
  KalvoGetStreamAnalyzerInfo(analyzer_, &info_);
  synthesis_.reset(new Synthesis(info_));
}

StreamTransformer::~StreamTransformer() { KalvoDestroyStreamAnalyzer(analyzer_); }

long long StreamTransformer::latency_bound() const {
  return info_.lookahead_samples + 2LL * kStreamSynthesisBlock + info_.fft_size / 2 +
         static_cast<long long>(info_.chunk_frames * info_.frame_period * info_.fs / 1000.0);
}

// The final frames, transformed, into the synthesis' queue.
void StreamTransformer::TakeFrames(bool finished) {
  ParameterSet frames;
  frames.fs = info_.fs;
  frames.frame_period = info_.frame_period;
  frames.fft_size = info_.fft_size;
  std::vector<KalvoStreamFrame> figures;
  std::vector<std::vector<double>> sp, ap;
  const int width = info_.fft_size / 2 + 1;
  KalvoStreamFrame frame;
  std::vector<double> row_sp(static_cast<size_t>(width)), row_ap(row_sp.size());
  while (KalvoPullFrame(analyzer_, &frame, row_sp.data(), row_ap.data()) == 1) {
    figures.push_back(frame);
    sp.push_back(row_sp);
    ap.push_back(row_ap);
  }
  frames.Allocate(static_cast<int>(figures.size()));
  for (size_t i = 0; i < figures.size(); ++i) {
    frames.f0[i] = figures[i].f0;
    frames.temporal_positions[i] = figures[i].time;
    std::copy(sp[i].begin(), sp[i].end(), frames.spectrogram.Row(static_cast<int>(i)));
  }
  Transform(transform_, &frames);
  // F0 values the batch synthesizer renders unvoiced are unvoiced here too.
  const double lowest_voiced = GetLowestVoicedF0ForSynthesis(info_.fs, info_.fft_size);
  Synthesis &s = *synthesis_;
  bool ok = true;
  s.Run([&] {
    for (size_t i = 0; i < figures.size(); ++i) {
      const double v = frames.f0[i];
      s.f0.push_back(v < lowest_voiced ? 0.0 : v);
      const double *r = frames.spectrogram.Row(static_cast<int>(i));
      s.rows_sp.emplace_back(r, r + width);
      s.rows_ap.push_back(std::move(ap[i]));
    }
    ok = s.Feed(finished);
  });
  if (!ok) status_ = KALVO_ERROR_PARAMETERS;
}

KalvoStatus StreamTransformer::Process(const double *x, int n, std::vector<double> *out) {
  if (status_ != KALVO_OK) return status_;
  status_ = KalvoPushSamples(analyzer_, x, n);
  if (status_ != KALVO_OK) return status_;
  KalvoGetStreamAnalyzerInfo(analyzer_, &info_);
  TakeFrames(false);
  if (status_ != KALVO_OK) return status_;
  // Never more than the input so far: the stream may end here.
  Synthesis &s = *synthesis_;
  s.Run([&] {
    const long long owed = info_.pushed - handed_;
    const size_t take = static_cast<size_t>(
        std::min<long long>(owed, static_cast<long long>(s.rendered.size())));
    out->insert(out->end(), s.rendered.begin(), s.rendered.begin() + static_cast<long>(take));
    s.rendered.erase(s.rendered.begin(), s.rendered.begin() + static_cast<long>(take));
    handed_ += static_cast<long long>(take);
  });
  return status_;
}

KalvoStatus StreamTransformer::Finish(std::vector<double> *out) {
  if (status_ != KALVO_OK) return status_;
  status_ = KalvoFinishStreamAnalyzer(analyzer_);
  if (status_ != KALVO_OK) return status_;
  KalvoGetStreamAnalyzerInfo(analyzer_, &info_);
  TakeFrames(true);
  if (status_ != KALVO_OK) return status_;
  Synthesis &s = *synthesis_;
  const long long total = info_.pushed;
  s.Run([&] {
    // A stream of fewer than two frames makes no pulses: silence.
    if (s.offered > 0) {
      const int length = static_cast<int>(std::min<long long>(total, INT_MAX));
      for (int take; (take = FinishSynthesizer(length, &s.synthesizer)) > 0;)
        s.rendered.insert(s.rendered.end(), s.synthesizer.buffer, s.synthesizer.buffer + take);
    }
    const long long owed = total - handed_;
    const size_t take = static_cast<size_t>(
        std::min<long long>(owed, static_cast<long long>(s.rendered.size())));
    out->insert(out->end(), s.rendered.begin(), s.rendered.begin() + static_cast<long>(take));
    out->insert(out->end(), static_cast<size_t>(owed) - take, 0.0);
    s.rendered.clear();
    handed_ = total;
  });
  return status_;
}

}  // namespace kalvo_frontend
