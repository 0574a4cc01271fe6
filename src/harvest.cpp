// SPDX-License-Identifier: BSD-3-Clause
// Harvest F0 estimator. On a 1 ms grid and a working signal of about 8 kHz,
// many narrow band-pass channels each propose an F0 from the spacing of
// waveform events; runs of agreeing channels become official candidates,
// which are widened over neighbouring frames, refined by instantaneous
// frequency and scored. The contour stages then drop isolated candidates,
// fix the best-scoring contour (jumps, short sections, extension along the
// candidates, gap bridging) and smooth each voiced section with a
// zero-phase low-pass filter.
#include "kalvo/harvest.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "fft_parallel.h"
#include "harvest_internal.h"
#include "kalvo/common.h"
#include "kalvo/fft.h"
#include "kalvo/helpers.h"
#include "kmath.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "parallel_internal.h"

void InitializeHarvestOption(HarvestOption *option) {
  option->f0_floor = 71.0;
  option->f0_ceil = 800.0;
  option->frame_period = 5.0;
}

int GetSamplesForHarvest(int fs, int x_length, double frame_period) {
  return static_cast<int>(x_length * 1000.0 / fs / frame_period) + 1;
}

void Harvest(const double *x, int x_length, int fs, const HarvestOption *option,
             double *temporal_positions, double *f0) {
  HarvestParallel(x, x_length, fs, option, nullptr, temporal_positions, f0);
}

void HarvestParallel(const double *x, int x_length, int fs,
                     const HarvestOption *option, KalvoPool *pool,
                     double *temporal_positions, double *f0) {
  using kalvo_harvest::HarvestGeneralBody;
  using kalvo_harvest::kBasicFramePeriod;
  // No samples: the frame grid of a silent input. The body would read the
  // first and last samples for its edge extension and divide by the length.
  if (x_length < 1) {
    const int f0_length =
        GetSamplesForHarvest(fs, x_length, option->frame_period);
    double frame = 0.0;
    for (int i = 0; i < f0_length; ++i, frame += 1.0) {
      temporal_positions[i] = option->frame_period * frame / 1000.0;
      f0[i] = 0.0;
    }
    return;
  }

  const int decimation_request = matlab_round(fs / kalvo_harvest::kTargetFs);

  // The 1 ms grid is the output grid: no resampling needed.
  if (option->frame_period == kBasicFramePeriod) {
    HarvestGeneralBody(x, x_length, fs, decimation_request, option->f0_floor,
                       option->f0_ceil, pool, temporal_positions, f0);
    return;
  }

  const int basic_f0_length =
      GetSamplesForHarvest(fs, x_length, kBasicFramePeriod);
  std::vector<double> basic_f0(basic_f0_length);
  std::vector<double> basic_temporal_positions(basic_f0_length);
  HarvestGeneralBody(x, x_length, fs, decimation_request, option->f0_floor,
                     option->f0_ceil, pool, basic_temporal_positions.data(),
                     basic_f0.data());

  // Nearest 1 ms frame, never beyond the last one.
  const int f0_length =
      GetSamplesForHarvest(fs, x_length, option->frame_period);
  double frame = 0.0;
  for (int i = 0; i < f0_length; ++i, frame += 1.0) {
    temporal_positions[i] = option->frame_period * frame / 1000.0;
    f0[i] = basic_f0[MyMinInt(basic_f0_length - 1,
                              matlab_round(temporal_positions[i] * 1000.0))];
  }
}

