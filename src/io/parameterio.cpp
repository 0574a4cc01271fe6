// SPDX-License-Identifier: BSD-3-Clause
// Parameter files: F0, spectral envelope and aperiodicity with tagged
// little-endian headers.
#include "kalvo/parameterio.h"
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../byte_order.h"
#include "parameterio_internal.h"

using kalvo_internal::DecodeDouble;
using kalvo_internal::DecodeInt;
using kalvo_parameterio::WriteDoubles;
using kalvo_parameterio::WriteMatrixHeader;

namespace {

// Doubles converted per read or write; bounds the scratch buffer.
const int kDoublesPerBlock = 4096;
// Header words searched by GetHeaderInformation (offsets 0 to 48).
const int kHeaderWords = 13;
// The 4-byte type tag, then "NOF " with a 4-byte int (8 bytes) and "FP  " with an 8-byte double
// (12 bytes): 4 + 8 + 12 = 24.
const int64_t kF0HeaderBytes = 24;
// As for F0, plus three more tagged ints ("FFT ", "NOD ", "FS  "): 24 + 3 * 8 = 48. Adding a
// header field changes this sum, and CheckFileSize then rejects files of the old layout.
const int64_t kMatrixHeaderBytes = 48;

int ReadF0FromStream(FILE *fp, double *temporal_positions, double *f0);
int ReadMatrixFromStream(FILE *fp, const char *type_tag, double **matrix);
double GetHeaderInformationFromStream(FILE *fp, const char *parameter);
void WriteMatrix(const char *filename, const char *type_tag, int fs,
                 int f0_length, double frame_period, int fft_size,
                 int number_of_dimensions, const double *const *matrix);
int WriteOneParameter(FILE *fp, const char *tag, double value);
int CheckHeader(FILE *fp, const char *type_tag);
int LoadParameters(FILE *fp, int *f0_length, int *row_width);
int IsHeaderTag(const unsigned char *word);
int ReadTaggedInt(FILE *fp, const char *tag, int *value);
int ReadTaggedDouble(FILE *fp, const char *tag, double *value);
int CheckFileSize(FILE *fp, int64_t expected_bytes);
int ReadDoubles(FILE *fp, int count, double *x);
int ReadBytes(FILE *fp, unsigned char *b, size_t n);
void EncodeInt(int32_t v, unsigned char *b);
void EncodeDouble(double v, unsigned char *b);

}  // namespace

// Only text_flag == 1 gives text; any other value gives the binary layout that ReadF0 accepts.
// Binary files do not store temporal_positions: the reader rebuilds them from the frame period.
void WriteF0(const char *filename, int f0_length, double frame_period,
             const double *temporal_positions, const double *f0,
             int text_flag) {
  FILE *fp = std::fopen(filename, text_flag == 1 ? "w" : "wb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return;
  }
  int ok = 1;
  if (text_flag == 1) {
    // A '.' decimal point whatever locale the host process chose.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // uselocale changes the calling thread alone, so other threads keep their number formatting.
    // The loop below ends through ok and not through a return, so the previous locale is restored
    // after a failed write too.
    const locale_t previous = uselocale(c_locale);
    for (int i = 0; ok && i < f0_length; ++i)
      ok = std::fprintf(fp, "%.5f %.5f\r\n", temporal_positions[i], f0[i]) > 0;
    uselocale(previous);
  } else {
    // The order of these fields is fixed by ReadF0FromStream, which reads them in sequence and
    // does not search for tags. The first failed write stops the chain.
    ok = std::fwrite("F0  ", 1, 4, fp) == 4 &&
         WriteOneParameter(fp, "NOF ", f0_length) &&
         WriteOneParameter(fp, "FP  ", frame_period) &&
         WriteDoubles(fp, f0, f0_length);
  }
  // Buffered data may reach the disk only at this point, so a full disk can show up here although
  // every earlier write succeeded.
  if (std::fclose(fp) != 0) ok = 0;
  if (!ok) std::puts("File cannot be written.");
}

// Returns 1 on success and 0 otherwise. Both arrays need room for as many values as the file's
// "NOF " field says; the count is not returned here, but GetHeaderInformation can fetch it
// beforehand.
int ReadF0(const char *filename, double *temporal_positions, double *f0) {
  FILE *fp = std::fopen(filename, "rb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return 0;
  }
  // The stream work sits in its own function so that its many early returns all pass through the
  // single fclose below.
  int result = ReadF0FromStream(fp, temporal_positions, f0);
  std::fclose(fp);
  return result;
}

