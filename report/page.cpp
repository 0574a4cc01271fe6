// SPDX-License-Identifier: BSD-3-Clause
// Page generation: the recording's data reduced to what a screen shows,
// packed as JSON into the page template, audio compressed through libsndfile.
#include "page.h"
#include "stft.h"

#include <kalvo/helpers.h>
#include <kalvo/kalvo.h>
#include <kalvo/matlabfunctions.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "frontend/json.h"
#include "frontend/numbers.h"
#include "frontend/safe_output.h"

namespace kalvo_report {

// Embedded at build time: page.html with page.js inlined and the script's
// hash in its content security policy.
extern const char kPageHtml[];

namespace {

// Image rows: this many up to the default view's top frequency, and more
// above it when the rate reaches further. The narrow-band spectrogram's rows
// are about as fine as the panel's pixels, enough to show harmonics 100 Hz
// apart as stripes; a wide-band window's mainlobe spans several hundred Hz,
// and the envelope is smooth in frequency: they need fewer.
constexpr double kDefaultTopHz = 8000.0;
constexpr int kNarrowRows = 256, kNarrowRowsAbove = 96;
constexpr int kWideRows = 128, kWideRowsAbove = 48;
constexpr int kEnvelopeRows = 128, kEnvelopeRowsAbove = 48;
constexpr int kAperiodicityRows = 40, kAperiodicityRowsAbove = 24;
constexpr double kSpectrogramRangeDb = 70.0;   // below the loudest row
constexpr double kEnvelopeRangeDb = 90.0;      // below the loudest bin
constexpr double kAperiodicityFloorDb = -60.0;
// Stored columns per image at most: a minute at the default 5 ms frame
// period keeps a 10 ms hop (a few screen widths of detail), 20 ms for the
// narrow band, whose 40 ms window changes little over 10 ms; with both
// bands a minute at 16 kHz stays under 5 MB.
constexpr int kMaxColumns = 6400, kMaxNarrowColumns = 3200;
// A wide-band view of a short recording takes columns between frames, down
// to this hop, so that the glottal pulses show as striations.
constexpr double kWideMinHopMs = 1.0;
// The synthesizers' rule: a pulse whose lowest bin's squared aperiodicity
// exceeds this has no periodic part.
constexpr double kAperiodicPulse = 0.999;
constexpr int kMaxWaveBuckets = 1 << 18;         // min/max pairs at most
constexpr double kVorbisQuality = 0.3;           // 0 (smallest) to 1
constexpr int kEncodeBlock = 4096;               // samples per write

// ---------------------------------------------------------------- text

std::string Format(const char *format, double v) { return kalvo_frontend::FormatC(format, v); }

// Shortest of %.{digits}f without trailing zeros.
std::string Number(double v, int digits) {
  if (!std::isfinite(v)) return "0";  // JSON has no infinities; only from broken input
  std::string s = Format(("%." + std::to_string(digits) + "f").c_str(), v);
  // Zeros are trimmed only behind a decimal point, otherwise "100" with no digits would shrink to
  // "1". The loop ends at the point at the latest: "5.00" becomes "5." and then "5".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative value can round to nothing: -0.001 with two digits prints as "-0.00", is
  // trimmed to "-0" and comes out as "0".
  return s == "-0" ? "0" : s;
}

// A JSON string literal, safe inside a <script> element.
std::string ScriptString(const std::string &text) {
  return kalvo_frontend::JsonString(text, true);
}

// One pass over the input, so the ampersands of inserted entities are not escaped a second time.
// The result fits element text and double-quoted attributes.
std::string HtmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Each group of three bytes becomes four digits of 6 bits. The output has no line breaks, so it
// can stand inside a JSON string as it is; empty input gives an empty string.
std::string Base64(const std::vector<unsigned char> &bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This is the exact final size, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes are left over. The missing ones count as zero bits and '=' fills the group:
  // the bytes 77, 97 give the digits 19, 22, 4 and one pad, "TWE=".
  if (i < bytes.size()) {
    unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string JsonNumbers(const std::vector<double> &values, int digits) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += Number(values[i], digits);
  }
  return out + "]";
}

// ---------------------------------------------------------------- images

// Row frequencies: `low` rows from 0 to min(fs/2, kDefaultTopHz), then
// `high` more up to fs/2 when the rate goes beyond.
std::vector<double> RowFrequencies(int fs, int low, int high) {
  // For 48 kHz and 256 + 96 rows, the lower rows lie 8000 / 255 = 31.4 Hz apart and the upper ones
  // 16000 / 96 = 166.7 Hz apart. The spacing is therefore uneven, which is why ImageJson writes
  // the frequencies out instead of a single step.
  const double nyquist = fs / 2.0;
  const double top = std::min(nyquist, kDefaultTopHz);
  std::vector<double> f;
  for (int j = 0; j < low; ++j) f.push_back(top * j / (low - 1));
  // j starts at 1 because the last lower row already lies at `top`; starting at 0 would store that
  // frequency twice. The final row falls on fs / 2.
  if (nyquist > top)
    for (int j = 1; j <= high; ++j) f.push_back(top + (nyquist - top) * j / high);
  return f;
}

// Linear interpolation between neighbouring bins: position 2.25 gives 0.75 * row[2] + 0.25 *
// row[3]. The position must not be negative. The first test returns the last bin for positions at
// or past it, which also keeps row[i + 1] inside the row.
double BinValue(const double *row, int bins, double position) {
  if (position >= bins - 1) return row[bins - 1];
  const int i = static_cast<int>(position);
  const double a = position - i;
  return row[i] * (1.0 - a) + row[i + 1] * a;
}

// Maps lo to 0 and hi to 255 and clamps what lies outside. With lo = 10 and hi = 80, a value of 45
// gives 127.5 and is stored as 128. The range must not be empty, since hi - lo is the divisor.
unsigned char Quantize(double v, double lo, double hi) {
  const double q = std::round((v - lo) / (hi - lo) * 255.0);
  return static_cast<unsigned char>(std::max(0.0, std::min(255.0, q)));
}

struct Image {
  std::vector<unsigned char> bytes;  // columns x rows, column-major
  int columns = 0;
  double step = 1.0;                 // column c shows frame c * step (a fraction:
                                     // columns between frames)
  double lo = 0.0, hi = 0.0;         // dB of byte 0 and byte 255
};

// Frames per column for at most `columns` columns.
int ColumnStep(int frames, int columns) { return (frames + columns - 1) / columns; }

// Every `step`-th frame's row in dB at the given frequencies (power for the
// envelope, amplitude for the aperiodicity).
Image DbImage(const double *const *rows, int frames, int fft_size, int fs, int step,
              const std::vector<double> &freqs, bool power, double lo, double hi) {
  Image image;
  image.step = step;
  image.lo = lo;
  image.hi = hi;
  const double scale = power ? 10.0 : 20.0;
  for (int i = 0; i < frames; i += step) {
    for (double f : freqs) {
      const double v = BinValue(rows[i], fft_size / 2 + 1, f * fft_size / fs);
      image.bytes.push_back(Quantize(scale * std::log10(std::max(v, 1e-30)), lo, hi));
    }
    ++image.columns;
  }
  return image;
}

// Expects rows of power. It looks at every frame, also those a step above 1 leaves out of the
// image, so the top of the scale does not depend on the step. All-zero rows give -300 dB.
double LoudestDb(const double *const *rows, int frames, int bins) {
  double top = 1e-30;
  for (int i = 0; i < frames; ++i)
    for (int k = 0; k < bins; ++k) top = std::max(top, rows[i][k]);
  return 10.0 * std::log10(top);
}

// The short-time spectrogram of x on a grid of `columns` columns `hop_ms`
// apart, 8 bits over kSpectrogramRangeDb below its loudest value.
Image SpectrogramImage(const PageInput &in, double window_ms, double hop_ms, int columns,
                       const std::vector<double> &freqs) {
  StftGrid grid;
  grid.fs = in.fs;
  grid.hop_ms = hop_ms;
  grid.columns = columns;
  grid.window_ms = window_ms;
  const std::vector<double> db = StftDb(in.x, in.x_length, grid, freqs);
  Image image;
  image.columns = grid.columns;
  image.hi = std::ceil(*std::max_element(db.begin(), db.end()));
  image.lo = image.hi - kSpectrogramRangeDb;
  image.bytes.reserve(db.size());
  for (double v : db) image.bytes.push_back(Quantize(v, image.lo, image.hi));
  return image;
}

std::string ImageJson(const Image &image, const std::vector<double> &freqs) {
  return "{\"columns\":" + std::to_string(image.columns) +
         ",\"step\":" + Number(image.step, 6) +
         ",\"freqs\":" + JsonNumbers(freqs, 1) + ",\"lo\":" + Number(image.lo, 2) +
         ",\"hi\":" + Number(image.hi, 2) + ",\"data\":\"" + Base64(image.bytes) + "\"}";
}

// A spectrogram with the given window: its image, band, window, hop, FFT
// size and the level at which it shows noise of unit power density.
std::string StftJson(const PageInput &in, double window_ms) {
  const bool wide = window_ms < kWideBandBelowMs;
  const std::vector<double> freqs = wide ? RowFrequencies(in.fs, kWideRows, kWideRowsAbove)
                                         : RowFrequencies(in.fs, kNarrowRows, kNarrowRowsAbove);
  const int step = ColumnStep(in.f0_length, wide ? kMaxColumns : kMaxNarrowColumns);
  // Whole frames per column, or (wide band, short input) `split` columns per frame.
  int split = 1;
  while (wide && step == 1 && in.frame_period / (split + 1) >= kWideMinHopMs &&
         static_cast<long long>(in.f0_length - 1) * (split + 1) + 1 <= kMaxColumns)
    ++split;
  const double hop = split > 1 ? in.frame_period / split : step * in.frame_period;
  const int columns = split > 1 ? (in.f0_length - 1) * split + 1 : (in.f0_length + step - 1) / step;
  Image image = SpectrogramImage(in, window_ms, hop, columns, freqs);
  image.step = hop / in.frame_period;
  std::string json = ImageJson(image, freqs);
  json.pop_back();
  return json + ",\"band\":\"" + (wide ? "wide" : "narrow") + "\",\"window_ms\":" +
         Number(1000.0 * StftWindowLength(in.fs, window_ms) / in.fs, 3) +
         ",\"hop_ms\":" + Number(hop, 6) +
         ",\"fft_size\":" + std::to_string(StftFftSize(in.fs, window_ms)) +
         ",\"noise_db\":" + Number(StftNoiseDb(in.fs, window_ms), 3) + "}";
}

// The window asked for first, then the other band's standard one.
std::string SpectrogramsJson(const PageInput &in) {
  const double other = in.window_ms < kWideBandBelowMs ? kNarrowBandMs : kWideBandMs;
  return "[" + StftJson(in, in.window_ms) + "," + StftJson(in, other) + "]";
}

// Voiced frames that the synthesizers render as noise only (their
// aperiodicity at the lowest bin is full).
std::string AperiodicFramesJson(const PageInput &in) {
  std::string out = "[";
  for (int i = 0; i < in.f0_length; ++i) {
    const double r = GetSafeAperiodicity(in.aperiodicity[i][0]);
    if (in.f0[i] > 0.0 && r * r > kAperiodicPulse)
      out += (out.size() > 1 ? "," : "") + std::to_string(i);
  }
  return out + "]";
}

// Min and max of each bucket of samples as bytes (128 = zero), scaled to the peak.
std::string WaveformJson(const double *x, int n, int fs) {
  // Starts at about 1 ms per bucket and doubles until the count fits. Ten minutes at 44.1 kHz are
  // 26460000 samples: buckets of 44 give 601363, 88 give 300681, and 176 give 150340, which is
  // below the limit. Rates under 1000 Hz start at one sample.
  int bucket = std::max(1, fs / 1000);
  while (n / bucket > kMaxWaveBuckets) bucket *= 2;
  double peak = 0.0;
  for (int i = 0; i < n; ++i)
    if (std::isfinite(x[i])) peak = std::max(peak, std::fabs(x[i]));
  // The peak maps to 127 steps from the centre, so bytes run from 1 to 255 and a sample is about
  // (byte - 128) / 127 * peak. A silent recording gets scale 0 instead of a division by zero, and
  // all its bytes are 128.
  const double scale = peak > 0.0 ? 127.0 / peak : 0.0;
  std::vector<unsigned char> bytes;
  for (int start = 0; start < n; start += bucket) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int i = start; i < std::min(n, start + bucket); ++i) {
      if (!std::isfinite(x[i])) continue;  // the audio reader passes them through
      lo = std::min(lo, x[i]);
      hi = std::max(hi, x[i]);
    }
    // Still the wrong way round when the bucket had no finite sample; it is then drawn as zero, as
    // the infinities must not reach lround.
    if (lo > hi) lo = hi = 0.0;
    bytes.push_back(static_cast<unsigned char>(128 + std::lround(lo * scale)));
    bytes.push_back(static_cast<unsigned char>(128 + std::lround(hi * scale)));
  }
  return "{\"bucket\":" + std::to_string(bucket) + ",\"peak\":" + Number(peak, 6) +
         ",\"data\":\"" + Base64(bytes) + "\"}";
}

