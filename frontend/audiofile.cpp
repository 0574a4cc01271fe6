// SPDX-License-Identifier: BSD-3-Clause
// Audio files through libsndfile: any WAV flavour, FLAC, OGG, AIFF, MP3 in;
// WAV, FLAC, OGG and AIFF out.
#include "frontend/audiofile.h"

#include <kalvo/limits.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "frontend/numbers.h"

namespace kalvo_frontend {

namespace {

// Turns audio files or memory images into mono doubles and writes mono doubles back out, with
// libsndfile doing the coding. Input is first walked as a WAV chunk list, then opened, then put
// through CheckOpened, and only then decoded by ReadOpened, which averages the channels. The
// helpers own the handle: CheckOpened closes it on refusal and ReadOpened closes it on every path,
// so callers close it only when they want the header alone. Output goes the other way:
// OutputFormatFor picks a format code, ContainerFor may widen it for size, and WriteAudioBlocks
// pulls samples block by block. Failures return false with one line of text in *error.
SNDFILE *CheckOpened(SNDFILE *file, const SF_INFO &info, long long max_samples,
                     std::string *error);

// The format code packs container and encoding into one int, so each part is masked out and looked
// up on its own. sf_command returns 0 when it knows the code; otherwise a fixed phrase stands in,
// so the result has both halves whatever the input.
std::string FormatName(int format) {
  SF_FORMAT_INFO info;
  info.format = format & SF_FORMAT_TYPEMASK;
  std::string major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0
                          ? info.name : "unknown container";
  info.format = format & SF_FORMAT_SUBMASK;
  std::string sub = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0
                        ? info.name : "unknown encoding";
  return major + ", " + sub;
}

// A WAV chunk (other than "data", whose size may legitimately be a streaming
// placeholder), or a sub-chunk of a LIST, that claims more bytes than it has
// makes the decoder spin for minutes; such files are refused before they
// reach it. Both byte orders (RIFF and RIFX) are walked.
bool ReadChunkHeader(FILE *file, long long position, bool big_endian, char id[4],
                     long long *length) {
  // Eight bytes are read, a four-character id and a 32-bit size, which leaves the stream at the
  // first byte of the chunk's body. WavPromisedFrames relies on that position to read the "fmt "
  // fields without another seek.
  unsigned char h[8];
  if (std::fseek(file, static_cast<long>(position), SEEK_SET) != 0 ||
      std::fread(h, 1, 8, file) != 8)
    return false;
  std::memcpy(id, h, 4);
  // The top byte is widened to long long before its shift, so sizes of 0x80000000 and above stay
  // positive. Bytes 10 00 00 00 (hex) give 16 in a RIFF file; a RIFX file stores the same size as
  // 00 00 00 10.
  const unsigned char *s = h + 4;
  *length = big_endian ? (static_cast<long long>(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3])
                       : (static_cast<long long>(s[3]) << 24 | s[2] << 16 | s[1] << 8 | s[0]);
  return true;
}

// The id comes straight from the file, so bytes that do not print become '?' and the message stays
// one readable line.
std::string ChunkOverrun(const char id[4]) {
  std::string name;
  for (int i = 0; i < 4; ++i)
    name += std::isprint(static_cast<unsigned char>(id[i])) ? id[i] : '?';
  return "corrupt WAV chunk list (chunk '" + name + "' runs past the end of the file)";
}

// Returns false only for a chunk that overruns. A stream that cannot be measured, or is not a WAVE
// at all, returns true and is left for libsndfile to judge.
bool WavChunksFit(FILE *file, std::string *error) {
  if (std::fseek(file, 0, SEEK_END) != 0) return true;
  const long long size = std::ftell(file);
  unsigned char head[12];
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head, 1, 12, file) != 12 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return true;  // not a WAVE file: nothing to walk
  const bool big_endian = std::memcmp(head, "RIFX", 4) == 0;
  if (!big_endian && std::memcmp(head, "RIFF", 4) != 0) return true;
  // The walk starts after the 12-byte preamble: the RIFF or RIFX tag, its size and "WAVE". The
  // preamble's own size field is not checked; bounds come from the measured file size.
  long long position = 12;
  char id[4];
  long long length;
  while (position + 8 <= size && ReadChunkHeader(file, position, big_endian, id, &length)) {
    // Bytes left for this chunk's body after its 8-byte header. The loop condition guarantees the
    // header itself fits, so this is never negative.
    const long long remaining = size - position - 8;
    const bool is_data = std::memcmp(id, "data", 4) == 0;
    if (!is_data && length > remaining) {
      *error = ChunkOverrun(id);
      return false;
    }
    if (!is_data && std::memcmp(id, "LIST", 4) == 0 && length >= 4) {
      // Sub-chunks follow the four-byte list type.
      const long long end = position + 8 + length;
      // Sub-chunks are bounded by the LIST, not by the file. For a LIST of length 26 at position
      // 36, end is 70 and the first sub-chunk sits at 48; it may hold up to 70 - 48 - 8 = 14
      // bytes, and 15 is refused.
      long long sub = position + 12;
      char sub_id[4];
      long long sub_length;
      while (sub + 8 <= end && ReadChunkHeader(file, sub, big_endian, sub_id, &sub_length)) {
        if (sub_length > end - sub - 8) {
          *error = ChunkOverrun(sub_id);
          return false;
        }
        // Chunk bodies are padded to an even length and the pad byte is not counted in the size,
        // so an odd length advances by one more.
        sub += 8 + sub_length + (sub_length & 1);
      }
    }
    // Only a "data" chunk can still claim more than remains here, and its step is clamped to the
    // end of the file. In a 100-byte file with "data" at 36 and a size of all ones, remaining is
    // 56, so position becomes 100 and the loop ends.
    position += 8 + (length < remaining ? length + (length & 1) : remaining);
  }
  return true;
}

// Frames the data chunk of a WAV promises when the file ends before it
// does; 0 for a complete chunk, a streaming placeholder size (0 or all
// ones), a compressed encoding or no WAV at all.
long long WavPromisedFrames(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  unsigned char head[12];
  long long size = -1, promised = 0, block_align = 0;
  // size stays -1 when the seek fails, which makes wave false and skips the walk, so the function
  // falls through to closing the file and returning 0.
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  const bool wave = size >= 12 && std::fseek(file, 0, SEEK_SET) == 0 &&
                    std::fread(head, 1, 12, file) == 12 && std::memcmp(head + 8, "WAVE", 4) == 0 &&
                    (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0);
  const bool big_endian = wave && std::memcmp(head, "RIFX", 4) == 0;
  char id[4];
  long long length;
  // Steps chunk by chunk until the first "data" chunk. Each step is at least 8 bytes, so the walk
  // ends even on chunks of length zero, and an overlong chunk carries the position past size.
  for (long long at = 12;
       wave && at + 8 <= size && ReadChunkHeader(file, at, big_endian, id, &length);
       at += 8 + length + (length & 1)) {
    unsigned char fmt[14];
    if (std::memcmp(id, "fmt ", 4) == 0 && length >= 14 && std::fread(fmt, 1, 14, file) == 14) {
      // Reads a 16-bit field at byte offset i of the "fmt " body in the file's byte order. Offset
      // 0 is the encoding tag and offset 12 the bytes per block.
      auto word = [&](int i) {
        return big_endian ? fmt[i] << 8 | fmt[i + 1] : fmt[i + 1] << 8 | fmt[i];
      };
      // A block is one frame in PCM, float, A-law, mu-law and extensible
      // layouts; compressed blocks hold many, so they promise nothing here.
      const int tag = word(0);
      if (tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE) block_align = word(12);
    }
    if (std::memcmp(id, "data", 4) != 0) continue;
    // block_align is known only if "fmt " came before "data"; without it nothing is promised. With
    // a "data" header at 36 claiming 145008 bytes in a 966-byte file, only 922 bytes follow; at 2
    // bytes a block the promise is 145008 / 2 = 72504 frames, against 461 held.
    if (length > size - at - 8 && length != 0xFFFFFFFFLL && block_align > 0)
      promised = length / block_align;
    break;
  }
  std::fclose(file);
  return promised;
}

// Opens and checks the header; the caller closes the handle.
SNDFILE *OpenChecked(const std::string &path, SF_INFO *info, std::string *error,
                     long long max_samples = kMaxInputSamples) {
  // A separate stdio handle is used for the chunk walk, which has to finish before sf_open sees
  // the file. It also gives a plain reason when the path cannot be opened.
  FILE *probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    *error = "cannot open file";
    return nullptr;
  }
  const bool chunks_fit = WavChunksFit(probe, error);
  std::fclose(probe);
  if (!chunks_fit) return nullptr;
  *info = SF_INFO();
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, info);
  return CheckOpened(file, *info, max_samples, error);
}

