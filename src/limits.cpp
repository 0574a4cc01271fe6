// SPDX-License-Identifier: BSD-3-Clause
// The rules callers check before they call: lengths, estimator limits,
// CheapTrick's window, setting ranges and parameter-file headers.
#include "kalvo/limits.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "constants.h"
#include "kalvo/cheaptrick.h"
#include "kalvo/matlabfunctions.h"

using kalvo_internal::DecodeDouble;
using kalvo_internal::DecodeInt;

namespace {

using kalvo_constants::kHarvestTargetFs;
using kalvo_constants::kMaxDecimation;
using kalvo_constants::kUnvoicedF0;

// An F0 header is the type tag (4), a tagged int (8) and a tagged double (12), 24 bytes; a matrix
// header adds three more tagged ints, 24 + 3 * 8 = 48.
const int kF0HeaderBytes = 24;
const int kMatrixHeaderBytes = 48;
const long long kMaxSynthesisLength = 2147483646LL;  // 2^31 - 2
const double kMaxSampleMagnitude = 18446744073709551616.0;  // 2^64

// The values are positional, so they must follow the member order of KalvoRanges. GetKalvoRanges
// and the checks below read this one table, so what is reported and what is enforced stay the
// same.
const KalvoRanges kRanges = {
    8000, 384000,   // fs
    10.0, kUnvoicedF0,  // F0 floor
    0.5, 1000.0,    // frame period
    1 << 26,        // frames
    1 << 20,        // FFT size
};

int ParseFromBytes(const unsigned char *b, size_t size,
                   KalvoParameterHeader *header);
bool IsFieldTag(const unsigned char *word);
bool TaggedInt(const unsigned char *b, const char *tag, int *value);
bool TaggedDouble(const unsigned char *b, const char *tag, double *value);

}  // namespace

int GetSynthesisLength(int f0_length, double frame_period, int fs) {
  if (f0_length < 1 || fs < 1 || !std::isfinite(frame_period) ||
      frame_period <= 0.0)
    return -1;
  // For example, 201 frames of 5 ms at 44100 Hz span 200 * 5 / 1000 * 44100 = 44100 samples,
  // giving a length of 44101.
  const double span = (f0_length - 1) * frame_period / 1000.0 * fs;
  // Tested as a double because converting an out-of-range value to int is undefined. The largest
  // length that can pass is 2147483646, equal to kMaxSynthesisLength.
  if (!(span < INT_MAX - 1.0)) return -1;
  return static_cast<int>(span) + 1;
}

long long GetMaxSynthesisLength(void) { return kMaxSynthesisLength; }

long long GetSynthesisLength64(long long f0_length, double frame_period, int fs) {
  if (f0_length < 1 || fs < 1 || !std::isfinite(frame_period) ||
      frame_period <= 0.0)
    return -1;
  const double span =
      static_cast<double>(f0_length - 1) * frame_period / 1000.0 * fs;
  if (!(span < 4611686018427387904.0)) return -1;  // 2^62
  return static_cast<long long>(span) + 1;
}

double GetLowestVoicedF0ForSynthesis(int fs, int fft_size) {
  if (fs < 1 || fft_size < 1) return 0.0;
  // The division is between integers, so the quotient is floored before 1 is added: 48000 / 2048
  // gives 23, hence 24.0.
  return fs / fft_size + 1.0;
}

double GetSynthesisPulseCount(const double *f0, int f0_length,
                              double frame_period, int fs, int fft_size) {
  if (f0 == nullptr || f0_length < 1 || fs < 1 || fft_size < 1 ||
      !(frame_period > 0.0 && std::isfinite(frame_period)))
    return 0.0;
  const double lowest = GetLowestVoicedF0ForSynthesis(fs, fft_size);
  double per_second = 0.0;  // summed over frames, each one frame period long
  // NaN, infinite and too low values count at the unvoiced rate, and the others are capped at half
  // the sampling rate.
  for (int i = 0; i < f0_length; ++i)
    per_second += f0[i] >= lowest && std::isfinite(f0[i]) ? std::fmin(f0[i], fs / 2.0)
                                                           : kUnvoicedF0;
  // The sum is in Hz, so multiplying by the frame length in seconds gives pulses: 200 frames at
  // 100 Hz and 5 ms make 20000 * 5 / 1000 = 100.
  return per_second * frame_period / 1000.0;
}

int IsFFTSizeUsableForSynthesis(int fft_size) {
  return fft_size >= 4 && fft_size <= kRanges.max_fft_size &&
         (fft_size & (fft_size - 1)) == 0;
}

int GetMaxCodedDimensions(int fft_size) {
  return IsFFTSizeUsableForSynthesis(fft_size) ? fft_size / 4 + 1 : 0;
}

