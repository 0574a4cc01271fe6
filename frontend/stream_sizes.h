// SPDX-License-Identifier: BSD-3-Clause
// How much of a set the streamed synthesis (frontend/stream_synthesis.h)
// holds at once: the sizes its memory estimate and its loop share.
#ifndef KALVO_FRONTEND_STREAM_SIZES_H_
#define KALVO_FRONTEND_STREAM_SIZES_H_

namespace kalvo_frontend {

// Frames are fed in sets of this many (one more for the last set rather
// than a set of one frame).
constexpr int kFramesPerSet = 16;

// Enough sets to cover the synthesizer's look-ahead of about one FFT length.
int StreamingRingSize(int fs, double frame_period, int fft_size, int block);

// Rows of each matrix SynthesizeStreamingRows holds at once for f0_length
// frames of frame_period ms at fs Hz, rows of fft_size / 2 + 1 values and
// blocks of `block` samples (all > 0).
int StreamingRowsHeld(int fs, double frame_period, int fft_size, int block, int f0_length);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_STREAM_SIZES_H_