// ---------------------------------------------------------------- audio

struct MemoryFile {
  // The growing file that libsndfile writes through the five callbacks below, each of which gets
  // this object as its user pointer. The position may lie beyond the end.
  std::vector<unsigned char> bytes;
  sf_count_t position = 0;
};

sf_count_t MemoryLength(void *user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile *>(user)->bytes.size());
}
// Stops at 0 but not at the end. A later write past the end grows the buffer and leaves zeros in
// the gap, while a read there returns 0 bytes.
sf_count_t MemorySeek(sf_count_t offset, int whence, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : MemoryLength(m);
  m->position = std::max<sf_count_t>(0, base + offset);
  return m->position;
}
sf_count_t MemoryRead(void *data, sf_count_t count, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  const sf_count_t available = std::max<sf_count_t>(0, MemoryLength(m) - m->position);
  count = std::min(count, available);
  if (count > 0) std::memcpy(data, m->bytes.data() + m->position, static_cast<size_t>(count));
  m->position += count;
  return count;
}
sf_count_t MemoryWrite(const void *data, sf_count_t count, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  const size_t end = static_cast<size_t>(m->position + count);
  // Only grows: a write to an earlier position, such as a header brought up to date after the
  // samples, overwrites in place and keeps what follows.
  if (end > m->bytes.size()) m->bytes.resize(end);
  std::memcpy(m->bytes.data() + m->position, data, static_cast<size_t>(count));
  m->position += count;
  return count;
}
sf_count_t MemoryTell(void *user) { return static_cast<MemoryFile *>(user)->position; }

