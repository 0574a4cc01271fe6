// SPDX-License-Identifier: BSD-3-Clause
// The streaming analyzer (kalvo/streamanalysis.h) and the shared layer's
// streaming resynthesis, with the GIL released while they work. Each
// object takes a lock of its own, so two Python threads may share one.
#include "stream_bindings.h"

#include <pybind11/numpy.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/stream_transform.h"
#include "kalvo/streamanalysis.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The library fills the whole struct first, so any field not overwritten here keeps the library's
// own default. Values are not checked here; a refusal shows up as a status when the stream is
// created.
KalvoAnalysisSettings Settings(int method, int voicing, double frame_period, double f0_floor,
                               double f0_ceil) {
  KalvoAnalysisSettings s;
  KalvoInitializeAnalysisSettings(&s);
  s.f0_method = method;
  s.voicing = voicing;
  s.frame_period = frame_period;
  s.f0_floor = f0_floor;
  s.f0_ceil = f0_ceil;
  return s;
}

// Statuses that concern the input become ValueError, lack of memory MemoryError and the rest
// RuntimeError. It is also called with the GIL released, which works because these throws only
// build C++ exceptions; pybind11 sets the Python error later, once unwinding has taken the GIL
// back.
void Check(KalvoStatus status) {
  if (status == KALVO_OK) return;
  if (status == KALVO_ERROR_ARGUMENT || status == KALVO_ERROR_SIGNAL ||
      status == KALVO_ERROR_SEGMENT)
    throw py::value_error(KalvoStatusText(status));
  if (status == KALVO_ERROR_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(KalvoStatusText(status));
}

// Runs while the GIL is still held and returns a count that fits an int, as 2^30 is below its
// maximum. An empty array passes and gives 0.
int Length(const Array &x) {
  if (x.ndim() != 1) throw py::value_error("samples must be one-dimensional");
  if (x.size() > (1LL << 30)) throw py::value_error("too many samples in one push");
  return static_cast<int>(x.size());
}

// Needs the GIL, as it allocates a numpy array; the copy leaves the result independent of v.
py::array_t<double> ToArray(const std::vector<double> &v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// Owns one library analyzer. The mutex member makes the class non-copyable, so the handle is
// destroyed once.
class Analyzer {
 public:
  Analyzer(int fs, int method, int voicing, double frame_period, double f0_floor,
           double f0_ceil, double lookahead) {
    const KalvoAnalysisSettings s = Settings(method, voicing, frame_period, f0_floor, f0_ceil);
    Check(KalvoCreateStreamAnalyzer(fs, &s, lookahead, &analyzer_));
    // Needed before the first push: Pull and Frames size their rows by info_.fft_size.
    KalvoGetStreamAnalyzerInfo(analyzer_, &info_);
  }
  ~Analyzer() { KalvoDestroyStreamAnalyzer(analyzer_); }

  // The frames final after the push: (index, t, f0, voicing, sp, ap).
  py::tuple Push(const Array &x) {
    const int n = Length(x);
    std::vector<KalvoStreamFrame> frames;
    std::vector<double> sp, ap;
    {
      // The GIL is dropped before the lock is taken, and on leaving the block the lock goes first.
      // In the reverse order, a thread holding the GIL could wait for the lock while the lock's
      // holder waits for the GIL.
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Check(KalvoPushSamples(analyzer_, x.data(), n));
      // Pulled under the same lock as the push, so another thread cannot take the frames this push
      // made final.
      Pull(&frames, &sp, &ap);
    }
    return Frames(frames, sp, ap);
  }

  // Ends the input and returns the frames still outstanding, in the same tuple as Push.
  py::tuple Finish() {
    std::vector<KalvoStreamFrame> frames;
    std::vector<double> sp, ap;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Check(KalvoFinishStreamAnalyzer(analyzer_));
      Pull(&frames, &sp, &ap);
    }
    return Frames(frames, sp, ap);
  }

  py::dict Info() {
    // Waits with the GIL held, so a call during a push returns after it. That push can still
    // finish, because it gives up the lock before asking for the GIL.
    std::lock_guard<std::mutex> lock(mutex_);
    // Refreshed on each call, since counters such as pushed change as the stream advances.
    KalvoGetStreamAnalyzerInfo(analyzer_, &info_);
    py::dict d;
    d["fs"] = info_.fs;
    d["frame_period"] = info_.frame_period;
    d["fft_size"] = info_.fft_size;
    d["chunk_frames"] = info_.chunk_frames;
    d["lookahead_samples"] = info_.lookahead_samples;
    d["history_samples"] = info_.history_samples;
    d["pushed"] = info_.pushed;
    d["frames_final"] = info_.frames_final;
    d["finished"] = info_.finished != 0;
    return d;
  }

 private:
  // The caller must hold mutex_. Appends the rows end to end, so sp and ap each grow by fft_size /
  // 2 + 1 values per frame, 513 for an FFT size of 1024.
  void Pull(std::vector<KalvoStreamFrame> *frames, std::vector<double> *sp,
            std::vector<double> *ap) {
    const size_t bins = static_cast<size_t>(info_.fft_size / 2 + 1);
    KalvoStreamFrame frame;
    std::vector<double> row_sp(bins), row_ap(bins);
    while (KalvoPullFrame(analyzer_, &frame, row_sp.data(), row_ap.data()) == 1) {
      frames->push_back(frame);
      sp->insert(sp->end(), row_sp.begin(), row_sp.end());
      ap->insert(ap->end(), row_ap.begin(), row_ap.end());
    }
  }

  // Runs with the GIL held, after the lock is released, on vectors local to the call. No frames
  // give empty arrays, the two matrices with shape (0, bins).
  py::tuple Frames(const std::vector<KalvoStreamFrame> &frames, const std::vector<double> &sp,
                   const std::vector<double> &ap) const {
    const py::ssize_t n = static_cast<py::ssize_t>(frames.size());
    const py::ssize_t bins = info_.fft_size / 2 + 1;
    py::array_t<long long> index(n);
    py::array_t<double> t(n), f0(n), voicing(n);
    for (py::ssize_t i = 0; i < n; ++i) {
      index.mutable_data()[i] = frames[i].index;
      t.mutable_data()[i] = frames[i].time;
      f0.mutable_data()[i] = frames[i].f0;
      voicing.mutable_data()[i] = frames[i].voicing;
    }
    // The flat vectors are already in row-major order, with bin k of frame i at i * bins + k, so a
    // straight copy fills the matrices.
    py::array_t<double> sp_rows({n, bins}), ap_rows({n, bins});
    std::copy(sp.begin(), sp.end(), sp_rows.mutable_data());
    std::copy(ap.begin(), ap.end(), ap_rows.mutable_data());
    return py::make_tuple(index, t, f0, voicing, sp_rows, ap_rows);
  }

  std::mutex mutex_;
  KalvoStreamAnalyzer *analyzer_ = nullptr;
  // After construction it is written only in Info, under both the GIL and mutex_, so holding
  // either one is enough to read it: Pull has the lock, Frames the GIL.
  KalvoStreamAnalyzerInfo info_ = {};
};

// Samples in, samples out, with the same order of GIL and lock as Analyzer.
class Transformer {
 public:
  Transformer(int fs, int method, int voicing, double frame_period, double f0_floor,
              double f0_ceil, double lookahead, double pitch, double formant)
      : transform_(Transform(pitch, formant)),
        settings_(Settings(method, voicing, frame_period, f0_floor, f0_ceil)),
        stream_(fs, &settings_, lookahead, transform_) {
    // The stream's constructor reports failure through its status, which becomes an exception
    // here, so Python never receives an unusable object.
    Check(stream_.status());
  }

  // Returns what the stream appended during this call; if that is nothing, the array is empty.
  py::array_t<double> Process(const Array &x) {
    const int n = Length(x);
    std::vector<double> out;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Check(stream_.Process(x.data(), n, &out));
    }
    return ToArray(out);
  }

  py::array_t<double> Finish() {
    std::vector<double> out;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Check(stream_.Finish(&out));
    }
    return ToArray(out);
  }

  long long LatencyBound() const { return stream_.latency_bound(); }

 private:
  // Static because it runs in the initializer list, before the members exist. Speed is not set and
  // keeps the default of TransformSettings.
  static kalvo_frontend::TransformSettings Transform(double pitch, double formant) {
    kalvo_frontend::TransformSettings t;
    t.semitones = pitch;
    t.formant_ratio = formant;
    return t;
  }
  std::mutex mutex_;
  // Members are initialized in declaration order, so these two must stay above stream_, whose
  // constructor takes both.
  kalvo_frontend::TransformSettings transform_;
  KalvoAnalysisSettings settings_;
  kalvo_frontend::StreamTransformer stream_;
};

}  // namespace

void AddStreamBindings(py::module_ &m) {
  m.attr("STREAM_LOOKAHEAD_MIN") = KALVO_STREAM_LOOKAHEAD_MIN;
  m.attr("STREAM_LOOKAHEAD_MAX") = KALVO_STREAM_LOOKAHEAD_MAX;
  m.attr("STREAM_LOOKAHEAD_DEFAULT") = KALVO_STREAM_LOOKAHEAD_DEFAULT;
  // The init types repeat the constructor's parameters in order, and with no argument names given,
  // Python must pass them by position.
  py::class_<Analyzer>(m, "StreamAnalyzer")
      .def(py::init<int, int, int, double, double, double, double>())
      .def("push", &Analyzer::Push)
      .def("finish", &Analyzer::Finish)
      .def("info", &Analyzer::Info);
  py::class_<Transformer>(m, "StreamTransformer")
      .def(py::init<int, int, int, double, double, double, double, double, double>())
      .def("process", &Transformer::Process)
      .def("finish", &Transformer::Finish)
      .def("latency_bound", &Transformer::LatencyBound);
}