namespace kalvo_harvest {

double SectionValue(const SectionF0 &section, int frame) {
  const int k = frame - section.first_frame;
  return k >= 0 && k < section.length ? section.f0[k] : 0.0;
}

void AllocateMatrix(int number_of_rows, int number_of_columns, Matrix *matrix) {
  const size_t columns = static_cast<size_t>(MyMaxInt(number_of_columns, 0));
  const size_t rows = static_cast<size_t>(MyMaxInt(number_of_rows, 0));
  // One spare element keeps data() valid for an empty matrix.
  matrix->storage.assign(rows * columns + 1, 0.0);
  matrix->rows.resize(rows + 1);
  for (size_t i = 0; i < rows; ++i)
    matrix->rows[i] = matrix->storage.data() + i * columns;
  matrix->rows[rows] = nullptr;
}

void HarvestGeneralBody(const double *x, int x_length, int fs,
                        int decimation_request, double f0_floor, double f0_ceil,
                        KalvoPool *pool, double *temporal_positions,
                        double *f0) {
  const double adjusted_f0_floor = f0_floor * 0.9;
  const double adjusted_f0_ceil = f0_ceil * 1.1;
  const int number_of_channels =
      1 + static_cast<int>(kmath::log(adjusted_f0_ceil / adjusted_f0_floor) /
                           0.6931471805599453 * kChannelsInOctave);
  std::vector<double> boundary_f0_list(MyMaxInt(number_of_channels, 1));
  for (int i = 0; i < number_of_channels; ++i)
    boundary_f0_list[i] =
        adjusted_f0_floor * kmath::exp2((i + 1) / kChannelsInOctave);

  const int decimation_ratio = MyMaxInt(MyMinInt(decimation_request, kalvo_constants::kMaxDecimation), 1);
  const double actual_fs = static_cast<double>(fs) / decimation_ratio;
  const int y_length = static_cast<int>(
      std::ceil(static_cast<double>(x_length) / decimation_ratio));
  const int fft_size = GetSuitableFFTSize(
      y_length + 5 +
      2 * static_cast<int>(2.0 * actual_fs / boundary_f0_list[0]));

  std::vector<double> y(fft_size);
  // The transform writes bins 0 .. fft_size / 2.
  std::unique_ptr<fft_complex[]> y_spectrum(new fft_complex[fft_size / 2 + 1]);
  // The whole signal's transform and the channels' share their tables.
  ChannelTables tables;
  GetWaveformAndSpectrum(x, x_length, y_length, fft_size, decimation_ratio,
                         y.data(), y_spectrum.get(), pool, &tables);
  // The refinement reads the working signal's own samples only.
  y.resize(y_length);
  y.shrink_to_fit();

  const int f0_length = GetSamplesForHarvest(fs, x_length, kBasicFramePeriod);
  for (int i = 0; i < f0_length; ++i) {
    temporal_positions[i] = i / 1000.0;
    f0[i] = 0.0;
  }

  // The later stages read the first number_of_candidates slots only: the
  // official candidates are gathered first, then copied into a matrix of
  // that width (the slots beyond the count are zeros either way, until the
  // overlap stage fills them).
  OfficialCandidates official_candidates;
  const int official = GetOfficialF0Candidates(
      boundary_f0_list.data(), number_of_channels, actual_fs, y_length,
      temporal_positions, f0_length, y_spectrum.get(), fft_size, f0_floor,
      f0_ceil, &official_candidates, pool, &tables);
  y_spectrum.reset();
  tables = ChannelTables();
  const int number_of_candidates = official * kOverlapSlots;
  Matrix f0_candidates, f0_scores;
  AllocateMatrix(f0_length, number_of_candidates, &f0_candidates);
  CopyOfficialCandidates(&official_candidates, f0_length, official,
                         f0_candidates.rows.data(), pool);
  official_candidates = OfficialCandidates();
  OverlapF0Candidates(f0_length, official, f0_candidates.rows.data(), pool);
  AllocateMatrix(f0_length, number_of_candidates, &f0_scores);

  RefineF0Candidates(y.data(), y_length, actual_fs, temporal_positions,
                     f0_length, number_of_candidates, f0_floor, f0_ceil,
                     f0_candidates.rows.data(), f0_scores.rows.data(), pool);
  RemoveUnreliableCandidates(f0_length, number_of_candidates,
                             f0_candidates.rows.data(), f0_scores.rows.data(),
                             pool);

  std::vector<double> best_f0_contour(f0_length);
  FixF0Contour(f0_candidates.rows.data(), f0_scores.rows.data(), f0_length,
               number_of_candidates, best_f0_contour.data(), pool);
  SmoothF0Contour(best_f0_contour.data(), f0_length, f0, pool);
}

void GetWaveformAndSpectrum(const double *x, int x_length, int y_length,
                            int fft_size, int decimation_ratio, double *y,
                            fft_complex *y_spectrum, KalvoPool *pool,
                            ChannelTables *tables) {
  for (int i = 0; i < fft_size; ++i) y[i] = 0.0;
  if (decimation_ratio == 1) {
    for (int i = 0; i < x_length; ++i) y[i] = x[i];
  } else {
    GetWaveformAndSpectrumSub(x, x_length, y_length, decimation_ratio, y);
  }

  double mean_y = 0.0;
  for (int i = 0; i < y_length; ++i) mean_y += y[i];
  mean_y /= y_length;
  for (int i = 0; i < y_length; ++i) y[i] -= mean_y;
  for (int i = y_length; i < fft_size; ++i) y[i] = 0.0;

  // The packed transform in the spectrum's own storage (fft_size + 2
  // doubles), then laid out as a real-to-complex plan writes it: bin k is
  // (a[2k], -a[2k + 1]), bins 0 and fft_size / 2 are (a[0], 0), (a[1], 0).
  ChannelTables own_tables;
  if (tables == nullptr) tables = &own_tables;
  if (tables->fft_size != fft_size)
    kalvo_packed::InitializePackedTables(fft_size, tables);
  double *a = y_spectrum[0];
  std::copy(y, y + fft_size, a);
  kalvo_fft_parallel::RdftParallel(fft_size, 1, a, tables->index_table.data(),
                                   tables->trig_table.data(), pool);
  a[fft_size] = a[1];
  a[fft_size + 1] = 0.0;
  a[1] = 0.0;
  for (int k = 1; k < fft_size / 2; ++k) a[2 * k + 1] = -a[2 * k + 1];
}

// Edge-extends x before decimating so the decimation filter settles outside
// the kept span.
void GetWaveformAndSpectrumSub(const double *x, int x_length, int y_length,
                               int decimation_ratio, double *y) {
  const int lag =
      static_cast<int>(std::ceil(140.0 / decimation_ratio) * decimation_ratio);
  const int new_x_length = x_length + lag * 2;
  std::vector<double> new_x(new_x_length);
  // decimate keeps every decimation_ratio-th sample up to 7 past the end.
  std::vector<double> new_y(new_x_length / decimation_ratio + 10, 0.0);
  for (int i = 0; i < lag; ++i) new_x[i] = x[0];
  for (int i = lag; i < lag + x_length; ++i) new_x[i] = x[i - lag];
  for (int i = lag + x_length; i < new_x_length; ++i)
    new_x[i] = x[x_length - 1];

  decimate(new_x.data(), new_x_length, decimation_ratio, new_y.data());
  for (int i = 0; i < y_length; ++i) y[i] = new_y[lag / decimation_ratio + i];
}

int HarvestGeneralBodySub(
    const double *boundary_f0_list, int number_of_channels, int f0_length,
    double actual_fs, int y_length, const double *temporal_positions,
    const fft_complex *y_spectrum, int fft_size, double f0_floor,
    double f0_ceil, int max_number_of_f0_candidates, double **f0_candidates,
    KalvoPool *pool) {
  OfficialCandidates official;
  const int number_of_candidates = GetOfficialF0Candidates(
      boundary_f0_list, number_of_channels, actual_fs, y_length,
      temporal_positions, f0_length, y_spectrum, fft_size, f0_floor, f0_ceil,
      &official, pool);
  CopyOfficialCandidates(&official, f0_length, max_number_of_f0_candidates,
                         f0_candidates, pool);
  OverlapF0Candidates(f0_length, number_of_candidates, f0_candidates, pool);
  return number_of_candidates;
}

// The channels are filtered in batches, a channel per task; each batch is
// then folded into the official candidates in channel order (frames are
// independent, so the fold runs over ranges of frames). Only a batch's raw
// candidates are held at a time. Returns the largest count of any frame.
int GetOfficialF0Candidates(const double *boundary_f0_list,
                            int number_of_channels, double actual_fs,
                            int y_length, const double *temporal_positions,
                            int f0_length, const fft_complex *y_spectrum,
                            int fft_size, double f0_floor, double f0_ceil,
                            OfficialCandidates *official, KalvoPool *pool,
                            ChannelTables *shared_tables) {
  InitializeOfficialCandidates(number_of_channels, f0_length, official);
  ChannelTables own_tables;
  ChannelTables &tables = shared_tables != nullptr ? *shared_tables : own_tables;
  if (tables.fft_size != fft_size)
    kalvo_packed::InitializePackedTables(fft_size, &tables);
  const int threads = kalvo_parallel::GetThreads(pool);
  const int batch = threads * kChannelBatchPerThread;
  // A worker's buffer is made on its first channel.
  std::vector<std::vector<double>> filtered_signals(threads);
  std::vector<SparseRow> rows(batch);
  int number_of_candidates = 0;
  for (int first = 0; first < number_of_channels; first += batch) {
    const int count = MyMinInt(batch, number_of_channels - first);
    // A frame gains at most one candidate per 11 channels, and one more for
    // a run that opened before the batch.
    ReserveOfficialSlots(number_of_candidates + count / 10 + 1, f0_length,
                         official);
    kalvo_parallel::Run(pool, count, [&](int k, int worker) {
      std::vector<double> &filtered_signal = filtered_signals[worker];
      if (filtered_signal.empty()) filtered_signal.resize(fft_size);
      GetF0CandidateFromRawEvent(boundary_f0_list[first + k], actual_fs,
                                 y_spectrum, y_length, f0_floor, f0_ceil,
                                 temporal_positions, f0_length, &tables,
                                 filtered_signal.data(), &rows[k]);
    });
    kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
      for (int k = 0; k < count; ++k)
        FoldChannel(rows[k], first + k, begin, end, official);
    });
    for (int i = 0; i < f0_length; ++i)
      number_of_candidates =
          MyMaxInt(number_of_candidates, official->counts[i]);
  }
  return number_of_candidates;
}

// Slots per frame start at none and grow with ReserveOfficialSlots.
void InitializeOfficialCandidates(int number_of_channels, int f0_length,
                                  OfficialCandidates *official) {
  const size_t frames = static_cast<size_t>(MyMaxInt(f0_length, 0));
  official->number_of_channels = number_of_channels;
  official->capacity = 0;
  official->run_sums.assign(frames, 0.0);
  official->run_starts.assign(frames, 0);
  official->voiced.assign(frames, 0);
  official->counts.assign(frames, 0);
  official->values.clear();
}

// At least `slots` slots per frame (doubling), never more than a frame can
// fill: runs of at least 10 channels need a channel between them, and the
// outermost channels never belong to one.
void ReserveOfficialSlots(int slots, int f0_length,
                          OfficialCandidates *official) {
  const int most = MyMaxInt(official->number_of_channels, 0) / 10 + 1;
  slots = MyMinInt(slots, most);
  if (slots <= official->capacity) return;
  const int capacity = MyMinInt(most, MyMaxInt(slots, 2 * official->capacity));
  std::vector<double> values(static_cast<size_t>(MyMaxInt(f0_length, 0)) *
                             capacity);
  for (int i = 0; i < f0_length; ++i)
    for (int j = 0; j < official->counts[i]; ++j)
      values[static_cast<size_t>(i) * capacity + j] =
          official->values[static_cast<size_t>(i) * official->capacity + j];
  official->values.swap(values);
  official->capacity = capacity;
}

