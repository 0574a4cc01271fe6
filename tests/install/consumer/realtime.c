/* SPDX-License-Identifier: BSD-3-Clause */
/* A realtime loop over the installed library: frames fed in sets, blocks
   pulled as they come, then the stream finished; prints the sample count and
   fails unless it is the batch synthesis length. */
#include <kalvo/kalvo.h>

#include <stdio.h>

enum { kFs = 16000, kFrames = 200, kFftSize = 1024, kBins = kFftSize / 2 + 1, kBlock = 256 };

static double f0[kFrames];
static double sp_values[kFrames][kBins], ap_values[kFrames][kBins];
static double *sp[kFrames], *ap[kFrames];

int main(void) {
  const double frame_period = 5.0;
  const int expected = GetSynthesisLength(kFrames, frame_period, kFs);
  KalvoSynthesizer s;
  int frame = 0, total = 0, n;
  for (int i = 0; i < kFrames; ++i) {
    f0[i] = i % 50 < 40 ? 110.0 + i * 0.2 : 0.0;
    for (int k = 0; k < kBins; ++k) {
      sp_values[i][k] = 1e-4 / (1.0 + k * 0.01);
      ap_values[i][k] = f0[i] > 0.0 ? 0.01 : 0.999;
    }
    sp[i] = sp_values[i];
    ap[i] = ap_values[i];
  }
  randn_reseed();
  InitializeSynthesizer(kFs, frame_period, kFftSize, kBlock, 8, &s);
  while (frame < kFrames) {
    const int count = kFrames - frame < 10 ? kFrames - frame : 10;
    if (AddParameters(&f0[frame], count, &sp[frame], &ap[frame], &s) == 1) frame += count;
    while (Synthesis2(&s) == 1) total += kBlock;
    if (IsLocked(&s) == 1) return 1;
  }
  while ((n = FinishSynthesizer(expected, &s)) > 0) total += n;
  DestroySynthesizer(&s);
  printf("%d of %d\n", total, expected);
  return total == expected ? 0 : 1;
}
