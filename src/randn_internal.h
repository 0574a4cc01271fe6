// SPDX-License-Identifier: BSD-3-Clause
// State access and jump-ahead of the per-thread Gaussian generator
// (src/matlabfunctions.cpp), for the parallel stages: a worker starts from
// the state the serial call would have at its first frame; and draws in bulk
// where their count is known. Internal: not installed, not exported.
#ifndef KALVO_SRC_RANDN_INTERNAL_H_
#define KALVO_SRC_RANDN_INTERNAL_H_

#include <cstdint>

namespace kalvo_randn {

// The four xorshift128 words.
struct State {
  uint32_t x, y, z, w;
};

// Words consumed by one randn() call.
const int kStepsPerDraw = 12;

State GetState();
void SetState(const State &state);

// values[i] = the next randn() for 0 <= i < count, and the generator left
// where count randn() calls leave it (nothing when count <= 0).
void Fill(double *values, int count);

// Advances the generator past count draws (nothing when count <= 0).
void Skip(int count);

// The state after `draws` randn() calls from `state`, in time logarithmic in
// draws (xorshift128 is linear over GF(2): powers of its step matrix).
State JumpAhead(const State &state, uint64_t draws);

}  // namespace kalvo_randn

#endif  // KALVO_SRC_RANDN_INTERNAL_H_