// Channel `channel` (channels arrive in order from 0) over frames [begin,
// end): a frame's run of channels with a candidate opens where the channel
// has one and the previous had none, and closes at the next channel without
// one; a run of at least 10 channels gives the mean of its candidates, in
// channel order.
void FoldChannel(const SparseRow &row, int channel, int begin, int end,
                 OfficialCandidates *official) {
  const bool edge =
      channel == 0 || channel == official->number_of_channels - 1;
  size_t r = static_cast<size_t>(
      std::upper_bound(row.run_ends.begin(), row.run_ends.end(), begin) -
      row.run_ends.begin());
  for (int i = begin; i < end; ++i) {
    while (r < row.run_ends.size() && row.run_ends[r] <= i) ++r;
    const bool stored = r < row.run_ends.size() && row.run_starts[r] <= i;
    const double value =
        stored ? row.values[row.run_offsets[r] + (i - row.run_starts[r])]
               : 0.0;
    const char vuv = !edge && value > 0 ? 1 : 0;
    if (channel > 0) {
      const int change = vuv - official->voiced[i];
      if (change == 1) {
        official->run_starts[i] = channel;
        official->run_sums[i] = 0.0;
      }
      if (change == -1) {
        const int length = channel - official->run_starts[i];
        if (length >= 10)
          official->values[static_cast<size_t>(i) * official->capacity +
                           official->counts[i]++] =
              official->run_sums[i] / length;
      }
    }
    if (vuv == 1) official->run_sums[i] += value;
    official->voiced[i] = vuv;
  }
}

// The first columns slots of every frame: its official candidates, then
// zeros.
void CopyOfficialCandidates(const OfficialCandidates *official, int f0_length,
                            int columns, double **f0_candidates,
                            KalvoPool *pool) {
  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      const double *values =
          official->values.data() + static_cast<size_t>(i) * official->capacity;
      for (int j = 0; j < columns; ++j)
        f0_candidates[i][j] = j < official->counts[i] ? values[j] : 0.0;
    }
  });
}

// Appends the value of a frame after every frame stored so far.
void AppendToRow(int frame, double value, SparseRow *row) {
  if (row->run_ends.empty() || row->run_ends.back() != frame) {
    row->run_starts.push_back(frame);
    row->run_ends.push_back(frame);
    row->run_offsets.push_back(static_cast<int>(row->values.size()));
  }
  ++row->run_ends.back();
  row->values.push_back(value);
}

// Releases what the appends reserved beyond the stored runs.
void TrimRow(SparseRow *row) {
  row->run_starts.shrink_to_fit();
  row->run_ends.shrink_to_fit();
  row->run_offsets.shrink_to_fit();
  row->values.shrink_to_fit();
}

// The tables as a real transform plan of this length builds them (twiddle
// part, then cosine part); the kernels only read them.
void GetF0CandidateFromRawEvent(double boundary_f0, double actual_fs,
                                const fft_complex *y_spectrum, int y_length,
                                double f0_floor, double f0_ceil,
                                const double *temporal_positions, int f0_length,
                                ChannelTables *tables, double *filtered_signal,
                                SparseRow *f0_candidate) {
  GetFilteredSignal(boundary_f0, actual_fs, y_spectrum, y_length, tables,
                    filtered_signal);

  ZeroCrossings zero_crossings = {};
  GetFourZeroCrossingIntervals(filtered_signal, y_length, actual_fs,
                               &zero_crossings);
  GetF0CandidateContour(&zero_crossings, boundary_f0, f0_floor, f0_ceil,
                        temporal_positions, f0_length, f0_candidate);
  DestroyZeroCrossings(&zero_crossings);
}

// A Nuttall window modulated to boundary_f0: a band-pass filter about two
// periods long on each side, applied as a product of spectra. The forward
// and backward real transforms run in place in filtered_signal (fft_size
// doubles) on the packed layout (packed_spectrum.h).
void GetFilteredSignal(double boundary_f0, double actual_fs,
                       const fft_complex *y_spectrum, int y_length,
                       ChannelTables *tables, double *filtered_signal) {
  const int fft_size = tables->fft_size;
  const int filter_length_half = matlab_round(actual_fs / boundary_f0 * 2.0);
  double *a = filtered_signal;
  NuttallWindow(filter_length_half * 2 + 1, a);
  for (int i = filter_length_half * 2 + 1; i < fft_size; ++i) a[i] = 0.0;
  // In blocks, so the cosines go through the batch form (same bits).
  const int kBlock = 64;
  double carrier[kBlock];
  for (int start = 0; start <= 2 * filter_length_half; start += kBlock) {
    const int count = MyMinInt(kBlock, 2 * filter_length_half + 1 - start);
    for (int k = 0; k < count; ++k)
      carrier[k] = (start + k - filter_length_half) *
                   (KALVO_2PI * boundary_f0) / actual_fs;
    kmath::cos_array(carrier, count, carrier);
    for (int k = 0; k < count; ++k) a[start + k] *= carrier[k];
  }

  int *index_table = tables->index_table.data();
  double *trig_table = tables->trig_table.data();
  rdft(fft_size, 1, a, index_table, trig_table);
  kalvo_packed::MultiplyPackedBins(y_spectrum, fft_size, 0, fft_size / 2 + 1, a);
  rdft(fft_size, -1, a, index_table, trig_table);

  // The filter's centre sits at index filter_length_half; the extra sample
  // matches the event engine's one-sample offset.
  for (int i = 0; i < y_length; ++i)
    a[i] = 2.0 * a[i + filter_length_half + 1];
}

// The four event series interpolated linearly at every frame time (values
// held beyond the events), averaged; a channel accepts only candidates
// within 10 % of its centre frequency. Stored sparsely: the frames whose
// value is not +0.0, with all their bits (-0.0 and NaN are kept).
void GetF0CandidateContour(const ZeroCrossings *zero_crossings,
                           double boundary_f0, double f0_floor, double f0_ceil,
                           const double *temporal_positions, int f0_length,
                           SparseRow *f0_candidate) {
  *f0_candidate = SparseRow();
  if (0 == CheckEvent(zero_crossings->number_of_negatives - 2) *
               CheckEvent(zero_crossings->number_of_positives - 2) *
               CheckEvent(zero_crossings->number_of_peaks - 2) *
               CheckEvent(zero_crossings->number_of_dips - 2))
    return;

  EventCursor tracks[4] = {
      {zero_crossings->negative_interval_locations,
       zero_crossings->negative_intervals, zero_crossings->number_of_negatives},
      {zero_crossings->positive_interval_locations,
       zero_crossings->positive_intervals, zero_crossings->number_of_positives},
      {zero_crossings->peak_interval_locations, zero_crossings->peak_intervals,
       zero_crossings->number_of_peaks},
      {zero_crossings->dip_interval_locations, zero_crossings->dip_intervals,
       zero_crossings->number_of_dips}};
  const double upper = boundary_f0 * 1.1;
  const double lower = boundary_f0 * 0.9;
  for (int i = 0; i < f0_length; ++i) {
    const double time = temporal_positions[i];
    const double t0 = InterpolateAt(time, &tracks[0]);
    const double t1 = InterpolateAt(time, &tracks[1]);
    const double t2 = InterpolateAt(time, &tracks[2]);
    const double t3 = InterpolateAt(time, &tracks[3]);
    double value = (t0 + t1 + t2 + t3) * 0.25;
    if (value > upper || value < lower || value > f0_ceil || value < f0_floor)
      value = 0.0;
    if (!SameBits(value, 0.0)) AppendToRow(i, value, f0_candidate);
  }
  TrimRow(f0_candidate);
}

// Linear interpolation of the series at time, for times that never
// decrease from call to call. The bin is found as a forward search from
// the previous one: times before the first location take the first bin,
// then the bin is the first location above the time, and once the
// locations are used up, the last bin.
double InterpolateAt(double time, EventCursor *cursor) {
  const double *x = cursor->locations;
  if (cursor->phase == 0) {
    if (time >= x[0])
      cursor->phase = 1;
    else
      return Interpolate(time, 1, cursor);
  }
  if (cursor->phase == 1) {
    while (!(x[cursor->bin] > time)) {
      if (++cursor->bin >= cursor->length) {
        cursor->phase = 2;
        break;
      }
    }
    if (cursor->phase == 1) return Interpolate(time, cursor->bin, cursor);
  }
  return Interpolate(time, cursor->length - 1, cursor);
}

