// SPDX-License-Identifier: BSD-3-Clause
// DIO F0 estimator: per band, the distances between four kinds of waveform
// events of a low-passed signal give an F0 candidate and a spread score; the
// best band wins per frame and a fixing stage cleans up the contour.
#include "kalvo/dio.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "dio_internal.h"
#include "constants.h"
#include "fft_parallel.h"
#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/helpers.h"
#include "kmath.h"
#include "parallel_internal.h"
#include "kalvo/matlabfunctions.h"

void InitializeDioOption(DioOption *option) {
  option->f0_floor = 71.0;
  option->f0_ceil = 800.0;
  option->channels_in_octave = 2.0;
  option->frame_period = 5.0;
  option->speed = 1;
  option->allowed_range = 0.1;
}

int GetSamplesForDIO(int fs, int x_length, double frame_period) {
  return static_cast<int>(x_length * 1000.0 / fs / frame_period) + 1;
}

void Dio(const double *x, int x_length, int fs, const DioOption *option,
         double *temporal_positions, double *f0) {
  DioParallel(x, x_length, fs, option, nullptr, temporal_positions, f0);
}

void DioParallel(const double *x, int x_length, int fs,
                 const DioOption *option, KalvoPool *pool,
                 double *temporal_positions, double *f0) {
  kalvo_dio::DioGeneralBody(x, x_length, fs, option->frame_period,
                            option->f0_floor, option->f0_ceil,
                            option->channels_in_octave, option->speed,
                            option->allowed_range, pool, temporal_positions,
                            f0);
}