// Encodes y as `format`; false when libsndfile cannot.
bool Encode(const double *y, int length, int fs, int format, std::vector<unsigned char> *out) {
  SF_INFO info = {};
  info.samplerate = fs;
  info.channels = 1;
  info.format = format;
  // Asks libsndfile whether it knows this combination of format, rate and channels before anything
  // is opened; a refusal makes AudioJson fall back to WAV.
  if (!sf_format_check(&info)) return false;
  SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  // Must outlive the handle, since closing it still writes through the callbacks.
  MemoryFile file;
  SNDFILE *sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (sf == nullptr) return false;
  // The quality has to be set before the first samples are written. It has no meaning for PCM, so
  // WAV skips it.
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
    double quality = kVorbisQuality;
    sf_command(sf, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof(quality));
  }
  std::vector<double> clipped(static_cast<size_t>(length));
  // NaN needs its own test: the min and max comparisons with it are false, so the clamp alone
  // would turn it into a full-scale 1.0. Infinities do clip to -1 or 1.
  for (int i = 0; i < length; ++i)
    clipped[i] = std::isnan(y[i]) ? 0.0 : std::max(-1.0, std::min(1.0, y[i]));
  // Small blocks: libvorbis overruns its stack when handed a long signal at once.
  const sf_count_t total = length;
  sf_count_t written = 0;
  while (written < total) {
    const sf_count_t n = std::min<sf_count_t>(kEncodeBlock, total - written);
    if (sf_write_double(sf, clipped.data() + written, n) != n) break;
    written += n;
  }
  // sf_close comes first in the condition so that the handle is released even after a short write.
  // It also finishes the file, so the bytes are complete only after it; *out changes only on
  // success.
  const bool ok = sf_close(sf) == 0 && written == total;
  if (ok) out->swap(file.bytes);
  return ok;
}