double Interpolate(double time, int k, const EventCursor *cursor) {
  const double *x = cursor->locations;
  const double *y = cursor->values;
  const double s = (time - x[k - 1]) / (x[k] - x[k - 1]);
  return (y[k] - y[k - 1]) * s + y[k - 1];
}

int CheckEvent(int x) { return x > 0 ? 1 : 0; }

// The same detection over a whole matrix of raw candidates (channels x
// frames), the form FoldChannel is checked against.
int DetectOfficialF0Candidates(const double *const *raw_f0_candidates,
                               int number_of_channels, int f0_length,
                               int max_number_of_f0_candidates,
                               double **f0_candidates) {
  int number_of_candidates = 0;
  std::vector<int> vuv(MyMaxInt(number_of_channels, 1));
  std::vector<int> st(MyMaxInt(number_of_channels, 1));
  std::vector<int> ed(MyMaxInt(number_of_channels, 1));
  for (int i = 0; i < f0_length; ++i) {
    for (int j = 0; j < number_of_channels; ++j)
      vuv[j] = raw_f0_candidates[j][i] > 0 ? 1 : 0;
    // The outermost channels never open or close a run.
    vuv[0] = vuv[number_of_channels - 1] = 0;
    const int number_of_voiced_sections = DetectOfficialF0CandidatesSub1(
        vuv.data(), number_of_channels, st.data(), ed.data());
    number_of_candidates =
        MyMaxInt(number_of_candidates,
                 DetectOfficialF0CandidatesSub2(
                     raw_f0_candidates, i, number_of_voiced_sections, st.data(),
                     ed.data(), max_number_of_f0_candidates, f0_candidates[i]));
  }
  return number_of_candidates;
}

// Runs of channels with a candidate: starts inclusive, ends exclusive.
int DetectOfficialF0CandidatesSub1(const int *vuv, int number_of_channels,
                                   int *st, int *ed) {
  int number_of_voiced_sections = 0;
  for (int i = 1; i < number_of_channels; ++i) {
    const int tmp = vuv[i] - vuv[i - 1];
    if (tmp == 1) st[number_of_voiced_sections] = i;
    if (tmp == -1) ed[number_of_voiced_sections++] = i;
  }
  return number_of_voiced_sections;
}

int DetectOfficialF0CandidatesSub2(const double *const *raw_f0_candidates,
                                   int index, int number_of_voiced_sections,
                                   const int *st, const int *ed,
                                   int max_number_of_f0_candidates,
                                   double *f0_list) {
  int number_of_candidates = 0;
  for (int i = 0; i < number_of_voiced_sections; ++i) {
    if (ed[i] - st[i] < 10) continue;
    double tmp_f0 = 0.0;
    for (int j = st[i]; j < ed[i]; ++j) tmp_f0 += raw_f0_candidates[j][index];
    f0_list[number_of_candidates++] = tmp_f0 / (ed[i] - st[i]);
  }
  for (int i = number_of_candidates; i < max_number_of_f0_candidates; ++i)
    f0_list[i] = 0.0;
  return number_of_candidates;
}

// Appends the candidates of the three previous frames, then of the three
// next frames, in blocks of number_of_candidates slots. Only the own slots
// (below number_of_candidates) are read and only the others written, so the
// update works in place and frames can be filled in any order.
void OverlapF0Candidates(int f0_length, int number_of_candidates,
                         double **f0_candidates, KalvoPool *pool) {
  const int n = kOverlapReach;
  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k) {
      double *row = f0_candidates[k];
      for (int i = 1; i <= n && i < f0_length; ++i) {
        if (k >= i)
          for (int j = 0; j < number_of_candidates; ++j)
            row[j + number_of_candidates * i] = f0_candidates[k - i][j];
        if (k < f0_length - i)
          for (int j = 0; j < number_of_candidates; ++j)
            row[j + number_of_candidates * (i + n)] = f0_candidates[k + i][j];
      }
    }
  });
}

// Creating FFT tables per candidate would dominate the refinement, so each
// worker keeps one pair of work records per length (RefinementWork); every
// use rewrites the part of the waveform that may be non-zero, which keeps
// the results identical to fresh records. A frame's candidates that share
// the window half length share its spectra: they are refined together.
void RefineF0Candidates(const double *y, int y_length, double actual_fs,
                        const double *temporal_positions, int f0_length,
                        int max_number_of_f0_candidates, double f0_floor,
                        double f0_ceil, double **f0_candidates,
                        double **f0_scores, KalvoPool *pool) {
  // Blocks of frames taken as workers come free (voiced frames cost far
  // more than silent ones), each worker with its own scratch.
  const int threads = kalvo_parallel::GetThreads(pool);
  const int blocks =
      threads == 1 ? 1 : (f0_length + kRefinementBlockFrames - 1) /
                             kRefinementBlockFrames;
  const int block_frames = threads == 1 ? f0_length : kRefinementBlockFrames;
  const size_t slots = static_cast<size_t>(MyMaxInt(max_number_of_f0_candidates, 1));
  std::vector<int> half_window_lengths(slots * threads);
  std::vector<char> done(slots * threads);
  // The records are released however the run ends.
  struct Works {
    std::vector<RefinementWork> works;
    ~Works() {
      for (RefinementWork &work : works) DestroyRefinementWork(&work);
    }
  } scratch;
  scratch.works.resize(threads);
  std::vector<RefinementWork> &works = scratch.works;
  for (RefinementWork &work : works) InitializeRefinementWork(&work);
  kalvo_parallel::Run(pool, blocks, [&](int b, int worker) {
    const int end = MyMinInt(f0_length, (b + 1) * block_frames);
    for (int i = b * block_frames; i < end; ++i)
      RefineFrame(y, y_length, actual_fs, temporal_positions[i],
                  max_number_of_f0_candidates, f0_floor, f0_ceil,
                  half_window_lengths.data() + slots * worker,
                  done.data() + slots * worker, &works[worker],
                  f0_candidates[i], f0_scores[i]);
  });
}

// One frame's candidates in place, grouped by window half length: the
// spectra of a group are computed once, before any of its candidates is
// overwritten.
void RefineFrame(const double *y, int y_length, double actual_fs,
                 double current_time, int number_of_candidates,
                 double f0_floor, double f0_ceil, int *half_window_lengths,
                 char *done, RefinementWork *work, double *f0_list,
                 double *score_list) {
  for (int j = 0; j < number_of_candidates; ++j) {
    done[j] = f0_list[j] <= 0.0;
    if (done[j]) {
      f0_list[j] = 0.0;
      score_list[j] = 0.0;
    } else {
      half_window_lengths[j] = GetHalfWindowLength(actual_fs, f0_list[j]);
    }
  }
  for (int j = 0; j < number_of_candidates; ++j) {
    if (done[j]) continue;
    const int half_window_length = half_window_lengths[j];
    const RefinementTransform *transform = GetRefinementSpectra(
        y, y_length, actual_fs, current_time, half_window_length, work);
    for (int k = j; k < number_of_candidates; ++k) {
      if (done[k] || half_window_lengths[k] != half_window_length) continue;
      FixAndCheckF0(transform, actual_fs, f0_list[k], f0_floor, f0_ceil,
                    &f0_list[k], &score_list[k]);
      done[k] = 1;
    }
  }
}