// The checks every input passes; closes the handle and returns null when
// one fails.
SNDFILE *CheckOpened(SNDFILE *file, const SF_INFO &info, long long max_samples,
                     std::string *error) {
  // Takes the result of the open call directly, null included, so that both the file and the
  // memory entrance share one failure path. With no handle to ask, sf_strerror(nullptr) gives the
  // reason for the last failed open.
  if (file == nullptr) {
    *error = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  if (info.channels < 1 || info.samplerate < ranges.fs_min || info.samplerate > ranges.fs_max) {
    *error = "unsupported sampling rate or channel count (" +
             std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
             " channels; rates from " + std::to_string(ranges.fs_min) + " to " +
             std::to_string(ranges.fs_max) + " Hz are accepted)";
    sf_close(file);
    return nullptr;
  }
  // This tests the header's count, before anything is allocated for samples. DescribeAudio passes
  // the largest long long as the limit, so there the test never refuses.
  if (info.frames > max_samples) {
    *error = "input too long (" + std::to_string(info.frames) + " samples)";
    sf_close(file);
    return nullptr;
  }
  return file;
}

// Samples reserved up front: the header's count, trusted up to what `bytes`
// of encoded data can hold (four frames a byte covers low-rate compressed
// audio). Growing by doubling instead would hold the old and the new block
// at once, up to twice the input at the worst moment.
size_t ReserveFor(long long frames, long long bytes) {
  // A header claiming 1000000000 frames over 1000 bytes reserves only 4000 samples. A negative
  // count or an unknown size (0 bytes) reserves nothing; the vector then grows as samples arrive.
  return static_cast<size_t>(std::max(0LL, std::min(frames, 4 * bytes)));
}

// Decodes every frame, averaging the channels, and closes the handle.
// bytes is the size of the encoded input.
bool ReadOpened(SNDFILE *file, const SF_INFO &info, long long bytes, Audio *audio,
                std::string *error, bool allow_empty = false) {
  const long long frames = info.frames;
  const int channels = info.channels;
  audio->samples.clear();
  audio->samples.reserve(ReserveFor(frames, bytes));
  // Read in blocks so a lying header cannot make us allocate beyond the data;
  // the block holds a fixed number of samples whatever the channel count.
  const sf_count_t kBlockSamples = 65536;
  // Two channels give 32768 frames a block and six give 10922. At 65536 channels or more a block
  // is one frame, so the division never yields an empty block.
  const sf_count_t block_frames = channels < kBlockSamples ? kBlockSamples / channels : 1;
  std::vector<double> block(static_cast<size_t>(block_frames) * channels);
  long long total = 0;
  while (total < frames) {
    sf_count_t got = sf_readf_double(file, block.data(), block_frames);
    // Data that ends before the header's count stops the loop here, and what was decoded so far is
    // kept.
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) sum += block[static_cast<size_t>(i) * channels + c];
      audio->samples.push_back(sum / channels);
    }
    total += got;
  }
  // The error must be fetched before sf_close, since the handle is gone afterwards. It only
  // matters when no sample came out: a decode error after some samples still returns them as a
  // success, while one with none is refused even under allow_empty.
  int sf_error_code = sf_error(file);
  sf_close(file);
  if (sf_error_code != SF_ERR_NO_ERROR && audio->samples.empty()) {
    *error = std::string("cannot decode audio (") + sf_error_number(sf_error_code) + ")";
    return false;
  }
  if (audio->samples.empty() && !allow_empty) {
    *error = "no audio samples";
    return false;
  }
  // These fields are set only on success, whereas samples was already cleared at the start, so a
  // failed call leaves them with the caller's earlier values.
  audio->fs = info.samplerate;
  audio->channels = channels;
  audio->format = FormatName(info.format);
  return true;
}

