// SPDX-License-Identifier: BSD-3-Clause
// Whole-signal filtering by real transforms run in place on the kernels'
// packed layout (rdft), shared by the F0 estimators. Internal to the
// library: C++ linkage, not exported.
//
// A real-to-complex plan gives bin k as (a[2k], -a[2k + 1]) of that layout
// (bins 0 and n/2 as (a[0], 0) and (a[1], 0)); a complex-to-real plan reads
// its bins the same way and doubles the kernel's output. So the steps below
// give exactly the plans' values, with one buffer of n doubles and tables
// of about n/2 doubles that every user of the length shares (the kernels
// only read them) instead of a plan's arrays per direction and user.
#ifndef KALVO_SRC_PACKED_SPECTRUM_H_
#define KALVO_SRC_PACKED_SPECTRUM_H_

#include <vector>

#include "kalvo/fft.h"

namespace kalvo_packed {

struct PackedTables {
  int fft_size = 0;
  std::vector<int> index_table;
  std::vector<double> trig_table;
};
void InitializePackedTables(int fft_size, PackedTables *tables);

// Bins [begin, end) of 0 .. fft_size / 2: a (a packed spectrum) becomes the
// packed input of the backward transform of y_spectrum times that
// spectrum. Only the real parts of bins 0 and n/2 reach the backward
// transform. Disjoint ranges touch disjoint entries of a.
void MultiplyPackedBins(const fft_complex *y_spectrum, int fft_size, int begin, int end,
                        double *a);

// Bins [begin, end) of 0 .. fft_size / 2: y_spectrum (as a plan writes it)
// times the packed spectrum a, in place.
void MultiplyByPacked(const double *a, int fft_size, int begin, int end,
                      fft_complex *y_spectrum);

// The packed spectrum a in a plan's layout: bins 0 .. fft_size / 2.
void UnpackSpectrum(const double *a, int fft_size, fft_complex *spectrum);

}  // namespace kalvo_packed

#endif  // KALVO_SRC_PACKED_SPECTRUM_H_