void GetRefinedF0(const double *y, int y_length, double actual_fs,
                  double current_time, double current_f0, double f0_floor,
                  double f0_ceil, RefinementWork *work, double *refined_f0,
                  double *refined_score) {
  if (current_f0 <= 0.0) {
    *refined_f0 = 0.0;
    *refined_score = 0.0;
    return;
  }
  const RefinementTransform *transform = GetRefinementSpectra(
      y, y_length, actual_fs, current_time,
      GetHalfWindowLength(actual_fs, current_f0), work);
  FixAndCheckF0(transform, actual_fs, current_f0, f0_floor, f0_ceil,
                refined_f0, refined_score);
}

// A window of 1.5 periods of the candidate on each side.
int GetHalfWindowLength(double actual_fs, double current_f0) {
  return static_cast<int>(1.5 * actual_fs / current_f0 + 1.0);
}

void InitializeRefinementWork(RefinementWork *work) {
  work->transforms.assign(kMaxFFTExponent + 1, RefinementTransform());
}

void DestroyRefinementWork(RefinementWork *work) {
  for (RefinementTransform &transform : work->transforms) {
    if (transform.main.fft_size == 0) continue;
    DestroyForwardRealFFT(&transform.main);
    DestroyForwardRealFFT(&transform.diff);
  }
  work->transforms.clear();
}

// The main and differentiated spectra of the segment around current_time
// under the window of this half length, left in the records of their
// transform length.
const RefinementTransform *GetRefinementSpectra(const double *y, int y_length,
                                                double actual_fs,
                                                double current_time,
                                                int half_window_length,
                                                RefinementWork *work) {
  const int base_time_length = half_window_length * 2 + 1;
  // Four times the largest power of two not above the window length.
  const int fft_exponent =
      2 + static_cast<int>(kmath::log(static_cast<double>(base_time_length)) /
                           0.6931471805599453);
  RefinementTransform *transform = &work->transforms[fft_exponent];
  if (transform->main.fft_size == 0) {
    const int fft_size =
        static_cast<int>(kmath::exp2(static_cast<double>(fft_exponent)));
    InitializeForwardRealFFT(fft_size, &transform->main);
    InitializeForwardRealFFT(fft_size, &transform->diff);
    transform->main_extent = 0;  // the records start zeroed
    transform->diff_extent = 0;
  }

  // The first sample of the window; the small offset settles exact halves
  // in one direction.
  const double base_time_start = (0 - half_window_length) / actual_fs;
  const int first =
      matlab_round((current_time + base_time_start) * actual_fs + 0.001);
  GetWindows(current_time, first, base_time_length, actual_fs, work);

  // Windows reaching past either end repeat the edge samples; windows
  // inside the signal read it in place.
  const double *segment;
  if (first - 1 >= 0 && first - 1 <= y_length - base_time_length) {
    segment = y + (first - 1);
  } else {
    GrowBuffer(base_time_length, &work->segment);
    double *edge_segment = work->segment.data();
    for (int i = 0; i < base_time_length; ++i)
      edge_segment[i] = y[MyMaxInt(0, MyMinInt(y_length - 1, first + i - 1))];
    segment = edge_segment;
  }
  FillWaveform(segment, work->main_window.data(), base_time_length,
               &transform->main, &transform->main_extent);
  FillWaveform(segment, work->diff_window.data(), base_time_length,
               &transform->diff, &transform->diff_extent);
  fft_execute(transform->main.forward_fft);
  fft_execute(transform->diff.forward_fft);
  return transform;
}

// Buffers only grow: every use writes the part it reads.
void GrowBuffer(int length, std::vector<double> *buffer) {
  if (buffer->size() < static_cast<size_t>(length)) buffer->resize(length);
}

// The transform leaves its input unchanged: beyond the samples written last
// time (extent) the waveform is still zero.
void FillWaveform(const double *segment, const double *window, int length,
                  ForwardRealFFT *record, int *extent) {
  double *waveform = record->waveform;
  for (int i = 0; i < length; ++i) waveform[i] = segment[i] * window[i];
  for (int i = length; i < *extent; ++i) waveform[i] = 0.0;
  *extent = length;
}

// Blackman window centred on current_time at the samples first - 1 ...,
// and its negated central difference, into the worker's buffers.
void GetWindows(double current_time, int first, int base_time_length,
                double actual_fs, RefinementWork *work) {
  GrowBuffer(base_time_length, &work->offsets);
  GrowBuffer(base_time_length, &work->main_window);
  GrowBuffer(base_time_length, &work->diff_window);
  double *offsets = work->offsets.data();
  for (int i = 0; i < base_time_length; ++i)
    offsets[i] = (first + i - 1.0) / actual_fs - current_time;
  const double window_length_in_time = base_time_length / actual_fs;
  GetMainWindow(offsets, base_time_length, window_length_in_time,
                work->main_window.data());
  GetDiffWindow(work->main_window.data(), base_time_length,
                work->diff_window.data());
}

// Blackman window at the given offsets from its centre (seconds).
void GetMainWindow(const double *offsets, int base_time_length,
                   double window_length_in_time, double *main_window) {
  // In blocks, so the cosines go through the batch form (same bits).
  const int kBlock = 64;
  double angle1[kBlock], angle2[kBlock];
  for (int start = 0; start < base_time_length; start += kBlock) {
    const int count = std::min(kBlock, base_time_length - start);
    // (4 pi tmp) / length is exactly twice (2 pi tmp) / length: scaling by
    // two commutes with the rounding of the product and of the quotient.
    for (int k = 0; k < count; ++k) {
      angle1[k] = 2.0 * KALVO_PI * offsets[start + k] / window_length_in_time;
      angle2[k] = 2.0 * angle1[k];
    }
    kmath::cos_array(angle1, count, angle1);
    kmath::cos_array(angle2, count, angle2);
    for (int k = 0; k < count; ++k)
      main_window[start + k] = 0.42 + 0.5 * angle1[k] + 0.08 * angle2[k];
  }
}

// Negated central difference of the main window, zeros beyond both ends.
void GetDiffWindow(const double *main_window, int base_time_length,
                   double *diff_window) {
  diff_window[0] = -0.5 * main_window[1];
  for (int i = 1; i < base_time_length - 1; ++i)
    diff_window[i] = -0.5 * (main_window[i + 1] - main_window[i - 1]);
  diff_window[base_time_length - 1] = 0.5 * main_window[base_time_length - 2];
}

// FixF0 on the transform's spectra, then the acceptance test: inside
// [f0_floor, f0_ceil] with a score of at least 2.5.
void FixAndCheckF0(const RefinementTransform *transform, double actual_fs,
                   double current_f0, double f0_floor, double f0_ceil,
                   double *refined_f0, double *refined_score) {
  const int number_of_harmonics =
      MyMinInt(static_cast<int>(0.5 * actual_fs / current_f0), 6);
  FixF0(transform->main.spectrum, transform->diff.spectrum,
        transform->main.fft_size, actual_fs, current_f0, number_of_harmonics,
        refined_f0, refined_score);
  if (*refined_f0 < f0_floor || *refined_f0 > f0_ceil || *refined_score < 2.5) {
    *refined_f0 = 0.0;
    *refined_score = 0.0;
  }
}