// A read-only file image for libsndfile's virtual I/O.
struct MemoryFile {
  // The bytes are borrowed, not copied, so the buffer has to outlive the libsndfile handle that
  // reads through this record.
  const unsigned char *data;
  sf_count_t size;
  sf_count_t position;
};

sf_count_t MemoryLength(void *user) { return static_cast<MemoryFile *>(user)->size; }

// Any position from 0 up is legal, as for a file; reads past the end give 0.
sf_count_t MemorySeek(sf_count_t offset, int whence, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  sf_count_t base;
  if (whence == SEEK_SET)
    base = 0;
  else if (whence == SEEK_CUR)
    base = m->position;
  else if (whence == SEEK_END)
    base = m->size;
  else
    return -1;
  // For forward moves the sum is tested by subtraction, because base + offset could overflow. For
  // backward moves the sum cannot overflow, as base is never negative, and only a result below 0
  // is refused.
  if (offset > 0 ? offset > std::numeric_limits<sf_count_t>::max() - base : base + offset < 0)
    return -1;
  m->position = base + offset;
  return m->position;
}

sf_count_t MemoryRead(void *ptr, sf_count_t count, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  // A seek may have left the position beyond the end, so this test comes before size - position is
  // used as a count.
  if (count <= 0 || m->position >= m->size) return 0;
  sf_count_t n = count < m->size - m->position ? count : m->size - m->position;
  std::memcpy(ptr, m->data + m->position, static_cast<size_t>(n));
  m->position += n;
  return n;
}

