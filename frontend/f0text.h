// SPDX-License-Identifier: BSD-3-Clause
// F0 contours as text: "time f0" lines (seconds, Hz; 0 = unvoiced), as
// `kalvo f0` and the library's text F0 writer print them, read back so that
// a contour edited in any tool can be synthesized again. A third column (the
// voicing strength `kalvo f0` adds) is read past. Commas may stand
// for the spaces (CSV), a first line of column names and lines starting
// with '#' are skipped. The times must lie on a frame grid starting at 0.
#ifndef KALVO_FRONTEND_F0TEXT_H_
#define KALVO_FRONTEND_F0TEXT_H_

#include <string>
#include <vector>

namespace kalvo_frontend {

struct F0Text {
  std::vector<double> f0;                  // Hz
  std::vector<double> temporal_positions;  // s: exactly i * frame_period / 1000
  double frame_period = 0.0;               // ms
};

// Times are printed to 10 microseconds; a time may be this far off its grid.
constexpr double kF0TextTimeTolerance = 6e-6;  // s

// Reads path. frame_period > 0 is the grid the times must lie on (that of
// the envelope the contour goes with); 0 infers it from the times (the
// coarsest rounding of their mean step, from a thousandth of a millisecond
// on, whose grid holds every time) and checks it against the library's
// frame period range. At least two lines, each at most 4096 bytes; a UTF-8
// byte-order mark is skipped; F0 values finite and >= 0. Returns false
// with a reason naming the line where there is one.
bool ReadF0Text(const std::string &path, double frame_period, F0Text *out, std::string *error);

// True when the start of path reads as F0 text (a number pair, a '#'
// comment or a "time f0" heading), so that callers can tell it from audio
// and binary parameter files. Reads at most the first four lines of at
// most 4096 bytes each.
bool LooksLikeF0Text(const std::string &path);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_F0TEXT_H_
