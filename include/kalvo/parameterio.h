// SPDX-License-Identifier: BSD-3-Clause
// Parameter files: the F0 contour, the spectral envelope and the
// aperiodicity in small little-endian binary files with tagged headers.
//
// Typical calling sequence:
//   WriteF0("a.f0", f0_length, frame_period, temporal_positions, f0, 0);
//   WriteSpectralEnvelope("a.sp", fs, f0_length, frame_period, fft_size, 0,
//                         spectrogram);
//   ...
//   int n = (int)GetHeaderInformation("a.sp", "NOF ");
//   int nod = (int)GetHeaderInformation("a.sp", "NOD ");
//   int w = nod != 0 ? nod : (int)GetHeaderInformation("a.sp", "FFT ") / 2 + 1;
//   allocate n rows of w doubles (check n and w are sane first);
//   if (!ReadSpectralEnvelope("a.sp", rows)) handle the failure;
//
// Layouts (ints 32-bit signed, doubles 64-bit IEEE, little-endian, no padding):
//   F0 file:     "F0  " "NOF " n "FP  " frame_period, then n doubles (Hz);
//                24 + 8n bytes.
//   SPEC / AP:   "SPEC" or "AP  ", "NOF " n "FP  " frame_period "FFT " fft_size
//                "NOD " number_of_dimensions "FS  " fs, then n rows of w
//                doubles, w = number_of_dimensions, or fft_size/2 + 1 when it
//                is 0; 48 + 8nw bytes.
//
// Problems are reported as one line on standard output:
//   "File cannot be opened."   the file cannot be opened
//   "File cannot be written."  a writer could not write every byte
//   "Header error."            wrong type tag or wrong or missing header tag
//   "Header value out of range."  negative frame count, row width below 1,
//                              size overflow, or (F0) a frame period that is
//                              not finite and positive
//   "File size does not match the header."  the file is shorter or longer
//                              than its header promises
// A reader that fails returns 0 and leaves the caller's arrays untouched
// (except on a read error after the size check, when contents are undefined).
#ifndef KALVO_PARAMETERIO_H_
#define KALVO_PARAMETERIO_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Writes f0[0..f0_length-1] (Hz) with frame_period (ms). text_flag 1 writes
// a text table instead, one "%.5f %.5f\r\n" line of temporal_positions[i]
// (s) and f0[i] per frame, without a header (not readable by ReadF0); for
// any other text_flag temporal_positions is not used and may be NULL.
KALVO_EXPORT void WriteF0(const char *filename, int f0_length,
                          double frame_period,
                          const double *temporal_positions, const double *f0,
                          int text_flag);

// Reads a binary F0 file written by WriteF0. f0 and temporal_positions are
// caller-allocated with GetHeaderInformation(filename, "NOF ") doubles each;
// temporal_positions[i] = (i / 1000.0) * frame_period, in seconds.
// Returns 1 on success, 0 on failure.
KALVO_EXPORT int ReadF0(const char *filename, double *temporal_positions,
                        double *f0);

// Writes an envelope file: f0_length rows of spectrogram, each of
// w = number_of_dimensions doubles, or fft_size/2 + 1 when
// number_of_dimensions is 0 (full power spectra). fs in Hz, frame_period
// in ms; both are stored in the header only.
KALVO_EXPORT void WriteSpectralEnvelope(const char *filename, int fs,
                                        int f0_length, double frame_period,
                                        int fft_size, int number_of_dimensions,
                                        const double *const *spectrogram);

// Reads the rows of an envelope file into spectrogram: the caller allocates
// "NOF " row pointers, each row holding w doubles as described at
// WriteSpectralEnvelope. Returns 1 on success, 0 on failure.
KALVO_EXPORT int ReadSpectralEnvelope(const char *filename,
                                      double **spectrogram);

// As WriteSpectralEnvelope, with the type tag "AP  ".
KALVO_EXPORT void WriteAperiodicity(const char *filename, int fs,
                                    int f0_length, double frame_period,
                                    int fft_size, int number_of_dimensions,
                                    const double *const *aperiodicity);

// As ReadSpectralEnvelope, for a file with the type tag "AP  ".
KALVO_EXPORT int ReadAperiodicity(const char *filename, double **aperiodicity);

// The header value that follows the four-byte tag parameter ("NOF ", "FP  ",
// "FFT ", "NOD ", "FS  ", or a type tag) within the first 13 four-byte words
// of filename: the frame period in ms for "FP  ", otherwise the 32-bit int
// converted to double. 0.0 when the file cannot be opened (message printed),
// the tag is not found or the value is cut short. The value is returned as
// stored: validate it before sizing arrays from it.
KALVO_EXPORT double GetHeaderInformation(const char *filename,
                                         const char *parameter);

KALVO_END_C_DECLS

#endif  // KALVO_PARAMETERIO_H_
