// SPDX-License-Identifier: BSD-3-Clause
// The whole pipeline in a few calls: analysis with the command-line tool's
// defaults into a parameter set the library owns, the tool's pitch, formant
// and speed changes, synthesis to a chosen length, and the set's files. The
// same steps as `kalvo analyze`, `kalvo resynth` and `kalvo synth` run, so
// the results are their bytes.
//
// Typical calling sequence (what `kalvo resynth IN --pitch 3 --formant 1.1`
// does between reading and writing the audio, kalvo/audiofile.h):
//   KalvoAnalysisSettings a;  KalvoInitializeAnalysisSettings(&a);
//   KalvoParameterSet set;    KalvoInitializeParameterSet(&set);
//   if (KalvoAnalyze(x, x_length, fs, &a, &set) != KALVO_OK) fail;
//   KalvoTransformSettings t; KalvoInitializeTransformSettings(&t);
//   t.pitch = 3.0; t.formant = 1.1;
//   if (KalvoTransform(&t, &set) != KALVO_OK) fail;
//   y_length = KalvoTransformedLength(x_length, t.speed);  // as many samples as x
//   allocate y[y_length];
//   if (KalvoSynthesize(&set, y_length, 0, y) != KALVO_OK) fail;
//   KalvoFreeParameterSet(&set);
//
// Every call returns a KalvoStatus (kalvo/status.h; KalvoStatusText words
// it). A call that fails writes none of its outputs: a set passed in stays
// as it was, an output array is not touched, no file is created or
// replaced. Nothing here prints, reads the environment or installs signal
// handlers.
//
// Threads: every function may run concurrently with any other on different
// sets, with the same results as alone (the Gaussian generator the stages
// draw from is per thread and reseeded by each stage that uses it). A set
// must not be used by two calls at once. threads in the settings only spreads
// one call over more cores: the bytes stay the same.
#ifndef KALVO_PIPELINE_H_
#define KALVO_PIPELINE_H_

#include "kalvo/helpers.h"
#include "kalvo/status.h"

KALVO_BEGIN_C_DECLS

// F0 estimators.
enum { KALVO_F0_HARVEST = 0, KALVO_F0_DIO = 1 };
// Who makes the voiced/unvoiced decision: the estimator followed by
// RefineVoicing (kalvo/voicing.h) on the waveform, or the estimator alone.
enum { KALVO_VOICING_REFINED = 0, KALVO_VOICING_ESTIMATOR = 1 };
// The F0 of voiced frames: the estimator's, or re-measured from the
// waveform's periods around each frame (what `kalvo resynth` uses).
enum { KALVO_CONTOUR_ESTIMATOR = 0, KALVO_CONTOUR_PERIODS = 1 };
// The aperiodicity: D4C's, or raised where the input's neighbouring periods
// match poorly, so that a resynthesis is no more periodic than the input
// (what `kalvo resynth` uses).
enum { KALVO_PERIODICITY_ESTIMATOR = 0, KALVO_PERIODICITY_INPUT = 1 };

// Analysis settings. Zero selects the library's default wherever it says so;
// the ranges are those of GetKalvoRanges (kalvo/limits.h).
typedef struct {
  int f0_method;        // KALVO_F0_HARVEST (default) or KALVO_F0_DIO
  // 0 = the estimator's default (InitializeHarvestOption, InitializeDioOption)
  double frame_period;  // ms, 0.5 to 1000
  double f0_floor;      // Hz, 10 to 500 and at most GetF0FloorLimitForCheapTrick(fs);
                        // also sizes the envelope's FFT (the default floor does not)
  double f0_ceil;       // Hz, above the floor and below the estimator's ceiling at
                        // fs (GetF0CeilLimitForHarvest, GetF0CeilLimitForDio(fs, 1))
  int voicing;          // KALVO_VOICING_REFINED (default) or KALVO_VOICING_ESTIMATOR
  int contour;          // KALVO_CONTOUR_ESTIMATOR (default) or KALVO_CONTOUR_PERIODS
  int periodicity;      // KALVO_PERIODICITY_ESTIMATOR (default) or KALVO_PERIODICITY_INPUT
  double segment;       // s, 0 = F0 over the whole input (default); else 4 to 86400:
                        // F0 in pieces of about this length (see the tool's --segment)
  int threads;          // threads in all, the calling one included: 1 runs on the
                        // calling thread, 0 (default) one per core; at most
                        // GetKalvoMaxThreads(). The bytes do not depend on it.
} KalvoAnalysisSettings;