void WriteSpectralEnvelope(const char *filename, int fs, int f0_length,
                           double frame_period, int fft_size,
                           int number_of_dimensions,
                           const double *const *spectrogram) {
  WriteMatrix(filename, "SPEC", fs, f0_length, frame_period, fft_size,
              number_of_dimensions, spectrogram);
}

// The caller supplies one row pointer per frame, each with room for the row width derived in
// LoadParameters. Nothing is allocated here.
int ReadSpectralEnvelope(const char *filename, double **spectrogram) {
  FILE *fp = std::fopen(filename, "rb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return 0;
  }
  int result = ReadMatrixFromStream(fp, "SPEC", spectrogram);
  std::fclose(fp);
  return result;
}

void WriteAperiodicity(const char *filename, int fs, int f0_length,
                       double frame_period, int fft_size,
                       int number_of_dimensions,
                       const double *const *aperiodicity) {
  WriteMatrix(filename, "AP  ", fs, f0_length, frame_period, fft_size,
              number_of_dimensions, aperiodicity);
}

int ReadAperiodicity(const char *filename, double **aperiodicity) {
  FILE *fp = std::fopen(filename, "rb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return 0;
  }
  int result = ReadMatrixFromStream(fp, "AP  ", aperiodicity);
  std::fclose(fp);
  return result;
}

// A result of 0.0 is ambiguous: it stands for an unopened file, a malformed or absent tag, a
// truncated value, or a stored zero.
double GetHeaderInformation(const char *filename, const char *parameter) {
  FILE *fp = std::fopen(filename, "rb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return 0.0;
  }
  double value = GetHeaderInformationFromStream(fp, parameter);
  std::fclose(fp);
  return value;
}