// libsndfile's callback table has a slot for writing; images are opened with SFM_READ, and this
// reports zero bytes written.
sf_count_t MemoryWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t MemoryTell(void *user) { return static_cast<MemoryFile *>(user)->position; }

}  // namespace

bool ReadAudio(const std::string &path, Audio *audio, std::string *error, bool allow_empty) {
  SF_INFO info;
  SNDFILE *file = OpenChecked(path, &info, error);
  if (file == nullptr) return false;
  std::error_code failed;
  const std::uintmax_t bytes = std::filesystem::file_size(path, failed);
  // When the file size cannot be had, 0 is passed; that only drops the up-front reservation and
  // does not fail the read.
  if (!ReadOpened(file, info, failed ? 0 : static_cast<long long>(bytes), audio, error,
                  allow_empty))
    return false;
  const long long promised = WavPromisedFrames(path);
  // The chunk walk's figure counts only when it exceeds what was really decoded. Otherwise 0 is
  // stored, which ShortInputReason turns into an empty string.
  audio->promised_frames =
      promised > static_cast<long long>(audio->samples.size()) ? promised : 0;
  return true;
}

namespace {

std::string ShortInputText(long long promised, long long held) {
  if (promised == 0) return "";
  return "the header promises " + std::to_string(promised) + " samples, the file holds " +
         std::to_string(held);
}

}  // namespace

std::string ShortInputReason(const Audio &audio) {
  return ShortInputText(audio.promised_frames, static_cast<long long>(audio.samples.size()));
}

std::string ShortInputReason(const AudioHeader &header) {
  return ShortInputText(header.promised_frames, header.frames);
}

bool ReadAudioFromMemory(const void *data, size_t size, Audio *audio, std::string *error,
                         long long max_samples) {
  // The size is later cast to the signed sf_count_t, so larger values are refused before they
  // could turn negative.
  if (size > static_cast<size_t>(std::numeric_limits<sf_count_t>::max())) {
    *error = "input too large";
    return false;
  }
  if (size > 0) {
    // The image is wrapped as a stdio stream so the same chunk walk serves files and memory. The
    // const_cast only satisfies fmemopen's signature, as mode "rb" does not write. If no stream
    // can be made the walk is skipped and libsndfile still gets the image.
    FILE *image = fmemopen(const_cast<void *>(data), size, "rb");
    if (image != nullptr) {
      const bool chunks_fit = WavChunksFit(image, error);
      std::fclose(image);
      if (!chunks_fit) return false;
    }
  }
  // libsndfile keeps a pointer to this local record for as long as the handle is open. That holds
  // because CheckOpened or ReadOpened closes the handle before this function returns.
  MemoryFile memory = {static_cast<const unsigned char *>(data), static_cast<sf_count_t>(size),
                       0};
  SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  SF_INFO info = SF_INFO();
  SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  // The smaller limit wins, so a caller can tighten kMaxInputSamples but not raise it.
  file = CheckOpened(file, info, max_samples < kMaxInputSamples ? max_samples : kMaxInputSamples,
                     error);
  if (file == nullptr) return false;
  return ReadOpened(file, info, static_cast<long long>(size), audio, error);
}

bool ReadAudioHeader(const std::string &path, AudioHeader *header, std::string *error) {
  SF_INFO info;
  SNDFILE *file = OpenChecked(path, &info, error);
  if (file == nullptr) return false;
  sf_close(file);
  header->fs = info.samplerate;
  header->channels = info.channels;
  header->frames = static_cast<long long>(info.frames);
  header->format = FormatName(info.format);
  const long long promised = WavPromisedFrames(path);
  header->promised_frames = promised > header->frames ? promised : 0;
  return true;
}

