// SPDX-License-Identifier: BSD-3-Clause
// Boundary checks: samples, parameter values, stage output, parameter files.
#include "frontend/validate.h"

#include "frontend/numbers.h"
#include "frontend/segments.h"
#include "frontend/stream_sizes.h"

#include <kalvo/kalvo.h>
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

// An F0 of 0 passes, as unvoiced frames have it. The limit is exclusive and computed in floating
// point, so at 11025 Hz a value must be below 5512.5 Hz.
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
    // Tested before the single bins, so that an unwritten row is reported as such and not as a bad
    // value in bin 0.
    if (std::all_of(row, row + width, [](double v) { return v == 0.0; }))
      return At(name, first + i) + ": envelope row is all zero (not written)";
    for (int k = 0; k < width; ++k) {
      // Non-finite, zero and negative values are caught first; what reaches the next test is
      // positive but may still be too small to render.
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

// Zero is excluded and 1 is allowed. As in CheckEnvelope, the first fault ends the search, and
// first only shifts the frame number in the message.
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

// The checks run from the samples to the settings, and the first failure decides both the status
// and *error. *notice is written only when everything passed, so after a failure it still holds
// whatever the caller had in it.
KalvoStatus InspectAnalysisInput(const double *x, long long n, int fs,
                                 const ResolvedSettings &settings, std::string *error,
                                 std::string *notice) {
  const WaveformFaults faults = InspectWaveform(x, n);
  *error = WaveformError(faults, fs);
  if (!error->empty()) return KALVO_ERROR_SIGNAL;
  *error = SegmentError(settings, fs);
  if (!error->empty()) return KALVO_ERROR_SEGMENT;
  *error = F0FloorError(settings, fs);
  if (!error->empty()) return KALVO_ERROR_ARGUMENT;
  *notice = WaveformNotice(faults);
  return KALVO_OK;
}

// Equal values are refused too, since they leave no range to search.
std::string F0RangeError(const ResolvedSettings &settings) {
  if (settings.f0_floor < settings.f0_ceil) return "";
  return "the F0 floor must lie below the F0 ceiling";
}

// 0 is the one value below the minimum that passes. Negative values and NaN fail every comparison
// here and end at the last message.
std::string SegmentLengthError(double segment) {
  if (segment == 0.0 || (segment >= kMinSegmentSeconds && segment <= kMaxSegmentSeconds))
    return "";
  if (segment > kMaxSegmentSeconds)
    return "--segment takes at most " + FormatNumber(kMaxSegmentSeconds) + " seconds, not " +
           FormatNumber(segment);
  return "--segment takes 0 (the whole input) or at least " + FormatNumber(kMinSegmentSeconds) +
         " seconds, not " + FormatNumber(segment);
}

// The limit depends on the estimator as well as the rate, so a ceiling accepted for one method may
// be refused for the other. A ceiling equal to the limit is refused.
std::string F0CeilError(const ResolvedSettings &settings, int fs) {
  const bool dio = settings.method == F0Method::kDio;
  const double limit = dio ? GetF0CeilLimitForDio(fs, 1) : GetF0CeilLimitForHarvest(fs);
  if (settings.f0_ceil < limit) return "";
  char buf[128];
  std::snprintf(buf, sizeof(buf), "the F0 ceiling must lie below %g Hz for %s at %d Hz", limit,
                dio ? "dio" : "harvest", fs);
  return buf;
}

// Only a floor the user gave is refused; a default above the limit passes without a message.
// Unlike the ceiling, a floor equal to the limit is accepted.
std::string F0FloorError(const ResolvedSettings &settings, int fs) {
  const double limit = GetF0FloorLimitForCheapTrick(fs);
  if (!settings.f0_floor_given || settings.f0_floor <= limit) return "";
  char buf[128];
  std::snprintf(buf, sizeof(buf), "an F0 floor of %g Hz is above the %g Hz the envelope allows at %d Hz",
                settings.f0_floor, limit, fs);
  return buf;
}

// Gathers in one pass what WaveformError and WaveformNotice report, so the samples are read only
// once. With n of 0 nothing is counted and both of them return an empty string.
WaveformFaults InspectWaveform(const double *x, long long n) {
  WaveformFaults f;
  const double huge = GetMaxSampleMagnitude();
  for (long long i = 0; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (!std::isfinite(a)) {
      // The count before the increment is 0 only at the first fault, which is when its position is
      // stored.
      if (f.non_finite++ == 0) f.first_non_finite = i;
      // Skipping the rest keeps NaN and infinity out of the peak and the other counts.
      continue;
    }
    // The && keeps f.huge from being incremented for samples within the limit. A sample over it
    // still goes on to the full-scale count and the peak.
    if (a > huge && f.huge++ == 0) f.first_huge = i;
    if (a > 1.0) ++f.above_full_scale;
    if (a > f.peak) f.peak = a;
  }
  return f;
}

// Only one kind of fault is reported, non-finite samples before huge ones. The position is given
// both ways: sample 22050 at 44100 Hz is also shown as 0.5 s.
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

// Samples above full scale are not an error: the text only tells the user, and the analysis goes
// ahead with the values unchanged.
std::string WaveformNotice(const WaveformFaults &f) {
  if (f.above_full_scale == 0) return "";
  return Samples(f.above_full_scale) + " above full scale (peak " + FormatNumber(f.peak) +
         "); analysed as they are";
}

// Checks a whole set in memory. F0 is checked first, then the envelope, then the aperiodicity, and
// each later check runs only if the earlier ones found nothing, so the message names a single
// fault.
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

// The same row checks for a block of a set. Row 0 of the block is frame first, so the frame
// numbers in the messages match those from checking the whole set. F0 is not covered here.
std::string CheckParameterRows(const double *const *sp, const double *const *ap, int first,
                               int count, int width, const std::string &sp_name,
                               const std::string &ap_name) {
  std::string error = CheckEnvelope(sp, first, count, width, sp_name);
  if (error.empty()) error = CheckAperiodicity(ap, first, count, width, ap_name);
  return error;
}

// Uses stage names where the file checks use paths, and adds the frame times, which
// CheckParameterValues does not look at.
std::string CheckAnalysisOutput(const ParameterSet &p) {
  std::string error = CheckParameterValues(p, "F0", "envelope", "aperiodicity");
  for (size_t i = 0; error.empty() && i < p.temporal_positions.size(); ++i)
    if (!std::isfinite(p.temporal_positions[i]))
      error = At("frame times", static_cast<int>(i)) + ": not finite";
  return error;
}

std::string CheckAnalysisResult(const ParameterSet &p, const std::string &path) {
  const std::string error = CheckAnalysisOutput(p);
  return error.empty() ? error : path + ": analysis failed: " + error;
}

// Looser than CheckEnvelope and CheckAperiodicity: zero and negative values pass, and only NaN or
// infinity is refused.
std::string CheckFiniteRows(const double *const *rows, int frames, int width,
                            const std::string &name, int first) {
  for (int i = 0; i < frames; ++i)
    for (int k = 0; k < width; ++k)
      if (!std::isfinite(rows[i][k]))
        return AtBin(name, first + i, k) + ": value is not finite";
  return "";
}

// Judges from the headers alone whether the set can be synthesized within the limits, before any
// rows are read. Frame count and frame period come from f0, rate and FFT size from sp; the headers
// are not compared with each other here, which is the work of CheckSetGrid.
std::string CheckSetHeaders(const KalvoParameterHeader &f0, const KalvoParameterHeader &sp,
                            const KalvoParameterHeader &ap, const std::string &prefix,
                            const SetLimits &limits) {
  const KalvoParameterHeader *matrices[] = {&sp, &ap};
  const char *extensions[] = {".sp", ".ap"};
  for (int m = 0; m < 2; ++m) {
    const KalvoParameterHeader &h = *matrices[m];
    const std::string path = prefix + extensions[m];
    // The FFT size is tested before anything is computed from it, here and in the estimates below.
    if (!IsFFTSizeUsableForSynthesis(h.fft_size))
      return path + ": FFT size " + std::to_string(h.fft_size) +
             " is not one the synthesizers take (a power of two from 4 up)";
    // Only the envelope (m == 0) has this limit; the aperiodicity's coded count is tied to the
    // sampling rate and checked in CheckSetGrid.
    if (m == 0 && h.number_of_dimensions > GetMaxCodedDimensions(h.fft_size))
      return path + ": " + std::to_string(h.number_of_dimensions) +
             " coded dimensions, more than the " +
             std::to_string(GetMaxCodedDimensions(h.fft_size)) + " an FFT size of " +
             std::to_string(h.fft_size) + " holds";
  }
  if (f0.f0_length < 2) return prefix + ".f0: synthesis needs at least 2 frames";
  // The length is computed in 64 bits so that a long set can be compared with the maximum before
  // it is used as a length. A negative result is reported as too many samples.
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
  // The sample data plus a fixed 44 bytes: 48000 samples of 2 bytes come to 96044.
  estimate.output = 44 + y_length * limits.output_sample_bytes;
  estimate.seconds = static_cast<double>(y_length) / sp.fs;
  return CheckRunEstimate(estimate, limits, prefix, "synthesis");
}

// The work depends on the number of pulses, which follows from the F0 values, so this check needs
// the contour loaded and cannot be part of CheckSetHeaders. Memory and output size are left at
// their defaults in this estimate.
std::string CheckSynthesisWork(const ParameterSet &p, long long y_length, const SetLimits &limits,
                               const std::string &name) {
  RunEstimate estimate;
  estimate.work = EstimateSynthesisWork(
      GetSynthesisPulseCount(p.f0.data(), p.f0_length(), p.frame_period, p.fs, p.fft_size),
      p.fft_size);
  estimate.seconds = static_cast<double>(y_length) / p.fs;
  return CheckRunEstimate(estimate, limits, name, "synthesis");
}

// The envelope header is the reference: frame count and frame period of both other files are
// compared with it, but rate and FFT size only for the aperiodicity. f0_path is for a contour kept
// outside the set; when it is empty the name is built from prefix.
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
  // The periods are compared as exact doubles, so even a tiny difference in the stored value makes
  // the files a mismatch.
  if (f0.frame_period != sp.frame_period)
    return apart("frame period " + FormatNumber(f0.frame_period) + " ms", f0_name, sp_period);
  if (ap.frame_period != sp.frame_period)
    return apart("frame period " + FormatNumber(ap.frame_period) + " ms", ap_name, sp_period);
  if (ap.fs != sp.fs)
    return apart("rate " + std::to_string(ap.fs) + " Hz", ap_name, std::to_string(sp.fs) + " Hz");
  if (ap.fft_size != sp.fft_size)
    return apart("FFT size " + std::to_string(ap.fft_size), ap_name, std::to_string(sp.fft_size));
  // A count of 0 skips this test. Any other count must be the one that belongs to the rate, which
  // by now is known to be the envelope's too.
  if (ap.number_of_dimensions != 0 && ap.number_of_dimensions != GetNumberOfAperiodicities(ap.fs))
    return ap_name + ": coded band count does not match the sampling rate";
  return "";
}

