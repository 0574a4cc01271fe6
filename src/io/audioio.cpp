// SPDX-License-Identifier: BSD-3-Clause
// WAV audio files: mono PCM reading and 16-bit writing.
#include "kalvo/audioio.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Outcome of GetParameters.
enum { kParametersRejected = 0, kParametersFound = 1, kDataChunkMissing = 2 };

// Samples decoded per read; bounds the scratch buffer whatever the file says.
const int kSamplesPerBlock = 4096;

int GetAudioLengthFromStream(FILE *fp);
void ReadWaveFromStream(FILE *fp, int *fs, int *nbit, double *x);
int CheckHeader(FILE *fp);
int GetParameters(FILE *fp, int *fs, int *nbit, int *x_length);
int FindDataChunk(FILE *fp, uint32_t *data_size);
int GetRemainingBytes(FILE *fp, int64_t *remaining);
int CountSamples(FILE *fp, uint32_t data_size, int bytes_per_sample);
void ReadSamples(FILE *fp, int nbit, int x_length, double *x);
double DecodeSample(const unsigned char *b, int bytes_per_sample, double z);
int WriteHeader(FILE *fp, int fs, int x_length);
int WriteSamples(FILE *fp, const double *x, int x_length);
int QuantizeSample(double x);
int ReadBytes(FILE *fp, unsigned char *b, size_t n);
uint32_t LittleEndian32(const unsigned char *b);
void PutLittleEndian16(uint32_t v, unsigned char *b);
void PutLittleEndian32(uint32_t v, unsigned char *b);

}  // namespace

void wavwrite(const double *x, int x_length, int fs, int nbit,
              const char *filename) {
  (void)nbit;  // always 16-bit
  FILE *fp = std::fopen(filename, "wb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return;
  }
  int length = MyMaxInt(0, x_length);
  int ok = WriteHeader(fp, fs, length);
  if (ok) ok = WriteSamples(fp, x, length);
  if (std::fclose(fp) != 0) ok = 0;
  if (!ok) std::puts("File cannot be written.");
}

int GetAudioLength(const char *filename) {
  FILE *fp = std::fopen(filename, "rb");
  if (fp == NULL) return 0;
  int x_length = GetAudioLengthFromStream(fp);
  std::fclose(fp);
  return x_length;
}

void wavread(const char *filename, int *fs, int *nbit, double *x) {
  FILE *fp = std::fopen(filename, "rb");
  if (fp == NULL) {
    std::puts("File not found.");
    return;
  }
  ReadWaveFromStream(fp, fs, nbit, x);
  std::fclose(fp);
}

