// SPDX-License-Identifier: BSD-3-Clause
// read_audio, write_audio, output_format, clipping, the F0 text reader and
// the safe outputs of the _kalvo module: thin wrappers of the shared layer's
// frontend/audiofile, frontend/level, frontend/f0text and
// frontend/safe_output. Reasons come back as ValueError (bad file or
// format) or OSError (write failed); the Python layer adds the file name
// where the reason lacks it.
#include "audio_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "frontend/audiofile.h"
#include "frontend/f0text.h"
#include "frontend/level.h"
#include "frontend/transform.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// (x, fs, channels, format description, the reason when the file is
// shorter than its header says or "").
py::tuple ReadAudio(const std::string &path) {
  kalvo_frontend::Audio audio;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = kalvo_frontend::ReadAudio(path, &audio, &error, true);
  }
  if (!ok) throw std::invalid_argument(error);
  py::array_t<double> x(static_cast<py::ssize_t>(audio.samples.size()));
  std::copy(audio.samples.begin(), audio.samples.end(), x.mutable_data());
  return py::make_tuple(x, audio.fs, audio.channels, audio.format,
                        kalvo_frontend::ShortInputReason(audio));
}

// (fs, channels, frames, format description, "" or why the file is cut
// short) from the header.
py::tuple ReadAudioHeader(const std::string &path) {
  kalvo_frontend::AudioHeader h;
  std::string error;
  if (!kalvo_frontend::ReadAudioHeader(path, &h, &error)) throw std::invalid_argument(error);
  return py::make_tuple(h.fs, h.channels, h.frames, h.format,
                        kalvo_frontend::ShortInputReason(h));
}

int OutputFormat(const std::string &path, const std::string &bits) {
  int format = 0;
  std::string error;
  if (!kalvo_frontend::OutputFormatFor(path, bits, &format, &error))
    throw std::invalid_argument(error);
  return format;
}

}  // namespace

void ThrowOSError(const std::string &reason, int error_number) {
  if (error_number != 0)
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error_number, reason).ptr());
  else
    PyErr_SetString(PyExc_OSError, reason.c_str());
  throw py::error_already_set();
}

namespace {

std::string WriteAudioFile(const std::string &path, const Array &x, int fs, int format) {
  if (x.ndim() != 1) throw std::invalid_argument("x must be 1-D");
  return WriteSafely(path, [&](const char *to, std::string *error) {
    return kalvo_frontend::WriteAudio(to, x.data(), static_cast<size_t>(x.size()), fs, format,
                                      error);
  });
}

std::string WriteText(const std::string &path, const py::bytes &text) {
  const std::string bytes = text;
  std::string error, notes;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = kalvo_frontend::WriteFileSafely(path, bytes, &error, &notes);
  }
  if (!ok) ThrowOSError(error);
  return notes;
}

// (f0, t, frame_period) of an F0 text file; frame_period 0 infers the grid.
py::tuple ReadF0Text(const std::string &path, double frame_period) {
  const CLocaleScope c_locale;
  kalvo_frontend::F0Text text;
  std::string error;
  if (!kalvo_frontend::ReadF0Text(path, frame_period, &text, &error))
    throw std::invalid_argument(error);
  py::array_t<double> f0(static_cast<py::ssize_t>(text.f0.size()));
  py::array_t<double> t(static_cast<py::ssize_t>(text.f0.size()));
  std::copy(text.f0.begin(), text.f0.end(), f0.mutable_data());
  std::copy(text.temporal_positions.begin(), text.temporal_positions.end(), t.mutable_data());
  return py::make_tuple(f0, t, text.frame_period);
}

// x at the level asked for, as the command-line tool sets it before
// writing: gain_db, or with normalize the gain that brings the peak to
// target_dbfs (none for silence). A new array.
py::array_t<double> Level(const Array &x, double gain_db, bool normalize, double target_dbfs) {
  if (x.ndim() != 1) throw std::invalid_argument("x must be 1-D");
  const size_t n = static_cast<size_t>(x.size());
  py::array_t<double> y(static_cast<py::ssize_t>(n));
  double *data = y.mutable_data();
  std::copy(x.data(), x.data() + n, data);
  double gain = gain_db;
  if (normalize)
    gain = kalvo_frontend::NormalizingGain(kalvo_frontend::MeasureClipping(data, n).peak,
                                           target_dbfs);
  kalvo_frontend::ApplyGain(gain, data, n);
  return y;
}

py::tuple Clipping(const Array &x) {
  const kalvo_frontend::ClipStats s =
      kalvo_frontend::MeasureClipping(x.data(), static_cast<size_t>(x.size()));
  return py::make_tuple(s.clipped, s.peak, kalvo_frontend::PeakDbfs(s.peak));
}

}  // namespace

void AddAudioBindings(py::module_ &m) {
  m.def("read_audio", &ReadAudio);
  m.def("read_audio_header", &ReadAudioHeader);
  m.def("output_format", &OutputFormat);
  m.def("write_audio", &WriteAudioFile);
  m.def("write_text", &WriteText);
  m.def("clipping", &Clipping);
  m.def("transformed_length", &kalvo_frontend::TransformedLength);
  m.def("read_f0_text", &ReadF0Text);
  m.def("looks_like_f0_text", [](const std::string &path) {
    const CLocaleScope c_locale;
    return kalvo_frontend::LooksLikeF0Text(path);
  });
  m.def("level", &Level);
  m.attr("default_normalize_dbfs") = kalvo_frontend::kDefaultNormalizeDbfs;
  m.attr("max_gain_db") = kalvo_frontend::kMaxGainDb;
  m.attr("min_normalize_dbfs") = kalvo_frontend::kMinNormalizeDbfs;
}

std::string WriteSafely(const std::string &path, const kalvo_frontend::FileWriter &write) {
  std::string error, notes;
  bool ok;
  int error_number = 0;
  {
    py::gil_scoped_release release;
    const CLocaleScope c_locale;
    errno = 0;
    ok = kalvo_frontend::WriteOutput(path, write, &error, &notes);
    error_number = errno;
  }
  if (!ok) ThrowOSError(error, error_number);
  return notes;
}