namespace kalvo_dio {

using kalvo_fft_parallel::RdftParallel;

void DioGeneralBody(const double *x, int x_length, int fs, double frame_period,
                    double f0_floor, double f0_ceil, double channels_in_octave,
                    int speed, double allowed_range, KalvoPool *pool,
                    double *temporal_positions, double *f0) {
  int number_of_bands = GetNumberOfBands(f0_floor, f0_ceil, channels_in_octave);
  int decimation_ratio = MyMaxInt(MyMinInt(speed, kalvo_constants::kMaxDecimation), 1);
  int f0_length = GetSamplesForDIO(fs, x_length, frame_period);

  // No band to search, or too few samples to decimate or to hold an event:
  // nothing can be voiced.
  if (number_of_bands < 1 || x_length < 2 ||
      (decimation_ratio > 1 && x_length < 10)) {
    WriteTemporalPositions(frame_period, f0_length, temporal_positions);
    for (int i = 0; i < f0_length; ++i) f0[i] = 0.0;
    return;
  }

  std::vector<double> boundary_f0_list(number_of_bands);
  GetBoundaryF0List(f0_floor, channels_in_octave, number_of_bands,
                    boundary_f0_list.data());

  double actual_fs = static_cast<double>(fs) / decimation_ratio;
  int y_length = x_length / decimation_ratio + 1;
  int fft_size = GetSuitableFFTSize(
      y_length + 2 * matlab_round(actual_fs / 50) +
      4 * static_cast<int>(actual_fs / boundary_f0_list[0] * 0.5 + 1.0) + 1);

  // One set of tables and one buffer of fft_size serve the whole call.
  BandFilter band_filter;
  InitializeBandFilter(fft_size, &band_filter);
  // The transforms write and read bins 0 .. fft_size / 2.
  std::unique_ptr<fft_complex[]> y_spectrum(new fft_complex[fft_size / 2 + 1]);
  GetSpectrumForEstimation(x, x_length, y_length, actual_fs, fft_size,
                           decimation_ratio, &band_filter, pool,
                           y_spectrum.get());

  std::vector<std::vector<double>> candidate_rows(
      number_of_bands, std::vector<double>(f0_length));
  std::vector<std::vector<double>> score_rows(number_of_bands,
                                              std::vector<double>(f0_length));
  std::vector<double *> f0_candidates(number_of_bands);
  std::vector<double *> f0_scores(number_of_bands);
  for (int i = 0; i < number_of_bands; ++i) {
    f0_candidates[i] = candidate_rows[i].data();
    f0_scores[i] = score_rows[i].data();
  }

  WriteTemporalPositions(frame_period, f0_length, temporal_positions);

  GetF0CandidatesAndScores(boundary_f0_list.data(), number_of_bands,
                           actual_fs, y_length, temporal_positions, f0_length,
                           y_spectrum.get(), fft_size, f0_floor, f0_ceil,
                           &band_filter, f0_candidates.data(),
                           f0_scores.data(), pool);
  band_filter = BandFilter();

  std::vector<double> best_f0_contour(f0_length);
  GetBestF0Contour(f0_length, f0_candidates.data(), f0_scores.data(),
                   number_of_bands, best_f0_contour.data());

  FixF0Contour(frame_period, number_of_bands, f0_candidates.data(),
               best_f0_contour.data(), f0_length, f0_floor, allowed_range, f0);
}

// The conversion truncates toward zero; f0_ceil below f0_floor can give 0 or
// fewer bands.
int GetNumberOfBands(double f0_floor, double f0_ceil,
                     double channels_in_octave) {
  return 1 + static_cast<int>(kmath::log(f0_ceil / f0_floor) / 0.6931471805599453 *
                              channels_in_octave);
}

// Entry i is the upper edge of band i.
void GetBoundaryF0List(double f0_floor, double channels_in_octave,
                       int number_of_bands, double *boundary_f0_list) {
  for (int i = 0; i < number_of_bands; ++i)
    boundary_f0_list[i] = f0_floor * kmath::exp2((i + 1) / channels_in_octave);
}

// The frame index runs as a double so that i * frame_period is formed in
// double for every i.
void WriteTemporalPositions(double frame_period, int f0_length,
                            double *temporal_positions) {
  double frame = 0.0;
  for (int i = 0; i < f0_length; ++i) {
    temporal_positions[i] = frame * frame_period / 1000.0;
    frame += 1.0;
  }
}

// The band filter's buffer serves here first: it takes the signal, whose
// spectrum goes to y_spectrum, then the low-cut filter.
void GetSpectrumForEstimation(const double *x, int x_length, int y_length,
                              double actual_fs, int fft_size,
                              int decimation_ratio, BandFilter *band_filter,
                              KalvoPool *pool, fft_complex *y_spectrum) {
  GetSignalSpectrum(x, x_length, y_length, fft_size, decimation_ratio,
                    band_filter, y_spectrum, pool);
  double *a = band_filter->buffer.data();
  DesignLowCutFilter(2 * matlab_round(actual_fs / 50) + 1, fft_size, a);
  RdftParallel(fft_size, 1, a, band_filter->tables.index_table.data(),
               band_filter->tables.trig_table.data(), pool);
  kalvo_parallel::ForRanges(
      pool, fft_size / 2 + 1, [&](int begin, int end, int) {
        kalvo_packed::MultiplyByPacked(a, fft_size, begin, end, y_spectrum);
      });
}

// The (decimated) signal less its mean, zero-padded, transformed in the band
// filter's buffer into y_spectrum (bins 0 .. fft_size / 2).
void GetSignalSpectrum(const double *x, int x_length, int y_length,
                       int fft_size, int decimation_ratio,
                       BandFilter *band_filter, fft_complex *y_spectrum,
                       KalvoPool *pool) {
  double *y = band_filter->buffer.data();
  for (int i = 0; i < fft_size; ++i) y[i] = 0.0;

  if (decimation_ratio == 1) {
    for (int i = 0; i < x_length; ++i) y[i] = x[i];
  } else {
    decimate(x, x_length, decimation_ratio, y);
  }

  // With no decimation the span includes the zero after the input.
  double mean_y = 0.0;
  for (int i = 0; i < y_length; ++i) mean_y += y[i];
  mean_y /= y_length;
  for (int i = 0; i < y_length; ++i) y[i] -= mean_y;
  for (int i = y_length; i < fft_size; ++i) y[i] = 0.0;

  RdftParallel(fft_size, 1, y, band_filter->tables.index_table.data(),
               band_filter->tables.trig_table.data(), pool);
  kalvo_packed::UnpackSpectrum(y, fft_size, y_spectrum);
}

// Zero-phase high-pass: a unit impulse minus a unit-sum Hann window of N
// (odd) taps, centred on index 0 with its left half wrapped to the end.
void DesignLowCutFilter(int N, int fft_size, double *low_cut_filter) {
  for (int i = 1; i <= N; ++i)
    low_cut_filter[i - 1] = 0.5 - 0.5 * kmath::cos(KALVO_2PI * i / (N + 1));
  for (int i = N; i < fft_size; ++i) low_cut_filter[i] = 0.0;

  double sum_of_amplitude = 0.0;
  for (int i = 0; i < N; ++i) sum_of_amplitude += low_cut_filter[i];
  for (int i = 0; i < N; ++i)
    low_cut_filter[i] = -low_cut_filter[i] / sum_of_amplitude;

  int half = (N - 1) / 2;
  for (int i = 0; i < half; ++i)
    low_cut_filter[fft_size - half + i] = low_cut_filter[i];
  for (int i = 0; i < N; ++i) low_cut_filter[i] = low_cut_filter[i + half];
  low_cut_filter[0] += 1.0;
}

// The bands run one after another on the call's one filter, each band's
// steps on the pool: a buffer per worker would hold the whole length once
// per thread. A band's transforms run in place in the filter's buffer,
// which then holds its filtered signal; its deviations go to the score row
// and are divided there.
void GetF0CandidatesAndScores(const double *boundary_f0_list,
                              int number_of_bands, double actual_fs,
                              int y_length, const double *temporal_positions,
                              int f0_length, const fft_complex *y_spectrum,
                              int fft_size, double f0_floor, double f0_ceil,
                              BandFilter *band_filter, double **f0_candidates,
                              double **f0_scores, KalvoPool *pool) {
  for (int i = 0; i < number_of_bands; ++i) {
    GetF0CandidateFromRawEvent(boundary_f0_list[i], actual_fs, y_spectrum,
                               y_length, fft_size, f0_floor, f0_ceil,
                               temporal_positions, f0_length, band_filter,
                               band_filter->buffer.data(),
                               f0_candidates[i], f0_scores[i], pool);
    double *candidate = f0_candidates[i];
    double *score = f0_scores[i];
    kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
      for (int j = begin; j < end; ++j)
        score[j] = score[j] / (candidate[j] + 1e-12);
    });
  }
}

