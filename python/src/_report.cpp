// SPDX-License-Identifier: BSD-3-Clause
// kalvo._report, a submodule of the extension module kalvo._kalvo: the report
// page generator of the command line, run on numpy arrays. Argument checking with user-facing messages is
// in kalvo/report.py; here only what the C++ side relies on is enforced.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "report/report.h"
#include "report_bindings.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Copies the array in a single block, which works because Array forces contiguous row-major
// doubles on whatever was passed in. At least two columns are required since Write derives the FFT
// size from the width: two columns give (2 - 1) * 2 = 2, one column would give 0.
void CopyRows(const Array &a, int rows, const char *name, kalvo_frontend::FrameMatrix *m) {
  if (a.ndim() != 2 || a.shape(0) != rows || a.shape(1) < 2)
    throw std::invalid_argument(std::string(name) + " must have one row per frame");
  m->Resize(rows, static_cast<int>(a.shape(1)));
  // The cast comes first so that the whole product is computed in size_t; 100000 rows of 32769
  // values already exceed a 32-bit int.
  std::memcpy(m->data(), a.data(), static_cast<size_t>(rows) * m->width() * sizeof(double));
}

// Writes the page; returns the summary figures as a dict. stop, when given,
// lets another thread stop the run (the page is then not written).
py::dict Write(const std::string &path, const Array &x, int fs, const Array &f0, const Array &sp,
               const Array &ap, double frame_period, const std::string &method,
               const std::string &voicing,
               double f0_floor, double f0_ceil, double pitch, double formant, double speed,
               const std::string &name, double seconds_before, double window_ms, double pitch_lo,
               double pitch_hi, const py::object &strength, kalvo_report::StopFlag *stop) {
  // The cap of 2^30 samples keeps the cast of the length to int below lossless.
  if (x.ndim() != 1 || x.shape(0) < 1 || x.shape(0) > (1LL << 30))
    throw std::invalid_argument("x must be a non-empty 1-D array");
  if (f0.ndim() != 1) throw std::invalid_argument("f0 must be a 1-D array");
  if (fs < 1) throw std::invalid_argument("fs must be positive");
  kalvo_frontend::ParameterSet p;
  p.fs = fs;
  p.frame_period = frame_period;
  const int frames = static_cast<int>(f0.shape(0));
  p.f0.assign(f0.data(), f0.data() + frames);
  p.temporal_positions.resize(static_cast<size_t>(frames));
  // The period is in milliseconds and the positions in seconds: with a period of 5, frame 200 lies
  // at 1.0.
  for (int i = 0; i < frames; ++i) p.temporal_positions[i] = i * frame_period / 1000.0;
  CopyRows(sp, frames, "sp", &p.spectrogram);
  CopyRows(ap, frames, "ap", &p.aperiodicity);
  // Inverts bins = fft_size / 2 + 1, so 513 columns mean an FFT size of 1024.
  p.fft_size = (p.spectrogram.width() - 1) * 2;

  kalvo_report::Request r;
  r.name = name;
  // The request borrows the numpy buffer, and p below by address; both must outlive the
  // WriteReport call.
  r.x = x.data();
  r.x_length = static_cast<int>(x.shape(0));
  r.fs = fs;
  r.analysis = &p;
  kalvo_frontend::AnalysisSettings settings;
  // Any name other than "dio" selects Harvest, and any voicing other than "estimator" selects the
  // refined one; an unknown name raises nothing here.
  settings.method = method == "dio" ? kalvo_frontend::F0Method::kDio : kalvo_frontend::F0Method::kHarvest;
  settings.voicing = voicing == "estimator" ? kalvo_frontend::Voicing::kEstimator
                                            : kalvo_frontend::Voicing::kRefined;
  settings.frame_period = frame_period;
  settings.f0_floor = f0_floor;
  settings.f0_ceil = f0_ceil;
  r.settings = kalvo_frontend::Resolve(settings);
  r.transform.semitones = pitch;
  r.transform.formant_ratio = formant;
  r.transform.speed = speed;
  r.seconds_before = seconds_before;
  r.window_ms = window_ms;
  r.pitch_lo = pitch_lo;
  r.pitch_hi = pitch_hi;
  // Declared outside the if because r.strength points into it: the cast may create a new array,
  // which has to live until the report is written.
  Array strengths;
  if (!strength.is_none()) {
    strengths = strength.cast<Array>();
    if (strengths.ndim() != 1 || strengths.shape(0) != frames)
      throw std::invalid_argument("strength must have one value per frame");
    r.strength = strengths.data();
  }
  r.stop = stop;
  kalvo_report::Summary s;
  std::string error;
  bool ok;
  {
    // Lets other Python threads run meanwhile, among them one that calls stop on the flag. Nothing
    // inside this block may touch a Python object, so the data pointers are taken before it and
    // the dict is built after it.
    py::gil_scoped_release release;
    ok = kalvo_report::WriteReport(r, path, &s, &error);
  }
  // Thrown only after the block has taken the GIL back; pybind11 turns it into a ValueError
  // carrying the generator's reason.
  if (!ok) throw std::invalid_argument(error);
  py::dict d;
  d["duration"] = s.duration;
  d["frames"] = s.frames;
  d["voiced_share"] = s.voiced_share;
  d["f0_median"] = s.f0_median;
  d["f0_min"] = s.f0_min;
  d["f0_max"] = s.f0_max;
  d["seconds"] = s.seconds;
  d["bytes"] = s.bytes;
  d["audio_format"] = s.audio_format;
  d["audio_rate"] = s.audio_rate;
  // Built from the resolved settings that the run used, not from the raw arguments.
  d["options"] = kalvo_report::OptionsText(r.settings, r.transform);
  return d;
}

}  // namespace

