// Internal steps of the Harvest estimator (defined in src/harvest.cpp),
// declared here so that tests and benchmarks can drive them one at a time.
// Not installed, not exported: C++ linkage in their own namespace. DIO has
// steps of the same names that behave differently (namespace kalvo_dio).
#ifndef KALVO_SRC_HARVEST_INTERNAL_H_
#define KALVO_SRC_HARVEST_INTERNAL_H_

#include <memory>
#include <vector>

#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/parallel.h"
#include "zerocrossings.h"

namespace kalvo_harvest {

// Internal frame grid, milliseconds.
const double kBasicFramePeriod = 1.0;
// Target rate of the working signal, Hz.
const double kTargetFs = 8000.0;
// Channels per octave.
const double kChannelsInOctave = 40.0;
// Candidate slots per official candidate after the overlap stage: the frame
// itself, three frames before and three after.
const int kOverlapSlots = 7;
const int kOverlapReach = 3;
// The refinement keeps one FFT work record per power-of-two length, indexed
// by the exponent.
const int kMaxFFTExponent = 31;
// Frames an extension may reach beyond each end of a voiced section.
const int kExtensionReach = 100;

// Rows of doubles over one contiguous block, addressed by plain row
// pointers.
struct Matrix {
  std::vector<double> storage;
  std::vector<double *> rows;
};
void AllocateMatrix(int number_of_rows, int number_of_columns, Matrix *matrix);

// One channel's raw candidates, only the frames whose value is not +0.0
// (most of them are 0): frames ascending, values with all their bits.
struct SparseRow {
  std::vector<int> frames;
  std::vector<double> values;
};
void CompressRow(const double *row, int length, SparseRow *sparse);
// Rows [0, number_of_rows) over frames [begin, end) into block (columns
// frame - begin), zeros where nothing is stored.
void ExpandRows(const SparseRow *rows, int number_of_rows, int begin, int end,
                Matrix *block);
// Frames per block of the dense view the official candidates are read from.
const int kCandidateBlockFrames = 2048;

// One voiced section's contour on the 1 ms grid, stored only over the frames
// its extension can reach: f0[k] is frame first_frame + k for k < length,
// and every other frame is 0. A section of n frames takes at most n + 200
// doubles, where a full-length contour per section would grow with the
// square of the input length.
struct SectionF0 {
  double *f0;
  int first_frame;
  int length;
};
double SectionValue(const SectionF0 &section, int frame);

// Buffers and plans of the channel filtering, created once per call and
// shared by all channels: a plan's tables depend on the length alone, and
// every use rewrites the whole input of the plan.
struct BandPassFilter {
  std::vector<double> band_pass_filter;
  std::unique_ptr<fft_complex[]> band_pass_filter_spectrum;
  fft_plan forward_fft;
  fft_plan inverse_fft;  // its output is set per use
};
void InitializeBandPassFilter(int fft_size, BandPassFilter *band_pass_filter);
void DestroyBandPassFilter(BandPassFilter *band_pass_filter);

// Spectra of one frame's segment under the window of one half length. The
// window, and so the spectra, depend on the frame and the half length only:
// the candidates of a frame that share the half length share them.
struct FrameSpectra {
  int half_window_length;
  bool ready;
  std::vector<double> power_spectrum;
  std::vector<double> numerator_i;
};
// The spectra computed so far for the frame at current_time; entries
// [0, count) are in use.
struct RefinementMemo {
  double current_time = -1.0;
  int count = 0;
  std::vector<FrameSpectra> spectra;
};
FrameSpectra *GetFrameSpectra(double current_time, int half_window_length,
                              RefinementMemo *memo);

// Candidate extraction.
void HarvestGeneralBody(const double *x, int x_length, int fs,
                        int decimation_request, double f0_floor, double f0_ceil,
                        KalvoPool *pool, double *temporal_positions,
                        double *f0);
void GetWaveformAndSpectrum(const double *x, int x_length, int y_length,
                            int fft_size, int decimation_ratio, double *y,
                            fft_complex *y_spectrum);
void GetWaveformAndSpectrumSub(const double *x, int x_length, int y_length,
                               int decimation_ratio, double *y);
int HarvestGeneralBodySub(
    const double *boundary_f0_list, int number_of_channels, int f0_length,
    double actual_fs, int y_length, const double *temporal_positions,
    const fft_complex *y_spectrum, int fft_size, double f0_floor,
    double f0_ceil, int max_number_of_f0_candidates, double **f0_candidates,
    KalvoPool *pool = nullptr);
void GetRawF0Candidates(const double *boundary_f0_list, int number_of_channels,
                        double actual_fs, int y_length,
                        const double *temporal_positions, int f0_length,
                        const fft_complex *y_spectrum, int fft_size,
                        double f0_floor, double f0_ceil,
                        SparseRow *raw_f0_candidates,
                        KalvoPool *pool = nullptr);
void GetF0CandidateFromRawEvent(double boundary_f0, double actual_fs,
                                const fft_complex *y_spectrum, int y_length,
                                int fft_size, double f0_floor, double f0_ceil,
                                const double *temporal_positions, int f0_length,
                                BandPassFilter *band_pass_filter,
                                double *filtered_signal,
                                Matrix *interpolated_f0_set,
                                double *f0_candidate);
void GetFilteredSignal(double boundary_f0, int fft_size, double actual_fs,
                       const fft_complex *y_spectrum, int y_length,
                       double *filtered_signal,
                       BandPassFilter *band_pass_filter = nullptr);
void GetF0CandidateContour(const ZeroCrossings *zero_crossings,
                           double boundary_f0, double f0_floor, double f0_ceil,
                           const double *temporal_positions, int f0_length,
                           Matrix *interpolated_f0_set, double *f0_candidate);
void GetF0CandidateContourSub(const double *const *interpolated_f0_set,
                              int f0_length, double f0_floor, double f0_ceil,
                              double boundary_f0, double *f0_candidate);
int CheckEvent(int x);
int DetectOfficialF0CandidatesInBlocks(const SparseRow *raw_f0_candidates,
                                       int number_of_channels, int f0_length,
                                       int max_number_of_f0_candidates,
                                       int columns, double **f0_candidates,
                                       KalvoPool *pool);
int DetectOfficialF0Candidates(const double *const *raw_f0_candidates,
                               int number_of_channels, int f0_length,
                               int max_number_of_f0_candidates,
                               double **f0_candidates);
int DetectOfficialF0CandidatesSub1(const int *vuv, int number_of_channels,
                                   int *st, int *ed);
int DetectOfficialF0CandidatesSub2(const double *const *raw_f0_candidates,
                                   int index, int number_of_voiced_sections,
                                   const int *st, const int *ed,
                                   int max_number_of_f0_candidates,
                                   double *f0_list);
void OverlapF0Candidates(int f0_length, int number_of_candidates,
                         double **f0_candidates);

// Refinement of one candidate by instantaneous frequency.
void RefineF0Candidates(const double *y, int y_length, double actual_fs,
                        const double *temporal_positions, int f0_length,
                        int max_number_of_f0_candidates, double f0_floor,
                        double f0_ceil, double **f0_candidates,
                        double **f0_scores, KalvoPool *pool = nullptr);
void GetRefinedF0(const double *y, int y_length, double actual_fs,
                  double current_time, double current_f0, double f0_floor,
                  double f0_ceil, ForwardRealFFT *forward_real_ffts,
                  double *refined_f0, double *refined_score,
                  RefinementMemo *memo = nullptr);
void GetMeanF0(const double *y, int y_length, double actual_fs,
               double current_time, double current_f0, int fft_size,
               double window_length_in_time, const double *base_time,
               int base_time_length, const ForwardRealFFT *forward_real_fft,
               FrameSpectra *spectra, double *refined_f0,
               double *refined_score);
void GetBaseIndex(double current_time, const double *base_time,
                  int base_time_length, double actual_fs, int *index_raw);
void GetMainWindow(double current_time, const int *index_raw,
                   int base_time_length, double actual_fs,
                   double window_length_in_time, double *main_window);
void GetDiffWindow(const double *main_window, int base_time_length,
                   double *diff_window);
void GetSpectra(const double *y, int y_length, int fft_size,
                const int *index_raw, const double *main_window,
                const double *diff_window, int base_time_length,
                const ForwardRealFFT *forward_real_fft,
                fft_complex *main_spectrum, fft_complex *diff_spectrum);
void FixF0(const double *power_spectrum, const double *numerator_i,
           int fft_size, double actual_fs, double current_f0,
           int number_of_harmonics, double *refined_f0, double *score);

// Contour stages.
void RemoveUnreliableCandidates(int f0_length, int number_of_candidates,
                                double **f0_candidates, double **f0_scores);
void RemoveUnreliableCandidatesSub(int i, int j,
                                   const double *const *tmp_f0_candidates,
                                   int number_of_candidates,
                                   double **f0_candidates, double **f0_scores);
double SelectBestF0(double reference_f0, const double *f0_list,
                    int number_of_candidates, double allowed_range,
                    double *best_error);
void FixF0Contour(const double *const *f0_candidates,
                  const double *const *f0_scores, int f0_length,
                  int number_of_candidates, double *best_f0_contour);
void SearchF0Base(const double *const *f0_candidates,
                  const double *const *f0_scores, int f0_length,
                  int number_of_candidates, double *base_f0_contour);
void FixStep1(const double *f0_base, int f0_length, double *f0_step1);
void FixStep2(const double *f0_step1, int f0_length, double *f0_step2);
void FixStep3(const double *f0_step2, int f0_length, int number_of_candidates,
              const double *const *f0_candidates,
              const double *const *f0_scores, double *f0_step3);
void FixStep4(const double *f0_step3, int f0_length, double *f0_step4);
int GetBoundaryList(const double *f0, int f0_length, int *boundary_list);
void GetMultiChannelF0(const double *f0, int f0_length,
                       const int *boundary_list, int number_of_boundaries,
                       std::vector<double> *storage,
                       SectionF0 *multi_channel_f0);
int Extend(SectionF0 *multi_channel_f0, int number_of_sections, int f0_length,
           int *boundary_list, const double *const *f0_candidates,
           int number_of_candidates);
int ExtendF0(SectionF0 *extended_f0, int origin, int last_point, int shift,
             const double *const *f0_candidates, int number_of_candidates);
int ExtendSub(SectionF0 *multi_channel_f0, int *boundary_list,
              int number_of_sections);
void Swap(int index1, int index2, SectionF0 *multi_channel_f0,
          int *boundary_list);
int MyAbsInt(int x);
void MergeF0(const SectionF0 *multi_channel_f0, int *boundary_list,
             int number_of_sections, int f0_length,
             const double *const *f0_candidates, const double *const *f0_scores,
             int number_of_candidates, double *merged_f0);
void MakeSortedOrder(const int *boundary_list, int number_of_sections,
                     int *order);
int MergeF0Sub(double *f0_1, int st1, int ed1, const SectionF0 *f0_2, int st2,
               int ed2, const double *const *f0_candidates,
               const double *const *f0_scores, int number_of_candidates);
double SearchScore(double f0, const double *f0_candidates,
                   const double *f0_scores, int number_of_candidates);
void SmoothF0Contour(const double *f0, int f0_length, double *smoothed_f0);
void FilteringF0(const double *a, const double *b, double *x, int x_length,
                 int st, int ed, double *y);
void FilteringF0Pass(const double *a, const double *b, const double *input,
                     int length, double *reversed_output);
bool SameBits(double p, double q);

}  // namespace kalvo_harvest

#endif  // KALVO_SRC_HARVEST_INTERNAL_H_