// The defaults above, the settings of `kalvo analyze` without options
// (`kalvo resynth` analyses with KALVO_F0_DIO, KALVO_CONTOUR_PERIODS and
// KALVO_PERIODICITY_INPUT).
KALVO_EXPORT void KalvoInitializeAnalysisSettings(KalvoAnalysisSettings *settings);

// A parameter set whose arrays the library owns. The caller owns the record;
// it may read every field and change values inside the arrays (say, edit
// f0), but must not replace, resize or free the arrays: KalvoTransform and
// KalvoReadParameterSet replace them, KalvoFreeParameterSet frees them.
// internal holds the storage; leave it alone.
typedef struct {
  int fs;                      // Hz
  double frame_period;         // ms
  int fft_size;                // rows hold fft_size / 2 + 1 values
  int f0_length;               // frames
  int x_length;                // samples analysed; after a speed change the
                               // transformed count; 0 when read from files
  double *temporal_positions;  // f0_length frame times, s
  double *f0;                  // f0_length values, Hz, 0 = unvoiced
  double **spectrogram;        // f0_length rows of fft_size / 2 + 1 power values
  double **aperiodicity;       // f0_length rows of fft_size / 2 + 1 ratios in (0, 1]
  void *internal;
} KalvoParameterSet;

// An empty set (all zero, null arrays): what every call that fills a set
// expects, and what KalvoFreeParameterSet leaves.
KALVO_EXPORT void KalvoInitializeParameterSet(KalvoParameterSet *set);

// Releases the set's arrays and empties it; an empty set is left as it is.
KALVO_EXPORT void KalvoFreeParameterSet(KalvoParameterSet *set);

// Analyses x[0 .. x_length - 1] (mono, nominally in [-1, 1]; 1 to 2^30
// samples; finite, at most GetMaxSampleMagnitude() in magnitude; samples
// beyond full scale are analysed as they are) at fs Hz (8000 to 384000):
// F0 (Harvest, or DIO refined by StoneMask), the voicing refinement, the
// envelope (CheapTrick) and the aperiodicity (D4C) on one frame grid of
// GetSamplesForDIO(fs, x_length, frame_period) frames. set must be empty
// (KalvoInitializeParameterSet); on success it owns the result. settings
// may be null for the defaults.
// Returns KALVO_ERROR_ARGUMENT for a null x or set, a set that is not
// empty, or a length, rate or setting out of range; KALVO_ERROR_SIGNAL for
// samples not finite or too large; KALVO_ERROR_SEGMENT when no piece start
// fits this frame period and rate; KALVO_ERROR_PARAMETERS when a stage
// left rows unwritten; KALVO_ERROR_MEMORY when an allocation failed.
KALVO_EXPORT KalvoStatus KalvoAnalyze(const double *x, int x_length, int fs,
                                      const KalvoAnalysisSettings *settings,
                                      KalvoParameterSet *set);

// Pitch, formant and speed changes, as `kalvo resynth` makes them.
typedef struct {
  double pitch;    // semitones, -36 to 36 (default 0): F0 times 2^(pitch / 12)
  double formant;  // 0.25 to 4 (default 1): the envelope's frequency axis
                   // scaled; above 1 moves the formants up
  double speed;    // 0.25 to 4 (default 1): the frame grid resampled, so the
                   // output lasts 1 / speed as long
} KalvoTransformSettings;

// pitch 0, formant 1, speed 1: the identity, which leaves every bit.
KALVO_EXPORT void KalvoInitializeTransformSettings(KalvoTransformSettings *settings);

// Transforms a set (from KalvoAnalyze or KalvoReadParameterSet) in place.
// A speed change resamples the grid to (int)((f0_length - 1) / speed) + 1
// frames, replacing the arrays, and sets x_length to KalvoTransformedLength.
// Returns KALVO_ERROR_ARGUMENT for a null argument, an empty set or a
// setting out of range; KALVO_ERROR_MEMORY when an allocation failed.
KALVO_EXPORT KalvoStatus KalvoTransform(const KalvoTransformSettings *settings,
                                        KalvoParameterSet *set);

