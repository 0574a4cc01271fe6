// SPDX-License-Identifier: BSD-3-Clause
// Audio files for the pipeline (kalvo/pipeline.h), in the separate library
// libkalvo_audio (pkg-config kalvo-audio, CMake Kalvo::kalvo_audio) so that
// libkalvo itself needs no audio library: read through libsndfile in every
// format it decodes (every WAV layout, FLAC, Ogg Vorbis, AIFF, MP3), written
// as WAV, FLAC, Ogg Vorbis or AIFF by the file name's extension, as the
// command-line tool reads and writes them.
//
// Typical calling sequence:
//   double *x; int x_length, fs;
//   if (KalvoReadAudio("in.flac", &x, &x_length, &fs) != KALVO_OK) fail;
//   ... KalvoAnalyze(x, x_length, fs, ...) ...
//   KalvoFreeAudio(x);
//   if (KalvoWriteAudio("out.wav", y, y_length, fs, 0) != KALVO_OK) fail;
//
// Nothing here prints. Calls on different files may run concurrently.
#ifndef KALVO_AUDIOFILE_H_
#define KALVO_AUDIOFILE_H_

#include "kalvo/helpers.h"
#include "kalvo/status.h"

KALVO_BEGIN_C_DECLS

// Reads path into a new array of *length mono samples (several channels
// are averaged; integer encodings scaled to [-1, 1) as libsndfile scales
// them) at *fs Hz, which must lie within GetKalvoRanges (8000 to 384000),
// with 1 to 2^30 samples per channel. On success *samples belongs to the
// caller, to be freed with KalvoFreeAudio; on failure the three outputs are
// not written.
// Returns KALVO_ERROR_ARGUMENT for a null argument; KALVO_ERROR_OPEN when
// the file cannot be opened; KALVO_ERROR_READ for a file libsndfile cannot
// decode, a rate out of range, no samples or too many; KALVO_ERROR_MEMORY
// when an allocation failed.
KALVO_EXPORT KalvoStatus KalvoReadAudio(const char *path, double **samples, int *length,
                                        int *fs);

// Frees an array from KalvoReadAudio; null is ignored.
KALVO_EXPORT void KalvoFreeAudio(double *samples);

// Writes samples[0 .. length - 1] (length >= 1) at fs Hz (8000 to 384000)
// to path, in the format of its extension (.wav, .flac, .ogg, .aif/.aiff,
// any case) with bits 16, 24 or 32 (32-bit float; not FLAC), or 0 for the
// container's default (16-bit; Vorbis for .ogg, which takes no bits).
// Integer encodings take trunc(x * (2^(bits-1) - 1)) clamped to the sample
// range, as kalvo resynth writes them. The file is complete in a temporary
// beside path before it replaces path; a failure leaves path as it was.
// Returns KALVO_ERROR_ARGUMENT for a null argument, a length, rate or bits
// out of range; KALVO_ERROR_FORMAT for an unknown extension or an encoding
// the container cannot hold; KALVO_ERROR_OPEN when the temporary cannot be
// created; KALVO_ERROR_WRITE when the file cannot be written or renamed.
KALVO_EXPORT KalvoStatus KalvoWriteAudio(const char *path, const double *samples, int length,
                                         int fs, int bits);

KALVO_END_C_DECLS

#endif  // KALVO_AUDIOFILE_H_
