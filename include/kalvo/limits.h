// SPDX-License-Identifier: BSD-3-Clause
// The library's rules that callers need before they call: output lengths,
// the highest F0 each estimator can search at a sampling rate, CheapTrick's
// window rule, the ranges of the user-facing settings, and the header of a
// parameter file as a record. The command-line tool and the Python package
// ask these functions instead of working the rules out again.
//
// Typical calling sequence:
//   KalvoRanges r; GetKalvoRanges(&r);
//   check fs against r.fs_min..r.fs_max, the F0 floor against
//   r.f0_floor_min..r.f0_floor_max, the frame period against
//   r.frame_period_min..r.frame_period_max;
//   check f0_ceil < GetF0CeilLimitForHarvest(fs) (or ...ForDio(fs, speed));
//   int y_length = GetSynthesisLength(f0_length, frame_period, fs);
//   if (y_length < 0) the output does not fit an int;
//
//   KalvoParameterHeader h;
//   if (ParseParameterHeader(bytes, size, &h) == kKalvoHeaderOk &&
//       CheckParameterHeaderRanges(&h)) allocate h.f0_length rows of
//       h.row_width doubles; the file holds h.file_bytes bytes.
// Nothing here prints, allocates or keeps state.
#ifndef KALVO_LIMITS_H_
#define KALVO_LIMITS_H_

#include <stddef.h>
#include <stdio.h>

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// ---- lengths ----

// Samples that Synthesis writes for f0_length frames of frame_period ms at
// fs Hz: (int)((f0_length - 1) * frame_period / 1000.0 * fs) + 1, evaluated
// in that order. -1 when f0_length < 1, fs < 1, frame_period is not finite
// and positive, or the count does not fit an int.
KALVO_EXPORT int GetSynthesisLength(int f0_length, double frame_period,
                                    int fs);

// ---- estimator rules ----

// Harvest decimates to a working rate of fs / r, r = round(fs / 8000)
// clamped to 1..12, and searches up to f0_ceil * 1.1: f0_ceil must lie
// below the returned value, (fs / r) / 2.2 Hz. 0.0 when fs < 1.
KALVO_EXPORT double GetF0CeilLimitForHarvest(int fs);

// DIO works at fs / speed (speed clamped to 1..12): f0_ceil must lie below
// the returned value, (fs / speed) / 2 Hz. 0.0 when fs < 1.
KALVO_EXPORT double GetF0CeilLimitForDio(int fs, int speed);

// F0 (Hz) at which CheapTrick analyses frames whose F0 is at or below the
// floor that fft_size allows (unvoiced frames included): 500.
KALVO_EXPORT double GetUnvoicedF0ForCheapTrick(void);

// Length in samples of CheapTrick's window for an analysis F0 of f0 Hz
// (> 0) at fs Hz: 2 * round(1.5 * fs / f0) + 1. The window must fit
// fft_size.
KALVO_EXPORT int GetWindowLengthForCheapTrick(int fs, double f0);

// 1 when fft_size is a power of two of at least 4 that holds the window of
// the unvoiced analysis F0 at fs (fs >= 1), so that CheapTrick accepts every
// F0 contour below fs / 2 with it at fs >= 8000 Hz; 0 otherwise.
KALVO_EXPORT int IsFFTSizeUsableForCheapTrick(int fs, int fft_size);

// Largest output the command-line tool and Python synthesize, in samples:
// 2^31 - 2, the longest y_length an int holds with room for the closing
// sample. A WAV of it passes the 32-bit chunk sizes of RIFF (by 36 bytes at
// 16 bits), so such outputs are written as RF64.
KALVO_EXPORT long long GetMaxSynthesisLength(void);

// GetSynthesisLength's count in 64 bits, for frame counts and rates whose
// output would not fit an int: -1 when f0_length < 1, fs < 1, frame_period
// is not finite and positive, or the count exceeds 2^62.
KALVO_EXPORT long long GetSynthesisLength64(long long f0_length,
                                            double frame_period, int fs);

// Lowest F0 (Hz) that Synthesis renders as voiced with fft_size at fs:
// (fs / fft_size, an integer quotient) + 1.0. Frames with a smaller positive
// F0 are unvoiced there, while the realtime synthesizer would place pulses
// that far apart. 0.0 when fs < 1 or fft_size < 1.
KALVO_EXPORT double GetLowestVoicedF0ForSynthesis(int fs, int fft_size);

// Pulses Synthesis places for f0_length frames of f0 (Hz) at frame_period
// ms and fs Hz with fft_size, within a few: each frame's period of voiced
// pulses at its F0, or of the 500 Hz pulses that drive unvoiced samples
// (F0 0, or below GetLowestVoicedF0ForSynthesis). Each pulse costs a few
// transforms of fft_size points, so this is the synthesis's work. 0.0 for
// bad arguments; non-finite F0 values count as unvoiced, values above fs / 2
// (which the synthesizers' callers refuse) as fs / 2.
KALVO_EXPORT double GetSynthesisPulseCount(const double *f0, int f0_length,
                                           double frame_period, int fs,
                                           int fft_size);

// 1 when the codec and the synthesizers take fft_size: a power of two of at
// least 4 and at most KalvoRanges.max_fft_size. 0 otherwise.
KALVO_EXPORT int IsFFTSizeUsableForSynthesis(int fft_size);

// Most coefficients an envelope coded for fft_size can hold: fft_size / 4 + 1
// (coefficient k needs bin k of the decoder's fft_size / 2 transform). 0 when
// fft_size is not usable for synthesis.
KALVO_EXPORT int GetMaxCodedDimensions(int fft_size);