namespace {

// Sample count of an open stream positioned at its start, or -1.
int GetAudioLengthFromStream(FILE *fp) {
  if (!CheckHeader(fp)) return -1;
  int fs = 0, nbit = 0, x_length = 0;
  if (GetParameters(fp, &fs, &nbit, &x_length) != kParametersFound) return -1;
  return x_length;
}

void ReadWaveFromStream(FILE *fp, int *fs, int *nbit, double *x) {
  if (!CheckHeader(fp)) return;
  int x_length = 0;
  int result = GetParameters(fp, fs, nbit, &x_length);
  if (result == kDataChunkMissing) std::puts("data error.");
  if (result != kParametersFound) return;
  ReadSamples(fp, *nbit, x_length, x);
}

// Offsets 0 to 23: RIFF/WAVE container, 16-byte PCM mono format chunk.
int CheckHeader(FILE *fp) {
  unsigned char b[4];
  if (!ReadBytes(fp, b, 4) || std::memcmp(b, "RIFF", 4) != 0) {
    std::puts("RIFF error.");
    return 0;
  }
  if (!ReadBytes(fp, b, 4) || !ReadBytes(fp, b, 4) ||
      std::memcmp(b, "WAVE", 4) != 0) {
    std::puts("WAVE error.");
    return 0;
  }
  if (!ReadBytes(fp, b, 4) || std::memcmp(b, "fmt ", 4) != 0) {
    std::puts("fmt error.");
    return 0;
  }
  if (!ReadBytes(fp, b, 4) || std::memcmp(b, "\x10\0\0\0", 4) != 0) {
    std::puts("fmt (2) error.");
    return 0;
  }
  if (!ReadBytes(fp, b, 2) || b[0] != 1 || b[1] != 0) {
    std::puts("Format ID error.");
    return 0;
  }
  if (!ReadBytes(fp, b, 2) || b[0] != 1 || b[1] != 0) {
    std::puts("This function cannot support stereo file");
    return 0;
  }
  return 1;
}

// Offsets 24 to 35 (sampling frequency, bit depth), then the data chunk.
// *fs and *nbit are stored once the depth is accepted, even if the data
// chunk turns out to be missing.
int GetParameters(FILE *fp, int *fs, int *nbit, int *x_length) {
  unsigned char b[12];
  // A format chunk cut short is as wrong as one of the wrong size.
  if (!ReadBytes(fp, b, 12)) {
    std::puts("fmt (2) error.");
    return kParametersRejected;
  }
  // Only the low byte of the bits field counts.
  int bits = b[10];
  if (bits < 8 || bits % 8 != 0) {
    std::puts("Unsupported bit depth.");
    return kParametersRejected;
  }
  *fs = static_cast<int32_t>(LittleEndian32(b));
  *nbit = bits;
  uint32_t data_size = 0;
  if (!FindDataChunk(fp, &data_size)) return kDataChunkMissing;
  *x_length = CountSamples(fp, data_size, bits / 8);
  return kParametersFound;
}

// Walks the chunk list from offset 36 to the "data" chunk and leaves the
// stream at its first sample. Chunk payloads are skipped whole (with the
// pad byte of odd sizes), so "data" inside another payload never matches.
int FindDataChunk(FILE *fp, uint32_t *data_size) {
  unsigned char b[8];
  for (;;) {
    if (!ReadBytes(fp, b, 8)) return 0;
    uint32_t size = LittleEndian32(b + 4);
    if (std::memcmp(b, "data", 4) == 0) {
      *data_size = size;
      return 1;
    }
    int64_t remaining = 0;
    if (!GetRemainingBytes(fp, &remaining)) return 0;
    int64_t skip = static_cast<int64_t>(size) + (size & 1u);
    if (skip >= remaining) return 0;  // no room left for another chunk
    if (std::fseek(fp, static_cast<long>(skip), SEEK_CUR) != 0) return 0;
  }
}

// Bytes from the current position to the end of the stream.
int GetRemainingBytes(FILE *fp, int64_t *remaining) {
  long position = std::ftell(fp);
  if (position < 0) return 0;
  if (std::fseek(fp, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(fp);
  if (std::fseek(fp, position, SEEK_SET) != 0 || end < position) return 0;
  *remaining = static_cast<int64_t>(end) - position;
  return 1;
}

// Whole samples present: the declared size limited to the bytes left in the
// file, and the count to what an int can index.
int CountSamples(FILE *fp, uint32_t data_size, int bytes_per_sample) {
  int64_t remaining = 0;
  if (!GetRemainingBytes(fp, &remaining)) remaining = 0;
  int64_t bytes = data_size;
  if (bytes > remaining) bytes = remaining;
  int64_t count = bytes / bytes_per_sample;
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

// Decodes x_length samples in blocks. Should the file shrink while it is
// read, the samples that could not be read are 0.
void ReadSamples(FILE *fp, int nbit, int x_length, double *x) {
  int bytes_per_sample = nbit / 8;
  double z = std::ldexp(1.0, nbit - 1);
  std::vector<unsigned char> block(
      static_cast<size_t>(kSamplesPerBlock) * bytes_per_sample);
  int i = 0;
  while (i < x_length) {
    int count = MyMinInt(kSamplesPerBlock, x_length - i);
    size_t got = std::fread(block.data(), bytes_per_sample, count, fp);
    for (size_t k = 0; k < got; ++k)
      x[i + k] = DecodeSample(&block[k * bytes_per_sample], bytes_per_sample, z);
    i += static_cast<int>(got);
    if (got < static_cast<size_t>(count)) break;
  }
  for (; i < x_length; ++i) x[i] = 0.0;
}

// Two's complement, little-endian, scaled by z = 2^(nbit-1) so that full
// scale is [-1, 1). 8-bit WAVE samples are unsigned with an offset of 128.
double DecodeSample(const unsigned char *b, int bytes_per_sample, double z) {
  if (bytes_per_sample == 1) return (b[0] - 128.0) / z;
  int top = b[bytes_per_sample - 1];
  double s = 0.0;
  if (top & 0x80) {
    s = z;
    top &= 0x7f;
  }
  double m = top;
  for (int k = bytes_per_sample - 2; k >= 0; --k) m = m * 256.0 + b[k];
  return (m - s) / z;
}

// The 44-byte header of a 16-bit mono PCM file of x_length samples.
int WriteHeader(FILE *fp, int fs, int x_length) {
  uint32_t data_size = 2u * static_cast<uint32_t>(x_length);
  uint64_t riff_size = 36u + static_cast<uint64_t>(data_size);
  if (riff_size > 0xffffffffu) riff_size = 0xffffffffu;
  unsigned char h[44];
  std::memcpy(h, "RIFF", 4);
  PutLittleEndian32(static_cast<uint32_t>(riff_size), h + 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLittleEndian32(16, h + 16);
  PutLittleEndian16(1, h + 20);
  PutLittleEndian16(1, h + 22);
  PutLittleEndian32(static_cast<uint32_t>(fs), h + 24);
  PutLittleEndian32(2u * static_cast<uint32_t>(fs), h + 28);
  PutLittleEndian16(2, h + 32);
  PutLittleEndian16(16, h + 34);
  std::memcpy(h + 36, "data", 4);
  PutLittleEndian32(data_size, h + 40);
  return std::fwrite(h, 1, sizeof(h), fp) == sizeof(h);
}

int WriteSamples(FILE *fp, const double *x, int x_length) {
  std::vector<unsigned char> block(2 * kSamplesPerBlock);
  for (int i = 0; i < x_length; i += kSamplesPerBlock) {
    int count = MyMinInt(kSamplesPerBlock, x_length - i);
    for (int k = 0; k < count; ++k)
      PutLittleEndian16(static_cast<uint16_t>(QuantizeSample(x[i + k])),
                        &block[2 * k]);
    size_t bytes = 2 * static_cast<size_t>(count);
    if (std::fwrite(block.data(), 1, bytes, fp) != bytes) return 0;
  }
  return 1;
}

// trunc(x * 32767) clamped to the 16-bit range. The product is clamped in
// doubles first so that huge values and infinities never reach the integer
// conversion; within range the result equals truncate-then-clamp. NaN is 0.
int QuantizeSample(double x) {
  double v = x * 32767.0;
  if (std::isnan(v)) return 0;
  v = MyMaxDouble(-32768.0, MyMinDouble(32767.0, v));
  return MyMaxInt(-32768, MyMinInt(32767, static_cast<int>(v)));
}

int ReadBytes(FILE *fp, unsigned char *b, size_t n) {
  return std::fread(b, 1, n, fp) == n;
}

uint32_t LittleEndian32(const unsigned char *b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void PutLittleEndian16(uint32_t v, unsigned char *b) {
  b[0] = static_cast<unsigned char>(v & 0xff);
  b[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

void PutLittleEndian32(uint32_t v, unsigned char *b) {
  PutLittleEndian16(v & 0xffff, b);
  PutLittleEndian16(v >> 16, b + 2);
}

}  // namespace