namespace {

// The whole header is checked, and the file size against it, before
// anything is written to the caller's arrays.
int ReadF0FromStream(FILE *fp, double *temporal_positions, double *f0) {
  if (!CheckHeader(fp, "F0  ")) return 0;
  int f0_length = 0;
  double frame_period = 0.0;
  if (!ReadTaggedInt(fp, "NOF ", &f0_length) ||
      !ReadTaggedDouble(fp, "FP  ", &frame_period)) {
    std::puts("Header error.");
    return 0;
  }
  // The isfinite test is needed for NaN, which would pass the <= 0.0 comparison.
  if (f0_length < 0 || !std::isfinite(frame_period) || frame_period <= 0.0) {
    std::puts("Header value out of range.");
    return 0;
  }
  // The count is widened before the multiplication because 8 * f0_length can exceed an int. With
  // 100 frames the file must have 24 + 800 = 824 bytes.
  if (!CheckFileSize(fp, kF0HeaderBytes + 8 * static_cast<int64_t>(f0_length)))
    return 0;
  if (!ReadDoubles(fp, f0_length, f0)) return 0;
  // Times are in seconds while the period is in milliseconds: frame 3 at a 5 ms period lies at
  // 0.003 * 5 = 0.015. Regrouping the arithmetic could change the last bits of the result.
  for (int i = 0; i < f0_length; ++i)
    temporal_positions[i] = (i / 1000.0) * frame_period;
  return 1;
}

int ReadMatrixFromStream(FILE *fp, const char *type_tag, double **matrix) {
  if (!CheckHeader(fp, type_tag)) return 0;
  int f0_length = 0, row_width = 0;
  if (!LoadParameters(fp, &f0_length, &row_width)) return 0;
  // The stream stands at the first payload byte here, since the size check puts the position back.
  // A read that fails midway leaves the earlier rows filled.
  for (int i = 0; i < f0_length; ++i)
    if (!ReadDoubles(fp, row_width, matrix[i])) return 0;
  return 1;
}

// Scans the first 13 four-byte words for the tag; "FP  " carries a double,
// every other tag an int.
double GetHeaderInformationFromStream(FILE *fp, const char *parameter) {
  // Tags are compared with their padding, so "FP  " is found but "FP" is turned away here.
  if (parameter == NULL || std::strlen(parameter) != 4) return 0.0;
  // Eight bytes, because the buffer holds the scanned word first and then possibly a double value.
  unsigned char word[8];
  for (int i = 0; i < kHeaderWords; ++i) {
    if (!ReadBytes(fp, word, 4)) return 0.0;
    if (std::memcmp(word, parameter, 4) != 0) continue;
    if (std::memcmp(parameter, "FP  ", 4) == 0)
      return ReadBytes(fp, word, 8) ? DecodeDouble(word) : 0.0;
    return ReadBytes(fp, word, 4) ? static_cast<double>(DecodeInt(word)) : 0.0;
  }
  return 0.0;
}

void WriteMatrix(const char *filename, const char *type_tag, int fs,
                 int f0_length, double frame_period, int fft_size,
                 int number_of_dimensions, const double *const *matrix) {
  FILE *fp = std::fopen(filename, "wb");
  if (fp == NULL) {
    std::puts("File cannot be opened.");
    return;
  }
  int ok = WriteMatrixHeader(fp, type_tag, fs, f0_length, frame_period,
                             fft_size, number_of_dimensions);
  // The same width rule as in LoadParameters: 0 dimensions means a full spectrum, so fft_size 1024
  // gives 513 values per row. The header keeps the 0 itself, and the two rules must stay in step
  // for the size check to pass.
  int row_width =
      number_of_dimensions != 0 ? number_of_dimensions : fft_size / 2 + 1;
  for (int i = 0; ok && i < f0_length; ++i)
    ok = WriteDoubles(fp, matrix[i], row_width);
  if (std::fclose(fp) != 0) ok = 0;
  if (!ok) std::puts("File cannot be written.");
}

// Integers travel through a double and back, which is exact for every int.
int WriteOneParameter(FILE *fp, const char *tag, double value) {
  // Sized for the larger case, a 4-byte tag and an 8-byte double; an int field uses only the first
  // 8 bytes.
  unsigned char b[12];
  std::memcpy(b, tag, 4);
  size_t bytes = 8;
  if (std::memcmp(tag, "FP  ", 4) == 0) {
    EncodeDouble(value, b + 4);
    bytes = 12;
  } else {
    EncodeInt(static_cast<int32_t>(value), b + 4);
  }
  return std::fwrite(b, 1, bytes, fp) == bytes;
}

// Consumes the type tag, which leaves the stream at offset 4, where the tagged fields begin.
int CheckHeader(FILE *fp, const char *type_tag) {
  unsigned char b[4];
  if (!ReadBytes(fp, b, 4) || std::memcmp(b, type_tag, 4) != 0) {
    std::puts("Header error.");
    return 0;
  }
  return 1;
}

// Reads the rest of a SPEC/AP header, validates the counts and checks the
// file size. The frame period and sampling frequency are not returned.
int LoadParameters(FILE *fp, int *f0_length, int *row_width) {
  int frames = 0, fft_size = 0, number_of_dimensions = 0, fs = 0;
  double frame_period = 0.0;
  // The reads run left to right and must follow the order in WriteMatrixHeader.
  if (!ReadTaggedInt(fp, "NOF ", &frames) ||
      !ReadTaggedDouble(fp, "FP  ", &frame_period) ||
      !ReadTaggedInt(fp, "FFT ", &fft_size) ||
      !ReadTaggedInt(fp, "NOD ", &number_of_dimensions) ||
      !ReadTaggedInt(fp, "FS  ", &fs)) {
    std::puts("Header error.");
    return 0;
  }
  // A negative dimension count stays negative, and a zero count with a non-positive fft_size
  // becomes 0, so the width < 1 test below rejects both.
  int width = number_of_dimensions;
  if (width == 0) width = fft_size > 0 ? fft_size / 2 + 1 : 0;
  // 8 * frames * width must not overflow 64 bits.
  if (frames < 0 || width < 1 ||
      frames > (INT64_MAX - kMatrixHeaderBytes) / 8 / width) {
    std::puts("Header value out of range.");
    return 0;
  }
  // For example, 200 frames of 513 values take 820800 bytes, so the whole file must have 820848.
  int64_t payload = 8 * static_cast<int64_t>(frames) * width;
  if (!CheckFileSize(fp, kMatrixHeaderBytes + payload)) return 0;
  *f0_length = frames;
  *row_width = width;
  return 1;
}

// A value word that spells a header tag would let GetHeaderInformation, which
// scans for the first matching word, report a different value than the
// reader uses; such headers are rejected so both always agree.
int IsHeaderTag(const unsigned char *word) {
  // These are the tags of the value fields; a new header field needs its tag here as well to keep
  // the scan and the readers in agreement.
  static const char *const kTags[] = {"NOF ", "FP  ", "FFT ", "NOD ", "FS  "};
  for (const char *tag : kTags)
    if (std::memcmp(word, tag, 4) == 0) return 1;
  return 0;
}

int ReadTaggedInt(FILE *fp, const char *tag, int *value) {
  unsigned char b[8];
  // Tag and value are read together, and *value is left untouched on failure.
  if (!ReadBytes(fp, b, 8) || std::memcmp(b, tag, 4) != 0 || IsHeaderTag(b + 4)) return 0;
  *value = DecodeInt(b + 4);
  return 1;
}

int ReadTaggedDouble(FILE *fp, const char *tag, double *value) {
  unsigned char b[12];
  // A double covers two words of the four-byte scan, so each half is tested separately.
  if (!ReadBytes(fp, b, 12) || std::memcmp(b, tag, 4) != 0 || IsHeaderTag(b + 4) ||
      IsHeaderTag(b + 8))
    return 0;
  *value = DecodeDouble(b + 4);
  return 1;
}

// The match is exact, so trailing bytes are refused just like missing ones.
int CheckFileSize(FILE *fp, int64_t expected_bytes) {
  if (!kalvo_parameterio::HasFileSize(fp, expected_bytes)) {
    std::puts("File size does not match the header.");
    return 0;
  }
  return 1;
}

// A short read can only mean the file changed after the size check.
int ReadDoubles(FILE *fp, int count, double *x) {
  // The qualification matters: a plain ReadDoubles would name this very function and recurse.
  if (!kalvo_parameterio::ReadDoubles(fp, count, x)) {
    std::puts("File size does not match the header.");
    return 0;
  }
  return 1;
}

int ReadBytes(FILE *fp, unsigned char *b, size_t n) {
  return std::fread(b, 1, n, fp) == n;
}

void EncodeInt(int32_t v, unsigned char *b) {
  uint32_t u;
  // Copying the bits into an unsigned type keeps the shifts well defined for negative values, and
  // shifting makes the output independent of the host's byte order: 258 becomes 02 01 00 00.
  std::memcpy(&u, &v, 4);
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
}

void EncodeDouble(double v, unsigned char *b) {
  uint64_t u;
  // The bit pattern is stored unrounded, so signed zeros and NaN payloads are kept.
  std::memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
}

}  // namespace

