// SPDX-License-Identifier: BSD-3-Clause
// Pitch, formant and speed changes on the parameter grid.
#include "frontend/transform.h"

#include "frontend/period_contour.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kalvo_frontend {

namespace {

// Value of a row at a fractional bin, holding the last bin beyond the end.
double RowAt(const double *row, int width, double position) {
  if (position <= 0.0) return row[0];
  // Returning here for every position from width - 1 up keeps i at width - 2 or less, so the row[i
  // + 1] below stays inside the row.
  if (position >= width - 1) return row[width - 1];
  int i = static_cast<int>(position);
  double a = position - i;
  return row[i] * (1.0 - a) + row[i + 1] * a;
}

// Output bin k reads input bin k / ratio: with ratio 2, bin 20 takes what was at bin 10, and with
// ratio 0.5 the bins above the middle read past the end and repeat the last one. The result is
// built in scratch because later bins still need the old values of row.
void WarpRow(double ratio, double *row, int width, double *scratch) {
  for (int k = 0; k < width; ++k) scratch[k] = RowAt(row, width, k / ratio);
  std::copy(scratch, scratch + width, row);
}

void WarpEnvelope(double ratio, FrameMatrix *sp) {
  std::vector<double> scratch(static_cast<size_t>(sp->width()));
  for (int i = 0; i < sp->rows(); ++i) WarpRow(ratio, sp->Row(i), sp->width(), scratch.data());
}

// A single frame has no neighbour to interpolate with, so it is kept as it is at any speed;
// TransformedFrames applies the same test and the two must agree.
bool ChangesSpeed(const TransformSettings &s, int frames) { return s.speed != 1.0 && frames > 1; }

// Where output frame j of the tempo change reads the input grid of `frames`.
double SpeedPosition(int j, double speed, int frames) {
  // The clamp keeps a product that rounds past the last frame on that frame.
  return std::min(j * speed, static_cast<double>(frames - 1));
}

// Output frames [first, first + count) of the tempo change from `in`, whose
// row 0 is input frame in_first.
void ResampleRows(const FrameMatrix &in, int in_first, double speed, int frames, int first,
                  int count, FrameMatrix *out) {
  out->Resize(count, in.width());
  for (int j = 0; j < count; ++j) {
    const double position = SpeedPosition(first + j, speed, frames);
    int i0 = static_cast<int>(position);
    // On the last input frame i1 would fall outside the set; it becomes i0, and a is 0 there.
    int i1 = std::min(i0 + 1, frames - 1);
    double a = position - i0;
    const double *r0 = in.Row(i0 - in_first);
    const double *r1 = in.Row(i1 - in_first);
    double *o = out->Row(j);
    for (int k = 0; k < in.width(); ++k) o[k] = r0[k] * (1.0 - a) + r1[k] * a;
  }
}

// Resamples F0 to the new frame count. At speed 1.5, output frame 1 reads position 1.5: two voiced
// neighbours are averaged, but if one is unvoiced the tie goes to the later frame, so no F0
// between zero and a voiced value is made up.
void ChangeContourSpeed(double speed, ParameterSet *p) {
  const int n = p->f0_length();
  const int m = TransformedFrames(n, speed);
  std::vector<double> f0(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    const double position = SpeedPosition(j, speed, n);
    int i0 = static_cast<int>(position);
    int i1 = std::min(i0 + 1, n - 1);
    double a = position - i0;
    // Interpolate inside voiced runs; at a voicing boundary take the nearer frame.
    if (p->f0[i0] > 0.0 && p->f0[i1] > 0.0)
      f0[j] = p->f0[i0] * (1.0 - a) + p->f0[i1] * a;
    else
      f0[j] = a < 0.5 ? p->f0[i0] : p->f0[i1];
  }
  p->f0.swap(f0);
  p->temporal_positions.resize(static_cast<size_t>(m));
  // The frame period stays the same and the times restart from 0, so the changed number of frames
  // alone makes the output shorter or longer.
  for (int j = 0; j < m; ++j) p->temporal_positions[j] = j * p->frame_period / 1000.0;
}

}  // namespace

long long TransformedLength(long long n, double speed) {
  return std::llround(static_cast<double>(n) / speed);
}

void TransformFrame(const TransformSettings &s, double *f0, double *spectrum, int width,
                    double *scratch) {
  if (s.semitones != 0.0) *f0 *= std::pow(2.0, s.semitones / 12.0);
  if (s.formant_ratio != 1.0) WarpRow(s.formant_ratio, spectrum, width, scratch);
}

// The last output frame is the last whose position lies within the input: 101 frames at speed 2
// give 51, frame 50 reading input frame 100.
int TransformedFrames(int frames, double speed) {
  return speed != 1.0 && frames > 1 ? static_cast<int>((frames - 1) / speed) + 1 : frames;
}

void TransformContour(const TransformSettings &s, ParameterSet *p) {
  if (s.semitones != 0.0) {
    const double factor = std::pow(2.0, s.semitones / 12.0);
    // Unvoiced frames hold 0 and stay 0, so the voicing tests of the speed change see the same
    // runs.
    for (double &v : p->f0) v *= factor;
  }
  if (ChangesSpeed(s, p->f0_length())) ChangeContourSpeed(s.speed, p);
}

// The span ends after the second neighbour of the last output frame. For 101 frames at speed 2,
// output frames 10 to 14 read positions 20 to 28, giving [20, 30).
void TransformedRowSpan(const TransformSettings &s, int frames, int first, int count,
                        int *in_first, int *in_end) {
  if (!ChangesSpeed(s, frames) || count < 1) {
    *in_first = first;
    *in_end = first + std::max(count, 0);
    return;
  }
  *in_first = static_cast<int>(SpeedPosition(first, s.speed, frames));
  *in_end = std::min(static_cast<int>(SpeedPosition(first + count - 1, s.speed, frames)) + 2,
                     frames);
}

void TransformRows(const TransformSettings &s, bool envelope, int frames, int in_first,
                   FrameMatrix *in, int first, int count, const double *out_f0,
                   FrameMatrix *out) {
  // The warp changes the rows of *in themselves, so a caller must not pass the same rows again
  // expecting the originals.
  if (envelope && s.formant_ratio != 1.0) WarpEnvelope(s.formant_ratio, in);
  // With no speed change *in becomes *out whole, so it must hold exactly the rows of [first, first
  // + count), which is the span TransformedRowSpan gives in this case.
  if (!ChangesSpeed(s, frames)) {
    *out = std::move(*in);
    return;
  }
  ResampleRows(*in, in_first, s.speed, frames, first, count, out);
  if (!envelope && s.tempo_periodicity)
    ScaleAperiodicityForTempo(s.speed, out_f0, count, out->width(), out->Rows());
}

void Transform(const TransformSettings &s, ParameterSet *p) {
  // The input length has to be taken before TransformContour, which may change the contour's
  // length; the rows below need both the old count and the new one.
  const int frames = p->f0_length();
  TransformContour(s, p);
  const int m = p->f0_length();
  FrameMatrix sp, ap;
  TransformRows(s, true, frames, 0, &p->spectrogram, 0, m, nullptr, &sp);
  TransformRows(s, false, frames, 0, &p->aperiodicity, 0, m, p->f0.data(), &ap);
  p->spectrogram = std::move(sp);
  p->aperiodicity = std::move(ap);
}

}  // namespace kalvo_frontend
