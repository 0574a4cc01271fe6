// SPDX-License-Identifier: BSD-3-Clause
// Which vector path the FFT kernels take. Every path does the same IEEE
// operations on the same values, so all of them give the same bits; the
// choice exists for speed, and the setter for the tests that check it.
#ifndef KALVO_SRC_FFT_PATHS_H_
#define KALVO_SRC_FFT_PATHS_H_

namespace kalvo_fft {

enum FftPath {
  kFftPathScalar = 0,  // 128-bit (or plain scalar) code only
  kFftPathAvx = 1,     // 256-bit loops and leaf blocks
  kFftPathAvx512 = 2,  // 512-bit loops where they exist, 256-bit elsewhere
};

// The widest path this processor and build can run.
FftPath FftWidestPath();

// The path every later transform takes, capped at the widest one; returns
// the path taken before. Not to be called while transforms run.
FftPath FftSetPath(FftPath path);

}  // namespace kalvo_fft

#endif  // KALVO_SRC_FFT_PATHS_H_
