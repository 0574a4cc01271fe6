// SPDX-License-Identifier: BSD-3-Clause
// Pitch, formant and speed changes of a parameter set, shared by the
// command-line tool and the Python module so that both give the same bits.
#ifndef KALVO_FRONTEND_TRANSFORM_H_
#define KALVO_FRONTEND_TRANSFORM_H_

#include "frontend/parameter_set.h"

namespace kalvo_frontend {

struct TransformSettings {
  double semitones = 0.0;      // F0 scaled by 2^(semitones / 12)
  double formant_ratio = 1.0;  // envelope frequency axis scaled; > 1 moves formants up
  double speed = 1.0;          // frame grid resampled: the output lasts 1 / speed as long
};

// Accepted ranges of the settings (the user-facing layers check them).
constexpr double kMaxPitchShift = 36.0;              // semitones, either way
constexpr double kMinRatio = 0.25, kMaxRatio = 4.0;  // formant ratio and speed

// Samples of the resynthesis of an n-sample input at this tempo:
// round(n / speed), halves away from zero.
long long TransformedLength(long long n, double speed);

// The pitch and formant changes of one frame in place (speed does not apply
// to a frame): the bits Transform gives that frame. scratch holds width
// doubles.
void TransformFrame(const TransformSettings &settings, double *f0, double *spectrum, int width,
                    double *scratch);

// In place; the identity settings leave every bit as it was.
void Transform(const TransformSettings &settings, ParameterSet *parameters);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_TRANSFORM_H_
