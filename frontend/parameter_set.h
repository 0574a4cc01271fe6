// SPDX-License-Identifier: BSD-3-Clause
// The owning C++ form of a parameter set (F0 contour, frame times, spectral
// envelope, aperiodicity and their grid), with the analysis and synthesis
// pipelines that the command-line tool, the Python module, the benchmarks
// and the tests share. Not part of the library's C interface: a thin layer
// over it that calls only exported functions.
#ifndef KALVO_FRONTEND_PARAMETER_SET_H_
#define KALVO_FRONTEND_PARAMETER_SET_H_

#include <kalvo/cheaptrick.h>
#include <kalvo/voicing.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "kalvo/parallel.h"

namespace kalvo_frontend {

// rows x width doubles in one block, with the row pointers the C functions
// take. Copies and moves keep the pointers on their own block.
class FrameMatrix {
 public:
  FrameMatrix() = default;
  FrameMatrix(int rows, int width) { Resize(rows, width); }
  FrameMatrix(const FrameMatrix &other);
  FrameMatrix &operator=(const FrameMatrix &other);
  FrameMatrix(FrameMatrix &&other) noexcept;
  FrameMatrix &operator=(FrameMatrix &&other) noexcept;

  // Zero-filled rows x width (both >= 0).
  void Resize(int rows, int width);
  int rows() const { return rows_; }
  int width() const { return width_; }
  double *Row(int i) { return data_.get() + static_cast<size_t>(i) * width_; }
  const double *Row(int i) const { return data_.get() + static_cast<size_t>(i) * width_; }
  double **Rows() { return pointers_.data(); }
  const double *const *Rows() const { return pointers_.data(); }
  double *data() { return data_.get(); }
  const double *data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(double *p) const { std::free(p); }
  };
  void Relink();
  size_t size() const { return static_cast<size_t>(rows_) * static_cast<size_t>(width_); }
  int rows_ = 0;
  int width_ = 0;
  // From calloc: pages fresh from the system come zeroed, so a large matrix
  // costs no zeroing pass and its pages are first touched by the stages that
  // write its rows, in parallel.
  std::unique_ptr<double[], Free> data_;
  std::vector<double *> pointers_;
};

struct ParameterSet {
  int fs = 0;                  // Hz
  double frame_period = 0.0;   // ms
  int fft_size = 0;            // rows hold fft_size / 2 + 1 bins
  int input_length = 0;        // samples analysed; 0 when read from files
  std::vector<double> temporal_positions;  // s, one per frame
  std::vector<double> f0;                  // Hz, 0 = unvoiced
  // Voicing strength per frame, 0..1 (RefineVoicingWithStrength); empty
  // when the voicing stage did not run (estimator voicing, sets read back).
  std::vector<double> strength;
  FrameMatrix spectrogram;                 // f0_length x (fft_size / 2 + 1)
  FrameMatrix aperiodicity;                // f0_length x (fft_size / 2 + 1)

  int f0_length() const { return static_cast<int>(f0.size()); }
  // Samples Synthesize writes (GetSynthesisLength; -1 if too long).
  int synthesis_length() const;
  // Zero-filled arrays for f0_length frames at the current fft_size.
  void Allocate(int f0_length);
};

enum class F0Method { kHarvest, kDio };

// Who makes the voiced/unvoiced decision: the estimator alone, or the
// estimator followed by RefineVoicing (kalvo/voicing.h) on the waveform.
enum class Voicing { kRefined, kEstimator };

// The voiced frames' F0 as the estimator gives it, or re-measured period by
// period from the waveform (MeasurePeriodContour, frontend/period_contour.h),
// which resynthesis follows more closely.
enum class Contour { kEstimator, kPeriods };

// The aperiodicity as D4C gives it, or raised where the input's neighbouring
// periods match poorly (FloorAperiodicity, frontend/period_contour.h), so
// that the resynthesis is no more periodic than the input.
enum class Periodicity { kEstimator, kInput };

// Zero (or a negative fft_size) selects the library's default.
struct AnalysisSettings {
  F0Method method = F0Method::kHarvest;
  double frame_period = 0.0;  // ms
  double f0_floor = 0.0;      // Hz; also sizes the envelope's FFT
  double f0_ceil = 0.0;       // Hz
  Voicing voicing = Voicing::kRefined;
  Contour contour = Contour::kEstimator;
  Periodicity periodicity = Periodicity::kEstimator;
  // F0 in pieces of about this many seconds (frontend/segments.h); 0 over
  // the whole input in one go.
  double segment = 0.0;
  // Threads of the stages (the caller's pool); null runs them on the
  // calling thread. Either way the results are the same bytes.
  KalvoPool *pool = nullptr;
};

// An owned pool of `threads` threads in all (the calling thread included);
// one thread makes none and runs everything on the calling thread.
class ThreadPool {
 public:
  explicit ThreadPool(int threads)
      : pool_(threads > 1 ? CreateKalvoPool(threads) : nullptr) {}
  ~ThreadPool() { DestroyKalvoPool(pool_); }
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;
  KalvoPool *get() const { return pool_; }
  int threads() const { return GetKalvoPoolThreads(pool_); }

