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
  // With a change of speed, scale the voiced aperiodicity for the tempo
  // (ScaleAperiodicityForTempo, frontend/period_contour.h): for sets whose
  // aperiodicity carries the input's periodicity (Periodicity::kInput).
  bool tempo_periodicity = false;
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

// Transform in two steps, for callers that hold a block of rows at a time
// (the same bytes): TransformContour changes F0 and the frame times alone,
// leaving the matrices as they are; TransformRows then gives the rows of
// output frames [first, first + count) of the envelope (or, without
// `envelope`, the aperiodicity) of a set of `frames` input frames from the
// input rows in *in, whose row 0 is input frame in_first: those of
// TransformedRowSpan at least. *in may be changed or emptied. out_f0 is the
// transformed contour from output frame `first` (read for the aperiodicity
// under tempo_periodicity; nullptr for the envelope).
int TransformedFrames(int frames, double speed);
void TransformContour(const TransformSettings &settings, ParameterSet *parameters);
void TransformedRowSpan(const TransformSettings &settings, int frames, int first, int count,
                        int *in_first, int *in_end);
void TransformRows(const TransformSettings &settings, bool envelope, int frames, int in_first,
                   FrameMatrix *in, int first, int count, const double *out_f0,
                   FrameMatrix *out);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_TRANSFORM_H_
