// SPDX-License-Identifier: BSD-3-Clause
// Audio files through libsndfile, for the command-line tool and the Python
// module: any format libsndfile decodes in (every WAV layout, FLAC, OGG,
// AIFF, MP3), WAV, FLAC, OGG and AIFF out, the format chosen by extension.
// Nothing here prints; failures come back as one-line reasons.
#ifndef KALVO_FRONTEND_AUDIOFILE_H_
#define KALVO_FRONTEND_AUDIOFILE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kalvo_frontend {

struct Audio {
  std::vector<double> samples;  // mono, nominally in [-1, 1]
  int fs = 0;
  int channels = 0;             // channels in the file before mixdown
  std::string format;           // human-readable container/encoding
  // Samples per channel the header promises when the file holds fewer (a
  // WAV cut short); 0 when it holds what it promises.
  long long promised_frames = 0;
};

// "the header promises 72504 samples, the file holds 461" for an input cut
// short (promised_frames set), else "".
std::string ShortInputReason(const Audio &audio);

// Largest input accepted, in samples per channel (the library indexes with int).
constexpr long long kMaxInputSamples = 1LL << 30;

// Reads any format libsndfile knows at a rate within GetKalvoRanges;
// several channels are averaged to mono (the caller tells the user).
// Returns false with a one-line reason in *error; a file without samples
// is refused unless allow_empty.
bool ReadAudio(const std::string &path, Audio *audio, std::string *error,
               bool allow_empty = false);

// As ReadAudio, for a whole file image held in memory (size bytes at data;
// the caller keeps ownership). The same header checks apply; max_samples
// (at most kMaxInputSamples) lowers the length limit, in samples per channel.
bool ReadAudioFromMemory(const void *data, size_t size, Audio *audio, std::string *error,
                         long long max_samples = kMaxInputSamples);

struct AudioHeader {
  int fs = 0;
  int channels = 0;
  long long frames = 0;  // samples per channel the file holds
  std::string format;
  // Samples per channel a WAV's header promises when the file holds fewer
  // (as Audio's); 0 when it holds what it promises.
  long long promised_frames = 0;
};

// ShortInputReason's text for a header, so that a file cut short is found
// before its samples are decoded.
std::string ShortInputReason(const AudioHeader &header);

// The header alone, after the same checks as ReadAudio.
bool ReadAudioHeader(const std::string &path, AudioHeader *header, std::string *error);

// Describes an audio file header ("WAV 16-bit PCM, 2 ch, 44100 Hz, 1.50 s").
bool DescribeAudio(const std::string &path, std::string *description, std::string *error);

// The output file type for path's extension (.wav, .flac, .ogg, .aif/.aiff,
// any case) and a sample encoding: bits is "16", "24", "32f" or "" for the
// container's default (16-bit; Vorbis for .ogg, which takes no --bits).
// Returns false with a reason for an unknown extension or a combination the
// container cannot hold (FLAC has no float samples). A device or FIFO
// without an extension (/dev/null, a named pipe) takes WAV.
bool OutputFormatFor(const std::string &path, const std::string &bits, int *sf_format,
                     std::string *error);

// The refusal of output samples that are NaN or infinite, with their count
// and the first position; "" when every sample is finite. first counts the
// samples before these (for output checked a block at a time).
std::string NonFiniteOutputError(const double *y, size_t n, long long first = 0);
// Bytes a sample of sf_format takes at most (uncompressed): 2, 3 or 4; 4
// for Vorbis.
int SampleBytesFor(int sf_format);

// The container WriteAudio uses for n samples of sf_format: sf_format
// itself, or RF64 for a WAV whose data would pass the 4 GiB its 32-bit
// chunk sizes hold (libsndfile's 64-bit WAV, read back by it and most
// tools); 0 for an AIFF that large, which is refused.
int ContainerFor(size_t n, int sf_format);

// Writes n mono samples to path in sf_format (from OutputFormatFor).
// Integer encodings take trunc(x * (2^(bits-1) - 1)) clamped to the sample
// range, as the library's own WAV writer does for 16 bits; float and Vorbis
// keep the values as they are. Samples that are NaN or infinite are never
// written: the call refuses them (NonFiniteOutputError) before it creates
// anything. Returns false with a reason; a failed write may leave a partial
// file at path (callers write to a temporary file).
bool WriteAudio(const std::string &path, const double *samples, size_t n, int fs,
                int sf_format, std::string *error);
// As WriteAudio with the samples given a block at a time: block_at(start,
// count) returns the samples start .. start + count - 1, asked for in order
// (for outputs that are not held whole). Does not check for non-finite
// samples.
bool WriteAudioBlocks(const std::string &path, size_t n, int fs, int sf_format,
                      const std::function<const double *(size_t start, size_t count)> &block_at,
                      std::string *error);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_AUDIOFILE_H_
