// SPDX-License-Identifier: BSD-3-Clause
// WAV audio files: reading mono uncompressed PCM files into doubles and
// writing doubles as 16-bit PCM mono files.
//
// Typical calling sequence:
//   int x_length = GetAudioLength("in.wav");  // 0: cannot open, -1: rejected
//   double *x = caller-allocated array of x_length doubles;
//   int fs, nbit;
//   wavread("in.wav", &fs, &nbit, x);
//   ... process x ...
//   wavwrite(y, y_length, fs, 16, "out.wav");
//
// Problems are reported as one line on standard output:
//   "File not found."          wavread cannot open the file
//   "File cannot be opened."   wavwrite cannot create the file
//   "File cannot be written."  wavwrite could not write every byte
//   "RIFF error.", "WAVE error.", "fmt error."   wrong container tags
//   "fmt (2) error."           format chunk not the plain 16 bytes (or cut short)
//   "Format ID error."         not integer PCM
//   "This function cannot support stereo file"   more than one channel
//   "Unsupported bit depth."   bits per sample below 8 or not a multiple of 8
//   "data error."              wavread found no data chunk
// Accepted files: "RIFF"/"WAVE", a 16-byte "fmt " chunk right after the RIFF
// header (PCM, one channel, 8, 16, 24 or 32 bits; 8-bit samples unsigned with
// offset 128, deeper samples two's complement, all little-endian), then any
// chunks up to the "data" chunk, which is found by walking the chunk list.
// A data chunk that is shorter than declared yields the whole samples that
// are present.
#ifndef KALVO_AUDIOIO_H_
#define KALVO_AUDIOIO_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Writes x[0..x_length-1] to filename as a 16-bit PCM mono WAV file with a
// 44-byte header, sampling frequency fs (Hz). Each sample is stored as
// trunc(x[i] * 32767) clamped to [-32768, 32767]; NaN is stored as 0.
// nbit is ignored (the file is always 16-bit). A negative x_length writes an
// empty data chunk. Overwrites an existing file.
KALVO_EXPORT void wavwrite(const double *x, int x_length, int fs, int nbit,
                           const char *filename);

// Number of samples in the data chunk of filename: 0 when the file cannot
// be opened, -1 when the header is rejected (a message is printed) or no
// data chunk is found (no message). The count is limited to the whole
// samples present in the file.
KALVO_EXPORT int GetAudioLength(const char *filename);

// Reads filename. On success stores the sampling frequency (Hz) in *fs, the
// bits per sample (8, 16, 24, 32, ...) in *nbit and the samples, scaled to
// [-1, 1) (depths beyond 53 bits may round up to 1.0), in x[0..n-1], n = GetAudioLength(filename); x is caller-allocated
// with at least n doubles. When the file cannot be opened or its header is
// rejected, *fs, *nbit and x are untouched; when only the data chunk is
// missing, *fs and *nbit are stored and x is untouched.
KALVO_EXPORT void wavread(const char *filename, int *fs, int *nbit, double *x);

KALVO_END_C_DECLS

#endif  // KALVO_AUDIOIO_H_