// Instantaneous frequency at the first harmonics (at most 6), averaged with
// amplitude and harmonic-number weights; the score is the inverse mean
// relative disagreement of the harmonics with the candidate. Power and
// instantaneous-frequency numerator are formed at the harmonics' bins only.
void FixF0(const fft_complex *main_spectrum, const fft_complex *diff_spectrum,
           int fft_size, double actual_fs, double current_f0,
           int number_of_harmonics, double *refined_f0, double *score) {
  double amplitude_list[6];
  double instantaneous_frequency_list[6];
  for (int i = 0; i < number_of_harmonics; ++i) {
    const int index =
        matlab_round((i + 1) * (fft_size * current_f0 / actual_fs));
    const double *m = main_spectrum[index];
    const double *d = diff_spectrum[index];
    const double numerator_i = m[0] * d[1] - m[1] * d[0];
    const double power_spectrum = m[0] * m[0] + m[1] * m[1];
    instantaneous_frequency_list[i] =
        power_spectrum == 0.0
            ? 0.0
            : index * actual_fs / fft_size +
                  numerator_i / power_spectrum * actual_fs * 0.5 / KALVO_PI;
    amplitude_list[i] = std::sqrt(power_spectrum);
  }

  double denominator = 0.0;
  double numerator = 0.0;
  double error_sum = 0.0;
  for (int i = 0; i < number_of_harmonics; ++i) {
    numerator += amplitude_list[i] * instantaneous_frequency_list[i];
    denominator += amplitude_list[i] * (i + 1);
    error_sum += std::fabs(
        (instantaneous_frequency_list[i] / (i + 1) - current_f0) / current_f0);
  }
  *refined_f0 = numerator / (denominator + 1e-12);
  *score = 1.0 / (error_sum / number_of_harmonics + 1e-12);
}
// Drops every candidate without a candidate within 5 % in either
// neighbouring frame. Neighbours are read as they were before any removal,
// so a removal never influences the next frame: each block of frames keeps
// the unmodified previous row, and the rows just outside every block are
// copied before any block starts.
void RemoveUnreliableCandidates(int f0_length, int number_of_candidates,
                                double **f0_candidates, double **f0_scores,
                                KalvoPool *pool) {
  if (f0_length < 3 || number_of_candidates <= 0) return;
  const int frames = f0_length - 2;  // frames 1 ... f0_length - 2
  const int blocks = (frames + kRemovalBlockFrames - 1) / kRemovalBlockFrames;
  const size_t width = static_cast<size_t>(number_of_candidates);
  // Per block: the row before its first frame and the row after its last.
  std::vector<double> edges(2 * width * blocks);
  for (int b = 0; b < blocks; ++b) {
    const int first = 1 + b * kRemovalBlockFrames;
    const int last = MyMinInt(f0_length - 2, first + kRemovalBlockFrames - 1);
    std::copy(f0_candidates[first - 1], f0_candidates[first - 1] + width,
              edges.begin() + 2 * width * b);
    std::copy(f0_candidates[last + 1], f0_candidates[last + 1] + width,
              edges.begin() + 2 * width * b + width);
  }
  kalvo_parallel::Run(pool, blocks, [&](int b, int) {
    const int first = 1 + b * kRemovalBlockFrames;
    const int last = MyMinInt(f0_length - 2, first + kRemovalBlockFrames - 1);
    const double *after_block = edges.data() + 2 * width * b + width;
    // previous: frame i - 1 as it was; current: frame i as it was.
    std::vector<double> previous(edges.begin() + 2 * width * b,
                                 edges.begin() + 2 * width * b + width);
    std::vector<double> current(width);
    const double *rows[3];
    for (int i = first; i <= last; ++i) {
      std::copy(f0_candidates[i], f0_candidates[i] + width, current.begin());
      rows[0] = previous.data();
      rows[1] = current.data();
      rows[2] = i == last ? after_block : f0_candidates[i + 1];
      for (int j = 0; j < number_of_candidates; ++j)
        RemoveUnreliableCandidatesSub(1, j, rows, number_of_candidates,
                                      f0_candidates + (i - 1), f0_scores + (i - 1));
      previous.swap(current);
    }
  });
}

void RemoveUnreliableCandidatesSub(int i, int j,
                                   const double *const *tmp_f0_candidates,
                                   int number_of_candidates,
                                   double **f0_candidates, double **f0_scores) {
  const double reference_f0 = f0_candidates[i][j];
  if (reference_f0 == 0.0) return;
  const double threshold = 0.05;
  const double error1 = NearestRelativeError(
      reference_f0, tmp_f0_candidates[i + 1], number_of_candidates);
  const double error2 = NearestRelativeError(
      reference_f0, tmp_f0_candidates[i - 1], number_of_candidates);
  const double min_error = MyMinDouble(error1, error2);
  if (min_error <= threshold) return;
  f0_candidates[i][j] = 0.0;
  f0_scores[i][j] = 0.0;
}

// The error SelectBestF0 reports with an allowed range of 1. An empty slot
// is at relative distance exactly 1 from a finite positive reference, which
// never lowers the error below its start of 1, so those slots are skipped.
double NearestRelativeError(double reference_f0, const double *f0_list,
                            int number_of_candidates) {
  double best_error = 1.0;
  const bool skip_empty = reference_f0 > 0.0 && reference_f0 < HUGE_VAL;
  for (int i = 0; i < number_of_candidates; ++i) {
    if (skip_empty && f0_list[i] == 0.0) continue;
    const double tmp = std::fabs(reference_f0 - f0_list[i]) / reference_f0;
    if (tmp <= best_error) best_error = tmp;
  }
  return best_error;
}

// Nearest candidate in relative distance, 0 when none lies within
// allowed_range. Ties go to the later slot.
double SelectBestF0(double reference_f0, const double *f0_list,
                    int number_of_candidates, double allowed_range,
                    double *best_error) {
  double best_f0 = 0.0;
  *best_error = allowed_range;
  for (int i = 0; i < number_of_candidates; ++i) {
    const double tmp = std::fabs(reference_f0 - f0_list[i]) / reference_f0;
    if (tmp <= *best_error) {
      *best_error = tmp;
      best_f0 = f0_list[i];
    }
  }
  return best_f0;
}

void FixF0Contour(const double *const *f0_candidates,
                  const double *const *f0_scores, int f0_length,
                  int number_of_candidates, double *best_f0_contour,
                  KalvoPool *pool) {
  std::vector<double> tmp_f0_contour1(f0_length);
  std::vector<double> tmp_f0_contour2(f0_length);

  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    SearchF0Base(f0_candidates + begin, f0_scores + begin, end - begin,
                 number_of_candidates, tmp_f0_contour1.data() + begin);
  });
  FixStep1(tmp_f0_contour1.data(), f0_length, tmp_f0_contour2.data());
  FixStep2(tmp_f0_contour2.data(), f0_length, tmp_f0_contour1.data());
  FixStep3(tmp_f0_contour1.data(), f0_length, number_of_candidates,
           f0_candidates, f0_scores, tmp_f0_contour2.data());
  FixStep4(tmp_f0_contour2.data(), f0_length, best_f0_contour);
}

// Per frame, the candidate with the highest positive score; ties keep the
// earlier slot.
void SearchF0Base(const double *const *f0_candidates,
                  const double *const *f0_scores, int f0_length,
                  int number_of_candidates, double *base_f0_contour) {
  for (int i = 0; i < f0_length; ++i) {
    double tmp_best_score = 0.0;
    base_f0_contour[i] = 0.0;
    for (int j = 0; j < number_of_candidates; ++j) {
      if (f0_scores[i][j] > tmp_best_score) {
        base_f0_contour[i] = f0_candidates[i][j];
        tmp_best_score = f0_scores[i][j];
      }
    }
  }
}

// Jump removal: a frame survives when it continues the line through the two
// previous frames or stays close to the previous one (0.8 %).
void FixStep1(const double *f0_base, int f0_length, double *f0_step1) {
  const double allowed_range = 0.008;
  for (int i = 0; i < MyMinInt(2, f0_length); ++i) f0_step1[i] = 0.0;
  for (int i = 2; i < f0_length; ++i) {
    if (f0_base[i] == 0.0) {
      f0_step1[i] = 0.0;
      continue;
    }
    const double reference_f0 = f0_base[i - 1] * 2 - f0_base[i - 2];
    f0_step1[i] =
        std::fabs((f0_base[i] - reference_f0) / reference_f0) > allowed_range &&
                std::fabs(f0_base[i] - f0_base[i - 1]) / f0_base[i - 1] >
                    allowed_range
            ? 0.0
            : f0_base[i];
  }
}