// Samples `kalvo resynth` writes for an x_length-sample input at this
// speed: round(x_length / speed), halves away from zero, at least 1; -1
// for an x_length below 1 or a speed outside 0.25 to 4.
KALVO_EXPORT int KalvoTransformedLength(int x_length, double speed);

// Synthesizes exactly y_length samples (1 to 2^31 - 2) from the set into
// y[0 .. y_length - 1] (caller-allocated), as `kalvo synth --length` and
// `kalvo resynth` do: the batch synthesizer's output of that length, which
// is Synthesis (kalvo/synthesis.h) up to the end of the extended frame grid
// (f0_length frame periods) and zeros beyond. The set's grid length is
// GetSynthesisLength(f0_length, frame_period, fs) (kalvo/limits.h).
// threads as in KalvoAnalysisSettings. The set needs at least 2 frames and
// values the synthesizer accepts (F0 finite, 0 or positive below fs / 2;
// envelope finite and > 0; aperiodicity in (0, 1]), as `kalvo synth` checks
// a set's files; `kalvo resynth` does not check its own transformed set, so
// a pitch shift that takes an F0 to fs / 2 or beyond is refused here only.
// Returns KALVO_ERROR_ARGUMENT for a null argument, an empty set, a
// y_length or threads out of range; KALVO_ERROR_PARAMETERS for a set the
// synthesizer refuses; KALVO_ERROR_MEMORY when an allocation failed.
KALVO_EXPORT KalvoStatus KalvoSynthesize(const KalvoParameterSet *set, int y_length,
                                         int threads, double *y);

// Gives y[0 .. y_length - 1] the active speech level of reference[0 ..
// reference_length - 1] (both at fs Hz), in place, as `kalvo resynth` does by
// default (--level keep): the RMS over the 10 ms frames within 40 dB of the
// loudest frame is matched by one gain for the whole output, lowered when
// the peak would pass -0.1 dBFS (never a hard clip); a silent reference
// gives a silent y. Call it after KalvoSynthesize with the analysed input
// as the reference. Returns KALVO_ERROR_ARGUMENT for a null array or a
// length or rate out of range.
KALVO_EXPORT KalvoStatus KalvoKeepLevel(const double *reference, int reference_length,
                                        int fs, double *y, int y_length);

// Writes PREFIX.f0, PREFIX.sp and PREFIX.ap (the library's parameter files,
// kalvo/parameterio.h; full rows) and the set's record PREFIX.json, as
// `kalvo analyze -o PREFIX` writes them: each file is complete in a
// temporary beside its target before it replaces it, and the record comes
// last. A failure leaves the old files (a failure between the renames can
// leave a mixed set, which the record then tells apart).
// Returns KALVO_ERROR_ARGUMENT for a null argument or an empty set;
// KALVO_ERROR_OPEN when a file cannot be created; KALVO_ERROR_WRITE when
// it cannot be written completely.
KALVO_EXPORT KalvoStatus KalvoWriteParameterSet(const char *prefix,
                                                const KalvoParameterSet *set);

// Reads PREFIX.f0, PREFIX.sp and PREFIX.ap as `kalvo synth PREFIX` does:
// the headers checked against each other, the library's ranges and the
// record PREFIX.json (when there is one) before anything is allocated,
// coded rows decoded, and the values checked as KalvoSynthesize needs them.
// set must be empty; on success it owns the set (x_length 0).
// Returns KALVO_ERROR_ARGUMENT for a null argument or a set that is not
// empty; KALVO_ERROR_OPEN when a file cannot be opened; KALVO_ERROR_READ
// for files that are not such a set, do not belong together, do not match
// their record or hold values out of range; KALVO_ERROR_MEMORY when an
// allocation failed.
KALVO_EXPORT KalvoStatus KalvoReadParameterSet(const char *prefix,
                                               KalvoParameterSet *set);

KALVO_END_C_DECLS

#endif  // KALVO_PIPELINE_H_
