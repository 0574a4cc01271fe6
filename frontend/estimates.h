// SPDX-License-Identifier: BSD-3-Clause
// What a run will need (memory, work, output bytes), estimated from its
// sizes before it allocates, and the bounds the front ends hold it to.
#ifndef KALVO_FRONTEND_ESTIMATES_H_
#define KALVO_FRONTEND_ESTIMATES_H_

#include <string>

#include "frontend/parameter_set.h"

namespace kalvo_frontend {

// What a run may demand before anything is allocated for it.
struct SetLimits {
  long long max_memory = -1;  // bytes; -1 = DefaultMemoryLimit()
  double max_work = -1.0;     // operations; -1 = DefaultWorkLimit(seconds)
  long long max_output = -1;  // bytes written; -1 = DefaultOutputLimit(seconds)
  bool streaming = false;     // rendered through the realtime synthesizer
  int stream_block = 256;     // samples per block when streaming
  int output_sample_bytes = 2;  // bytes per written sample (synthesis)
};

// What a run will need, estimated from its sizes before it allocates: the
// peak memory, the work (floating-point operations, within a small factor,
// of the transforms that dominate), the bytes it writes and the seconds of
// audio it covers (which scale the default bounds).
struct RunEstimate {
  long long memory = 0;
  double work = 0.0;
  long long output = 0;
  double seconds = 0.0;
};

// The refusal of a run whose estimate passes a bound of limits ("" when it
// fits), naming `name` and `what` ("analysis", "synthesis"...) and the
// option that raises the bound (--max-memory, --max-work, --max-output).
std::string CheckRunEstimate(const RunEstimate &estimate, const SetLimits &limits,
                             const std::string &name, const std::string &what);

// Operations of an analysis of x_length samples at fs with settings:
// the F0 estimator's filters over the whole signal, then (with
// envelope_and_aperiodicity) CheapTrick's and D4C's transforms per frame.
double EstimateAnalysisWork(long long x_length, int fs, const ResolvedSettings &settings,
                            bool envelope_and_aperiodicity = true);
// Operations of a synthesis of `pulses` pulses (GetSynthesisPulseCount)
// with fft_size: a few transforms of fft_size points each.
double EstimateSynthesisWork(double pulses, int fft_size);
// Bytes of PREFIX.f0, .sp and .ap for frames at fs with the envelope's
// fft_size; sp_width and ap_width are the stored row widths.
long long EstimateParameterFileBytes(long long frames, int sp_width, int ap_width);
// Peak bytes a run allocates, estimated from its sizes (an upper estimate
// within a small factor: the large arrays are counted, scratch of one frame
// is not). For synthesis, sp_width and ap_width are the stored row widths
// (coded or full) and y_length the output samples.
long long EstimateSynthesisBytes(long long f0_length, int fft_size, int sp_width, int ap_width,
                                 long long y_length);
// The same for a stream whose rows are read from the files as they are
// needed, rows_held of each matrix at a time (StreamingRowsHeld in
// frontend/stream_sizes.h): the F0 contour is the only per-frame array.
long long EstimateStreamingBytes(long long f0_length, int fft_size, long long rows_held);
// Peak bytes of an analysis on `threads` threads; rows_held frames of
// envelope and aperiodicity are held at a time (-1: every frame; 0: none,
// the F0 alone). With settings.segment the F0 stage holds one piece at a
// time. Fitted to measured peaks, a little above them.
long long EstimateAnalysisBytes(long long x_length, int fs, const ResolvedSettings &settings,
                                long long rows_held = -1, int threads = 1);
// Peak bytes of a resynthesis of x_length samples at fs at tempo `speed` on
// `threads` threads, piece by piece (frontend/resynth_blocks.h): the larger
// of the analysis' F0 stage and the largest piece's rows and synthesis
// beside the input; a plan of one piece holds the whole output.
long long EstimateResynthesisBytes(long long x_length, int fs, const ResolvedSettings &settings,
                                   double speed, int threads);
// Frames of an analysis of x_length samples at fs with settings.
long long EstimateAnalysisFrames(long long x_length, int fs, const ResolvedSettings &settings);
// The FFT size of the envelope an analysis with settings writes at fs.
int EstimateEnvelopeFFTSize(int fs, const ResolvedSettings &settings);

// Half the memory the process may use, at least 256 MiB: the default
// --max-memory. That is the physical memory, or three quarters of an
// address-space or data limit (ulimit -v, -d) when one is lower.
long long DefaultMemoryLimit();
// The default --max-work: kWorkPerSecond operations per second of audio,
// at least kMinWork (about a minute of one core; ordinary settings need a
// small part of it).
constexpr double kWorkPerSecond = 1e11, kMinWork = 1e12;
double DefaultWorkLimit(double seconds);
// The default --max-output: kOutputPerSecond bytes per second of audio, at
// least kMinOutput.
constexpr long long kOutputPerSecond = 256LL << 20, kMinOutput = 1LL << 30;
long long DefaultOutputLimit(double seconds);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_ESTIMATES_H_
