// SPDX-License-Identifier: BSD-3-Clause
// Pitch, formant and speed changes on the parameter grid.
#include "frontend/transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kalvo_frontend {

namespace {

// Value of a row at a fractional bin, holding the last bin beyond the end.
double RowAt(const double *row, int width, double position) {
  if (position <= 0.0) return row[0];
  if (position >= width - 1) return row[width - 1];
  int i = static_cast<int>(position);
  double a = position - i;
  return row[i] * (1.0 - a) + row[i + 1] * a;
}

void WarpRow(double ratio, double *row, int width, double *scratch) {
  for (int k = 0; k < width; ++k) scratch[k] = RowAt(row, width, k / ratio);
  std::copy(scratch, scratch + width, row);
}

void ResampleRows(const FrameMatrix &in, const std::vector<double> &positions, FrameMatrix *out) {
  out->Resize(static_cast<int>(positions.size()), in.width());
  for (size_t j = 0; j < positions.size(); ++j) {
    int i0 = static_cast<int>(positions[j]);
    int i1 = std::min(i0 + 1, in.rows() - 1);
    double a = positions[j] - i0;
    const double *r0 = in.Row(i0);
    const double *r1 = in.Row(i1);
    double *o = out->Row(static_cast<int>(j));
    for (int k = 0; k < in.width(); ++k) o[k] = r0[k] * (1.0 - a) + r1[k] * a;
  }
}

void ChangeSpeed(double speed, ParameterSet *p) {
  const int n = p->f0_length();
  const int m = static_cast<int>((n - 1) / speed) + 1;
  std::vector<double> positions(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) positions[j] = std::min(j * speed, static_cast<double>(n - 1));
  std::vector<double> f0(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    int i0 = static_cast<int>(positions[j]);
    int i1 = std::min(i0 + 1, n - 1);
    double a = positions[j] - i0;
    // Interpolate inside voiced runs; at a voicing boundary take the nearer frame.
    if (p->f0[i0] > 0.0 && p->f0[i1] > 0.0)
      f0[j] = p->f0[i0] * (1.0 - a) + p->f0[i1] * a;
    else
      f0[j] = a < 0.5 ? p->f0[i0] : p->f0[i1];
  }
  FrameMatrix sp, ap;
  ResampleRows(p->spectrogram, positions, &sp);
  ResampleRows(p->aperiodicity, positions, &ap);
  p->f0.swap(f0);
  p->spectrogram = std::move(sp);
  p->aperiodicity = std::move(ap);
  p->temporal_positions.resize(static_cast<size_t>(m));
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

void Transform(const TransformSettings &s, ParameterSet *p) {
  std::vector<double> scratch(static_cast<size_t>(p->spectrogram.width()));
  for (int i = 0; i < p->f0_length(); ++i)
    TransformFrame(s, &p->f0[i], p->spectrogram.Row(i), p->spectrogram.width(), scratch.data());
  if (s.speed != 1.0 && p->f0_length() > 1) ChangeSpeed(s.speed, p);
}

}  // namespace kalvo_frontend