// The decimation factors (2 to 12, the library's decimate) that bring fs
// to at most kMaxAudioRate, each the smallest that divides the rate when
// one does; *rate receives the result, rounded to whole Hz.
std::vector<int> AudioFactors(int fs, int *rate) {
  std::vector<int> factors;
  double r = fs;
  while (r > kMaxAudioRate) {
    const int least = std::min(12, static_cast<int>(std::ceil(r / kMaxAudioRate)));
    int f = least;
    while (f <= 12 && std::fmod(r, f) != 0.0) ++f;
    if (f > 12) f = least;
    factors.push_back(f);
    r /= f;
  }
  *rate = static_cast<int>(std::lround(r));
  return factors;
}

// y decimated by each factor in turn, sample 0 kept at time 0.
std::vector<double> Decimated(const double *y, int length, const std::vector<int> &factors) {
  std::vector<double> x(y, y + length);
  for (double &v : x)
    if (!std::isfinite(v)) v = 0.0;
  for (int r : factors) {
    // Zeros after the end so that the last input lands on an output
    // position and the outputs start at input 0.
    const int length = static_cast<int>(x.size());
    const int n = std::max(10, length + (r - 1 - (length - 1) % r));
    x.resize(static_cast<size_t>(n), 0.0);
    std::vector<double> out(static_cast<size_t>((n - 1) / r + 8 / r + 1));
    decimate(x.data(), n, r, out.data());
    out.resize(static_cast<size_t>((n - 1) / r + 1));
    x.swap(out);
  }
  return x;
}

