// SPDX-License-Identifier: BSD-3-Clause
// The shared audio reader on arbitrary bytes: the in-memory
// reader, and the file reader on the same bytes, which must agree.
#include <cstdint>
#include <cstring>
#include <string>

#include "frontend/audiofile.h"
#include "kalvo/limits.h"
#include "fuzz_support.h"

namespace {

// Decoded length cap: compressed formats expand, and a run must stay fast.
const long long kMaxSamples = 1 << 18;

bool SameSamples(const kalvo_frontend::Audio &a, const kalvo_frontend::Audio &b);
uint32_t ChunkSize(const uint8_t *b, bool big_endian);
bool HasOverlongWavChunk(const uint8_t *data, size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size > kMaxInputBytes) return 0;
  kalvo_frontend::Audio memory;
  std::string memory_error;
  bool memory_ok =
      kalvo_frontend::ReadAudioFromMemory(data, size, &memory, &memory_error, kMaxSamples);
  // A chunk or LIST sub-chunk that claims more bytes than it has (which makes
  // the decoder spin) must be refused before decoding.
  if (HasOverlongWavChunk(data, size))
    KALVO_FUZZ_CHECK(!memory_ok && memory_error.find("runs past the end") != std::string::npos);
  if (memory_ok) {
    KALVO_FUZZ_CHECK(!memory.samples.empty() &&
                     memory.samples.size() <= static_cast<size_t>(kMaxSamples));
    KalvoRanges ranges;
    GetKalvoRanges(&ranges);
    KALVO_FUZZ_CHECK(memory.fs >= ranges.fs_min && memory.fs <= ranges.fs_max);
    KALVO_FUZZ_CHECK(memory.channels >= 1 && !memory.format.empty());
  } else {
    KALVO_FUZZ_CHECK(!memory_error.empty());
    // Past the cap the file reader would decode it all: not compared.
    if (memory_error.compare(0, 14, "input too long") == 0) return 0;
  }

  if (!WriteScratch(data, size)) return 0;
  kalvo_frontend::Audio file;
  std::string file_error;
  bool file_ok = kalvo_frontend::ReadAudio(ScratchPath(), &file, &file_error);
  KALVO_FUZZ_CHECK(file_ok == memory_ok);
  if (!file_ok) {
    KALVO_FUZZ_CHECK(file_error == memory_error);
    return 0;
  }
  KALVO_FUZZ_CHECK(file.fs == memory.fs && file.channels == memory.channels &&
                   file.format == memory.format && SameSamples(file, memory));
  std::string description, describe_error;
  KALVO_FUZZ_CHECK(kalvo_frontend::DescribeAudio(ScratchPath(), &description, &describe_error));
  return 0;
}

namespace {

uint32_t ChunkSize(const uint8_t *b, bool big_endian) {
  return big_endian ? static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                          static_cast<uint32_t>(b[2]) << 8 | b[3]
                    : static_cast<uint32_t>(kalvo_fuzz::LoadInt(b));
}

// True when, in a RIFF or RIFX WAVE file, a chunk other than "data" (before
// or after it), or a sub-chunk inside a LIST chunk, declares more bytes than
// its container holds.
bool HasOverlongWavChunk(const uint8_t *data, size_t size) {
  if (size < 12 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  const bool big_endian = std::memcmp(data, "RIFX", 4) == 0;
  if (!big_endian && std::memcmp(data, "RIFF", 4) != 0) return false;
  size_t position = 12;
  while (position + 8 <= size) {
    const uint64_t chunk = ChunkSize(data + position + 4, big_endian);
    const uint64_t remaining = size - position - 8;
    const bool is_data = std::memcmp(data + position, "data", 4) == 0;
    if (!is_data && chunk > remaining) return true;
    if (!is_data && std::memcmp(data + position, "LIST", 4) == 0 && chunk >= 4) {
      // Sub-chunks follow the four-byte list type.
      size_t sub = position + 12;
      const size_t end = position + 8 + static_cast<size_t>(chunk);
      while (sub + 8 <= end) {
        const uint64_t length = ChunkSize(data + sub + 4, big_endian);
        if (length > end - sub - 8) return true;
        sub += 8 + static_cast<size_t>(length + (length & 1));
      }
    }
    position += 8 + static_cast<size_t>(chunk < remaining ? chunk + (chunk & 1) : remaining);
  }
  return false;
}

bool SameSamples(const kalvo_frontend::Audio &a, const kalvo_frontend::Audio &b) {
  return a.samples.size() == b.samples.size() &&
         (a.samples.empty() ||
          std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(double)) == 0);
}

}  // namespace
