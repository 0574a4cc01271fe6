// SPDX-License-Identifier: BSD-3-Clause
// Boundary checks: samples, parameter values, stage output, memory.
#include "frontend/validate.h"

#include "frontend/numbers.h"
#include "frontend/segments.h"
#include "frontend/stream_sizes.h"

#include <kalvo/kalvo.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvo_frontend {

namespace {

std::string Samples(long long count) {
  return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

std::string At(const std::string &name, int frame) {
  return name + ": frame " + std::to_string(frame);
}

std::string AtBin(const std::string &name, int frame, int bin) {
  return At(name, frame) + ", bin " + std::to_string(bin);
}

std::string CheckF0(const std::vector<double> &f0, int fs, const std::string &name) {
  for (size_t i = 0; i < f0.size(); ++i) {
    const double v = f0[i];
    const int frame = static_cast<int>(i);
    if (!std::isfinite(v)) return At(name, frame) + ": F0 is not finite";
    if (v < 0.0) return At(name, frame) + ": F0 " + FormatNumber(v) + " Hz is negative";
    if (!(v < fs / 2.0))
      return At(name, frame) + ": F0 " + FormatNumber(v) + " Hz is not below fs / 2 (" +
             FormatNumber(fs / 2.0) + " Hz)";
  }
  return "";
}

// Envelope rows: finite and > 0. A row that is all zero was never written.
// rows[i] is frame first + i.
std::string CheckEnvelope(const double *const *rows, int first, int count, int width,
                          const std::string &name) {
  for (int i = 0; i < count; ++i) {
    const double *row = rows[i];
    if (std::all_of(row, row + width, [](double v) { return v == 0.0; }))
      return At(name, first + i) + ": envelope row is all zero (not written)";
    for (int k = 0; k < width; ++k) {
      if (!(std::isfinite(row[k]) && row[k] > 0.0))
        return AtBin(name, first + i, k) + ": envelope value " + FormatNumber(row[k]) +
               " is not finite and positive";
      if (row[k] < GetMinEnvelopeValue())
        return AtBin(name, first + i, k) + ": envelope value " + FormatNumber(row[k]) +
               " is below the smallest the synthesizers render (" +
               FormatNumber(GetMinEnvelopeValue()) + ")";
    }
  }
  return "";
}

std::string CheckAperiodicity(const double *const *rows, int first, int count, int width,
                              const std::string &name) {
  for (int i = 0; i < count; ++i) {
    const double *row = rows[i];
    if (std::all_of(row, row + width, [](double v) { return v == 0.0; }))
      return At(name, first + i) + ": aperiodicity row is all zero (not written)";
    for (int k = 0; k < width; ++k)
      if (!(std::isfinite(row[k]) && row[k] > 0.0 && row[k] <= 1.0))
        return AtBin(name, first + i, k) + ": aperiodicity " + FormatNumber(row[k]) +
               " is not in (0, 1]";
  }
  return "";
}

}  // namespace

WaveformFaults InspectWaveform(const double *x, long long n) {
  WaveformFaults f;
  const double huge = GetMaxSampleMagnitude();
  for (long long i = 0; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (!std::isfinite(a)) {
      if (f.non_finite++ == 0) f.first_non_finite = i;
      continue;
    }
    if (a > huge && f.huge++ == 0) f.first_huge = i;
    if (a > 1.0) ++f.above_full_scale;
    if (a > f.peak) f.peak = a;
  }
  return f;
}

std::string WaveformError(const WaveformFaults &f, int fs) {
  auto where = [fs](long long i) {
    return "the first at sample " + std::to_string(i) + " (" + FormatNumber(static_cast<double>(i) / fs) +
           " s)";
  };
  if (f.non_finite > 0)
    return Samples(f.non_finite) + " NaN or infinite, " + where(f.first_non_finite);
  if (f.huge > 0)
    return Samples(f.huge) + " above " + FormatNumber(GetMaxSampleMagnitude()) +
           " in magnitude (their powers overflow), " + where(f.first_huge);
  return "";
}

std::string WaveformNotice(const WaveformFaults &f) {
  if (f.above_full_scale == 0) return "";
  return Samples(f.above_full_scale) + " above full scale (peak " + FormatNumber(f.peak) +
         "); analysed as they are";
}

std::string CheckParameterValues(const ParameterSet &p, const std::string &f0_name,
                                 const std::string &sp_name, const std::string &ap_name) {
  std::string error = CheckF0(p.f0, p.fs, f0_name);
  if (error.empty())
    error = CheckEnvelope(p.spectrogram.Rows(), 0, p.spectrogram.rows(), p.spectrogram.width(),
                          sp_name);
  if (error.empty())
    error = CheckAperiodicity(p.aperiodicity.Rows(), 0, p.aperiodicity.rows(),
                              p.aperiodicity.width(), ap_name);
  return error;
}

std::string CheckParameterRows(const double *const *sp, const double *const *ap, int first,
                               int count, int width, const std::string &sp_name,
                               const std::string &ap_name) {
  std::string error = CheckEnvelope(sp, first, count, width, sp_name);
  if (error.empty()) error = CheckAperiodicity(ap, first, count, width, ap_name);
  return error;
}

std::string CheckAnalysisOutput(const ParameterSet &p) {
  std::string error = CheckParameterValues(p, "F0", "envelope", "aperiodicity");
  for (size_t i = 0; error.empty() && i < p.temporal_positions.size(); ++i)
    if (!std::isfinite(p.temporal_positions[i]))
      error = At("frame times", static_cast<int>(i)) + ": not finite";
  return error;
}

std::string CheckFiniteRows(const double *const *rows, int frames, int width,
                            const std::string &name, int first) {
  for (int i = 0; i < frames; ++i)
    for (int k = 0; k < width; ++k)
      if (!std::isfinite(rows[i][k]))
        return AtBin(name, first + i, k) + ": value is not finite";
  return "";
}

std::string CheckSetHeaders(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                            const KalvoParameterHeader &ap, const std::string &prefix,
                            const SetLimits &limits) {
  const KalvoParameterHeader *matrices[] = {&sp, &ap};
  const char *extensions[] = {".sp", ".ap"};
  for (int m = 0; m < 2; ++m) {
    const KalvoParameterHeader &h = *matrices[m];
    const std::string path = prefix + extensions[m];
    if (!IsFFTSizeUsableForSynthesis(h.fft_size))
      return path + ": FFT size " + std::to_string(h.fft_size) +
             " is not one the synthesizers take (a power of two from 4 up)";
    if (m == 0 && h.number_of_dimensions > GetMaxCodedDimensions(h.fft_size))
      return path + ": " + std::to_string(h.number_of_dimensions) +
             " coded dimensions, more than the " +
             std::to_string(GetMaxCodedDimensions(h.fft_size)) + " an FFT size of " +
             std::to_string(h.fft_size) + " holds";
  }
  if (f0.f0_length < 2) return prefix + ".f0: synthesis needs at least 2 frames";
  const long long y_length = GetSynthesisLength64(f0.f0_length, f0.frame_period, sp.fs);
  if (y_length < 0 || y_length > GetMaxSynthesisLength())
    return prefix + ": the output would have " +
           (y_length < 0 ? std::string("too many") : std::to_string(y_length)) +
           " samples, more than the " + std::to_string(GetMaxSynthesisLength()) +
           " a synthesis writes";
  // A stream reads its rows from the files as the synthesizer needs them.
  const long long need =
      limits.streaming
          ? EstimateStreamingBytes(f0.f0_length, sp.fft_size,
                                   StreamingRowsHeld(sp.fs, f0.frame_period, sp.fft_size,
                                                     limits.stream_block, f0.f0_length))
          : EstimateSynthesisBytes(f0.f0_length, sp.fft_size, sp.row_width, ap.row_width,
                                   y_length);
  RunEstimate estimate;
  estimate.memory = need;
  estimate.output = 44 + y_length * limits.output_sample_bytes;
  estimate.seconds = static_cast<double>(y_length) / sp.fs;
  return CheckRunEstimate(estimate, limits, prefix, "synthesis");
}

std::string CheckSynthesisWork(const ParameterSet &p, long long y_length, const SetLimits &limits,
                               const std::string &name) {
  RunEstimate estimate;
  estimate.work = EstimateSynthesisWork(
      GetSynthesisPulseCount(p.f0.data(), p.f0_length(), p.frame_period, p.fs, p.fft_size),
      p.fft_size);
  estimate.seconds = static_cast<double>(y_length) / p.fs;
  return CheckRunEstimate(estimate, limits, name, "synthesis");
}

std::string CheckSetGrid(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                         const KalvoParameterHeader &ap, const std::string &prefix,
                         const std::string &f0_path) {
  const std::string f0_name = f0_path.empty() ? prefix + ".f0" : f0_path;
  const std::string ap_name = prefix + ".ap";
  // "(5 frames in p.f0, 4 in p.sp)": the other file's value against the envelope's.
  auto apart = [&prefix](const std::string &other, const std::string &in, const std::string &sp) {
    return prefix + ": the .f0, .sp and .ap files do not belong together (" + other + " in " +
           in + ", " + sp + " in " + prefix + ".sp)";
  };
  const std::string sp_frames = std::to_string(sp.f0_length);
  const std::string sp_period = FormatNumber(sp.frame_period) + " ms";
  if (f0.f0_length != sp.f0_length)
    return apart(std::to_string(f0.f0_length) + " frames", f0_name, sp_frames);
  if (ap.f0_length != sp.f0_length)
    return apart(std::to_string(ap.f0_length) + " frames", ap_name, sp_frames);
  if (f0.frame_period != sp.frame_period)
    return apart("frame period " + FormatNumber(f0.frame_period) + " ms", f0_name, sp_period);
  if (ap.frame_period != sp.frame_period)
    return apart("frame period " + FormatNumber(ap.frame_period) + " ms", ap_name, sp_period);
  if (ap.fs != sp.fs)
    return apart("rate " + std::to_string(ap.fs) + " Hz", ap_name, std::to_string(sp.fs) + " Hz");
  if (ap.fft_size != sp.fft_size)
    return apart("FFT size " + std::to_string(ap.fft_size), ap_name, std::to_string(sp.fft_size));
  if (ap.number_of_dimensions != 0 && ap.number_of_dimensions != GetNumberOfAperiodicities(ap.fs))
    return ap_name + ": coded band count does not match the sampling rate";
  return "";
}

long long FileBytes(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : -1;
}

int ReadParameterFileHeader(const std::string &path, KalvoParameterHeader *h) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return -1;
  const int code = ReadParameterHeader(fp, h);
  std::fclose(fp);
  return code;
}

