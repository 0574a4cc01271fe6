// SPDX-License-Identifier: BSD-3-Clause
// Tiny consumer of the installed library (C++ route).
#include <kalvo/kalvo.h>

#include <cmath>
#include <cstdio>

int main() {
  double in[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  fft_complex out[8];
  fft_plan p = fft_plan_dft_r2c_1d(8, in, out, FFT_ESTIMATE);
  fft_execute(p);
  fft_destroy_plan(p);
  if (std::fabs(out[3][0] - 1.0) > 1e-12) return 1;
  std::printf("%s\n", getKalvoLibraryInfo());
  return 0;
}
