// Analysis, transformation and synthesis as the command-line tool runs them.
#ifndef KALVO_APPS_CLI_PIPELINE_H_
#define KALVO_APPS_CLI_PIPELINE_H_

#include <functional>
#include <string>
#include <vector>

namespace kalvo_cli {

// A matrix of frames stored in one block, with the row pointers the library takes.
struct Matrix {
  int rows = 0;
  int width = 0;
  std::vector<double> data;
  std::vector<double *> row_pointers;

  Matrix() = default;
  Matrix(const Matrix &other) : rows(other.rows), width(other.width), data(other.data) { Relink(); }
  Matrix &operator=(const Matrix &other) {
    rows = other.rows;
    width = other.width;
    data = other.data;
    Relink();
    return *this;
  }
  Matrix(Matrix &&) = default;
  Matrix &operator=(Matrix &&) = default;

  void Resize(int r, int w);
  void Relink();
  double *const *Rows() { return row_pointers.data(); }
  double **MutableRows() { return row_pointers.data(); }
  const double *const *ConstRows() const {
    return const_cast<const double *const *>(row_pointers.data());
  }
};

enum class F0Method { kHarvest, kDio };

struct AnalysisSettings {
  F0Method method = F0Method::kHarvest;
  double frame_period = 0.0;  // ms; 0 = the estimator's default
  double f0_floor = 0.0;      // Hz; 0 = the estimator's default
  double f0_ceil = 0.0;       // Hz; 0 = the estimator's default
};

struct Parameters {
  int fs = 0;
  double frame_period = 0.0;  // ms
  int fft_size = 0;
  std::vector<double> temporal_positions;
  std::vector<double> f0;
  Matrix spectrogram;   // f0_length x (fft_size / 2 + 1)
  Matrix aperiodicity;  // f0_length x (fft_size / 2 + 1)
  int f0_length() const { return static_cast<int>(f0.size()); }
};

// Stage callback: name and fraction done (0..1) of the whole job.
using Progress = std::function<void(const char *stage, double fraction)>;

// Defaults of the estimators, taken from the library's option initialisers.
void DefaultF0Range(F0Method method, double *frame_period, double *f0_floor, double *f0_ceil);

void Analyze(const std::vector<double> &x, int fs, const AnalysisSettings &settings,
             Parameters *parameters, const Progress &progress);

// Only the F0 stage of Analyze.
void EstimateF0(const std::vector<double> &x, int fs, const AnalysisSettings &settings,
                Parameters *parameters);

// F0 scaled by 2^(semitones/12); envelope frequency axis warped by formant_ratio
// (above 1 moves formants up); frame grid resampled so the output lasts
// 1/speed as long.
void Transform(double semitones, double formant_ratio, double speed, Parameters *parameters);

// Output length in samples of the frame grid.
int SynthesisLength(const Parameters &parameters);

void Synthesize(const Parameters &parameters, std::vector<double> *y);

// Renders through the realtime synthesizer; each block of `block` samples is
// handed to `sink` as it is produced. Returns false if the synthesizer locked.
bool SynthesizeStreaming(const Parameters &parameters, int block,
                         const std::function<bool(const double *, int)> &sink);

struct F0Summary {
  double voiced_share = 0.0;
  double median = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
};
F0Summary SummarizeF0(const std::vector<double> &f0);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_PIPELINE_H_