std::string CheckParameterFile(const std::string &path, const char *tag,
                               KalvoParameterHeader *h) {
  const int code = ReadParameterFileHeader(path, h);
  const bool f0_file = std::strcmp(tag, GetParameterFileTag(kKalvoF0File)) == 0;
  const char *kind = f0_file ? "an F0"
                     : std::strcmp(tag, GetParameterFileTag(kKalvoEnvelopeFile)) == 0
                         ? "a spectral envelope"
                         : "an aperiodicity";
  if (code == -1 || code == kKalvoHeaderShort) return path + ": cannot open file or file too short";
  if (code == kKalvoHeaderUnknownType || std::strcmp(h->type, tag) != 0)
    return path + ": not " + kind + " file";
  const bool sized = FileBytes(path) == h->file_bytes;
  if (f0_file && (code != kKalvoHeaderOk || !CheckParameterHeaderRanges(h) || !sized))
    return path + ": inconsistent header or truncated file";
  if (code != kKalvoHeaderOk) return path + ": inconsistent header";
  if (!f0_file && h->fft_size > 0 && (h->fft_size & (h->fft_size - 1)) != 0)
    return path + ": FFT size is not a power of two";
  if (!CheckParameterHeaderRanges(h)) return path + ": inconsistent header";
  if (!sized) return path + ": file size does not match its header (truncated or corrupt)";
  return "";
}