// Every clip as OGG Vorbis, or every clip as 16-bit WAV when Vorbis is not
// available or fails, at the rate AudioFactors gives.
std::string AudioJson(const std::vector<PageClip> &clips, int fs, std::string *format, int *rate,
                      StopFlag *stop) {
  const std::vector<int> factors = AudioFactors(fs, rate);
  std::vector<std::vector<double>> audio;
  for (const PageClip &c : clips) audio.push_back(Decimated(c.samples, c.length, factors));
  std::vector<std::vector<unsigned char>> encoded(clips.size());
  *format = "ogg";
  for (size_t i = 0; i < clips.size() && *format == "ogg"; ++i) {
    if (stop != nullptr && stop->Stopped()) return "";
    if (!Encode(audio[i].data(), static_cast<int>(audio[i].size()), *rate,
                SF_FORMAT_OGG | SF_FORMAT_VORBIS, &encoded[i]))
      *format = "wav";
  }
  if (*format == "wav")
    for (size_t i = 0; i < clips.size(); ++i)
      if (!Encode(audio[i].data(), static_cast<int>(audio[i].size()), *rate,
                  SF_FORMAT_WAV | SF_FORMAT_PCM_16, &encoded[i]))
        return "";
  const std::string mime = *format == "ogg" ? "audio/ogg" : "audio/wav";
  std::string out = "[";
  for (size_t i = 0; i < clips.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":" + ScriptString(clips[i].id) + ",\"label\":" + ScriptString(clips[i].label) +
           ",\"mime\":\"" + mime + "\",\"rate\":" + std::to_string(*rate) + ",\"duration\":" +
           Number(static_cast<double>(clips[i].length) / fs, 6) + ",\"data\":\"" +
           Base64(encoded[i]) + "\"}";
  }
  return out + "]";
}

// ---------------------------------------------------------------- page

