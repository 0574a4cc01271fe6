// SPDX-License-Identifier: BSD-3-Clause
// The report's pipeline: the resynthesis and the transformed version of an
// analysed recording, handed to the page generator.
#include "report.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "frontend/numbers.h"
#include "frontend/validate.h"

namespace kalvo_report {
namespace {

using kalvo_frontend::ParameterSet;

std::string Number(double v) { return kalvo_frontend::FormatNumber(v); }

// Writes *error only on failure. The order matters: the first test rules out a null analysis, so
// the later branches can read through p. The range tests are written as negated "inside"
// comparisons because a NaN compares false and so is rejected too.
bool CheckRequest(const Request &r, std::string *error) {
  const ParameterSet *p = r.analysis;
  const Transform &t = r.transform;
  if (p == nullptr || p->f0_length() < 2)
    *error = "too short: the analysis has fewer than 2 frames";
  else if (p->spectrogram.rows() != p->f0_length() || p->aperiodicity.rows() != p->f0_length() ||
           p->spectrogram.width() != p->fft_size / 2 + 1 ||
           p->aperiodicity.width() != p->spectrogram.width() || p->fs != r.fs)
    *error = "inconsistent analysis";
  else if (!(std::fabs(t.semitones) <= kMaxPitchShift))
    *error = "pitch shift outside -" + Number(kMaxPitchShift) + " to " + Number(kMaxPitchShift) +
             " semitones";
  else if (!(t.formant_ratio >= kMinRatio && t.formant_ratio <= kMaxRatio) ||
           !(t.speed >= kMinRatio && t.speed <= kMaxRatio))
    *error = "formant ratio and speed must lie in " + Number(kMinRatio) + " to " + Number(kMaxRatio);
  else
    return true;
  return false;
}

}  // namespace

// The method, voicing and F0 settings are always listed, but a transform setting appears only when
// it differs from its identity. Semitones 2 with formant ratio 1 and speed 1 adds just the --pitch
// option.
std::string OptionsText(const kalvo_frontend::ResolvedSettings &s, const Transform &t) {
  std::string text = s.method == kalvo_frontend::F0Method::kDio ? "--f0 dio" : "--f0 harvest";
  text += s.voicing == kalvo_frontend::Voicing::kEstimator ? " --voicing estimator"
                                                            : " --voicing refined";
  text += " --frame-period " + Number(s.frame_period);
  text += " --f0-floor " + Number(s.f0_floor);
  text += " --f0-ceil " + Number(s.f0_ceil);
  if (t.semitones != 0.0) text += " --pitch " + Number(t.semitones);
  if (t.formant_ratio != 1.0) text += " --formant " + Number(t.formant_ratio);
  if (t.speed != 1.0) text += " --speed " + Number(t.speed);
  return text;
}

bool WriteReport(const Request &r, const std::string &path, Summary *summary,
                 std::string *error) {
  const auto start = std::chrono::steady_clock::now();
  if (!CheckRequest(r, error)) return false;
  const ParameterSet &p = *r.analysis;
  // The clips below keep raw pointers into these buffers, so both must stay alive and unresized
  // until WritePage returns.
  std::vector<double> resynthesis, transformed;
  // Polled between the long steps only: a stop requested during a synthesis takes effect once that
  // call returns.
  const auto stopped = [&] {
    if (r.stop == nullptr || !r.stop->Stopped()) return false;
    *error = "stopped";
    return true;
  };
  kalvo_frontend::Synthesize(p, &resynthesis);
  if (stopped()) return false;
  if (Changes(r.transform)) {
    // The request's analysis is const and the page plots it unchanged, so the transform works on a
    // copy.
    ParameterSet changed = p;
    // The qualifier is needed: plain Transform names the settings type in this namespace.
    kalvo_frontend::Transform(r.transform, &changed);
    kalvo_frontend::Synthesize(changed, &transformed);
    if (stopped()) return false;
  }

  PageInput in;
  in.name = r.name;
  in.fs = r.fs;
  in.x = r.x;
  in.x_length = r.x_length;
  in.frame_period = p.frame_period;
  in.fft_size = p.fft_size;
  in.f0 = p.f0.data();
  in.f0_length = p.f0_length();
  in.spectrogram = p.spectrogram.Rows();
  in.aperiodicity = p.aperiodicity.Rows();
  in.strength = r.strength;
  in.window_ms = r.window_ms;
  // Each end falls back on its own: pitch_lo 100 with pitch_hi 0 gives an axis from 100 Hz to the
  // analysis ceiling.
  in.pitch_lo = r.pitch_lo > 0.0 ? r.pitch_lo : r.settings.f0_floor;
  in.pitch_hi = r.pitch_hi > 0.0 ? r.pitch_hi : r.settings.f0_ceil;
  in.clips.push_back({"original", "Original", r.x, r.x_length});
  in.clips.push_back({"resynthesis", "Resynthesis", resynthesis.data(),
                      static_cast<int>(resynthesis.size())});
  // Same condition as the synthesis above, so this clip is listed only when its buffer was filled.
  if (Changes(r.transform))
    in.clips.push_back({"transformed", "Transformed", transformed.data(),
                        static_cast<int>(transformed.size())});
  in.options = OptionsText(r.settings, r.transform);
  in.pitch = r.transform.semitones;
  in.formant = r.transform.formant_ratio;
  in.speed = r.transform.speed;
  // Covers the checks and syntheses since start; with 2 s spent earlier and 3 s here, WritePage
  // receives 5 and adds its own time.
  in.seconds_before = r.seconds_before +
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WritePage(in, path, summary, error, r.stop);
}

}  // namespace kalvo_report
