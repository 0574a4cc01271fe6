// Audio input through libsndfile and WAV output through the library.
#ifndef KALVO_APPS_CLI_AUDIO_H_
#define KALVO_APPS_CLI_AUDIO_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kalvo_cli {

struct Audio {
  std::vector<double> samples;  // mono, nominally in [-1, 1]
  int fs = 0;
  int channels = 0;             // channels in the file before mixdown
  std::string format;           // human-readable container/encoding
};

// Largest input accepted, in samples per channel (the library indexes with int).
constexpr long long kMaxInputSamples = 1LL << 30;

// Reads any format libsndfile knows at a rate within GetKalvoRanges;
// several channels are averaged to mono.
// Returns false with a one-line reason in *error.
bool ReadAudio(const std::string &path, Audio *audio, std::string *error);

// As ReadAudio, for a whole file image held in memory (size bytes at data;
// the caller keeps ownership). The same header checks apply; max_samples
// (at most kMaxInputSamples) lowers the length limit, in samples per channel.
bool ReadAudioFromMemory(const void *data, size_t size, Audio *audio, std::string *error,
                         long long max_samples = kMaxInputSamples);

// Describes an audio file header ("WAV 16-bit PCM, 2 ch, 44100 Hz, 1.50 s").
bool DescribeAudio(const std::string &path, std::string *description, std::string *error);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_CLI_AUDIO_H_