void InitializeBandFilter(int fft_size, BandFilter *band_filter) {
  kalvo_packed::InitializePackedTables(fft_size, &band_filter->tables);
  band_filter->buffer.assign(fft_size, 0.0);
}

void GetF0CandidateFromRawEvent(double boundary_f0, double actual_fs,
                                const fft_complex *y_spectrum, int y_length,
                                int fft_size, double f0_floor, double f0_ceil,
                                const double *temporal_positions,
                                int f0_length, BandFilter *band_filter,
                                double *filtered_signal, double *f0_candidate,
                                double *f0_deviation, KalvoPool *pool) {
  int half_average_length = matlab_round(actual_fs / boundary_f0 * 0.5);
  GetFilteredSignal(half_average_length, fft_size, y_spectrum, y_length,
                    filtered_signal, band_filter, pool);

  ZeroCrossings zero_crossings = {};
  GetFourZeroCrossingIntervals(filtered_signal, y_length, actual_fs,
                               &zero_crossings, pool);

  GetF0CandidateContour(&zero_crossings, boundary_f0, f0_floor, f0_ceil,
                        temporal_positions, f0_length, f0_candidate,
                        f0_deviation, pool);

  DestroyZeroCrossings(&zero_crossings);
}

// Low-pass by a Nuttall window of four half-periods of the band edge; the
// output is left unnormalised since the event detector ignores scale.
// filtered_signal (fft_size doubles) is the transforms' buffer; band_filter
// holds the call's shared tables, without it the step makes its own.
void GetFilteredSignal(int half_average_length, int fft_size,
                       const fft_complex *y_spectrum, int y_length,
                       double *filtered_signal, BandFilter *band_filter,
                       KalvoPool *pool) {
  kalvo_packed::PackedTables own_tables;
  kalvo_packed::PackedTables *tables = &own_tables;
  if (band_filter != nullptr)
    tables = &band_filter->tables;
  else
    kalvo_packed::InitializePackedTables(fft_size, &own_tables);
  int *index_table = tables->index_table.data();
  double *trig_table = tables->trig_table.data();

  double *a = filtered_signal;
  const int window_length = half_average_length * 4;
  NuttallWindow(window_length, a);
  kalvo_parallel::ForRanges(
      pool, fft_size - window_length, [&](int begin, int end, int) {
        std::fill(a + window_length + begin, a + window_length + end, 0.0);
      });
  RdftParallel(fft_size, 1, a, index_table, trig_table, pool);
  kalvo_parallel::ForRanges(
      pool, fft_size / 2 + 1, [&](int begin, int end, int) {
        kalvo_packed::MultiplyPackedBins(y_spectrum, fft_size, begin, end, a);
      });
  RdftParallel(fft_size, -1, a, index_table, trig_table, pool);

  // Compensate the delay of the window (half its length); the backward
  // transform's output is doubled as a complex-to-real plan gives it.
  ShiftDoubled(half_average_length * 2, y_length, pool, a);
}