bool DescribeAudio(const std::string &path, std::string *description, std::string *error) {
  // Described whatever its length; only reading it is bounded.
  SF_INFO info;
  SNDFILE *file = OpenChecked(path, &info, error, std::numeric_limits<long long>::max());
  if (file == nullptr) return false;
  sf_close(file);
  char line[320];
  const ScopedCLocale c;
  std::snprintf(line, sizeof(line), "%s, %d channel%s, %d Hz, %lld samples (%.3f s)%s",
                FormatName(info.format).c_str(), info.channels, info.channels == 1 ? "" : "s",
                info.samplerate, static_cast<long long>(info.frames),
                static_cast<double>(info.frames) / info.samplerate,
                info.frames > kMaxInputSamples ? "; longer than the inputs analysed" : "");
  *description = line;
  return true;
}

namespace {

std::string LowerExtension(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "out.d/take" has no extension, while
  // "out.d/take.WAV" gives ".wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Full-scale integer of an integer encoding; 0 for float and Vorbis.
double IntegerScale(int sf_format) {
  // Zero doubles as a signal: WriteAudioBlocks quantizes itself when the scale is positive and
  // otherwise hands the doubles to libsndfile.
  switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 32767.0;
    case SF_FORMAT_PCM_24: return 8388607.0;
    default: return 0.0;
  }
}

// trunc(x * scale) clamped to the encoding's range, left-aligned in an int
// as libsndfile's integer interface expects. NaN becomes 0.
int Quantize(double x, double scale, int shift) {
  // At 16 bits, 0.5 becomes 16383.5, truncates to 16383 and is shifted by 16 to 1073676288. An
  // input of -1.5 clamps to -32768, while -1.0 gives -32767. Clamping comes before the cast to
  // int, which is undefined for values out of range.
  double v = std::isnan(x) ? 0.0 : x * scale;
  v = std::fmax(-scale - 1.0, std::fmin(scale, v));
  // The shift is done on unsigned because left-shifting a negative int is undefined in older C++
  // standards.
  return static_cast<int>(static_cast<unsigned>(static_cast<int>(v)) << shift);
}

// An existing target that is written straight through rather than replaced.
bool IsDeviceOrFifo(const std::string &path) {
  struct stat s;
  // A path that does not exist fails stat and so returns false; a new file without an extension is
  // therefore refused by OutputFormatFor.
  return stat(path.c_str(), &s) == 0 && (S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode));
}

}  // namespace

bool OutputFormatFor(const std::string &path, const std::string &bits, int *sf_format,
                     std::string *error) {
  // *sf_format is written only on the success paths, so a refusal leaves the caller's value alone.
  const std::string ext = LowerExtension(path);
  int major;
  if (ext == ".wav") major = SF_FORMAT_WAV;
  else if (ext == ".flac") major = SF_FORMAT_FLAC;
  else if (ext == ".ogg") major = SF_FORMAT_OGG;
  else if (ext == ".aiff" || ext == ".aif") major = SF_FORMAT_AIFF;
  else if (ext.empty() && IsDeviceOrFifo(path)) major = SF_FORMAT_WAV;
  else {
    *error = "cannot tell the output format from '" + path +
             "' (use .wav, .flac, .ogg or .aiff)";
    return false;
  }
  // Vorbis is settled before the bits are parsed, so any --bits value with .ogg gets this message,
  // even one that is not valid elsewhere.
  if (major == SF_FORMAT_OGG) {
    if (!bits.empty()) {
      *error = "--bits does not apply to .ogg (Vorbis) output";
      return false;
    }
    *sf_format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    return true;
  }
  int sub;
  if (bits.empty() || bits == "16") sub = SF_FORMAT_PCM_16;
  else if (bits == "24") sub = SF_FORMAT_PCM_24;
  else if (bits == "32f") sub = SF_FORMAT_FLOAT;
  else {
    *error = "--bits takes 16, 24 or 32f, not '" + bits + "'";
    return false;
  }
  if (major == SF_FORMAT_FLAC && sub == SF_FORMAT_FLOAT) {
    *error = "FLAC holds no float samples (use --bits 16 or 24)";
    return false;
  }
  *sf_format = major | sub;
  return true;
}

