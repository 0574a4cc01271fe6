// SPDX-License-Identifier: BSD-3-Clause
// Parallel analysis and synthesis: the estimators and the batch synthesizer
// spread over a pool of the library's own threads, with exactly the bytes of
// their serial forms.
//
// Typical calling sequence:
//   KalvoPool *pool = CreateKalvoPool(0);      // 0: one thread per core
//   HarvestParallel(x, x_length, fs, &harvest_option, pool,
//                   temporal_positions, f0);
//   CheapTrickParallel(x, x_length, fs, temporal_positions, f0, f0_length,
//                      &cheaptrick_option, pool, spectrogram);
//   D4CParallel(x, x_length, fs, temporal_positions, f0, f0_length, fft_size,
//               &d4c_option, pool, aperiodicity);
//   SynthesisParallel(f0, f0_length, spectrogram, aperiodicity, fft_size,
//                     frame_period, fs, pool, y_length, y);
//   DestroyKalvoPool(pool);
//
// Contract:
// - Each XParallel function takes the arguments of X (kalvo/dio.h,
//   kalvo/harvest.h, kalvo/stonemask.h, kalvo/voicing.h,
//   kalvo/cheaptrick.h, kalvo/d4c.h, kalvo/synthesis.h), with the same
//   ranges, sizes and ownership, plus a pool. It writes exactly the bytes X writes, for any pool, and leaves the
//   calling thread's Gaussian generator (randn) exactly where X leaves it.
//   X itself is XParallel with a null pool.
// - A null pool, or a pool of one thread, runs everything on the calling
//   thread in the serial order; no thread is started.
// - With more threads the work is split by frames, channels or pulses, and
//   the transforms of whole signals by their passes and blocks. The
//   calling thread takes part and the call returns only when every piece has
//   finished; the pool's threads then sleep until the next call. Sums over
//   pieces (overlap-add of the synthesis) are formed in the serial order.
// - While a call runs the caller must not modify its input arrays nor read or
//   write its output arrays (workers write them concurrently). A pool serves
//   one call at a time: calls from several threads on one pool wait for each
//   other; separate pools, or null pools, run concurrently.
// - The workers use their own generator state, so the generators of other
//   threads are never touched.
// - fork(): a child inherits its parent's pools but not their threads. The
//   first call on such a pool in the child starts the child's own workers
//   (the same count), so a pool made before fork() keeps working in both
//   processes; pools in use by other threads at the moment of the fork are
//   usable in the child as well.
// - Memory: each worker holds the scratch of one piece at a time. For Harvest
//   on long inputs that is one transform buffer over the whole working signal
//   (8 to 16 bytes per sample of the 8 kHz working signal: about 67 MB per
//   extra thread for 10 minutes of input) and one channel's events; the
//   signal's spectrum and the transform's tables are shared.
#ifndef KALVO_PARALLEL_H_
#define KALVO_PARALLEL_H_

#include "kalvo/cheaptrick.h"
#include "kalvo/d4c.h"
#include "kalvo/dio.h"
#include "kalvo/harvest.h"
#include "kalvo/helpers.h"
#include "kalvo/voicing.h"

KALVO_BEGIN_C_DECLS

// A set of library-owned worker threads. Opaque; create and destroy it with
// the functions below.
typedef struct KalvoPool KalvoPool;

// Most threads a pool has: 256.
KALVO_EXPORT int GetKalvoMaxThreads(void);

// CPUs the calling thread may run on: the machine's hardware threads within
// its affinity mask (sched_setaffinity, taskset) and within the CPU quota of
// its cgroup and the cgroup's ancestors (cgroup v2 cpu.max, v1 cfs quota),
// rounded up. At least 1, at most GetKalvoMaxThreads(). Read afresh on each
// call: the default thread count of CreateKalvoPool(0) and the tools.
KALVO_EXPORT int GetKalvoHardwareThreads(void);

// A pool whose calls use number_of_threads threads in total, the calling
// thread included (number_of_threads - 1 workers are started now);
// number_of_threads < 1 means GetKalvoHardwareThreads(), and more than
// GetKalvoMaxThreads() means that many. If the system refuses threads, the pool has fewer (down to 1).
// Returns null only when out of memory. Free with DestroyKalvoPool.
KALVO_EXPORT KalvoPool *CreateKalvoPool(int number_of_threads);

// Stops and joins the workers (after any running call) and frees the pool.
// Null is ignored.
KALVO_EXPORT void DestroyKalvoPool(KalvoPool *pool);