// a[i] = 2 a[i + shift] for i in [0, length), in ranges on the pool: each
// range reads the samples past its end as they were before any range wrote.
void ShiftDoubled(int shift, int length, KalvoPool *pool, double *a) {
  const int threads = kalvo_parallel::GetThreads(pool);
  const int ranges =
      threads == 1 ? 1 : MyMaxInt(1, MyMinInt(threads * 4, length / 65536));
  auto start = [&](int k) {
    return static_cast<int>(static_cast<long long>(length) * k / ranges);
  };
  std::vector<double> past_end(static_cast<size_t>(ranges) * shift);
  for (int k = 0; k + 1 < ranges; ++k)
    std::copy(a + start(k + 1), a + start(k + 1) + shift,
              past_end.begin() + static_cast<ptrdiff_t>(k) * shift);
  kalvo_parallel::Run(pool, ranges, [&](int k, int) {
    const int end = start(k + 1);
    const double *after = past_end.data() + static_cast<ptrdiff_t>(k) * shift;
    for (int i = start(k); i < end; ++i) {
      const int from = i + shift;
      a[i] = 2.0 * (from < end || k + 1 == ranges ? a[from] : after[from - end]);
    }
  });
}

void GetF0CandidateContour(const ZeroCrossings *zero_crossings,
                           double boundary_f0, double f0_floor, double f0_ceil,
                           const double *temporal_positions, int f0_length,
                           double *f0_candidate, double *f0_deviation,
                           KalvoPool *pool) {
  if (0 == CheckEvent(zero_crossings->number_of_negatives - 2) *
               CheckEvent(zero_crossings->number_of_positives - 2) *
               CheckEvent(zero_crossings->number_of_peaks - 2) *
               CheckEvent(zero_crossings->number_of_dips - 2)) {
    for (int i = 0; i < f0_length; ++i) {
      f0_deviation[i] = kRejectedDeviation;
      f0_candidate[i] = 0.0;
    }
    return;
  }

  // The four tracks are independent, and so are the frames after them.
  std::vector<std::vector<double>> tracks(4, std::vector<double>(f0_length));
  const double *locations[4] = {zero_crossings->negative_interval_locations,
                                zero_crossings->positive_interval_locations,
                                zero_crossings->peak_interval_locations,
                                zero_crossings->dip_interval_locations};
  const double *intervals[4] = {
      zero_crossings->negative_intervals, zero_crossings->positive_intervals,
      zero_crossings->peak_intervals, zero_crossings->dip_intervals};
  const int counts[4] = {
      zero_crossings->number_of_negatives, zero_crossings->number_of_positives,
      zero_crossings->number_of_peaks, zero_crossings->number_of_dips};
  kalvo_parallel::Run(pool, 4, [&](int k, int) {
    interp1(locations[k], intervals[k], counts[k], temporal_positions,
            f0_length, tracks[k].data());
  });

  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    const double *interpolated_f0_set[4] = {
        tracks[0].data() + begin, tracks[1].data() + begin,
        tracks[2].data() + begin, tracks[3].data() + begin};
    GetF0CandidateContourSub(interpolated_f0_set, end - begin, f0_floor,
                             f0_ceil, boundary_f0, f0_candidate + begin,
                             f0_deviation + begin);
  });
}

