// SPDX-License-Identifier: BSD-3-Clause
// Packed-layout spectra: tables, products and the plan layout.
#include "packed_spectrum.h"

#include <cmath>

namespace kalvo_packed {

namespace {

// Bin k of the packed spectrum a as a real-to-complex plan writes it.
void PackedBin(const double *a, int fft_size, int k, double *re, double *im) {
  // Bins 0 and fft_size / 2 are purely real and share the first pair, so with fft_size 8, bin 4
  // comes from a[1], not a[8], which is past the end.
  if (k == 0 || k == fft_size / 2) {
    *re = a[k == 0 ? 0 : 1];
    *im = 0.0;
  } else {
    *re = a[2 * k];
    *im = -a[2 * k + 1];
  }
}

}  // namespace

void InitializePackedTables(int fft_size, PackedTables *tables) {
  const int quarter = fft_size / 4;
  tables->fft_size = fft_size;
  // For fft_size 1024, quarter is 256, giving 20 index entries and 514 trig values.
  tables->index_table.assign(
      4 + static_cast<size_t>(std::sqrt(static_cast<double>(quarter))), 0);
  tables->trig_table.assign(2 * static_cast<size_t>(quarter) + 2, 0.0);
  tables->index_table[0] = 0;
  makewt(quarter, tables->index_table.data(), tables->trig_table.data());
  // The cosine table starts at offset quarter, behind the entries makewt has just written.
  makect(quarter, tables->index_table.data(), tables->trig_table.data() + quarter);
}

void MultiplyPackedBins(const fft_complex *y_spectrum, int fft_size, int begin, int end,
                        double *a) {
  const int half = fft_size / 2;
  const double zero = 0.0;
  for (int i = begin; i < end; ++i) {
    if (i == 0 || i == half) {
      double &edge = a[i == 0 ? 0 : 1];
      // The zero term keeps the full complex product's arithmetic, so an infinite or NaN imaginary
      // part still turns the edge into NaN.
      edge = y_spectrum[i][0] * edge - y_spectrum[i][1] * zero;
      continue;
    }
    // Both parts are read before either is overwritten. Stored (3, -4) means 3 + 4i; times 2 + i
    // it gives 2 + 11i, stored as (2, -11).
    const double re = a[2 * i];
    const double im = -a[2 * i + 1];
    const double product_re = y_spectrum[i][0] * re - y_spectrum[i][1] * im;
    const double product_im = y_spectrum[i][0] * im + y_spectrum[i][1] * re;
    a[2 * i] = product_re;
    a[2 * i + 1] = -product_im;
  }
}

// Unlike MultiplyPackedBins, this keeps the imaginary products of the two edge bins.
void MultiplyByPacked(const double *a, int fft_size, int begin, int end,
                      fft_complex *y_spectrum) {
  for (int i = begin; i < end; ++i) {
    double re, im;
    PackedBin(a, fft_size, i, &re, &im);
    const double product_re = y_spectrum[i][0] * re - y_spectrum[i][1] * im;
    const double product_im = y_spectrum[i][0] * im + y_spectrum[i][1] * re;
    y_spectrum[i][0] = product_re;
    y_spectrum[i][1] = product_im;
  }
}

// spectrum needs fft_size / 2 + 1 entries and must not overlap a: writing bin 0 would clear a[1]
// before the last bin reads it.
void UnpackSpectrum(const double *a, int fft_size, fft_complex *spectrum) {
  for (int i = 0; i <= fft_size / 2; ++i) PackedBin(a, fft_size, i, &spectrum[i][0], &spectrum[i][1]);
}

}  // namespace kalvo_packed
