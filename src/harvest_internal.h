// SPDX-License-Identifier: BSD-3-Clause
// Internal steps of the Harvest estimator (defined in src/harvest.cpp),
// declared here so that tests and benchmarks can drive them one at a time.
// Not installed, not exported: C++ linkage in their own namespace. DIO has
// steps of the same names that behave differently (namespace kalvo_dio).
#ifndef KALVO_SRC_HARVEST_INTERNAL_H_
#define KALVO_SRC_HARVEST_INTERNAL_H_

#include <memory>
#include <vector>

#include "constants.h"
#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/parallel.h"
#include "packed_spectrum.h"
#include "zerocrossings.h"

namespace kalvo_harvest {

// Internal frame grid, milliseconds.
const double kBasicFramePeriod = 1.0;
// Target rate of the working signal, Hz.
const double kTargetFs = kalvo_constants::kHarvestTargetFs;
// Channels per octave.
const double kChannelsInOctave = 40.0;
// Candidate slots per official candidate after the overlap stage: the frame
// itself, three frames before and three after.
const int kOverlapSlots = 7;
const int kOverlapReach = 3;
// The refinement keeps its FFT work records per power-of-two length, indexed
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
// (most of them are 0), in runs of consecutive frames: run r covers frames
// [run_starts[r], run_ends[r]) ascending, their values (with all their
// bits) from values[run_offsets[r]] on.
struct SparseRow {
  std::vector<int> run_starts, run_ends, run_offsets;
  std::vector<double> values;
};
void AppendToRow(int frame, double value, SparseRow *row);
void TrimRow(SparseRow *row);
// The official candidates of every frame, gathered channel by channel:
// per frame the state of the current run of channels with a candidate
// (first channel, sum so far), the previous channel's decision, and the
// candidates found (counts[i] of them from values[i * capacity]).
struct OfficialCandidates {
  int number_of_channels = 0;
  int capacity = 0;
  std::vector<double> run_sums;
  std::vector<int> run_starts;
  std::vector<char> voiced;
  std::vector<int> counts;
  std::vector<double> values;
};
void InitializeOfficialCandidates(int number_of_channels, int f0_length,
                                  OfficialCandidates *official);
void ReserveOfficialSlots(int slots, int f0_length,
                          OfficialCandidates *official);
void FoldChannel(const SparseRow &row, int channel, int begin, int end,
                 OfficialCandidates *official);
void CopyOfficialCandidates(const OfficialCandidates *official, int f0_length,
                            int columns, double **f0_candidates,
                            KalvoPool *pool);
// Channels per thread in a batch of the channel stage.
const int kChannelBatchPerThread = 2;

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

// Tables of the real transform over the working signal's FFT length, built
// once per call and shared by every channel and worker.
using ChannelTables = kalvo_packed::PackedTables;

// The refinement's two work records of one transform length (main and
// differentiated window), with how far each waveform may hold non-zero
// samples.
struct RefinementTransform {
  ForwardRealFFT main = ForwardRealFFT();
  ForwardRealFFT diff = ForwardRealFFT();
  int main_extent = 0;
  int diff_extent = 0;
};
// A worker's refinement scratch: records by log2 of the transform length
// (created on first use) and the buffers of one window.
struct RefinementWork {
  std::vector<RefinementTransform> transforms;
  std::vector<double> segment, offsets, main_window, diff_window;
};
void InitializeRefinementWork(RefinementWork *work);
void DestroyRefinementWork(RefinementWork *work);

// Candidate extraction.
void HarvestGeneralBody(const double *x, int x_length, int fs,
                        int decimation_request, double f0_floor, double f0_ceil,
                        KalvoPool *pool, double *temporal_positions,
                        double *f0);
// y_spectrum holds fft_size / 2 + 1 bins; the transform runs on the pool
// with tables (made here unless they are already for fft_size).
void GetWaveformAndSpectrum(const double *x, int x_length, int y_length,
                            int fft_size, int decimation_ratio, double *y,
                            fft_complex *y_spectrum, KalvoPool *pool = nullptr,
                            ChannelTables *tables = nullptr);
void GetWaveformAndSpectrumSub(const double *x, int x_length, int y_length,
                               int decimation_ratio, double *y);
int HarvestGeneralBodySub(
    const double *boundary_f0_list, int number_of_channels, int f0_length,
    double actual_fs, int y_length, const double *temporal_positions,
    const fft_complex *y_spectrum, int fft_size, double f0_floor,
    double f0_ceil, int max_number_of_f0_candidates, double **f0_candidates,
    KalvoPool *pool = nullptr);
int GetOfficialF0Candidates(const double *boundary_f0_list,
                            int number_of_channels, double actual_fs,
                            int y_length, const double *temporal_positions,
                            int f0_length, const fft_complex *y_spectrum,
                            int fft_size, double f0_floor, double f0_ceil,
                            OfficialCandidates *official, KalvoPool *pool,
                            ChannelTables *tables = nullptr);
void GetF0CandidateFromRawEvent(double boundary_f0, double actual_fs,
                                const fft_complex *y_spectrum, int y_length,
                                double f0_floor, double f0_ceil,
                                const double *temporal_positions, int f0_length,
                                ChannelTables *tables, double *filtered_signal,
                                SparseRow *f0_candidate);
// filtered_signal: tables->fft_size doubles, the transforms' work space; its
// first y_length doubles receive the channel's signal.
void GetFilteredSignal(double boundary_f0, double actual_fs,
                       const fft_complex *y_spectrum, int y_length,
                       ChannelTables *tables, double *filtered_signal);
void GetF0CandidateContour(const ZeroCrossings *zero_crossings,
                           double boundary_f0, double f0_floor, double f0_ceil,
                           const double *temporal_positions, int f0_length,
                           SparseRow *f0_candidate);
// One event series (locations ascending, seconds; values, Hz; length >= 2)
// being interpolated at non-decreasing times: phase 0 before the first
// location, 1 while searching, 2 once the locations are used up.
struct EventCursor {
  const double *locations;
  const double *values;
  int length;
  int phase = 0;
  int bin = 1;
};
double InterpolateAt(double time, EventCursor *cursor);
double Interpolate(double time, int k, const EventCursor *cursor);
int CheckEvent(int x);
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
                         double **f0_candidates, KalvoPool *pool = nullptr);