// Returns the highest F0 floor for which the FFT size rule still yields a size that holds the
// window used for unvoiced frames. The first loop finds that size as a power of two, and the
// search then works on the floor.
double GetF0FloorLimitForCheapTrick(int fs) {
  if (fs < 1) return 0.0;
  int usable = 4;
  while (usable < GetWindowLengthForCheapTrick(fs, kUnvoicedF0)) usable *= 2;
  // The FFT rule picks the power of two above 3 fs / floor + 1; it reaches
  // `usable` while that bound is at least usable / 2. Its logarithm rounds,
  // so settle the last few ulps against the rule itself.
  CheapTrickOption option;
  option.q1 = 0.0;
  option.fft_size = 0;
  // Each call overwrites option.f0_floor and asks the real rule, so the search cannot drift from
  // GetFFTSizeForCheapTrick.
  auto holds = [&](double floor) {
    option.f0_floor = floor;
    return GetFFTSizeForCheapTrick(fs, &option) >= usable;
  };
  // Starting estimate from solving 3 fs / floor + 1 = usable / 2; with fs 48000 and usable 512 it
  // is 144000 / 255, about 564.7. Since usable is at least 4, the divisor is at least 1. The loops
  // step down until the rule holds, then up while the next double still does.
  double floor = 3.0 * fs / (usable / 2 - 1.0);
  while (!holds(floor)) floor = std::nextafter(floor, 0.0);
  while (holds(std::nextafter(floor, HUGE_VAL))) floor = std::nextafter(floor, HUGE_VAL);
  return floor;
}

double GetMaxSampleMagnitude(void) { return kMaxSampleMagnitude; }

double GetMinEnvelopeValue(void) { return 1e-300; }

double GetF0CeilLimitForHarvest(int fs) {
  if (fs < 1) return 0.0;
  // The lower clamp keeps the divisor below at 1 or more when a low fs rounds to 0.
  const int ratio =
      MyMaxInt(MyMinInt(matlab_round(fs / kHarvestTargetFs), kMaxDecimation), 1);
  return static_cast<double>(fs) / ratio / 2.2;
}

double GetF0CeilLimitForDio(int fs, int speed) {
  if (fs < 1) return 0.0;
  // A zero or negative speed acts as 1, so no decimation is assumed.
  const int ratio = MyMaxInt(MyMinInt(speed, kMaxDecimation), 1);
  return static_cast<double>(fs) / ratio / 2.0;
}

double GetUnvoicedF0ForCheapTrick(void) { return kUnvoicedF0; }

int GetWindowLengthForCheapTrick(int fs, double f0) {
  // The length is odd: a centre sample plus 1.5 periods on each side. At 48000 Hz and an F0 of 500
  // it is 2 * 144 + 1 = 289. Needs a positive F0 for which the length fits an int.
  return 2 * matlab_round(fs * 1.5 / f0) + 1;
}

int IsFFTSizeUsableForCheapTrick(int fs, int fft_size) {
  if (fs < 1 || fft_size < 4 || (fft_size & (fft_size - 1)) != 0) return 0;
  return GetWindowLengthForCheapTrick(fs, kUnvoicedF0) <= fft_size;
}

void GetKalvoRanges(KalvoRanges *ranges) { *ranges = kRanges; }

int ParseParameterHeader(const void *data, size_t size,
                         KalvoParameterHeader *header) {
  return ParseFromBytes(static_cast<const unsigned char *>(data), size, header);
}

int ReadParameterHeader(FILE *fp, KalvoParameterHeader *header) {
  unsigned char b[kMatrixHeaderBytes];
  // The type tag decides how many bytes the header has; read no further.
  size_t got = std::fread(b, 1, 4, fp);
  if (got == 4) {
    // An unknown tag also takes the longer size; ParseFromBytes then rejects it by its tag.
    const size_t need = std::memcmp(b, "F0  ", 4) == 0 ? kF0HeaderBytes
                                                       : kMatrixHeaderBytes;
    // A truncated file leaves got below the header size, which ParseFromBytes reports as short
    // before it looks at the unfilled bytes.
    got += std::fread(b + 4, 1, need - 4, fp);
  }
  return ParseFromBytes(b, got, header);
}