void AddReportBindings(py::module_ &parent) {
  py::module_ m = parent.def_submodule("_report", "Report page generator (see kalvo.report).");
  // Also kalvo._report, the path it had as a module of its own: registered
  // as imported, and set on the package, which is importing this module.
  const std::string outer = py::str(parent.attr("__name__"));
  // For "kalvo._kalvo" dot is 5, so the name registered below is "kalvo." + "_report". Without a
  // dot, npos + 1 wraps to 0, the prefix is empty and the name is plain "_report".
  const size_t dot = outer.rfind('.');
  py::object modules = py::module_::import("sys").attr("modules");
  modules[py::str(outer.substr(0, dot + 1) + "_report")] = m;
  if (dot != std::string::npos) modules[py::str(outer.substr(0, dot))].attr("_report") = m;
  // The names are matched to Write's parameters by position, so both lists must change together. A
  // stop of None arrives as a null pointer, and that default needs no bound type, so it can
  // precede the StopFlag class.
  m.def("write", &Write, py::arg("path"), py::arg("x"), py::arg("fs"), py::arg("f0"),
        py::arg("sp"), py::arg("ap"), py::arg("frame_period"), py::arg("method"), py::arg("voicing"),
        py::arg("f0_floor"), py::arg("f0_ceil"), py::arg("pitch"), py::arg("formant"),
        py::arg("speed"), py::arg("name"), py::arg("seconds_before"), py::arg("window_ms"),
        py::arg("pitch_lo"), py::arg("pitch_hi"), py::arg("strength") = py::none(),
        py::arg("stop") = nullptr);
  py::class_<kalvo_report::StopFlag>(m, "StopFlag")
      .def(py::init<>())
      .def("stop", &kalvo_report::StopFlag::Stop,
           "Stops the run unless its page is being written; True when it will write nothing.");
  // Hands the C++ constants to Python, so that checks and messages there need no copies of the
  // numbers.
  py::dict limits;
  limits["max_pitch_shift"] = kalvo_report::kMaxPitchShift;
  limits["min_ratio"] = kalvo_report::kMinRatio;
  limits["max_ratio"] = kalvo_report::kMaxRatio;
  limits["min_window_ms"] = kalvo_report::kMinWindowMs;
  limits["max_window_ms"] = kalvo_report::kMaxWindowMs;
  limits["window_ms"] = kalvo_report::kWideBandMs;
  limits["min_pitch_axis"] = kalvo_report::kMinPitchAxisHz;
  limits["max_pitch_axis"] = kalvo_report::kMaxPitchAxisHz;
  m.attr("limits") = limits;
}
