// SPDX-License-Identifier: BSD-3-Clause
// The voicing stage's private pieces: its working signal, its own
// periodicity candidates (voicing_candidates.cpp) and its path decision
// (voicing_path.cpp).
#ifndef KALVO_SRC_VOICING_INTERNAL_H_
#define KALVO_SRC_VOICING_INTERNAL_H_

#include <vector>

namespace kalvo_voicing {

// A low-passed, decimated copy of the input and the time of its sample 0.
struct WorkingSignal {
  std::vector<double> y;
  double fs;          // rate of y, Hz
  double first_time;  // time of y[0], seconds
};

// Sample index of y; samples outside the signal read as zeros.
inline double SampleAt(const std::vector<double> &y, long index) {
  if (index < 0 || index >= static_cast<long>(y.size())) return 0.0;
  return y[static_cast<size_t>(index)];
}

// The peak of the parabola through three neighbouring correlations around
// a local maximum at middle: its lag offset (within +-0.5) and value.
void ParabolicPeak(double left, double middle, double right, double *offset,
                   double *value);

// Most periodicity candidates kept per frame.
const int kMaxCandidates = 3;

// A frame's periodicity peaks (F0 in Hz, normalised correlation r in
// [0, 1], and the score they are ranked by: r less a small cost per octave
// below the F0 ceiling, since every multiple of a period is nearly as
// periodic as the period itself), best score first, and the frame's level in
// dB.
struct FrameCandidates {
  int count;
  double f0[kMaxCandidates];
  double r[kMaxCandidates];
  double score[kMaxCandidates];
  double level;
};

// The normalised cross-correlation of `signal` over every lag of the F0
// range [f0_floor, f0_ceil] Hz (the ceiling capped at an eighth of the
// signal's rate), on windows of window seconds centred on each frame time;
// the local maxima above zero, best first, go to candidates[begin, end).
void GetPeriodicityCandidates(const WorkingSignal &signal, double f0_floor,
                              double f0_ceil, double window,
                              const double *temporal_positions, int begin,
                              int end, FrameCandidates *candidates);

// The highest normalised cross-correlation of x (x_length samples at fs Hz)
// within a sample and a half of the period of f0, on windows of at least
// `window` seconds and three periods centred on `time`, placed by a
// parabola: its F0 (Hz) and correlation (f0 itself and 0 when there is no
// such peak, found false), and the correlation at f0's own period.
struct FinePeak {
  double f0;
  double r;
  double r_at_input;
  bool found;
};
FinePeak FinePeriod(const double *x, int x_length, int fs, double time,
                    double f0, double window);

// Most voiced states a frame offers to the path.
const int kMaxPathStates = kMaxCandidates + 2;

// A frame's voiced states: F0 (Hz) and the cost of being voiced there
// (negative favours voicing; being unvoiced costs 0).
struct PathFrame {
  int count;
  double f0[kMaxPathStates];
  double cost[kMaxPathStates];
};

// The cheapest path through every frame's voiced states and one unvoiced
// state. Voiced runs last at least min_voiced frames and unvoiced ones
// min_unvoiced, but for runs touching either end; each change between voiced
// and unvoiced costs switch_cost, and a step between voiced states
// octave_cost per octave of F0. Writes each frame's chosen state, or -1 for
// unvoiced, into choice.
void DecideVoicingPath(const PathFrame *frames, int f0_length, int min_voiced,
                       int min_unvoiced, double switch_cost,
                       double octave_cost, int *choice);

}  // namespace kalvo_voicing

#endif  // KALVO_SRC_VOICING_INTERNAL_H_