// Highest F0 floor (Hz) whose FFT length from GetFFTSizeForCheapTrick at fs
// still holds the window of the unvoiced analysis F0. A higher floor leaves
// the envelope of unvoiced frames unwritten. Above 500 Hz for every fs from
// 8000 Hz up; 0.0 when fs < 1.
KALVO_EXPORT double GetF0FloorLimitForCheapTrick(int fs);

// Largest sample magnitude the estimators take: 2^64. Powers up to the
// fourth of sums over 2^31 such samples stay finite. Samples above 1.0 are
// valid (above full scale) but unusual.
KALVO_EXPORT double GetMaxSampleMagnitude(void);

// Smallest spectral envelope value the synthesizers render: 1e-300. The
// noise path takes the logarithm of the envelope times the aperiodic ratio
// (at least 0.001^2, GetSafeAperiodicity), which below this floor leaves the
// normal doubles and reaches log(0): the output turns to NaN. Values above
// 0 but below it (subnormals such as 1e-320) are refused like 0.
KALVO_EXPORT double GetMinEnvelopeValue(void);

// ---- ranges of the settings the command-line tool and Python accept ----

typedef struct {
  // Sampling rate, Hz. Below 8000 Hz CheapTrick's default FFT sizes no
  // longer hold every frame; above 384000 Hz nothing is gained (Harvest
  // works at 32 kHz at most).
  int fs_min;
  int fs_max;
  // F0 floor of the estimators, Hz. The floor also sizes the envelope's
  // FFT, which must hold the window of the unvoiced analysis F0: the floor
  // is at most that F0 (500 Hz). At 10 Hz the FFT of the highest rate is
  // 2^17 points.
  double f0_floor_min;
  double f0_floor_max;
  // Frame period, ms. Harvest runs on a 1 ms grid, so shorter periods only
  // repeat frames; 0.5 ms bounds the frame count of a long input. At
  // 1000 ms a frame spans several syllables: coarser grids describe no
  // speech.
  double frame_period_min;
  double frame_period_max;
  // Largest frame count and FFT size of a parameter file worth allocating.
  int max_frames;
  int max_fft_size;
} KalvoRanges;

// Fills *ranges (caller-allocated) with the values above:
// fs 8000..384000, F0 floor 10..500, frame period 0.5..1000,
// max_frames 2^26, max_fft_size 2^20. F0 ceilings are bounded per rate by
// GetF0CeilLimitForHarvest and GetF0CeilLimitForDio.
KALVO_EXPORT void GetKalvoRanges(KalvoRanges *ranges);

// ---- parameter-file headers ----

// The header of an F0, envelope or aperiodicity file (layouts in
// parameterio.h).
typedef struct {
  char type[5];              // "F0  ", "SPEC" or "AP  ", NUL-terminated
  int f0_length;             // "NOF ", frames
  double frame_period;       // "FP  ", ms
  int fft_size;              // "FFT " (0 in an F0 file)
  int number_of_dimensions;  // "NOD ", 0 = full rows (0 in an F0 file)
  int fs;                    // "FS  ", Hz (0 in an F0 file)
  int row_width;             // doubles per frame: 1 in an F0 file, else
                             // number_of_dimensions or fft_size / 2 + 1
  int header_bytes;          // 24 (F0) or 48
  long long file_bytes;      // header_bytes + 8 * f0_length * row_width
} KalvoParameterHeader;

// Kinds of parameter file, and the type tag that opens each (the `type` of
// its parsed header); NULL for any other kind.
enum {
  kKalvoF0File = 0,
  kKalvoEnvelopeFile = 1,
  kKalvoAperiodicityFile = 2
};
KALVO_EXPORT const char *GetParameterFileTag(int kind);

// Results of the header parsers.
enum {
  kKalvoHeaderOk = 0,
  kKalvoHeaderShort = 1,       // fewer bytes than the header of its type
  kKalvoHeaderUnknownType = 2, // the first four bytes are no type tag
  kKalvoHeaderMalformed = 3,   // a field tag is wrong or missing
  kKalvoHeaderOutOfRange = 4   // a value the readers refuse: a negative
                               // frame count, a row width below 1, a size
                               // past 2^63, or (F0) a frame period that is
                               // not finite and positive
};

// Parses the header at the start of size bytes at data (caller-owned).
// Accepts exactly the headers that ReadF0, ReadSpectralEnvelope and
// ReadAperiodicity accept; the file size is not checked here (compare it
// with file_bytes). Returns a kKalvoHeader code; *header is filled only on
// kKalvoHeaderOk.
KALVO_EXPORT int ParseParameterHeader(const void *data, size_t size,
                                      KalvoParameterHeader *header);

// As ParseParameterHeader, reading the header from fp's current position
// (the stream is left just after the bytes read).
KALVO_EXPORT int ReadParameterHeader(FILE *fp, KalvoParameterHeader *header);

// 1 when a parsed header lies within GetKalvoRanges: 1 to max_frames
// frames and a frame period in range; for SPEC and AP also a power-of-two
// fft_size of 4 to max_fft_size, number_of_dimensions 0 to
// fft_size / 2 + 1 and fs in range. 0 otherwise.
KALVO_EXPORT int CheckParameterHeaderRanges(const KalvoParameterHeader *header);

KALVO_END_C_DECLS

#endif  // KALVO_LIMITS_H_