bool IsParameterFileComplete(const std::string &path, int frames, int width) {
  KalvoParameterHeader h;
  return ReadParameterFileHeader(path, &h) == kKalvoHeaderOk && h.f0_length == frames &&
         h.row_width == width && FileBytes(path) == h.file_bytes;
}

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
long long F0StageSamples(long long x_length, int fs, const AnalysisSettings &settings) {
  if (settings.segment <= 0.0) return x_length;
  const double piece = (settings.segment * 1.25 + 2.0 * kSegmentOverlapSeconds) * fs;
  return std::min(x_length, static_cast<long long>(piece));
}

// Harvest's working rate: fs decimated by round(fs / 8000), 1 to 12.
double HarvestWorkingRate(int fs) {
  return fs / std::min(12.0, std::max(1.0, std::round(fs / 8000.0)));
}

// Per-channel (Harvest) or per-band (DIO) filters of the F0 stage.
long long F0Channels(const AnalysisSettings &settings) {
  const AnalysisSettings r = Resolve(settings);
  const double octaves = std::log2(std::max(r.f0_ceil * 1.1 / (r.f0_floor * 0.9), 1.0));
  return settings.method == F0Method::kDio ? static_cast<long long>(octaves * 2) + 2
                                           : static_cast<long long>(octaves * 40) + 2;
}

}  // namespace