// Threads a call on pool uses, the calling thread included; 1 for null.
KALVO_EXPORT int GetKalvoPoolThreads(const KalvoPool *pool);

// Dio, a band at a time (one filter buffer, whatever the thread count), each
// band's transforms, spectral product and event scan split over the pool.
KALVO_EXPORT void DioParallel(const double *x, int x_length, int fs,
                              const DioOption *option, KalvoPool *pool,
                              double *temporal_positions, double *f0);

// Harvest over its channels and, for the refinement, over frames; the
// working signal's transform split over the pool.
KALVO_EXPORT void HarvestParallel(const double *x, int x_length, int fs,
                                  const HarvestOption *option,
                                  KalvoPool *pool, double *temporal_positions,
                                  double *f0);

// StoneMask over frames. refined_f0 may be f0, as in StoneMask.
KALVO_EXPORT void StoneMaskParallel(const double *x, int x_length, int fs,
                                    const double *temporal_positions,
                                    const double *f0, int f0_length,
                                    KalvoPool *pool, double *refined_f0);

// CheapTrick over frames.
KALVO_EXPORT void CheapTrickParallel(const double *x, int x_length, int fs,
                                     const double *temporal_positions,
                                     const double *f0, int f0_length,
                                     const CheapTrickOption *option,
                                     KalvoPool *pool, double **spectrogram);

// D4C over frames (the voicing pre-pass, then the band analysis).
KALVO_EXPORT void D4CParallel(const double *x, int x_length, int fs,
                              const double *temporal_positions,
                              const double *f0, int f0_length, int fft_size,
                              const D4COption *option, KalvoPool *pool,
                              double **aperiodicity);

// Frames [first_frame, first_frame + frame_count) of CheapTrickParallel over
// the whole contour (f0_length frames): spectrogram holds frame_count rows,
// row k receiving exactly the bytes frame first_frame + k gets from the
// whole call, and the calling thread's generator ends where the whole call
// leaves it. The whole contour is checked as by CheapTrick (a rejected call
// writes no row); so is the range (0 <= first_frame, 0 <= frame_count,
// first_frame + frame_count <= f0_length). Lets a caller keep only a block
// of rows in memory at a time.
KALVO_EXPORT void CheapTrickFramesParallel(
    const double *x, int x_length, int fs, const double *temporal_positions,
    const double *f0, int f0_length, const CheapTrickOption *option,
    int first_frame, int frame_count, KalvoPool *pool, double **spectrogram);

// D4C in two steps, for the same blocks of rows: the voicing ratio of every
// frame (D4C's pre-pass; voicing holds f0_length doubles, caller's), then
// frames [first_frame, first_frame + frame_count) from those ratios into
// frame_count rows of aperiodicity, each exactly as D4CParallel over the
// whole contour writes it; the generator ends where D4C leaves it. A range
// outside the contour writes nothing.
KALVO_EXPORT void D4CVoicingParallel(const double *x, int x_length, int fs,
                                     const double *temporal_positions,
                                     const double *f0, int f0_length,
                                     KalvoPool *pool, double *voicing);
KALVO_EXPORT void D4CFramesParallel(
    const double *x, int x_length, int fs, const double *temporal_positions,
    const double *f0, int f0_length, int fft_size, const D4COption *option,
    const double *voicing, int first_frame, int frame_count, KalvoPool *pool,
    double **aperiodicity);

// RefineVoicing and RefineVoicingWithStrength (kalvo/voicing.h) with their
// two working signals side by side, the frame evidence and candidates over
// frames, the continuations over the unvoiced stretches and the refinement
// of new values over those values. Draws nothing from the generator.
KALVO_EXPORT void RefineVoicingParallel(const double *x, int x_length, int fs,
                                        const double *temporal_positions,
                                        const double *f0, int f0_length,
                                        const VoicingOption *option,
                                        KalvoPool *pool, double *refined_f0);
KALVO_EXPORT void RefineVoicingWithStrengthParallel(
    const double *x, int x_length, int fs, const double *temporal_positions,
    const double *f0, int f0_length, const VoicingOption *option,
    KalvoPool *pool, double *refined_f0, double *strength);

// Synthesis over pulses; the per-sample time base over samples, but for the
// running phase sum.
KALVO_EXPORT void SynthesisParallel(const double *f0, int f0_length,
                                    const double *const *spectrogram,
                                    const double *const *aperiodicity,
                                    int fft_size, double frame_period, int fs,
                                    KalvoPool *pool, int y_length, double *y);

KALVO_END_C_DECLS

#endif  // KALVO_PARALLEL_H_
