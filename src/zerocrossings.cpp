// SPDX-License-Identifier: BSD-3-Clause
// Event series of a band-filtered signal: negative- and positive-going zero
// crossings, peaks and dips, each turned into instantaneous F0 intervals.
// Shared by the two F0 estimators.
#include "zerocrossings.h"

namespace {

// One event series being collected: each event closes the interval opened
// by the previous one.
struct EventSeries {
  double *interval_locations;
  double *intervals;
  int count;             // events seen so far
  double previous_edge;  // fine position of the latest event
};
void ZeroCrossingEngine(double before, double after, int e, double fs,
                        EventSeries *series);
int GetNumberOfIntervals(const EventSeries &series);

}  // namespace

void GetFourZeroCrossingIntervals(double *filtered_signal, int y_length,
                                  double actual_fs,
                                  ZeroCrossings *zero_crossings) {
  zero_crossings->negative_interval_locations = new double[y_length];
  zero_crossings->positive_interval_locations = new double[y_length];
  zero_crossings->peak_interval_locations = new double[y_length];
  zero_crossings->dip_interval_locations = new double[y_length];
  zero_crossings->negative_intervals = new double[y_length];
  zero_crossings->positive_intervals = new double[y_length];
  zero_crossings->peak_intervals = new double[y_length];
  zero_crossings->dip_intervals = new double[y_length];

  EventSeries negatives = {zero_crossings->negative_interval_locations,
                           zero_crossings->negative_intervals, 0, 0.0};
  EventSeries positives = {zero_crossings->positive_interval_locations,
                           zero_crossings->positive_intervals, 0, 0.0};
  EventSeries peaks = {zero_crossings->peak_interval_locations,
                       zero_crossings->peak_intervals, 0, 0.0};
  EventSeries dips = {zero_crossings->dip_interval_locations,
                      zero_crossings->dip_intervals, 0, 0.0};

  // One pass for the four series. Negative-going crossings of the signal
  // s, of its negation n = -s (positive-going ones), of d[i] = n[i] -
  // n[i + 1] (the forward difference of s: peaks) and of -d (dips), with n
  // and d formed exactly as the negated and differenced signal would hold
  // them.
  for (int e = 1; e < y_length; ++e) {
    const double s0 = filtered_signal[e - 1];
    const double s1 = filtered_signal[e];
    ZeroCrossingEngine(s0, s1, e, actual_fs, &negatives);
    const double n0 = -s0;
    const double n1 = -s1;
    ZeroCrossingEngine(n0, n1, e, actual_fs, &positives);
    if (e + 1 < y_length) {
      const double d0 = n0 - n1;
      const double d1 = n1 - -filtered_signal[e + 1];
      ZeroCrossingEngine(d0, d1, e, actual_fs, &peaks);
      ZeroCrossingEngine(-d0, -d1, e, actual_fs, &dips);
    }
  }
  zero_crossings->number_of_negatives = GetNumberOfIntervals(negatives);
  zero_crossings->number_of_positives = GetNumberOfIntervals(positives);
  zero_crossings->number_of_peaks = GetNumberOfIntervals(peaks);
  zero_crossings->number_of_dips = GetNumberOfIntervals(dips);

  // Leave the buffer as the separate passes leave it: -d, then n at the end.
  for (int i = 0; i < y_length - 1; ++i)
    filtered_signal[i] = -(-filtered_signal[i] - -filtered_signal[i + 1]);
  if (y_length > 0) filtered_signal[y_length - 1] = -filtered_signal[y_length - 1];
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
    if (*array != nullptr) delete[] *array;
    *array = nullptr;
  }
}

namespace {

// Negative-going zero crossing between the samples before (index e - 1) and
// after (index e): before > 0 and after <= 0. The fine position is based on
// the later sample index, so it lies one sample after the interpolated
// crossing; intervals do not depend on that offset.
void ZeroCrossingEngine(double before, double after, int e, double fs,
                        EventSeries *series) {
  if (!(before > 0.0 && after <= 0.0)) return;
  double fine_edge = e - before / (after - before);
  if (series->count > 0) {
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