long long EstimateAnalysisFrames(long long x_length, int fs, const AnalysisSettings &settings) {
  const double seconds = static_cast<double>(x_length) / fs;
  return static_cast<long long>(seconds * 1000.0 / Resolve(settings).frame_period) + 1;
}

int EstimateEnvelopeFFTSize(int fs, const AnalysisSettings &settings) {
  CheapTrickOption cheaptrick;
  InitializeCheapTrickOption(fs, &cheaptrick);
  if (settings.f0_floor > 0.0) {
    cheaptrick.f0_floor = settings.f0_floor;
    cheaptrick.fft_size = GetFFTSizeForCheapTrick(fs, &cheaptrick);
  }
  return cheaptrick.fft_size;
}

long long EstimateAnalysisBytes(long long x_length, int fs, const AnalysisSettings &settings,
                                long long rows_held, int threads) {
  // Fitted to measured peaks (bench/RESULTS-memory.md), with a quarter
  // more: Harvest holds about 200 bytes per sample of its working signal
  // (about 8 kHz), each extra thread 40 % of that again; DIO about 85 bytes
  // per input sample, each extra thread 75 more. The voicing refinement
  // keeps about 16 bytes per input sample over the whole input. With
  // settings.segment the F0 stage holds one piece at a time.
  const bool dio = settings.method == F0Method::kDio;
  const double extra = std::max(0, threads - 1);
  const double held = static_cast<double>(F0StageSamples(x_length, fs, settings));
  const double working = dio ? held : held * HarvestWorkingRate(fs) / fs;
  const double f0_stage =
      dio ? working * (85.0 + 75.0 * extra) : working * 200.0 * (1.0 + 0.4 * extra);
  const double refinement =
      settings.voicing == Voicing::kRefined ? 16.0 * static_cast<double>(x_length) : 0.0;
  const long long frames = EstimateAnalysisFrames(x_length, fs, settings);
  const long long rows_kept = rows_held < 0 ? frames : std::min(rows_held, frames);
  const double rows =
      2.0 * static_cast<double>(rows_kept) * (EstimateEnvelopeFFTSize(fs, settings) / 2 + 1) * 8.0;
  // A whole-input F0 stage has ended before the refinement starts; pieces
  // leave their buffers beside it.
  const double f0_peak =
      settings.segment > 0.0 ? f0_stage + refinement : std::max(f0_stage, refinement);
  const double bytes = 8.0 * static_cast<double>(x_length) + 1.25 * f0_peak + rows + (16 << 20);
  return bytes < 9e18 ? static_cast<long long>(bytes) : static_cast<long long>(9e18);
}

double EstimateAnalysisWork(long long x_length, int fs, const AnalysisSettings &settings,
                            bool envelope_and_aperiodicity) {
  // The F0 stage filters its working signal once per channel, forward and
  // back (Harvest at about 8 kHz, DIO at the input's rate), and Harvest
  // refines candidates on its 1 ms grid.
  const bool dio = settings.method == F0Method::kDio;
  const double rate = dio ? fs : HarvestWorkingRate(fs);
  const double working = static_cast<double>(x_length) * rate / fs;
  const double padded =
      static_cast<double>(PowerOfTwoAbove(static_cast<long long>(working) + 4096));
  double work = F0Channels(settings) * 2.0 * TransformWork(padded);
  if (!dio) work += static_cast<double>(x_length) / fs * 1000.0 * 12.0 * TransformWork(1024.0);
  if (!envelope_and_aperiodicity) return work;
  const double frames = static_cast<double>(EstimateAnalysisFrames(x_length, fs, settings));
  // CheapTrick: a few transforms of its FFT per frame; D4C: one per band
  // and a few more of its own, larger FFT.
  work += frames * 3.0 * TransformWork(EstimateEnvelopeFFTSize(fs, settings));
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
