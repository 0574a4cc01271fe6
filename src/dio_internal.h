// SPDX-License-Identifier: BSD-3-Clause
// Internal steps of the DIO estimator (defined in src/dio.cpp), declared here
// so that tests and benchmarks can drive them one at a time. Not installed,
// not exported: C++ linkage in their own namespace. Harvest has steps of the
// same names that behave differently (namespace kalvo_harvest).
#ifndef KALVO_SRC_DIO_INTERNAL_H_
#define KALVO_SRC_DIO_INTERNAL_H_

#include <memory>
#include <vector>

#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/parallel.h"
#include "packed_spectrum.h"
#include "zerocrossings.h"

namespace kalvo_dio {

// Deviation written for a rejected frame; with a zero candidate it scores
// 100000 / 1e-12 = 1e17.
const double kRejectedDeviation = 100000.0;

// The band filtering's transform tables and its one buffer of fft_size
// doubles, created once per call and shared by all bands: every use
// rewrites the whole buffer, and the filtered signal is left in it.
struct BandFilter {
  kalvo_packed::PackedTables tables;
  // Holds one signal at a time: a band's result has to be read before the next band is filtered
  // through the same BandFilter, and two threads cannot filter different bands through one
  // instance.
  std::vector<double> buffer;
};
// Ties the tables and buffer to one fft_size. The later steps take fft_size as a separate
// argument, which has to be the same value given here.
void InitializeBandFilter(int fft_size, BandFilter *band_filter);

// Results go into temporal_positions and f0, arrays the caller allocates beforehand. No capacity
// is passed, so their length has to be settled from the signal length and frame period.
void DioGeneralBody(const double *x, int x_length, int fs, double frame_period,
                    double f0_floor, double f0_ceil, double channels_in_octave,
                    int speed, double allowed_range, KalvoPool *pool,
                    double *temporal_positions, double *f0);
int GetNumberOfBands(double f0_floor, double f0_ceil,
                     double channels_in_octave);
// f0_ceil is not passed here: the upper limit reaches this list through number_of_bands. Call
// GetNumberOfBands first, with the same f0_floor and channels_in_octave, and size boundary_f0_list
// for its result.
void GetBoundaryF0List(double f0_floor, double channels_in_octave,
                       int number_of_bands, double *boundary_f0_list);
void WriteTemporalPositions(double frame_period, int f0_length,
                            double *temporal_positions);
// Runs ahead of the band steps, which take y_spectrum as const, so one spectrum serves every band
// and no band may alter it.
void GetSpectrumForEstimation(const double *x, int x_length, int y_length,
                              double actual_fs, int fft_size,
                              int decimation_ratio, BandFilter *band_filter,
                              KalvoPool *pool, fft_complex *y_spectrum);
void GetSignalSpectrum(const double *x, int x_length, int y_length,
                       int fft_size, int decimation_ratio,
                       BandFilter *band_filter, fft_complex *y_spectrum,
                       KalvoPool *pool = nullptr);
void DesignLowCutFilter(int N, int fft_size, double *low_cut_filter);
// Turns the per-band deviations into scores, where a large value marks a poor candidate: a
// rejected frame ends up at 1e17, so a usable candidate from another band wins over it.
void GetF0CandidatesAndScores(const double *boundary_f0_list,
                              int number_of_bands, double actual_fs,
                              int y_length, const double *temporal_positions,
                              int f0_length, const fft_complex *y_spectrum,
                              int fft_size, double f0_floor, double f0_ceil,
                              BandFilter *band_filter, double **f0_candidates,
                              double **f0_scores, KalvoPool *pool = nullptr);
// Handles a single band, given by one boundary_f0, and reports raw deviations. Scoring is left to
// GetF0CandidatesAndScores.
void GetF0CandidateFromRawEvent(double boundary_f0, double actual_fs,
                                const fft_complex *y_spectrum, int y_length,
                                int fft_size, double f0_floor, double f0_ceil,
                                const double *temporal_positions,
                                int f0_length, BandFilter *band_filter,
                                double *filtered_signal, double *f0_candidate,
                                double *f0_deviation, KalvoPool *pool = nullptr);
// band_filter may be null, as its default shows, so code here cannot assume that shared tables
// exist.
void GetFilteredSignal(int half_average_length, int fft_size,
                       const fft_complex *y_spectrum, int y_length,
                       double *filtered_signal,
                       BandFilter *band_filter = nullptr,
                       KalvoPool *pool = nullptr);
// Works in place: a is both the input and the result.
void ShiftDoubled(int shift, int length, KalvoPool *pool, double *a);
void GetF0CandidateContour(const ZeroCrossings *zero_crossings,
                           double boundary_f0, double f0_floor, double f0_ceil,
                           const double *temporal_positions, int f0_length,
                           double *f0_candidate, double *f0_deviation,
                           KalvoPool *pool = nullptr);
// Takes contours already interpolated at the frame times, which is why it needs no
// temporal_positions. A frame it rejects carries kRejectedDeviation.
void GetF0CandidateContourSub(const double *const *interpolated_f0_set,
                              int f0_length, double f0_floor, double f0_ceil,
                              double boundary_f0, double *f0_candidate,
                              double *f0_deviation);
int CheckEvent(int x);
// The choice rests on the scores, with no regard to allowed_range. Jumps between frames are dealt
// with afterwards by FixF0Contour.
void GetBestF0Contour(int f0_length, const double *const *f0_candidates,
                      const double *const *f0_scores, int number_of_bands,
                      double *best_f0_contour);
// Takes the candidates again, but not their scores, so that the later steps can replace a value in
// best_f0_contour with one from another band.
void FixF0Contour(double frame_period, int number_of_bands,
                  const double *const *f0_candidates,
                  const double *best_f0_contour, int f0_length,
                  double f0_floor, double allowed_range, double *fixed_f0);
void FixStep1(const double *best_f0_contour, int f0_length,
              int voice_range_minimum, double allowed_range, double *f0_step1);
void FixStep2(const double *f0_step1, int f0_length, int voice_range_minimum,
              double *f0_step2);
// Has to run before FixStep3 and FixStep4, which consume negative_index and positive_index
// respectively. The index arrays belong to the caller and carry no capacity, so they must hold as
// many sections as f0_length frames can produce.
void GetNumberOfVoicedSections(const double *f0, int f0_length,
                               int *positive_index, int *negative_index,
                               int *positive_count, int *negative_count);
void FixStep3(const double *f0_step2, int f0_length, int number_of_bands,
              const double *const *f0_candidates, double allowed_range,
              const int *negative_index, int negative_count, double *f0_step3);
// Counterpart of FixStep3 that starts from the positive indices and reads that step's output, so
// the two cannot be swapped.
void FixStep4(const double *f0_step3, int f0_length, int number_of_bands,
              const double *const *f0_candidates, double allowed_range,
              const int *positive_index, int positive_count, double *f0_step4);
// Scores are not consulted: the pick depends on the two f0 values passed in and on allowed_range.
// The result is returned, leaving the caller to store it.
double SelectBestF0(double current_f0, double past_f0,
                    const double *const *f0_candidates, int number_of_bands,
                    int target_index, double allowed_range);

}  // namespace kalvo_dio

#endif  // KALVO_SRC_DIO_INTERNAL_H_