 private:
  KalvoPool *pool_;
};

// The estimator's defaults, from the library's option initialisers.
void DefaultF0Range(F0Method method, double *frame_period, double *f0_floor, double *f0_ceil);
// The settings with every default filled in.
AnalysisSettings Resolve(const AnalysisSettings &settings);

// Stage callback: stage name and fraction done (0..1).
using Progress = std::function<void(const char *stage, double fraction)>;

// The refinement's options for an estimator searching [f0_floor, f0_ceil]
// Hz: the library's defaults, widened to that range where it is wider.
void GetVoicingOptionFor(double f0_floor, double f0_ceil, VoicingOption *option);

// F0 only: Harvest, or DIO refined by StoneMask, then the voicing
// refinement unless settings.voicing is kEstimator, then the period
// contour if settings.contour asks for it; in pieces when
// settings.segment is set and the input is long enough to cut
// (EstimateF0InSegments). Resolves the settings once for both steps.
// x_length >= 1; settings are checked by the caller (see kalvo/limits.h,
// SegmentError).
void EstimateF0(const double *x, int x_length, int fs, const AnalysisSettings &settings,
                ParameterSet *parameters);
// EstimateF0's whole-input step, in one go whatever settings.segment says;
// `resolved` as Resolve gives it.
void EstimateWholeF0(const double *x, int x_length, int fs, const AnalysisSettings &resolved,
                     ParameterSet *parameters);

// CheapTrick's options for the settings: the defaults at fs, with the
// settings' F0 floor (and the FFT size it needs) when one is set.
void GetCheapTrickOptionFor(int fs, const AnalysisSettings &settings, CheapTrickOption *option);

// The analysis in two steps, for callers that hold a block of rows at a
// time: PrepareAnalysis estimates F0, sets fft_size and takes the
// aperiodicity's voicing pre-pass, leaving the matrices empty; AnalyzeFrames
// then gives the envelope and aperiodicity rows of frames [first, first +
// count) into sp and ap (resized to count rows), the bytes Analyze writes
// for them, the aperiodicity floored when settings.periodicity asks for it.
struct PreparedAnalysis {
  double cheaptrick_q1 = 0.0;
  double d4c_threshold = 0.0;
  std::vector<double> voicing;  // D4C's pre-pass, one per frame
};
void PrepareAnalysis(const double *x, int x_length, int fs, const AnalysisSettings &settings,
                     ParameterSet *parameters, PreparedAnalysis *prepared);
void AnalyzeFrames(const double *x, int x_length, const AnalysisSettings &settings,
                   const ParameterSet &parameters, const PreparedAnalysis &prepared, int first,
                   int count, FrameMatrix *sp, FrameMatrix *ap);

// Frames of envelope and aperiodicity a blocked analysis holds at a time
// (about 8 MB per thousand frames at 44.1 kHz for both).
constexpr int kAnalysisBlockFrames = 2048;
// The fraction of an analysis done once F0 is estimated and the rows of
// frames [0, first) of `frames` are given: what Analyze's Progress reports.
double RowsProgress(int first, int frames);

// F0, then CheapTrick's envelope (its FFT sized by the F0 floor when one is
// set) and D4C's aperiodicity.
void Analyze(const double *x, int x_length, int fs, const AnalysisSettings &settings,
             ParameterSet *parameters, const Progress &progress = Progress());

// y receives synthesis_length() samples (at least 2 frames, a length that
// fits an int). pool as in AnalysisSettings.
void Synthesize(const ParameterSet &parameters, std::vector<double> *y,
                KalvoPool *pool = nullptr);

// y receives exactly length (>= 1) samples. Up to the end of the extended
// frame grid (f0_length frame periods, SynthesisLengthLimit) that is the
// library's own output of that length; longer outputs are that limit's
// output followed by zeros, since Synthesis only extrapolates past it.
void Synthesize(const ParameterSet &parameters, int length, std::vector<double> *y,
                KalvoPool *pool = nullptr);
int SynthesisLengthLimit(int f0_length, double frame_period, int fs);
// The same on the library's arrays: y holds length (>= 1) doubles, the
// caller's; the other arguments as for Synthesis.
void SynthesizeWithLength(const double *f0, int f0_length, const double *const *spectrogram,
                          const double *const *aperiodicity, int fft_size, double frame_period,
                          int fs, int length, double *y, KalvoPool *pool = nullptr);

// Renders through the realtime synthesizer; each block of `block` samples is
// handed to `sink` as it is produced, `length` samples in all
// (synthesis_length() when negative): the realtime stream, finished to that
// length (FinishSynthesizer).
// Returns false if the synthesizer locked or the sink refused a block.
bool SynthesizeStreaming(const ParameterSet &parameters, int block,
                         const std::function<bool(const double *, int)> &sink,
                         long long length = -1);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_PARAMETER_SET_H_
