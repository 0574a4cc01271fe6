// SPDX-License-Identifier: BSD-3-Clause
// The periodic part of the batch synthesis alone: the pulses and responses
// SynthesisParallel (kalvo/parallel.h) adds without their noise, for callers
// that measure the periods of a synthesis rather than listen to it.
#ifndef KALVO_PERIODICSYNTHESIS_H_
#define KALVO_PERIODICSYNTHESIS_H_

#include "kalvo/helpers.h"
#include "kalvo/parallel.h"

KALVO_BEGIN_C_DECLS

// Takes the arguments of SynthesisParallel, with the same ranges and
// ownership, and writes into y what it would write with every noise
// response zero: voiced pulses (per-sample voicing above 0.5) add their
// periodic response scaled as there, unvoiced pulses add nothing. Draws
// nothing from the calling thread's Gaussian generator after reseeding it;
// the same bytes for any pool.
KALVO_EXPORT void PeriodicSynthesisParallel(const double *f0, int f0_length,
                                            const double *const *spectrogram,
                                            const double *const *aperiodicity,
                                            int fft_size, double frame_period,
                                            int fs, KalvoPool *pool,
                                            int y_length, double *y);

KALVO_END_C_DECLS

#endif  // KALVO_PERIODICSYNTHESIS_H_
