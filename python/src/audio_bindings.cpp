// read_audio, write_audio, output_format, clipping and the F0 text reader
// of the _kalvo module: thin wrappers of the shared layer's frontend/audiofile,
// frontend/level and frontend/f0text. Reasons come back
// as ValueError (bad file or format) or OSError (write failed); the Python
// layer adds the file name.
#include "audio_bindings.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "frontend/audiofile.h"
#include "frontend/f0text.h"
#include "frontend/level.h"
#include "frontend/transform.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// (x, fs, channels, format description).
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
  return py::make_tuple(x, audio.fs, audio.channels, audio.format);
}

// (fs, channels, frames, format description) from the header.
py::tuple ReadAudioHeader(const std::string &path) {
  kalvo_frontend::AudioHeader h;
  std::string error;
  if (!kalvo_frontend::ReadAudioHeader(path, &h, &error)) throw std::invalid_argument(error);
  return py::make_tuple(h.fs, h.channels, h.frames, h.format);
}

int OutputFormat(const std::string &path, const std::string &bits) {
  int format = 0;
  std::string error;
  if (!kalvo_frontend::OutputFormatFor(path, bits, &format, &error))
    throw std::invalid_argument(error);
  return format;
}

void WriteAudio(const std::string &path, const Array &x, int fs, int format) {
  if (x.ndim() != 1) throw std::invalid_argument("x must be 1-D");
  std::string error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = kalvo_frontend::WriteAudio(path, x.data(), static_cast<size_t>(x.size()), fs, format,
                                    &error);
  }
  if (!ok) throw py::value_error(error);
}

// (f0, t, frame_period) of an F0 text file; frame_period 0 infers the grid.
py::tuple ReadF0Text(const std::string &path, double frame_period) {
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
  m.def("write_audio", &WriteAudio);
  m.def("clipping", &Clipping);
  m.def("transformed_length", &kalvo_frontend::TransformedLength);
  m.def("read_f0_text", &ReadF0Text);
  m.def("looks_like_f0_text", &kalvo_frontend::LooksLikeF0Text);
  m.attr("default_normalize_dbfs") = kalvo_frontend::kDefaultNormalizeDbfs;
}