// Mean of the four tracks and their sample standard deviation; a band only
// accepts candidates in the octave below its boundary.
void GetF0CandidateContourSub(const double *const *interpolated_f0_set,
                              int f0_length, double f0_floor, double f0_ceil,
                              double boundary_f0, double *f0_candidate,
                              double *f0_deviation) {
  for (int i = 0; i < f0_length; ++i) {
    double a0 = interpolated_f0_set[0][i];
    double a1 = interpolated_f0_set[1][i];
    double a2 = interpolated_f0_set[2][i];
    double a3 = interpolated_f0_set[3][i];
    double c = (a0 + a1 + a2 + a3) * 0.25;
    f0_candidate[i] = c;
    f0_deviation[i] = sqrt(((a1 - c) * (a1 - c) + (a0 - c) * (a0 - c) +
                            (a2 - c) * (a2 - c) + (a3 - c) * (a3 - c)) /
                           3.0);
    if (c > boundary_f0 || c < boundary_f0 * 0.5 || c > f0_ceil ||
        c < f0_floor) {
      f0_candidate[i] = 0.0;
      f0_deviation[i] = kRejectedDeviation;
    }
  }
}

int CheckEvent(int x) { return x > 0 ? 1 : 0; }

// Lowest score wins; on equal scores the lower band is kept.
void GetBestF0Contour(int f0_length, const double *const *f0_candidates,
                      const double *const *f0_scores, int number_of_bands,
                      double *best_f0_contour) {
  for (int i = 0; i < f0_length; ++i) {
    double best_score = f0_scores[0][i];
    best_f0_contour[i] = f0_candidates[0][i];
    for (int j = 1; j < number_of_bands; ++j) {
      if (f0_scores[j][i] < best_score) {
        best_score = f0_scores[j][i];
        best_f0_contour[i] = f0_candidates[j][i];
      }
    }
  }
}

void FixF0Contour(double frame_period, int number_of_bands,
                  const double *const *f0_candidates,
                  const double *best_f0_contour, int f0_length,
                  double f0_floor, double allowed_range, double *fixed_f0) {
  int voice_range_minimum =
      2 * static_cast<int>(1000.0 / frame_period / f0_floor + 0.5) + 1;

  // Too short to hold a voiced section: unvoiced throughout.
  if (voice_range_minimum >= f0_length) {
    for (int i = 0; i < f0_length; ++i) fixed_f0[i] = 0.0;
    return;
  }

  std::vector<double> f0_tmp1(f0_length);
  std::vector<double> f0_tmp2(f0_length);
  std::vector<int> positive_index(f0_length);
  std::vector<int> negative_index(f0_length);
  int positive_count = 0;
  int negative_count = 0;

  FixStep1(best_f0_contour, f0_length, voice_range_minimum, allowed_range,
           f0_tmp1.data());
  FixStep2(f0_tmp1.data(), f0_length, voice_range_minimum, f0_tmp2.data());
  GetNumberOfVoicedSections(f0_tmp2.data(), f0_length, positive_index.data(),
                            negative_index.data(), &positive_count,
                            &negative_count);
  FixStep3(f0_tmp2.data(), f0_length, number_of_bands, f0_candidates,
           allowed_range, negative_index.data(), negative_count,
           f0_tmp1.data());
  FixStep4(f0_tmp1.data(), f0_length, number_of_bands, f0_candidates,
           allowed_range, positive_index.data(), positive_count, fixed_f0);
}

// Removes jumps larger than allowed_range between neighbouring frames; the
// first and last voice_range_minimum frames are cleared.
void FixStep1(const double *best_f0_contour, int f0_length,
              int voice_range_minimum, double allowed_range, double *f0_step1) {
  std::vector<double> f0_base(best_f0_contour, best_f0_contour + f0_length);
  for (int i = 0; i < voice_range_minimum; ++i) f0_base[i] = 0.0;
  for (int i = f0_length - voice_range_minimum; i < f0_length; ++i)
    f0_base[i] = 0.0;

  for (int i = 0; i < voice_range_minimum; ++i) f0_step1[i] = 0.0;
  for (int i = voice_range_minimum; i < f0_length; ++i)
    f0_step1[i] = fabs((f0_base[i] - f0_base[i - 1]) / (f0_base[i] + 1e-12)) <
                          allowed_range
                      ? f0_base[i]
                      : 0.0;
}

