// SPDX-License-Identifier: BSD-3-Clause
// Event series of a band-filtered signal: negative- and positive-going zero
// crossings, peaks and dips, each turned into instantaneous F0 intervals.
// Shared by the two F0 estimators.
#include "zerocrossings.h"

#include <algorithm>
#include <vector>

#include "parallel_internal.h"

namespace {

// One event series being collected: each event closes the interval opened
// by the previous one.
struct EventSeries {
  double *interval_locations;
  double *intervals;
  int count;             // events seen so far
  double previous_edge;  // fine position of the latest event
};
// The four series: negative- and positive-going crossings, peaks, dips.
struct FourSeries {
  EventSeries series[4];
};

// Pieces shorter than this (in samples) are not worth a task.
constexpr int kMinimumPieceLength = 1 << 15;

template <bool kWrite>
void ScanEvents(const double *filtered_signal, int y_length, double fs,
                int begin, int end, FourSeries *four);
template <bool kWrite>
void ZeroCrossingEngine(double before, double after, int e, double fs,
                        EventSeries *series);
int GetNumberOfIntervals(const EventSeries &series);

}  // namespace

void GetFourZeroCrossingIntervals(double *filtered_signal, int y_length,
                                  double actual_fs,
                                  ZeroCrossings *zero_crossings,
                                  KalvoPool *pool) {
  zero_crossings->negative_interval_locations = new double[y_length];
  zero_crossings->positive_interval_locations = new double[y_length];
  zero_crossings->peak_interval_locations = new double[y_length];
  zero_crossings->dip_interval_locations = new double[y_length];
  zero_crossings->negative_intervals = new double[y_length];
  zero_crossings->positive_intervals = new double[y_length];
  zero_crossings->peak_intervals = new double[y_length];
  zero_crossings->dip_intervals = new double[y_length];
  const FourSeries all = {{{zero_crossings->negative_interval_locations,
                            zero_crossings->negative_intervals, 0, 0.0},
                           {zero_crossings->positive_interval_locations,
                            zero_crossings->positive_intervals, 0, 0.0},
                           {zero_crossings->peak_interval_locations,
                            zero_crossings->peak_intervals, 0, 0.0},
                           {zero_crossings->dip_interval_locations,
                            zero_crossings->dip_intervals, 0, 0.0}}};

  // Pieces of the events 1 .. y_length - 1. A first scan counts each
  // piece's events and keeps its last one; a piece then starts from the
  // events before it, so the second scan writes exactly the values of one
  // scan over the whole signal.
  const int events = y_length - 1;
  const int threads = kalvo_parallel::GetThreads(pool);
  const int pieces = threads == 1 || events < 2 * kMinimumPieceLength
                         ? 1
                         : std::min(events / kMinimumPieceLength, threads * 4);
  auto piece_start = [&](int k) {
    return 1 + static_cast<int>(static_cast<long long>(events) * k / pieces);
  };
  std::vector<FourSeries> starts(pieces, all);
  if (pieces > 1) {
    std::vector<FourSeries> counted(pieces);
    kalvo_parallel::Run(pool, pieces, [&](int k, int) {
      counted[k] = {};
      ScanEvents<false>(filtered_signal, y_length, actual_fs, piece_start(k),
                        piece_start(k + 1), &counted[k]);
    });
    for (int k = 1; k < pieces; ++k) {
      for (int s = 0; s < 4; ++s) {
        EventSeries &start = starts[k].series[s];
        const EventSeries &before = starts[k - 1].series[s];
        const EventSeries &seen = counted[k - 1].series[s];
        start.count = before.count + seen.count;
        start.previous_edge =
            seen.count > 0 ? seen.previous_edge : before.previous_edge;
      }
    }
  }
  std::vector<FourSeries> ends(pieces);
  kalvo_parallel::Run(pool, pieces, [&](int k, int) {
    ends[k] = starts[k];
    ScanEvents<true>(filtered_signal, y_length, actual_fs, piece_start(k),
                     piece_start(k + 1), &ends[k]);
  });
  const FourSeries &last = ends[pieces - 1];
  zero_crossings->number_of_negatives = GetNumberOfIntervals(last.series[0]);
  zero_crossings->number_of_positives = GetNumberOfIntervals(last.series[1]);
  zero_crossings->number_of_peaks = GetNumberOfIntervals(last.series[2]);
  zero_crossings->number_of_dips = GetNumberOfIntervals(last.series[3]);

  // Leave the buffer as the separate passes leave it: -d, then n at the end.
  // Each piece of [0, y_length - 1) reads the sample after its end as it
  // was before any piece wrote.
  std::vector<double> after(pieces);
  auto rewrite_start = [&](int k) { return piece_start(k) - 1; };
  if (y_length > 1)
    for (int k = 0; k < pieces; ++k)
      after[k] = filtered_signal[rewrite_start(k + 1)];
  if (y_length > 1)
    kalvo_parallel::Run(pool, pieces, [&](int k, int) {
      const int end = rewrite_start(k + 1);
      for (int i = rewrite_start(k); i < end; ++i) {
        const double next = i + 1 < end ? filtered_signal[i + 1] : after[k];
        filtered_signal[i] = -(-filtered_signal[i] - -next);
      }
    });
  if (y_length > 0)
    filtered_signal[y_length - 1] = -filtered_signal[y_length - 1];
}