std::string NonFiniteOutputError(const double *y, size_t n, long long first) {
  // at records the index of the first bad sample, since the post-increment equals 0 only once. The
  // position reported adds first: index 4 in a block that starts at sample 65536 is named as
  // sample 65540.
  long long count = 0, at = -1;
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(y[i]) && count++ == 0) at = static_cast<long long>(i);
  if (count == 0) return "";
  return "the output has " + std::to_string(count) + (count == 1 ? " sample" : " samples") +
         " NaN or infinite (the first at sample " + std::to_string(first + at) +
         "); nothing is written";
}

int SampleBytesFor(int sf_format) {
  switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    default: return 4;
  }
}

int ContainerFor(size_t n, int sf_format) {
  const int major = sf_format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF) return sf_format;
  // 32-bit chunk sizes, with room for the header and libsndfile's own
  // chunks (PEAK for float samples).
  const double bytes = static_cast<double>(n) * SampleBytesFor(sf_format) + 65536.0;
  if (bytes <= 4294967295.0) return sf_format;
  // Only the container bits are swapped for RF64; the sample encoding is kept. AIFF has no such
  // substitute here, and the 0 makes WriteAudioBlocks refuse.
  return major == SF_FORMAT_WAV ? (sf_format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64 : 0;
}

bool WriteAudio(const std::string &path, const double *samples, size_t n, int fs,
                int sf_format, std::string *error) {
  // All n samples are scanned before WriteAudioBlocks is called, because that function creates the
  // file and does not look for bad values itself.
  const std::string faults = NonFiniteOutputError(samples, n);
  if (!faults.empty()) {
    *error = path + ": " + faults;
    return false;
  }
  // The callback returns a pointer into the caller's array, so nothing is copied for float output.
  return WriteAudioBlocks(path, n, fs, sf_format,
                          [samples](size_t start, size_t) { return samples + start; }, error);
}

bool WriteAudioBlocks(const std::string &path, size_t n, int fs, int sf_format,
                      const std::function<const double *(size_t start, size_t count)> &block_at,
                      std::string *error) {
  // The size and format checks come before sf_open so that a refusal does not create or truncate
  // the target.
  const int container = ContainerFor(n, sf_format);
  if (container == 0) {
    *error = path + ": " + std::to_string(n) +
             " samples pass the 4 GiB an AIFF file holds (write .wav, which becomes RF64, or "
             ".flac)";
    return false;
  }
  SF_INFO info = SF_INFO();
  info.samplerate = fs;
  info.channels = 1;
  info.format = container;
  if (!sf_format_check(&info)) {
    *error = path + ": libsndfile cannot write this format";
    return false;
  }
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = path + ": cannot create output (" + sf_strerror(nullptr) + ")";
    return false;
  }
  const double scale = IntegerScale(sf_format);
  // Left-aligns the value in 32 bits: 16 for 16-bit samples, 8 for 24-bit. For float and Vorbis
  // the shift goes unused.
  const int shift = scale == 32767.0 ? 16 : 8;
  const size_t kBlock = 65536;
  std::vector<int> block(kBlock);
  bool ok = true;
  // For n = 100000 the blocks are 65536 and 34464 samples, requested in order. With n = 0 block_at
  // is never called and the file is opened and closed without samples. The pointer returned is
  // used only until the next request.
  for (size_t start = 0; ok && start < n; start += kBlock) {
    const size_t count = std::min(kBlock, n - start);
    const double *samples = block_at(start, count);
    sf_count_t written;
    if (scale > 0.0) {
      for (size_t i = 0; i < count; ++i) block[i] = Quantize(samples[i], scale, shift);
      written = sf_write_int(file, block.data(), static_cast<sf_count_t>(count));
    } else {
      written = sf_write_double(file, samples, static_cast<sf_count_t>(count));
    }
    // A short write counts as a failure and stops the loop, so no further blocks are requested.
    ok = written == static_cast<sf_count_t>(count);
  }
  // The reason is read while the handle is still open. The close then runs whatever happened, and
  // its own failure is reported only if no earlier one was, so the first reason survives.
  if (!ok) *error = path + ": write failed (" + sf_strerror(file) + ")";
  if (sf_close(file) != 0 && ok) {
    *error = path + ": write failed";
    ok = false;
  }
  return ok;
}

}  // namespace kalvo_frontend