int CheckParameterHeaderRanges(const KalvoParameterHeader *h) {
  const KalvoRanges &r = kRanges;
  // Stricter than the parser, which accepts zero frames. The negated comparison also turns away a
  // NaN frame period.
  if (h->f0_length < 1 || h->f0_length > r.max_frames ||
      !(h->frame_period >= r.frame_period_min &&
        h->frame_period <= r.frame_period_max))
    return 0;
  // F0 headers carry no FFT size or sampling rate, so the matrix checks below would wrongly fail
  // them.
  if (std::strcmp(h->type, "F0  ") == 0) return 1;
  return h->fft_size >= 4 && h->fft_size <= r.max_fft_size &&
         (h->fft_size & (h->fft_size - 1)) == 0 &&
         h->number_of_dimensions >= 0 &&
         h->number_of_dimensions <= h->fft_size / 2 + 1 && h->fs >= r.fs_min &&
         h->fs <= r.fs_max;
}

const char *GetParameterFileTag(int kind) {
  static const char *const kTags[] = {"F0  ", "SPEC", "AP  "};
  // The kind is used directly as an index, so kTags must keep the order of the enum values.
  return kind >= kKalvoF0File && kind <= kKalvoAperiodicityFile ? kTags[kind]
                                                                 : nullptr;
}

namespace {

// The same acceptance as the readers in parameterio: fields in their fixed
// order, and no value word that is itself a field tag.
int ParseFromBytes(const unsigned char *b, size_t size,
                   KalvoParameterHeader *header) {
  if (size < 4) return kKalvoHeaderShort;
  // Fields are gathered in a local copy and handed over only on success, so a failed parse leaves
  // the caller's header untouched.
  KalvoParameterHeader h = {};
  const bool f0_file =
      std::memcmp(b, GetParameterFileTag(kKalvoF0File), 4) == 0;
  if (!f0_file &&
      std::memcmp(b, GetParameterFileTag(kKalvoEnvelopeFile), 4) != 0 &&
      std::memcmp(b, GetParameterFileTag(kKalvoAperiodicityFile), 4) != 0)
    return kKalvoHeaderUnknownType;
  std::memcpy(h.type, b, 4);
  h.header_bytes = f0_file ? kF0HeaderBytes : kMatrixHeaderBytes;
  // From here on, every fixed offset read below lies inside the buffer.
  if (size < static_cast<size_t>(h.header_bytes)) return kKalvoHeaderShort;

  if (!TaggedInt(b + 4, "NOF ", &h.f0_length) ||
      !TaggedDouble(b + 12, "FP  ", &h.frame_period))
    return kKalvoHeaderMalformed;
  if (f0_file) {
    if (h.f0_length < 0 || !std::isfinite(h.frame_period) ||
        h.frame_period <= 0.0)
      return kKalvoHeaderOutOfRange;
    h.row_width = 1;
  } else {
    if (!TaggedInt(b + 24, "FFT ", &h.fft_size) ||
        !TaggedInt(b + 32, "NOD ", &h.number_of_dimensions) ||
        !TaggedInt(b + 40, "FS  ", &h.fs))
      return kKalvoHeaderMalformed;
    h.row_width = h.number_of_dimensions;
    // Zero dimensions means uncoded rows of the full half spectrum: an FFT size of 2048 gives 1025
    // values. A nonpositive FFT size leaves the width 0, which the next check refuses.
    if (h.row_width == 0) h.row_width = h.fft_size > 0 ? h.fft_size / 2 + 1 : 0;
    // The width test must come first, as it guards the division. Dividing the limit instead of
    // multiplying the counts keeps the check itself, and file_bytes below, from overflowing.
    if (h.f0_length < 0 || h.row_width < 1 ||
        h.f0_length > (INT64_MAX - kMatrixHeaderBytes) / 8 / h.row_width)
      return kKalvoHeaderOutOfRange;
  }
  // For example, 100 rows of 1025 doubles after a matrix header take 48 + 820000 = 820048 bytes.
  h.file_bytes = h.header_bytes +
                 8 * static_cast<long long>(h.f0_length) * h.row_width;
  *header = h;
  return kKalvoHeaderOk;
}

bool IsFieldTag(const unsigned char *word) {
  static const char *const kTags[] = {"NOF ", "FP  ", "FFT ", "NOD ", "FS  "};
  for (const char *tag : kTags)
    if (std::memcmp(word, tag, 4) == 0) return true;
  return false;
}

// Needs 8 readable bytes at b. A tag where the value belongs means the value is absent, so the
// field is refused and *value stays unchanged.
bool TaggedInt(const unsigned char *b, const char *tag, int *value) {
  if (std::memcmp(b, tag, 4) != 0 || IsFieldTag(b + 4)) return false;
  *value = DecodeInt(b + 4);
  return true;
}

bool TaggedDouble(const unsigned char *b, const char *tag, double *value) {
  // A double spans two words, and a tag in either one refuses the field.
  if (std::memcmp(b, tag, 4) != 0 || IsFieldTag(b + 4) || IsFieldTag(b + 8))
    return false;
  *value = DecodeDouble(b + 4);
  return true;
}

}  // namespace