namespace kalvo_parameterio {

int WriteMatrixHeader(FILE *fp, const char *type_tag, int fs, int f0_length,
                      double frame_period, int fft_size,
                      int number_of_dimensions) {
  return std::fwrite(type_tag, 1, 4, fp) == 4 &&
         WriteOneParameter(fp, "NOF ", f0_length) &&
         WriteOneParameter(fp, "FP  ", frame_period) &&
         WriteOneParameter(fp, "FFT ", fft_size) &&
         WriteOneParameter(fp, "NOD ", number_of_dimensions) &&
         WriteOneParameter(fp, "FS  ", fs);
}

// The stream must hold exactly expected_bytes; the position is kept.
int HasFileSize(FILE *fp, int64_t expected_bytes) {
  long position = std::ftell(fp);
  long end = -1;
  // If the position cannot be obtained, end stays -1 and the check fails.
  if (position >= 0 && std::fseek(fp, 0, SEEK_END) == 0) end = std::ftell(fp);
  return end >= 0 && std::fseek(fp, position, SEEK_SET) == 0 &&
         static_cast<int64_t>(end) == expected_bytes;
}

int ReadDoubles(FILE *fp, int count, double *x) {
  unsigned char block[8 * kDoublesPerBlock];
  for (int i = 0; i < count; i += kDoublesPerBlock) {
    // The last block may be shorter: 10000 values go as 4096, 4096 and 1808.
    int n = count - i < kDoublesPerBlock ? count - i : kDoublesPerBlock;
    // A short block is dropped whole, so x keeps the values of the earlier blocks only.
    if (!ReadBytes(fp, block, 8 * static_cast<size_t>(n))) return 0;
    for (int k = 0; k < n; ++k) x[i + k] = DecodeDouble(block + 8 * k);
  }
  return 1;
}

// A count of zero or less writes nothing and still returns 1.
int WriteDoubles(FILE *fp, const double *x, int count) {
  unsigned char block[8 * kDoublesPerBlock];
  for (int i = 0; i < count; i += kDoublesPerBlock) {
    int n = count - i < kDoublesPerBlock ? count - i : kDoublesPerBlock;
    for (int k = 0; k < n; ++k) EncodeDouble(x[i + k], block + 8 * k);
    size_t bytes = 8 * static_cast<size_t>(n);
    if (std::fwrite(block, 1, bytes, fp) != bytes) return 0;
  }
  return 1;
}

}  // namespace kalvo_parameterio
