// SPDX-License-Identifier: BSD-3-Clause
// Streaming synthesis over a row source, and the row source of a set's files.
#include "frontend/stream_synthesis.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "frontend/stream_sizes.h"
#include "frontend/validate.h"

namespace kalvo_frontend {

namespace {

// The synthesizer takes non-const arrays; it only reads them. F0 values
// that Synthesize renders unvoiced are unvoiced here too: the realtime
// synthesizer would space its pulses seconds apart and lock.
std::vector<double> StreamingF0(const ParameterSet &grid) {
  std::vector<double> f0(grid.f0);
  const double lowest_voiced = GetLowestVoicedF0ForSynthesis(grid.fs, grid.fft_size);
  for (double &v : f0)
    if (v < lowest_voiced) v = 0.0;
  return f0;
}

// Row storage for the sets the synthesizer holds. The ring holds at most
// ring_size sets, so when a set is offered the one offered ring_size + 1
// sets earlier has been released: ring_size + 1 slots, used in turn.
struct RowSlots {
  RowSlots(int ring_size, int width) : sp(ring_size + 1), ap(ring_size + 1) {
    for (FrameMatrix &m : sp) m.Resize(kFramesPerSet + 1, width);
    for (FrameMatrix &m : ap) m.Resize(kFramesPerSet + 1, width);
  }
  std::vector<FrameMatrix> sp, ap;
};

}  // namespace

bool SynthesizeStreamingRows(const ParameterSet &grid, const RowSource &rows, int block,
                             const std::function<bool(const double *, int)> &sink,
                             long long length, std::string *error) {
  error->clear();
  const int ring_size = StreamingRingSize(grid.fs, grid.frame_period, grid.fft_size, block);
  KalvoSynthesizer synthesizer;
  InitializeSynthesizer(grid.fs, grid.frame_period, grid.fft_size, block, ring_size,
                        &synthesizer);
  std::vector<double> f0 = StreamingF0(grid);
  RowSlots slots(ring_size, grid.fft_size / 2 + 1);

  const long long total = length < 0 ? grid.synthesis_length() : length;
  long long delivered = 0;
  bool ok = true;
  int next = 0;        // first frame of the set to offer
  int offered = 0;     // sets accepted so far; picks the slot
  bool loaded = false; // the set at `next` is in its slot
  const int n = grid.f0_length();
  while (ok && next < n && delivered < total) {
    int count = std::min(kFramesPerSet, n - next);
    if (n - next - count == 1) count += 1;  // never leave a one-frame set behind
    const int slot = offered % (ring_size + 1);
    if (!loaded) {
      *error = rows(next, count, slots.sp[slot].Rows(), slots.ap[slot].Rows());
      if (!error->empty()) break;
      loaded = true;
    }
    if (AddParameters(&f0[next], count, slots.sp[slot].Rows(), slots.ap[slot].Rows(),
                      &synthesizer) == 1) {
      next += count;
      ++offered;
      loaded = false;
    }
    while (ok && delivered < total && Synthesis2(&synthesizer) == 1) {
      int take = static_cast<int>(std::min<long long>(block, total - delivered));
      ok = sink(synthesizer.buffer, take);
      delivered += take;
    }
    if (next < n && IsLocked(&synthesizer) == 1) ok = false;
  }
  ok = ok && error->empty();
  // The synthesizer holds back the samples after its last pulses until the
  // stream is finished. An int length: the synthesizer's sample positions
  // are ints (a longer total is only zeros past the stream's end).
  const int finish_length = static_cast<int>(std::min<long long>(total, INT_MAX));
  for (int take; ok && (take = FinishSynthesizer(finish_length, &synthesizer)) > 0;) {
    ok = sink(synthesizer.buffer, take);
    delivered += take;
  }
  std::vector<double> silence(ok && delivered < total ? static_cast<size_t>(block) : 0, 0.0);
  while (ok && delivered < total) {
    int take = static_cast<int>(std::min<long long>(block, total - delivered));
    ok = sink(silence.data(), take);
    delivered += take;
  }
  DestroySynthesizer(&synthesizer);
  return ok;
}

bool SynthesizeStreaming(const ParameterSet &p, int block,
                         const std::function<bool(const double *, int)> &sink,
                         long long length) {
  const int width = p.fft_size / 2 + 1;
  auto copy = [&p, width](int first, int count, double **sp, double **ap) {
    for (int i = 0; i < count; ++i) {
      std::copy(p.spectrogram.Row(first + i), p.spectrogram.Row(first + i) + width, sp[i]);
      std::copy(p.aperiodicity.Row(first + i), p.aperiodicity.Row(first + i) + width, ap[i]);
    }
    return std::string();
  };
  std::string error;
  return SynthesizeStreamingRows(p, copy, block, sink, length, &error);
}

ParameterRowFiles::~ParameterRowFiles() {
  if (sp_.file != nullptr) CloseRowReader(&sp_);
  if (ap_.file != nullptr) CloseRowReader(&ap_);
}

bool ParameterRowFiles::Open(const std::string &sp_path, const std::string &ap_path,
                             const ParameterSet &grid, std::string *error) {
  sp_path_ = sp_path;
  ap_path_ = ap_path;
  fs_ = grid.fs;
  fft_size_ = grid.fft_size;
  next_ = 0;
  const struct {
    KalvoRowReader *reader;
    const std::string &path;
    int aperiodicity;
  } files[] = {{&sp_, sp_path, 0}, {&ap_, ap_path, 1}};
  for (const auto &f : files) {
    if (OpenRowReader(f.path.c_str(), f.aperiodicity, f.reader) != 1) {
      *error = f.path + ": " + GetRowReaderMessage(f.reader->status);
      return false;
    }
    // The headers were checked before; a file replaced since is refused.
    if (f.reader->header.f0_length != grid.f0_length() ||
        f.reader->header.fft_size != grid.fft_size) {
      *error = f.path + ": changed while it was read";
      return false;
    }
  }
  return true;
}

std::string ParameterRowFiles::ReadOne(KalvoRowReader *reader, const std::string &path,
                                       bool aperiodicity, int first, int count, double **full) {
  const KalvoParameterHeader &h = reader->header;
  const bool coded = h.number_of_dimensions != 0;
  // Grown only, once per file set: the stride may exceed this file's width.
  if (coded && (coded_.rows() < count || coded_.width() < h.row_width))
    coded_.Resize(std::max(count, coded_.rows()), std::max(h.row_width, coded_.width()));
  double **stored = coded ? coded_.Rows() : full;
  if (ReadRows(reader, stored, count) != 1) return path + ": " + GetRowReaderMessage(reader->status);
  std::string error = CheckFiniteRows(stored, count, h.row_width, path, first);
  if (!error.empty() || !coded) return error;
  if (aperiodicity)
    DecodeAperiodicity(stored, count, fs_, fft_size_, full);
  else
    DecodeSpectralEnvelope(stored, count, fs_, fft_size_, h.number_of_dimensions, full);
  return "";
}

std::string ParameterRowFiles::Read(int first, int count, double **sp, double **ap) {
  if (first != next_) return sp_path_ + ": rows asked for out of order";
  std::string error = ReadOne(&sp_, sp_path_, false, first, count, sp);
  if (error.empty()) error = ReadOne(&ap_, ap_path_, true, first, count, ap);
  if (error.empty())
    error = CheckParameterRows(sp, ap, first, count, fft_size_ / 2 + 1, sp_path_, ap_path_);
  next_ = first + count;
  return error;
}

}  // namespace kalvo_frontend
