// SPDX-License-Identifier: BSD-3-Clause
// Checks at the boundary of the library: input samples, parameter values
// read from files, the rows a stage wrote, and the memory a run will need.
// The rules come from kalvo/limits.h; this layer only applies them and words
// the reasons. Every check returns "" when all is well, otherwise one line
// that names the place (file, frame, bin or sample) and the reason.
#ifndef KALVO_FRONTEND_VALIDATE_H_
#define KALVO_FRONTEND_VALIDATE_H_

#include <kalvo/limits.h>

#include <string>

#include "frontend/parameter_set.h"

namespace kalvo_frontend {

// What InspectWaveform found in n samples.
struct WaveformFaults {
  long long non_finite = 0;        // NaN or infinite samples
  long long first_non_finite = -1;
  long long huge = 0;              // finite, above GetMaxSampleMagnitude()
  long long first_huge = -1;
  long long above_full_scale = 0;  // finite, above 1.0 in magnitude
  double peak = 0.0;               // largest finite magnitude
};
WaveformFaults InspectWaveform(const double *x, long long n);
// The refusal for non-finite or huge samples ("" when there are none),
// positions given in samples and seconds at fs.
std::string WaveformError(const WaveformFaults &faults, int fs);
// The notice for samples above full scale ("" when there are none).
std::string WaveformNotice(const WaveformFaults &faults);

// F0 finite, 0 or positive and below fs / 2; envelope finite and at least
// GetMinEnvelopeValue();
// aperiodicity finite and in (0, 1]. f0_name, sp_name and ap_name prefix
// the messages (file names or argument names).
std::string CheckParameterValues(const ParameterSet &parameters, const std::string &f0_name,
                                 const std::string &sp_name, const std::string &ap_name);
// The same check on stage output: a row a stage left all zero is reported
// as not written.
std::string CheckAnalysisOutput(const ParameterSet &parameters);
// The envelope and aperiodicity checks of CheckParameterValues on the full
// rows (width doubles) of frames first .. first + count - 1, for callers
// that hold a block of rows at a time: sp[i] and ap[i] are frame first + i.
std::string CheckParameterRows(const double *const *sp, const double *const *ap, int first,
                               int count, int width, const std::string &sp_name,
                               const std::string &ap_name);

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
double EstimateAnalysisWork(long long x_length, int fs, const AnalysisSettings &settings,
                            bool envelope_and_aperiodicity = true);
// Operations of a synthesis of `pulses` pulses (GetSynthesisPulseCount)
// with fft_size: a few transforms of fft_size points each.
double EstimateSynthesisWork(double pulses, int fft_size);
// Bytes of PREFIX.f0, .sp and .ap for frames at fs with the envelope's
// fft_size; sp_width and ap_width are the stored row widths.
long long EstimateParameterFileBytes(long long frames, int sp_width, int ap_width);
// Checks the three parsed headers of PREFIX.f0, .sp and .ap (already found
// consistent with each other and with their files) against the
// synthesizers' rules: FFT size, coded width, output length below
// GetMaxSynthesisLength, and the memory and output estimates below the
// limits (CheckRunEstimate).
std::string CheckSetHeaders(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                            const KalvoParameterHeader &ap, const std::string &prefix,
                            const SetLimits &limits);

// The headers of PREFIX.f0, .sp and .ap describe one frame grid: the same
// frame count and frame period in all three, the same FFT size and rate in
// .sp and .ap, and a coded aperiodicity with the rate's band count. The
// reason names what differs and the files. f0_path names the contour's file
// when it is not PREFIX.f0 (an F0 text file on the envelope's grid, say).
std::string CheckSetGrid(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                         const KalvoParameterHeader &ap, const std::string &prefix,
                         const std::string &f0_path = "");

// Size of the file at path in bytes; -1 when it cannot be told.
long long FileBytes(const std::string &path);
// The library's parse of path's header (a kKalvoHeader* code); -1 when the
// file cannot be opened.
int ReadParameterFileHeader(const std::string &path, KalvoParameterHeader *header);
// Checks a parameter file's header before anything is allocated for it:
// the type tag (GetParameterFileTag) expected, the library's ranges, a
// power-of-two FFT size and the file's size. "" or "PATH: reason".
std::string CheckParameterFile(const std::string &path, const char *tag,
                               KalvoParameterHeader *header);

// True when path reads back as a parameter file of frames rows of width
// values and holds exactly the bytes its header promises: what a writer
// checks before it renames its output into place.
bool IsParameterFileComplete(const std::string &path, int frames, int width);

// The work of synthesizing y_length samples from p's contour (its
// matrices are not read) against limits; "" when it fits.
std::string CheckSynthesisWork(const ParameterSet &p, long long y_length, const SetLimits &limits,
                               const std::string &name);

// Finite values in rows x width doubles (coded rows before decoding);
// rows[i] is named as frame first + i.
std::string CheckFiniteRows(const double *const *rows, int frames, int width,
                            const std::string &name, int first = 0);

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
long long EstimateAnalysisBytes(long long x_length, int fs, const AnalysisSettings &settings,
                                long long rows_held = -1, int threads = 1);
// Frames of an analysis of x_length samples at fs with settings.
long long EstimateAnalysisFrames(long long x_length, int fs, const AnalysisSettings &settings);
// The FFT size of the envelope an analysis with settings writes at fs.
int EstimateEnvelopeFFTSize(int fs, const AnalysisSettings &settings);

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

#endif  // KALVO_FRONTEND_VALIDATE_H_