// Erodes every voiced run by (voice_range_minimum - 1) / 2 frames at both
// ends, so runs shorter than voice_range_minimum vanish.
void FixStep2(const double *f0_step1, int f0_length, int voice_range_minimum,
              double *f0_step2) {
  for (int i = 0; i < f0_length; ++i) f0_step2[i] = f0_step1[i];

  int center = (voice_range_minimum - 1) / 2;
  for (int i = center; i < f0_length - center; ++i) {
    for (int j = i - center; j <= i + center; ++j) {
      if (f0_step1[j] == 0.0) {
        f0_step2[i] = 0.0;
        break;
      }
    }
  }
}

// Start list: first voiced frame of each section; end list: last voiced
// frame. A NaN counts as voiced.
void GetNumberOfVoicedSections(const double *f0, int f0_length,
                               int *positive_index, int *negative_index,
                               int *positive_count, int *negative_count) {
  *positive_count = 0;
  *negative_count = 0;
  for (int i = 1; i < f0_length; ++i) {
    if (f0[i] == 0.0 && f0[i - 1] != 0.0) {
      negative_index[(*negative_count)++] = i - 1;
    } else if (f0[i - 1] == 0.0 && f0[i] != 0.0) {
      positive_index[(*positive_count)++] = i;
    }
  }
}

// Extends each voiced section forwards while a band candidate continues the
// local trend; the limit is the next section's last voiced frame.
void FixStep3(const double *f0_step2, int f0_length, int number_of_bands,
              const double *const *f0_candidates, double allowed_range,
              const int *negative_index, int negative_count, double *f0_step3) {
  for (int i = 0; i < f0_length; ++i) f0_step3[i] = f0_step2[i];

  for (int i = 0; i < negative_count; ++i) {
    int limit =
        i == negative_count - 1 ? f0_length - 1 : negative_index[i + 1];
    for (int j = negative_index[i]; j < limit; ++j) {
      f0_step3[j + 1] =
          SelectBestF0(f0_step3[j], f0_step3[j - 1], f0_candidates,
                       number_of_bands, j + 1, allowed_range);
      if (f0_step3[j + 1] == 0.0) break;
    }
  }
}

// Extends each voiced section backwards, last section first; frame 0 is
// never reached.
void FixStep4(const double *f0_step3, int f0_length, int number_of_bands,
              const double *const *f0_candidates, double allowed_range,
              const int *positive_index, int positive_count, double *f0_step4) {
  for (int i = 0; i < f0_length; ++i) f0_step4[i] = f0_step3[i];

  for (int i = positive_count - 1; i >= 0; --i) {
    int limit = i == 0 ? 1 : positive_index[i - 1];
    for (int j = positive_index[i]; j > limit; --j) {
      f0_step4[j - 1] =
          SelectBestF0(f0_step4[j], f0_step4[j + 1], f0_candidates,
                       number_of_bands, j - 1, allowed_range);
      if (f0_step4[j - 1] == 0.0) break;
    }
  }
}

// The band candidate nearest to the linear extrapolation of the two previous
// frames, if it lies within allowed_range of it (a NaN ratio passes).
double SelectBestF0(double current_f0, double past_f0,
                    const double *const *f0_candidates, int number_of_bands,
                    int target_index, double allowed_range) {
  double reference_f0 = (current_f0 * 3.0 - past_f0) * 0.5;

  double best_f0 = f0_candidates[0][target_index];
  double minimum_error = fabs(reference_f0 - best_f0);
  for (int i = 1; i < number_of_bands; ++i) {
    double current_error = fabs(reference_f0 - f0_candidates[i][target_index]);
    if (current_error < minimum_error) {
      minimum_error = current_error;
      best_f0 = f0_candidates[i][target_index];
    }
  }
  if (fabs(1.0 - best_f0 / reference_f0) > allowed_range) return 0.0;
  return best_f0;
}

}  // namespace kalvo_dio
