// SPDX-License-Identifier: BSD-3-Clause
// The voicing stage's path decision: a Viterbi search over each frame's
// voiced states and one unvoiced state, expanded into run-length counting
// states so that runs have their minimum lengths. State (c, k) is the c-th
// frame (saturating at min_voiced - 1) of a voiced run at the frame's k-th
// F0; state u is the u-th frame (saturating) of an unvoiced run. A run may
// only end in its saturated state.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kmath.h"
#include "voicing_internal.h"

namespace kalvo_voicing {
namespace {

const double kInfiniteCost = std::numeric_limits<double>::infinity();
const int K = kMaxPathStates;
const double kLn2 = 0.69314718055994530942;

// Back pointers fit a signed char: for a voiced state, k' >= 0 comes from
// voiced state (c - 1, k'), K + k' from (c, k') (the saturated state
// staying), kFromUnvoiced from the saturated unvoiced state; for an
// unvoiced state, k' >= 0 comes from the saturated voiced state (a - 1, k'),
// kFromPrevious from u - 1 and kFromSelf from u itself.
const signed char kFromUnvoiced = -1;
const signed char kFromPrevious = -1;
const signed char kFromSelf = -2;

double Jump(const PathFrame &from, int j, const PathFrame &to, int k,
            double octave_cost) {
  if (octave_cost == 0.0) return 0.0;
  return octave_cost * std::fabs(kmath::log(to.f0[k] / from.f0[j])) / kLn2;
}

// The cheapest voiced state (c, j) of the previous frame into state k of
// this one; writes the jump-inclusive cost and j.
void BestVoicedInto(const std::vector<double> &cost, int c,
                    const PathFrame &from, const PathFrame &to, int k,
                    double octave_cost, double *best, int *best_j) {
  *best = kInfiniteCost;
  *best_j = 0;
  for (int j = 0; j < from.count; ++j) {
    const double value = cost[c * K + j] + Jump(from, j, to, k, octave_cost);
    if (value < *best) {
      *best = value;
      *best_j = j;
    }
  }
}

}  // namespace

void DecideVoicingPath(const PathFrame *frames, int f0_length, int min_voiced,
                       int min_unvoiced, double switch_cost,
                       double octave_cost, int *choice) {
  if (f0_length <= 0) return;
  const int a = min_voiced;
  const int b = min_unvoiced;
  const int unvoiced = a * K;  // index of unvoiced state 0
  const int states = a * K + b;
  std::vector<double> cost(states, kInfiniteCost);
  std::vector<double> next(states);
  std::vector<signed char> back(static_cast<size_t>(f0_length) * states, 0);

  for (int c = 0; c < a; ++c)
    for (int k = 0; k < frames[0].count; ++k) cost[c * K + k] = frames[0].cost[k];
  for (int u = 0; u < b; ++u) cost[unvoiced + u] = 0.0;

  for (int i = 1; i < f0_length; ++i) {
    const PathFrame &from = frames[i - 1];
    const PathFrame &to = frames[i];
    signed char *link = &back[static_cast<size_t>(i) * states];
    std::fill(next.begin(), next.end(), kInfiniteCost);
    for (int c = 0; c < a; ++c) {
      for (int k = 0; k < to.count; ++k) {
        double best = kInfiniteCost;
        signed char best_link = 0;
        if (c == 0) {
          best = cost[unvoiced + b - 1] + switch_cost;
          best_link = kFromUnvoiced;
        } else {
          int j;
          BestVoicedInto(cost, c - 1, from, to, k, octave_cost, &best, &j);
          best_link = static_cast<signed char>(j);
        }
        if (c == a - 1) {
          double stay;
          int j;
          BestVoicedInto(cost, c, from, to, k, octave_cost, &stay, &j);
          if (stay < best) {
            best = stay;
            best_link = static_cast<signed char>(K + j);
          }
        }
        next[c * K + k] = best + to.cost[k];
        link[c * K + k] = best_link;
      }
    }
    for (int u = 0; u < b; ++u) {
      double best = kInfiniteCost;
      signed char best_link = kFromPrevious;
      if (u == 0) {
        for (int j = 0; j < from.count; ++j) {
          const double value = cost[(a - 1) * K + j] + switch_cost;
          if (value < best) {
            best = value;
            best_link = static_cast<signed char>(j);
          }
        }
      } else {
        best = cost[unvoiced + u - 1];
      }
      if (u == b - 1 && cost[unvoiced + u] < best) {
        best = cost[unvoiced + u];
        best_link = kFromSelf;
      }
      next[unvoiced + u] = best;
      link[unvoiced + u] = best_link;
    }
    cost.swap(next);
  }

  int state = unvoiced;
  for (int s = 0; s < states; ++s)
    if (cost[s] < cost[state]) state = s;
  for (int i = f0_length - 1; i >= 0; --i) {
    choice[i] = state < unvoiced ? state % K : -1;
    if (i == 0) break;
    const signed char link = back[static_cast<size_t>(i) * states + state];
    if (state < unvoiced) {
      const int c = state / K;
      if (link == kFromUnvoiced)
        state = unvoiced + b - 1;
      else if (link >= K)
        state = c * K + (link - K);
      else
        state = (c - 1) * K + link;
    } else {
      const int u = state - unvoiced;
      if (link >= 0)
        state = (a - 1) * K + link;
      else if (link == kFromPrevious)
        state = unvoiced + u - 1;
    }
  }
}

}  // namespace kalvo_voicing