// Refinement by instantaneous frequency; frames per task on a pool.
const int kRefinementBlockFrames = 128;
void RefineF0Candidates(const double *y, int y_length, double actual_fs,
                        const double *temporal_positions, int f0_length,
                        int max_number_of_f0_candidates, double f0_floor,
                        double f0_ceil, double **f0_candidates,
                        double **f0_scores, KalvoPool *pool = nullptr);
void RefineFrame(const double *y, int y_length, double actual_fs,
                 double current_time, int number_of_candidates,
                 double f0_floor, double f0_ceil, int *half_window_lengths,
                 char *done, RefinementWork *work, double *f0_list,
                 double *score_list);
// One candidate on its own; work from InitializeRefinementWork.
void GetRefinedF0(const double *y, int y_length, double actual_fs,
                  double current_time, double current_f0, double f0_floor,
                  double f0_ceil, RefinementWork *work, double *refined_f0,
                  double *refined_score);
int GetHalfWindowLength(double actual_fs, double current_f0);
const RefinementTransform *GetRefinementSpectra(const double *y, int y_length,
                                                double actual_fs,
                                                double current_time,
                                                int half_window_length,
                                                RefinementWork *work);
void GrowBuffer(int length, std::vector<double> *buffer);
void FillWaveform(const double *segment, const double *window, int length,
                  ForwardRealFFT *record, int *extent);
void GetWindows(double current_time, int first, int base_time_length,
                double actual_fs, RefinementWork *work);
void GetMainWindow(const double *offsets, int base_time_length,
                   double window_length_in_time, double *main_window);
void GetDiffWindow(const double *main_window, int base_time_length,
                   double *diff_window);
void FixAndCheckF0(const RefinementTransform *transform, double actual_fs,
                   double current_f0, double f0_floor, double f0_ceil,
                   double *refined_f0, double *refined_score);
void FixF0(const fft_complex *main_spectrum, const fft_complex *diff_spectrum,
           int fft_size, double actual_fs, double current_f0,
           int number_of_harmonics, double *refined_f0, double *score);

// Contour stages.
// Frames per block of the removal of isolated candidates.
const int kRemovalBlockFrames = 4096;
void RemoveUnreliableCandidates(int f0_length, int number_of_candidates,
                                double **f0_candidates, double **f0_scores,
                                KalvoPool *pool = nullptr);
void RemoveUnreliableCandidatesSub(int i, int j,
                                   const double *const *tmp_f0_candidates,
                                   int number_of_candidates,
                                   double **f0_candidates, double **f0_scores);
double NearestRelativeError(double reference_f0, const double *f0_list,
                            int number_of_candidates);
double SelectBestF0(double reference_f0, const double *f0_list,
                    int number_of_candidates, double allowed_range,
                    double *best_error);
void FixF0Contour(const double *const *f0_candidates,
                  const double *const *f0_scores, int f0_length,
                  int number_of_candidates, double *best_f0_contour,
                  KalvoPool *pool = nullptr);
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
void SmoothF0Contour(const double *f0, int f0_length, double *smoothed_f0,
                     KalvoPool *pool = nullptr);
void FilteringF0(const double *a, const double *b, double *x, int x_length,
                 int st, int ed, double *y);
void FilteringF0Pass(const double *a, const double *b, const double *input,
                     int length, double *reversed_output);
bool SameBits(double p, double q);

}  // namespace kalvo_harvest

#endif  // KALVO_SRC_HARVEST_INTERNAL_H_