bool CheckInput(const PageInput &in, std::string *error) {
  bool clips_ok = true;
  for (const PageClip &c : in.clips) clips_ok = clips_ok && c.samples != nullptr && c.length >= 1;
  if (in.x == nullptr || in.x_length < 1) *error = "no samples";
  else if (in.fs < 1 || !(in.frame_period > 0.0) || in.fft_size < 2) *error = "invalid frame grid";
  else if (in.f0 == nullptr || in.f0_length < 2) *error = "too short: the analysis has fewer than 2 frames";
  else if (in.spectrogram == nullptr || in.aperiodicity == nullptr || !clips_ok) *error = "missing data";
  else if (!(in.window_ms >= kMinWindowMs && in.window_ms <= kMaxWindowMs))
    *error = "the spectrogram window must lie in " + Number(kMinWindowMs, 3) + " to " +
             Number(kMaxWindowMs, 3) + " ms";
  else if (!(in.pitch_lo > 0.0 && in.pitch_lo < in.pitch_hi && std::isfinite(in.pitch_hi)))
    *error = "the F0 axis needs 0 < LO < HI";
  else return true;
  return false;
}

// Fills only what follows from the F0 contour and the length; WritePage adds the audio format, the
// time and the page size.
PageFigures F0Figures(const PageInput &in) {
  PageFigures s;
  std::vector<double> voiced;
  for (int i = 0; i < in.f0_length; ++i)
    if (in.f0[i] > 0.0) voiced.push_back(in.f0[i]);
  s.duration = static_cast<double>(in.x_length) / in.fs;
  s.frames = in.f0_length;
  // Without voiced frames the share and the F0 figures keep their default of 0, and the median
  // below never indexes an empty vector.
  if (voiced.empty()) return s;
  std::sort(voiced.begin(), voiced.end());
  const size_t n = voiced.size();
  s.voiced_share = static_cast<double>(n) / in.f0_length;
  // With 4 values the indices are 1 and 2, with 5 both are 2.
  s.f0_median = 0.5 * (voiced[(n - 1) / 2] + voiced[n / 2]);  // the middle one or two
  s.f0_min = voiced.front();
  s.f0_max = voiced.back();
  return s;
}

std::string SummaryJson(const PageInput &in, const PageFigures &s, const std::string &version) {
  std::string out = "{\"name\":" + ScriptString(in.name) + ",\"fs\":" + std::to_string(in.fs) +
                    ",\"duration\":" + Number(s.duration, 6) +
                    ",\"frames\":" + std::to_string(s.frames) +
                    ",\"frame_period\":" + Number(in.frame_period, 6) +
                    ",\"fft_size\":" + std::to_string(in.fft_size) +
                    ",\"voiced_share\":" + Number(s.voiced_share, 6) +
                    ",\"f0_median\":" + Number(s.f0_median, 3) +
                    ",\"f0_min\":" + Number(s.f0_min, 3) +
                    ",\"f0_max\":" + Number(s.f0_max, 3) +
                    ",\"pitch_range\":[" + Number(in.pitch_lo, 3) + "," + Number(in.pitch_hi, 3) +
                    "],\"audio_rate\":" + std::to_string(s.audio_rate) +
                    ",\"options\":" + ScriptString(in.options) +
                    ",\"version\":" + ScriptString(version) +
                    ",\"seconds\":" + Number(s.seconds, 3) +
                    ",\"pitch\":" + Number(in.pitch, 6) +
                    ",\"formant\":" + Number(in.formant, 6) +
                    ",\"speed\":" + Number(in.speed, 6) + "}";
  return out;
}