// Returns -1 when the file cannot be examined, so a comparison with the size a header calls for
// does not match.
long long FileBytes(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : -1;
}

// Returns -1 when the file cannot be opened and otherwise the code of ReadParameterHeader. After
// -1 nothing has been written to *h, so callers look at the code before the fields.
int ReadParameterFileHeader(const std::string &path, KalvoParameterHeader *h) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return -1;
  const int code = ReadParameterHeader(fp, h);
  std::fclose(fp);
  return code;
}

// The order of the tests decides which message a bad file gets: unreadable, then wrong type, then
// header faults, then size. *h may be filled even when an error is returned, so it is to be used
// only after an empty string.
std::string CheckParameterFile(const std::string &path, const char *tag,
                               KalvoParameterHeader *h) {
  const int code = ReadParameterFileHeader(path, h);
  const bool f0_file = std::strcmp(tag, GetParameterFileTag(kKalvoF0File)) == 0;
  const char *kind = f0_file ? "an F0"
                     : std::strcmp(tag, GetParameterFileTag(kKalvoEnvelopeFile)) == 0
                         ? "a spectral envelope"
                         : "an aperiodicity";
  if (code == -1 || code == kKalvoHeaderShort) return path + ": cannot open file or file too short";
  // The type is compared only once the cases without a complete header are gone. A valid file of
  // another kind also ends here, for example an envelope given where F0 is expected.
  if (code == kKalvoHeaderUnknownType || std::strcmp(h->type, tag) != 0)
    return path + ": not " + kind + " file";
  const bool sized = FileBytes(path) == h->file_bytes;
  // For F0 files the header, range and size faults share one message; the tests below tell them
  // apart for the matrix files.
  if (f0_file && (code != kKalvoHeaderOk || !CheckParameterHeaderRanges(h) || !sized))
    return path + ": inconsistent header or truncated file";
  if (code != kKalvoHeaderOk) return path + ": inconsistent header";
  // A power of two has a single bit set, so 1024 & 1023 is 0 while 1000 & 999 is 992. Sizes of 0
  // or less are left to the range check that follows.
  if (!f0_file && h->fft_size > 0 && (h->fft_size & (h->fft_size - 1)) != 0)
    return path + ": FFT size is not a power of two";
  if (!CheckParameterHeaderRanges(h)) return path + ": inconsistent header";
  if (!sized) return path + ": file size does not match its header (truncated or corrupt)";
  return "";
}

// True only for a file with a good header, the expected frames and row width, and exactly the size
// that header calls for; a file cut off while being written fails the last test. The && order
// matters: h is uninitialized until the header was read successfully.
bool IsParameterFileComplete(const std::string &path, int frames, int width) {
  KalvoParameterHeader h;
  return ReadParameterFileHeader(path, &h) == kKalvoHeaderOk && h.f0_length == frames &&
         h.row_width == width && FileBytes(path) == h.file_bytes;
}

}  // namespace kalvo_frontend