void DestroyZeroCrossings(ZeroCrossings *zero_crossings) {
  double **arrays[8] = {&zero_crossings->negative_interval_locations,
                        &zero_crossings->positive_interval_locations,
                        &zero_crossings->peak_interval_locations,
                        &zero_crossings->dip_interval_locations,
                        &zero_crossings->negative_intervals,
                        &zero_crossings->positive_intervals,
                        &zero_crossings->peak_intervals,
                        &zero_crossings->dip_intervals};
  for (double **array : arrays) {
    if (*array != nullptr) delete[] * array;
    *array = nullptr;
  }
}

namespace {

// Events e in [begin, end) of the four series, in one pass. Negative-going
// crossings of the signal s, of its negation n = -s (positive-going ones),
// of d[i] = n[i] - n[i + 1] (the forward difference of s: peaks) and of -d
// (dips), with n and d formed exactly as the negated and differenced signal
// would hold them. Without kWrite only the counts and last edges advance.
// The series are worked on as locals, kept apart from the arrays written.
template <bool kWrite>
void ScanEvents(const double *filtered_signal, int y_length, double fs,
                int begin, int end, FourSeries *four) {
  EventSeries negatives = four->series[0], positives = four->series[1];
  EventSeries peaks = four->series[2], dips = four->series[3];
  for (int e = begin; e < end; ++e) {
    const double s0 = filtered_signal[e - 1];
    const double s1 = filtered_signal[e];
    ZeroCrossingEngine<kWrite>(s0, s1, e, fs, &negatives);
    const double n0 = -s0;
    const double n1 = -s1;
    ZeroCrossingEngine<kWrite>(n0, n1, e, fs, &positives);
    if (e + 1 < y_length) {
      const double d0 = n0 - n1;
      const double d1 = n1 - -filtered_signal[e + 1];
      ZeroCrossingEngine<kWrite>(d0, d1, e, fs, &peaks);
      ZeroCrossingEngine<kWrite>(-d0, -d1, e, fs, &dips);
    }
  }
  four->series[0] = negatives;
  four->series[1] = positives;
  four->series[2] = peaks;
  four->series[3] = dips;
}

// Negative-going zero crossing between the samples before (index e - 1) and
// after (index e): before > 0 and after <= 0. The fine position is based on
// the later sample index, so it lies one sample after the interpolated
// crossing; intervals do not depend on that offset.
template <bool kWrite>
void ZeroCrossingEngine(double before, double after, int e, double fs,
                        EventSeries *series) {
  if (!(before > 0.0 && after <= 0.0)) return;
  double fine_edge = e - before / (after - before);
  if (kWrite && series->count > 0) {
    series->intervals[series->count - 1] =
        fs / (fine_edge - series->previous_edge);
    series->interval_locations[series->count - 1] =
        (series->previous_edge + fine_edge) * 0.5 / fs;
  }
  series->previous_edge = fine_edge;
  ++series->count;
}

// Fewer than two events give no interval.
int GetNumberOfIntervals(const EventSeries &series) {
  return series.count < 2 ? 0 : series.count - 1;
}

}  // namespace