// The template with each @MARKER@ replaced; inserted values are not scanned again.
std::string Fill(const std::string &page, const std::vector<std::pair<std::string, std::string>> &values) {
  std::string out;
  size_t at = 0;
  while (at < page.size()) {
    size_t next = std::string::npos;
    const std::pair<std::string, std::string> *hit = nullptr;
    // Finds the marker nearest to `at`, whatever the order of the list. A marker that does not
    // occur yields npos, which is never below `next`, so it is passed over.
    for (const auto &v : values) {
      const size_t found = page.find(v.first, at);
      if (found < next) next = found, hit = &v;
    }
    if (hit == nullptr) break;
    out.append(page, at, next - at);
    out += hit->second;
    // Continues behind the marker in the template, not in the output, so a recording named
    // "@KALVO_DATA@" keeps that text as its title.
    at = next + hit->first.size();
  }
  if (at < page.size()) out.append(page, at, std::string::npos);
  return out;
}

bool WriteFile(const std::string &path, const std::string &text, std::string *error) {
  return kalvo_frontend::WriteFileSafely(path, text, error);
}

}  // namespace

bool WritePage(const PageInput &in, const std::string &path, PageFigures *figures,
               std::string *error, StopFlag *stop) {
  const auto start = std::chrono::steady_clock::now();
  const auto stopped = [&] {
    if (stop == nullptr || !stop->Stopped()) return false;
    *error = "stopped";
    return true;
  };
  if (!CheckInput(in, error)) return false;
  PageFigures s = F0Figures(in);
  const std::string audio = AudioJson(in.clips, in.fs, &s.audio_format, &s.audio_rate, stop);
  if (stopped()) return false;
  if (audio.empty()) {
    *error = "cannot encode the audio";
    return false;
  }

  const int step = ColumnStep(in.f0_length, kMaxColumns);
  const int bins = in.fft_size / 2 + 1;
  const std::vector<double> env_freqs = RowFrequencies(in.fs, kEnvelopeRows, kEnvelopeRowsAbove);
  const std::vector<double> ap_freqs =
      RowFrequencies(in.fs, kAperiodicityRows, kAperiodicityRowsAbove);
  const std::string spectrograms = SpectrogramsJson(in);
  if (stopped()) return false;
  const double top = std::ceil(LoudestDb(in.spectrogram, in.f0_length, bins));
  const Image envelope = DbImage(in.spectrogram, in.f0_length, in.fft_size, in.fs, step,
                                 env_freqs, true, top - kEnvelopeRangeDb, top);
  const Image aperiodicity = DbImage(in.aperiodicity, in.f0_length, in.fft_size, in.fs, step,
                                     ap_freqs, false, kAperiodicityFloorDb, 0.0);

  s.seconds = in.seconds_before +
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string version = getKalvoLibraryInfo();

  // F0 with the digits of `kalvo f0`, so that the page's CSV matches it.
  std::string data = "{\"summary\":" + SummaryJson(in, s, version) + ",\"f0\":" +
                     JsonNumbers(std::vector<double>(in.f0, in.f0 + in.f0_length), 5) +
                     (in.strength != nullptr
                          ? ",\"strength\":" +
                                JsonNumbers(std::vector<double>(in.strength,
                                                                in.strength + in.f0_length), 3)
                          : std::string()) +
                     ",\"aperiodic\":" + AperiodicFramesJson(in) +
                     ",\"waveform\":" + WaveformJson(in.x, in.x_length, in.fs) +
                     ",\"spectrograms\":" + spectrograms +
                     ",\"envelope\":" + ImageJson(envelope, env_freqs) +
                     ",\"aperiodicity\":" + ImageJson(aperiodicity, ap_freqs) +
                     ",\"audio\":" + audio + "}";
  const std::string page = Fill(kPageHtml, {{"@KALVO_TITLE@", HtmlEscape(in.name)},
                                             {"@KALVO_DATA@", data}});
  if (static_cast<long long>(page.size()) > kMaxPageBytes) {
    *error = "the page would be " + Number(page.size() / 1e6, 0) + " MB, more than the " +
             Number(kMaxPageBytes / 1e6, 0) +
             " MB a browser loads; report a shorter stretch of the recording";
    return false;
  }
  if (stop != nullptr && !stop->Commit()) {
    *error = "stopped";
    return false;
  }
  if (!WriteFile(path, page, error)) return false;
  s.bytes = static_cast<long long>(page.size());
  if (figures != nullptr) *figures = s;
  return true;
}

}  // namespace kalvo_report