// Removes voiced sections whose last index minus first index is at most 5.
void FixStep2(const double *f0_step1, int f0_length, double *f0_step2) {
  const int voice_range_minimum = 5;
  for (int i = 0; i < f0_length; ++i) f0_step2[i] = f0_step1[i];
  std::vector<int> boundary_list(f0_length);
  const int number_of_boundaries =
      GetBoundaryList(f0_step1, f0_length, boundary_list.data());
  for (int i = 0; i < number_of_boundaries / 2; ++i) {
    const int st = boundary_list[i * 2];
    const int ed = boundary_list[i * 2 + 1];
    if (ed - st > voice_range_minimum) continue;
    for (int j = st; j <= ed; ++j) f0_step2[j] = 0.0;
  }
}

// Extends every voiced section along the candidates, keeps the substantial
// ones and merges overlapping sections by score.
void FixStep3(const double *f0_step2, int f0_length, int number_of_candidates,
              const double *const *f0_candidates,
              const double *const *f0_scores, double *f0_step3) {
  for (int i = 0; i < f0_length; ++i) f0_step3[i] = f0_step2[i];
  std::vector<int> boundary_list(f0_length);
  const int number_of_boundaries =
      GetBoundaryList(f0_step2, f0_length, boundary_list.data());
  const int number_of_sections = number_of_boundaries / 2;

  std::vector<double> storage;
  std::vector<SectionF0> multi_channel_f0(number_of_sections);
  GetMultiChannelF0(f0_step2, f0_length, boundary_list.data(),
                    number_of_boundaries, &storage, multi_channel_f0.data());

  const int number_of_retained_sections =
      Extend(multi_channel_f0.data(), number_of_sections, f0_length,
             boundary_list.data(), f0_candidates, number_of_candidates);
  if (number_of_retained_sections != 0)
    MergeF0(multi_channel_f0.data(), boundary_list.data(),
            number_of_retained_sections, f0_length, f0_candidates, f0_scores,
            number_of_candidates, f0_step3);
}

// Bridges unvoiced gaps shorter than 9 frames with a straight line from
// 1 Hz above the last voiced value to 1 Hz below the next one.
void FixStep4(const double *f0_step3, int f0_length, double *f0_step4) {
  const int threshold = 9;
  for (int i = 0; i < f0_length; ++i) f0_step4[i] = f0_step3[i];
  std::vector<int> boundary_list(f0_length);
  const int number_of_boundaries =
      GetBoundaryList(f0_step3, f0_length, boundary_list.data());
  if (number_of_boundaries < 4) return;

  for (int i = 1; i < number_of_boundaries / 2; ++i) {
    const int last_voiced = boundary_list[i * 2 - 1];
    const int next_voiced = boundary_list[i * 2];
    const int distance = next_voiced - last_voiced - 1;
    if (distance >= threshold) continue;
    const double tmp0 = f0_step3[last_voiced] + 1.0;
    const double tmp1 = f0_step3[next_voiced] - 1.0;
    const double coefficient = (tmp1 - tmp0) / (distance + 1);
    for (int j = 1; j <= distance; ++j)
      f0_step4[last_voiced + j] = tmp0 + coefficient * j;
  }
}

// Pairs of (first voiced frame, last voiced frame) of every voiced section;
// the first and last frames of the contour count as unvoiced.
int GetBoundaryList(const double *f0, int f0_length, int *boundary_list) {
  std::vector<int> vuv(f0_length);
  for (int i = 0; i < f0_length; ++i) vuv[i] = f0[i] > 0 ? 1 : 0;
  vuv[0] = vuv[f0_length - 1] = 0;

  int number_of_boundaries = 0;
  for (int i = 1; i < f0_length; ++i) {
    if (vuv[i] - vuv[i - 1] != 0) {
      boundary_list[number_of_boundaries] = i - number_of_boundaries % 2;
      number_of_boundaries++;
    }
  }
  return number_of_boundaries;
}

// Lays out one stored contour per voiced section, over the section widened
// by the extension's reach on each side (within frames 1 ... f0_length - 2,
// the extension's limits): equal to f0 on the section's frames, 0 elsewhere.
void GetMultiChannelF0(const double *f0, int f0_length,
                       const int *boundary_list, int number_of_boundaries,
                       std::vector<double> *storage,
                       SectionF0 *multi_channel_f0) {
  const int number_of_sections = number_of_boundaries / 2;
  size_t total_length = 0;
  for (int i = 0; i < number_of_sections; ++i) {
    const int first = MyMaxInt(1, boundary_list[i * 2] - kExtensionReach);
    const int last =
        MyMinInt(f0_length - 2, boundary_list[i * 2 + 1] + kExtensionReach);
    multi_channel_f0[i].first_frame = first;
    multi_channel_f0[i].length = last - first + 1;
    total_length += static_cast<size_t>(multi_channel_f0[i].length);
  }

  storage->assign(total_length, 0.0);
  size_t position = 0;
  for (int i = 0; i < number_of_sections; ++i) {
    SectionF0 *section = &multi_channel_f0[i];
    section->f0 = storage->data() + position;
    position += static_cast<size_t>(section->length);
    for (int j = boundary_list[i * 2]; j <= boundary_list[i * 2 + 1]; ++j)
      section->f0[j - section->first_frame] = f0[j];
  }
}

int Extend(SectionF0 *multi_channel_f0, int number_of_sections, int f0_length,
           int *boundary_list, const double *const *f0_candidates,
           int number_of_candidates) {
  for (int i = 0; i < number_of_sections; ++i) {
    boundary_list[i * 2 + 1] = ExtendF0(
        &multi_channel_f0[i], boundary_list[i * 2 + 1],
        MyMinInt(f0_length - 2, boundary_list[i * 2 + 1] + kExtensionReach), 1,
        f0_candidates, number_of_candidates);
    boundary_list[i * 2] =
        ExtendF0(&multi_channel_f0[i], boundary_list[i * 2],
                 MyMaxInt(1, boundary_list[i * 2] - kExtensionReach), -1,
                 f0_candidates, number_of_candidates);
  }
  return ExtendSub(multi_channel_f0, boundary_list, number_of_sections);
}

// Follows the nearest candidate within 18 % frame by frame from origin
// towards last_point; four frames in a row without one end the extension.
// Returns the last frame that found a candidate. Every frame visited lies in
// the section's stored window.
int ExtendF0(SectionF0 *extended_f0, int origin, int last_point, int shift,
             const double *const *f0_candidates, int number_of_candidates) {
  const double allowed_range = 0.18;
  const int threshold = 4;
  double *contour = extended_f0->f0;
  const int first_frame = extended_f0->first_frame;
  double tmp_f0 = contour[origin - first_frame];
  int shifted_origin = origin;
  const int distance = MyAbsInt(last_point - origin);
  int count = 0;
  double unused_error;
  for (int i = 1; i <= distance; ++i) {
    const int frame = origin + i * shift;
    double *value = &contour[frame - first_frame];
    *value = SelectBestF0(tmp_f0, f0_candidates[frame], number_of_candidates,
                          allowed_range, &unused_error);
    count++;
    if (*value != 0.0) {
      shifted_origin = frame;
      count = 0;
      tmp_f0 = *value;
    }
    if (count == threshold) break;
  }
  return shifted_origin;
}

// Keeps the sections whose length in frames times mean F0 exceeds 2200, i.e.
// that span more than 2.2 periods, and moves them, in order, to the front.
int ExtendSub(SectionF0 *multi_channel_f0, int *boundary_list,
              int number_of_sections) {
  const double threshold = 2200.0;
  int count = 0;
  for (int i = 0; i < number_of_sections; ++i) {
    const int st = boundary_list[i * 2];
    const int ed = boundary_list[i * 2 + 1];
    const int length = ed - st;
    double sum = 0.0;
    for (int j = st; j < ed; ++j) sum += SectionValue(multi_channel_f0[i], j);
    const double mean_f0 = sum / length;
    if (length * mean_f0 > threshold) {
      Swap(count, i, multi_channel_f0, boundary_list);
      count++;
    }
  }
  return count;
}

