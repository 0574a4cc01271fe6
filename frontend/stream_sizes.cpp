// SPDX-License-Identifier: BSD-3-Clause
// The streamed synthesis's ring of frame sets.
#include "frontend/stream_sizes.h"

#include <algorithm>

namespace kalvo_frontend {

// At 44100 Hz, 1 ms frames, fft_size 2048 and block 512, 69.7 ms over 16 ms sets gives 4, plus 4
// is 8.
int StreamingRingSize(int fs, double frame_period, int fft_size, int block) {
  const double set_seconds = kFramesPerSet * frame_period / 1000.0;
  const double window_seconds = static_cast<double>(fft_size + 2 * block) / fs;
  return std::max(4, static_cast<int>(window_seconds / set_seconds) + 4);
}

// One slot more than the ring, each sized for the longer last set: a ring of 8 gives 9 * 17 = 153
// rows, capped at f0_length.
int StreamingRowsHeld(int fs, double frame_period, int fft_size, int block, int f0_length) {
  const long long slots = StreamingRingSize(fs, frame_period, fft_size, block) + 1LL;
  return static_cast<int>(std::min<long long>(f0_length, slots * (kFramesPerSet + 1)));
}

}  // namespace kalvo_frontend
