// SPDX-License-Identifier: BSD-3-Clause
// Streaming synthesis that holds only the rows the realtime synthesizer's
// ring needs, taken from a row source: the envelope and aperiodicity files
// read a block at a time, or the rows of a parameter set in memory
// (SynthesizeStreaming in frontend/parameter_set.h).
#ifndef KALVO_FRONTEND_STREAM_SYNTHESIS_H_
#define KALVO_FRONTEND_STREAM_SYNTHESIS_H_

#include <kalvo/parameterrowreader.h>

#include <functional>
#include <string>

#include "frontend/parameter_set.h"
#include "frontend/stream_sizes.h"

namespace kalvo_frontend {

// Fills sp[0 .. count - 1] and ap[0 .. count - 1] (the caller's rows of
// fft_size / 2 + 1 doubles each) with the full rows of frames [first,
// first + count); asked for in frame order, each frame once. Returns "", or
// the reason to stop.
using RowSource =
    std::function<std::string(int first, int count, double **sp, double **ap)>;

// SynthesizeStreaming with the rows taken from `rows` as the synthesizer
// needs them: `grid` gives fs, frame_period, fft_size and the F0 contour
// (its matrices are not read). The same samples as SynthesizeStreaming on
// the whole set. Returns false when the synthesizer locked, the sink refused
// a block, or the row source gave a reason (then in *error; otherwise
// *error is left empty).
bool SynthesizeStreamingRows(const ParameterSet &grid, const RowSource &rows, int block,
                             const std::function<bool(const double *, int)> &sink,
                             long long length, std::string *error);

// The envelope and aperiodicity files of a set whose headers were checked,
// read a block of rows at a time: coded rows are decoded, and the values
// are checked as ReadParameters (frontend/set_files.h) checks them, the
// messages naming the file and frame.
class ParameterRowFiles {
 public:
  ParameterRowFiles() = default;
  ParameterRowFiles(const ParameterRowFiles &) = delete;
  ParameterRowFiles &operator=(const ParameterRowFiles &) = delete;
  ~ParameterRowFiles();

  // Opens both files for the frame count and FFT size of grid; false with a
  // reason in *error when either cannot be read or no longer fits the grid.
  bool Open(const std::string &sp_path, const std::string &ap_path, const ParameterSet &grid,
            std::string *error);
  // A RowSource over the open files.
  std::string Read(int first, int count, double **sp, double **ap);

 private:
  std::string ReadOne(KalvoRowReader *reader, const std::string &path, bool aperiodicity,
                      int first, int count, double **full);
  KalvoRowReader sp_ = {};
  KalvoRowReader ap_ = {};
  std::string sp_path_, ap_path_;
  int fs_ = 0;
  int fft_size_ = 0;
  int next_ = 0;       // the frame the next Read must start at
  FrameMatrix coded_;  // a block of stored rows, when they are coded (grown only)
};

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_STREAM_SYNTHESIS_H_
