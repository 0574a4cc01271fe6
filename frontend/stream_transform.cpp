// SPDX-License-Identifier: BSD-3-Clause
// Streaming analysis, per-frame transforms and the realtime synthesizer on
// a thread of its own.
#include "frontend/stream_transform.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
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
// the worker thread only, through Run, but for the pending frames, which the
// caller's thread writes between Runs.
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
    // Room for a few chunks of pending frames; more only grows it.
    Reserve(4 * (info.chunk_frames + 1));
    rendered.reserve(static_cast<size_t>(8 * kStreamSynthesisBlock) +
                     static_cast<size_t>(info.chunk_frames * info.frame_period * info.fs / 1000.0));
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

  // Runs task on the worker and waits for it (without allocating).
  template <typename Task>
  void Run(const Task &task) {
    std::unique_lock<std::mutex> lock(mutex);
    pending_task = &task;
    invoke = [](const void *t) { (*static_cast<const Task *>(t))(); };
    wake.notify_all();
    done.wait(lock, [this] { return pending_task == nullptr; });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || pending_task != nullptr; });
      if (pending_task == nullptr) return;
      lock.unlock();
      invoke(pending_task);
      lock.lock();
      pending_task = nullptr;
      done.notify_all();
    }
  }

  void Reserve(int frames) {
    const size_t cells = static_cast<size_t>(frames) * static_cast<size_t>(width);
    if (cells <= pending_sp.size()) return;
    f0.resize(static_cast<size_t>(frames));
    pending_sp.resize(cells);
    pending_ap.resize(cells);
  }
  double *SpectrumRow(int i) { return pending_sp.data() + static_cast<size_t>(i) * width; }
  double *AperiodicityRow(int i) { return pending_ap.data() + static_cast<size_t>(i) * width; }

  // Offers the pending frames in sets of at most chunk_frames, keeping the
  // last one back until more come (or the stream ends), so that no set of
  // one frame is left for the end.
  bool Feed(bool finished) {
    int first = 0;
    bool ok = true;
    while (count - first >= 2 || (finished && count - first >= 1)) {
      const int left = count - first;
      int take = std::min(left - (finished ? 0 : 1), info.chunk_frames);
      if (finished && left - take == 1) take += 1;
      const int slot = offered % (ring_size + 1);
      std::copy(SpectrumRow(first), SpectrumRow(first + take), sp[slot].data());
      std::copy(AperiodicityRow(first), AperiodicityRow(first + take), ap[slot].data());
      while (AddParameters(f0.data() + first, take, sp[slot].Rows(), ap[slot].Rows(),
                           &synthesizer) != 1) {
        if (IsLocked(&synthesizer) == 1) {
          ok = false;
          break;
        }
        Render();
      }
      if (!ok) break;
      ++offered;
      first += take;
      Render();
    }
    // The frames kept back move to the front.
    std::copy(f0.begin() + first, f0.begin() + count, f0.begin());
    std::copy(SpectrumRow(first), SpectrumRow(count), SpectrumRow(0));
    std::copy(AperiodicityRow(first), AperiodicityRow(count), AperiodicityRow(0));
    count -= first;
    return ok;
  }

  void Render() {
    while (Synthesis2(&synthesizer) == 1)
      rendered.insert(rendered.end(), synthesizer.buffer,
                      synthesizer.buffer + kStreamSynthesisBlock);
  }

  // Up to owed rendered samples onto *out.
  long long Hand(long long owed, std::vector<double> *out) {
    const size_t take = static_cast<size_t>(
        std::min<long long>(owed, static_cast<long long>(rendered.size())));
    out->insert(out->end(), rendered.begin(), rendered.begin() + static_cast<long>(take));
    rendered.erase(rendered.begin(), rendered.begin() + static_cast<long>(take));
    return static_cast<long long>(take);
  }

  const KalvoStreamAnalyzerInfo info;
  const int width;
  const int ring_size;
  KalvoSynthesizer synthesizer = {};
  std::vector<FrameMatrix> sp, ap;  // ring_size + 1 slots, used in turn
  int offered = 0;
  // Frames not offered yet: count of them, F0 and rows (width apart).
  int count = 0;
  std::vector<double> f0, pending_sp, pending_ap;
  std::vector<double> scratch;      // a row, for the formant change
  std::vector<double> rendered;     // samples not handed out yet

  std::mutex mutex;
  std::condition_variable wake, done;
  const void *pending_task = nullptr;
  void (*invoke)(const void *) = nullptr;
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

// The final frames, pulled straight into the synthesis' pending rows and
// transformed there, then offered to the synthesizer.
void StreamTransformer::TakeFrames(bool finished) {
  Synthesis &s = *synthesis_;
  const int fresh = static_cast<int>(info_.frames_final - pulled_);
  s.Reserve(s.count + fresh);
  s.scratch.resize(static_cast<size_t>(s.width));
  // F0 values the batch synthesizer renders unvoiced are unvoiced here too.
  const double lowest_voiced = GetLowestVoicedF0ForSynthesis(info_.fs, info_.fft_size);
  KalvoStreamFrame frame;
  for (int i = s.count; i < s.count + fresh; ++i) {
    KalvoPullFrame(analyzer_, &frame, s.SpectrumRow(i), s.AperiodicityRow(i));
    double f0 = frame.f0;
    TransformFrame(transform_, &f0, s.SpectrumRow(i), s.width, s.scratch.data());
    s.f0[static_cast<size_t>(i)] = f0 < lowest_voiced ? 0.0 : f0;
  }
  s.count += fresh;
  pulled_ += fresh;
  bool ok = true;
  s.Run([&] { ok = s.Feed(finished); });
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
  s.Run([&] { handed_ += s.Hand(info_.pushed - handed_, out); });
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
    const long long taken = s.Hand(total - handed_, out);
    out->insert(out->end(), static_cast<size_t>(total - handed_ - taken), 0.0);
    s.rendered.clear();
    handed_ = total;
  });
  return status_;
}

}  // namespace kalvo_frontend
