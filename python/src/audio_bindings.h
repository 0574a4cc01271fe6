// Bindings of the shared layer's audio files and output level.
#ifndef KALVO_PYTHON_AUDIO_BINDINGS_H_
#define KALVO_PYTHON_AUDIO_BINDINGS_H_

#include <pybind11/pybind11.h>

void AddAudioBindings(pybind11::module_ &m);

#endif  // KALVO_PYTHON_AUDIO_BINDINGS_H_