void Swap(int index1, int index2, SectionF0 *multi_channel_f0,
          int *boundary_list) {
  const SectionF0 tmp_section = multi_channel_f0[index1];
  multi_channel_f0[index1] = multi_channel_f0[index2];
  multi_channel_f0[index2] = tmp_section;
  for (int k = 0; k < 2; ++k) {
    const int tmp_index = boundary_list[index1 * 2 + k];
    boundary_list[index1 * 2 + k] = boundary_list[index2 * 2 + k];
    boundary_list[index2 * 2 + k] = tmp_index;
  }
}

int MyAbsInt(int x) { return x > 0 ? x : -x; }

// Lays the sections over one another in order of their first frames. The
// running region lives in the first pair of boundary_list.
void MergeF0(const SectionF0 *multi_channel_f0, int *boundary_list,
             int number_of_sections, int f0_length,
             const double *const *f0_candidates, const double *const *f0_scores,
             int number_of_candidates, double *merged_f0) {
  std::vector<int> order(number_of_sections);
  MakeSortedOrder(boundary_list, number_of_sections, order.data());

  for (int i = 0; i < f0_length; ++i)
    merged_f0[i] = SectionValue(multi_channel_f0[0], i);

  for (int i = 1; i < number_of_sections; ++i) {
    const SectionF0 *section = &multi_channel_f0[order[i]];
    const int st = boundary_list[order[i] * 2];
    const int ed = boundary_list[order[i] * 2 + 1];
    if (st - boundary_list[1] > 0) {
      for (int j = st; j <= ed; ++j) merged_f0[j] = SectionValue(*section, j);
      boundary_list[0] = st;
      boundary_list[1] = ed;
    } else {
      boundary_list[1] = MergeF0Sub(merged_f0, boundary_list[0],
                                    boundary_list[1], section, st, ed,
                                    f0_candidates, f0_scores,
                                    number_of_candidates);
    }
  }
}

// Each step compares against position i, whose entry changes with every
// exchange.
void MakeSortedOrder(const int *boundary_list, int number_of_sections,
                     int *order) {
  for (int i = 0; i < number_of_sections; ++i) order[i] = i;
  for (int i = 1; i < number_of_sections; ++i) {
    for (int j = i - 1; j >= 0; --j) {
      if (boundary_list[order[j] * 2] > boundary_list[order[i] * 2]) {
        const int tmp = order[i];
        order[i] = order[j];
        order[j] = tmp;
      } else {
        break;
      }
    }
  }
}

// Overlap of the running region [st1, ed1] with a section [st2, ed2]: the
// overlap keeps whichever contour scores higher there. Returns the new
// running last frame.
int MergeF0Sub(double *f0_1, int st1, int ed1, const SectionF0 *f0_2, int st2,
               int ed2, const double *const *f0_candidates,
               const double *const *f0_scores, int number_of_candidates) {
  if (st1 <= st2 && ed1 >= ed2) return ed1;

  if (st2 > ed1) {
    for (int i = st2; i <= ed2; ++i) f0_1[i] = SectionValue(*f0_2, i);
    return ed2;
  }

  double score1 = 0.0;
  double score2 = 0.0;
  for (int i = st2; i <= ed1; ++i) {
    score1 += SearchScore(f0_1[i], f0_candidates[i], f0_scores[i],
                          number_of_candidates);
    score2 += SearchScore(SectionValue(*f0_2, i), f0_candidates[i],
                          f0_scores[i], number_of_candidates);
  }
  if (score1 > score2) {
    for (int i = ed1; i <= ed2; ++i) f0_1[i] = SectionValue(*f0_2, i);
  } else {
    for (int i = st2; i <= ed2; ++i) f0_1[i] = SectionValue(*f0_2, i);
  }
  return ed2;
}

double SearchScore(double f0, const double *f0_candidates,
                   const double *f0_scores, int number_of_candidates) {
  double score = 0.0;
  for (int i = 0; i < number_of_candidates; ++i)
    if (f0 == f0_candidates[i] && score < f0_scores[i]) score = f0_scores[i];
  return score;
}

// Zero-phase low-pass of every voiced section on its own, with 300 frames of
// padding so the filter settles on the extended edge values.
void SmoothF0Contour(const double *f0, int f0_length, double *smoothed_f0,
                     KalvoPool *pool) {
  // Second-order Butterworth low-pass, -3 dB at 30 Hz at 1000 frames/s;
  // the third feed-forward coefficient equals b[0].
  const double b[2] = {0.007820208033497172, 0.015640416066994345};
  const double a[2] = {1.7347257688092754, -0.7660066009432641};
  const int lag = 300;
  const int new_f0_length = f0_length + lag * 2;

  std::vector<double> f0_contour(new_f0_length, 0.0);
  for (int i = 0; i < f0_length; ++i) f0_contour[i + lag] = f0[i];

  std::vector<int> boundary_list(new_f0_length);
  const int number_of_boundaries =
      GetBoundaryList(f0_contour.data(), new_f0_length, boundary_list.data());
  if (number_of_boundaries < 2) return;

  // One section at a time: the work buffer takes the section's frames (the
  // filter extends its edge values over the rest) and then its filtered
  // output, while f0_contour keeps the unfiltered padded contour. Sections
  // write disjoint frames, so ranges of them run on their own buffers.
  kalvo_parallel::ForRanges(
      pool, number_of_boundaries / 2, [&](int begin, int end, int) {
        std::vector<double> section_f0(new_f0_length);
        for (int i = begin; i < end; ++i) {
          const int st = boundary_list[i * 2];
          const int ed = boundary_list[i * 2 + 1];
          for (int j = st; j <= ed; ++j) section_f0[j] = f0_contour[j];
          FilteringF0(a, b, section_f0.data(), new_f0_length, st, ed,
                      section_f0.data());
          for (int j = st; j <= ed; ++j) smoothed_f0[j - lag] = section_f0[j];
        }
      });
}

// Extends the section's edge values over the whole contour, then runs the
// filter forwards and backwards. y is overwritten entirely; it may be x,
// which only the forward pass reads.
void FilteringF0(const double *a, const double *b, double *x, int x_length,
                 int st, int ed, double *y) {
  for (int i = 0; i < st; ++i) x[i] = x[st];
  for (int i = ed + 1; i < x_length; ++i) x[i] = x[ed];

  std::vector<double> tmp_x(x_length);
  FilteringF0Pass(a, b, x, x_length, tmp_x.data());
  FilteringF0Pass(a, b, tmp_x.data(), x_length, y);
}

// One pass of the filter from a zero state; output i goes to
// reversed_output[length - 1 - i]. Once the last three states are the same
// double, a step under the same input repeats itself exactly (same operands,
// same results), so along a run of equal inputs, such as the extended edges,
// its output is copied instead of recomputed.
void FilteringF0Pass(const double *a, const double *b, const double *input,
                     int length, double *reversed_output) {
  double w = 0.0, wt1 = 0.0, wt2 = 0.0;
  int i = 0;
  while (i < length) {
    w = input[i] + a[0] * wt1 + a[1] * wt2;
    const double output = b[0] * w + b[1] * wt1 + b[0] * wt2;
    reversed_output[length - i - 1] = output;
    const bool steady = SameBits(w, wt1) && SameBits(wt1, wt2);
    wt2 = wt1;
    wt1 = w;
    ++i;
    if (!steady) continue;
    for (; i < length && SameBits(input[i], input[i - 1]); ++i)
      reversed_output[length - i - 1] = output;
  }
}

// Equal doubles of the same sign have the same bits (+0 and -0 are told
// apart); a NaN never counts as the same.
bool SameBits(double p, double q) {
  return p == q && std::signbit(p) == std::signbit(q);
}

}  // namespace kalvo_harvest
