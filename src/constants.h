// SPDX-License-Identifier: BSD-3-Clause
// The library's own constants, named once: the stages use them, and
// limits.cpp derives from them the rules callers check.
#ifndef KALVO_SRC_CONSTANTS_H_
#define KALVO_SRC_CONSTANTS_H_

namespace kalvo_constants {

// The F0 that CheapTrick analyses and synthesis excites unvoiced frames
// with, in Hz. It also caps the F0 floor: the floor sizes the envelope's
// FFT, which must hold this frame's window.
constexpr double kUnvoicedF0 = 500.0;

// The rate Harvest works at, in Hz: it decimates by round(fs / 8000).
constexpr double kHarvestTargetFs = 8000.0;

// The largest decimation of Harvest's and DIO's working signal.
constexpr int kMaxDecimation = 12;

}  // namespace kalvo_constants

#endif  // KALVO_SRC_CONSTANTS_H_
