// SPDX-License-Identifier: BSD-3-Clause
// A self-contained HTML page showing one recording's analysis: waveform,
// spectrogram (or envelope) image with the F0 contour, aperiodicity image, a frame panel,
// players for the original, resynthesis and transformed audio, a summary
// and the F0 contour as CSV. The page makes no network request.
//
// Typical calling sequence: analyse the waveform (kalvo_frontend::Analyze), fill
// a Request pointing at the waveform and its parameters, call WriteReport.
#ifndef KALVO_REPORT_REPORT_H_
#define KALVO_REPORT_REPORT_H_

#include <string>

#include "frontend/parameter_set.h"
#include "frontend/transform.h"
#include "page.h"
#include "stft.h"

namespace kalvo_report {

using kalvo_frontend::kMaxPitchShift;
using kalvo_frontend::kMaxRatio;
using kalvo_frontend::kMinRatio;
using Transform = kalvo_frontend::TransformSettings;

// The F0 axis may span this range, Hz.
constexpr double kMinPitchAxisHz = 1.0, kMaxPitchAxisHz = 20000.0;

// True unless every setting is the identity.
inline bool Changes(const Transform &t) {
  return t.semitones != 0.0 || t.formant_ratio != 1.0 || t.speed != 1.0;
}

struct Request {
  std::string name;                // shown as the file name on the page
  const double *x = nullptr;       // x_length samples, mono, nominally in [-1, 1]
  int x_length = 0;
  int fs = 0;                      // Hz
  // Analysis of x on its frame grid (at least 2 frames); not modified.
  const kalvo_frontend::ParameterSet *analysis = nullptr;
  kalvo_frontend::ResolvedSettings settings;  // the settings that produced it
  Transform transform;             // a third player when Changes()
  double window_ms = kWideBandMs;  // the spectrogram shown first (kMinWindowMs to kMaxWindowMs)
  double pitch_lo = 0.0, pitch_hi = 0.0;  // the F0 axis, Hz; 0: the analysis floor and ceiling
  const double *strength = nullptr;  // optional per-frame voicing strengths in [0, 1]
  StopFlag *stop = nullptr;        // optional: another thread may stop the run
  double seconds_before = 0.0;     // time already spent (reading, analysis), s
};

// What the page shows in its summary table.
using Summary = PageFigures;

// Checks the request, synthesizes the resynthesis (and the transformed version), renders the
// page and writes it to a temporary file beside `path`, renamed into place
// when complete: on failure (or when stopped) nothing is left under `path`. Returns false with
// a one-line reason in *error. summary may be null.
bool WriteReport(const Request &request, const std::string &path, Summary *summary,
                 std::string *error);

// The options of a run as the page lists them ("--f0 harvest --frame-period 5 ...").
std::string OptionsText(const kalvo_frontend::ResolvedSettings &settings, const Transform &transform);

}  // namespace kalvo_report

#endif  // KALVO_REPORT_REPORT_H_
