// SPDX-License-Identifier: BSD-3-Clause
// Run estimates from sizes alone, and the default bounds they are held to.
#include "frontend/estimates.h"

#include <kalvo/kalvo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "frontend/numbers.h"
#include "frontend/resynth_blocks.h"
#include "frontend/segments.h"

namespace kalvo_frontend {

long long EstimateSynthesisBytes(long long f0_length, int fft_size, int sp_width, int ap_width,
                                 long long y_length) {
  const long long bins = fft_size / 2 + 1;
  const long long full = 2 * f0_length * bins * 8;
  // Coded rows are read before they are decoded into full rows.
  long long stored = 0;
  if (sp_width != bins) stored += f0_length * sp_width * 8;
  if (ap_width != bins) stored += f0_length * ap_width * 8;
  // The output and about eight per-sample arrays of its time base, plus a
  // few MiB for the program itself and per-pulse scratch.
  const long long base = (8LL << 20) + 64LL * fft_size * 8;
  return base + full + stored + y_length * 8 * 9;
}

long long EstimateStreamingBytes(long long f0_length, int fft_size, long long rows_held) {
  const long long bins = fft_size / 2 + 1;
  // The contour, its frame times and the synthesizer's copy; the held rows
  // (a block of coded rows besides them is smaller); the program itself and
  // the synthesizer's per-set and per-pulse scratch.
  const long long base = (8LL << 20) + 64LL * fft_size * 8;
  return base + 3 * f0_length * 8 + 2 * rows_held * bins * 8;
}

namespace {

// The smallest power of two at or above n.
long long PowerOfTwoAbove(long long n) {
  long long p = 1;
  while (p < n) p *= 2;
  return p;
}

// Operations of one complex transform of n points.
double TransformWork(double n) { return 5.0 * n * std::log2(std::max(n, 2.0)); }

// Samples the F0 stage holds at once: the input, or one piece of it.
long long F0StageSamples(long long x_length, int fs, const ResolvedSettings &settings) {
  if (settings.segment <= 0.0) return x_length;
  const double piece = (settings.segment * 1.25 + 2.0 * kSegmentOverlapSeconds) * fs;
  return std::min(x_length, static_cast<long long>(piece));
}

// Harvest's working rate: fs decimated by round(fs / 8000), 1 to 12.
double HarvestWorkingRate(int fs) {
  return fs / std::min(12.0, std::max(1.0, std::round(fs / 8000.0)));
}

// Per-channel (Harvest) or per-band (DIO) filters of the F0 stage.
long long F0Channels(const ResolvedSettings &r) {
  const double octaves = std::log2(std::max(r.f0_ceil * 1.1 / (r.f0_floor * 0.9), 1.0));
  return r.method == F0Method::kDio ? static_cast<long long>(octaves * 2) + 2
                                    : static_cast<long long>(octaves * 40) + 2;
}

}  // namespace

long long EstimateAnalysisFrames(long long x_length, int fs, const ResolvedSettings &r) {
  const double seconds = static_cast<double>(x_length) / fs;
  return static_cast<long long>(seconds * 1000.0 / r.frame_period) + 1;
}

int EstimateEnvelopeFFTSize(int fs, const ResolvedSettings &r) {
  CheapTrickOption cheaptrick;
  GetCheapTrickOptionFor(fs, r, &cheaptrick);
  return cheaptrick.fft_size;
}

long long EstimateAnalysisBytes(long long x_length, int fs, const ResolvedSettings &r,
                                long long rows_held, int threads) {
  // Fitted to measured peaks (bench/RESULTS-memory.md), with a quarter
  // more: Harvest holds about 200 bytes per sample of its working signal
  // (about 8 kHz), each extra thread 40 % of that again; DIO about 85 bytes
  // per input sample, each extra thread 75 more. The voicing refinement
  // keeps about 2 bytes per input sample over the whole input (0.32 GB for
  // 60 min at 44.1 kHz; 3 counted). With settings.segment the F0 stage
  // holds one piece at a time.
  const bool dio = r.method == F0Method::kDio;
  const double extra = std::max(0, threads - 1);
  const double held = static_cast<double>(F0StageSamples(x_length, fs, r));
  const double working = dio ? held : held * HarvestWorkingRate(fs) / fs;
  const double f0_stage =
      dio ? working * (85.0 + 75.0 * extra) : working * 200.0 * (1.0 + 0.4 * extra);
  const double refinement =
      r.voicing == Voicing::kRefined ? 3.0 * static_cast<double>(x_length) : 0.0;
  const long long frames = EstimateAnalysisFrames(x_length, fs, r);
  const long long rows_kept = rows_held < 0 ? frames : std::min(rows_held, frames);
  const double rows =
      2.0 * static_cast<double>(rows_kept) * (EstimateEnvelopeFFTSize(fs, r) / 2 + 1) * 8.0;
  // A whole-input F0 stage has ended before the refinement starts; pieces
  // leave their buffers beside it.
  const double f0_peak =
      r.segment > 0.0 ? f0_stage + refinement : std::max(f0_stage, refinement);
  const double bytes = 8.0 * static_cast<double>(x_length) + 1.25 * f0_peak + rows + (16 << 20);
  return bytes < 9e18 ? static_cast<long long>(bytes) : static_cast<long long>(9e18);
}

long long EstimateResynthesisBytes(long long x_length, int fs, const ResolvedSettings &settings,
                                   double speed, int threads) {
  // The F0 stage and the aperiodicity's pre-pass end before the first piece.
  const long long f0_stage = EstimateAnalysisBytes(x_length, fs, settings, 0, threads);
  // Then the input, the contours of both grids, and the largest piece: its
  // input rows (beside its output rows when the tempo changes), its output
  // rows and its synthesis.
  long long frames = 0, samples = 0;
  EstimatePieceSize(x_length, fs, settings, speed, &frames, &samples);
  const int fft_size = EstimateEnvelopeFFTSize(fs, settings);
  const int bins = fft_size / 2 + 1;
  const long long grid = EstimateAnalysisFrames(x_length, fs, settings);
  const long long contours = 8 * 8 * (grid + static_cast<long long>(grid / speed));
  const long long input_rows =
      speed == 1.0 ? 0 : 2 * (static_cast<long long>(frames * speed) + 2) * bins * 8;
  const long long piece = 8 * x_length + (16LL << 20) + contours + input_rows +
                          EstimateSynthesisBytes(frames, fft_size, bins, bins, samples);
  return std::max(f0_stage, piece);
}

double EstimateAnalysisWork(long long x_length, int fs, const ResolvedSettings &r,
                            bool envelope_and_aperiodicity) {
  // The F0 stage filters its working signal once per channel, forward and
  // back (Harvest at about 8 kHz, DIO at the input's rate), and Harvest
  // refines candidates on its 1 ms grid.
  const bool dio = r.method == F0Method::kDio;
  const double rate = dio ? fs : HarvestWorkingRate(fs);
  const double working = static_cast<double>(x_length) * rate / fs;
  const double padded =
      static_cast<double>(PowerOfTwoAbove(static_cast<long long>(working) + 4096));
  double work = F0Channels(r) * 2.0 * TransformWork(padded);
  if (!dio) work += static_cast<double>(x_length) / fs * 1000.0 * 12.0 * TransformWork(1024.0);
  if (!envelope_and_aperiodicity) return work;
  const double frames = static_cast<double>(EstimateAnalysisFrames(x_length, fs, r));
  // CheapTrick: a few transforms of its FFT per frame; D4C: one per band
  // and a few more of its own, larger FFT.
  work += frames * 3.0 * TransformWork(EstimateEnvelopeFFTSize(fs, r));
  const double d4c_fft =
      static_cast<double>(PowerOfTwoAbove(static_cast<long long>(4.0 * fs / 47.0 + 1.0)));
  work += frames * (GetNumberOfAperiodicities(fs) + 3.0) * TransformWork(d4c_fft);
  return work;
}

double EstimateSynthesisWork(double pulses, int fft_size) {
  // Per pulse: the periodic response (minimum phase and its inverse) and
  // the aperiodic one (the noise's spectrum, minimum phase, inverse).
  return pulses * (7.0 * TransformWork(fft_size) + 30.0 * fft_size);
}

long long EstimateParameterFileBytes(long long frames, int sp_width, int ap_width) {
  return 24 + 8 * frames + 2 * 48 + 8 * frames * (static_cast<long long>(sp_width) + ap_width);
}

std::string CheckRunEstimate(const RunEstimate &e, const SetLimits &limits,
                             const std::string &name, const std::string &what) {
  const long long memory = limits.max_memory < 0 ? DefaultMemoryLimit() : limits.max_memory;
  const double work = limits.max_work < 0.0 ? DefaultWorkLimit(e.seconds) : limits.max_work;
  const long long output =
      limits.max_output < 0 ? DefaultOutputLimit(e.seconds) : limits.max_output;
  if (e.memory > memory)
    return name + ": " + what + " would need about " + FormatBytes(e.memory) +
           " of memory, more than the " + FormatBytes(memory) + " allowed (--max-memory)";
  if (e.work > work)
    return name + ": " + what + " would take about " + FormatOperations(e.work) +
           " operations, more than the " + FormatOperations(work) + " allowed (--max-work)";
  if (e.output > output)
    return name + ": " + what + " would write about " + FormatBytes(e.output) +
           ", more than the " + FormatBytes(output) + " allowed (--max-output)";
  return "";
}

double DefaultWorkLimit(double seconds) { return std::max(kMinWork, kWorkPerSecond * seconds); }

long long DefaultOutputLimit(double seconds) {
  const double bytes = std::max(static_cast<double>(kMinOutput),
                                static_cast<double>(kOutputPerSecond) * seconds);
  return bytes < 9e18 ? static_cast<long long>(bytes) : static_cast<long long>(9e18);
}

long long DefaultMemoryLimit() {
  const long long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  long long available = pages > 0 && page > 0 ? pages * page : 4LL << 30;
  // A process limited in its address space or data (ulimit -v, -d) has
  // less; the program and its threads' stacks take some of that.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      available = std::min(available, static_cast<long long>(limit.rlim_cur / 4 * 3));
  }
  return std::max(available / 2, 256LL << 20);
}

}  // namespace kalvo_frontend
