// SPDX-License-Identifier: BSD-3-Clause
// GetAudioLength and wavread on arbitrary bytes, used the way a caller
// uses them: the sample count sizes the buffer that wavread fills.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_support.h"
#include "kalvo/audioio.h"

namespace {

bool SamplesAreFromFile(const uint8_t *data, size_t size, const std::vector<double> &x,
                        int nbit);
void EncodeSample(double v, int nbit, uint8_t *b);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size > kMaxInputBytes || !WriteScratch(data, size)) return 0;
  const char *path = ScratchPath();

  int x_length = GetAudioLength(path);
  KALVO_FUZZ_CHECK(x_length >= -1);
  KALVO_FUZZ_CHECK(GetAudioLength(path) == x_length);

  const int kUnset = std::numeric_limits<int>::min();
  int fs = kUnset, nbit = kUnset;
  if (x_length < 0) {
    // Rejected: wavread must not write a single sample (null would fault).
    wavread(path, &fs, &nbit, nullptr);
    return 0;
  }

  std::vector<double> x(static_cast<size_t>(x_length),
                        std::numeric_limits<double>::quiet_NaN());
  wavread(path, &fs, &nbit, x.data());
  KALVO_FUZZ_CHECK(size >= 44);
  KALVO_FUZZ_CHECK(fs == LoadInt(data + 24));
  KALVO_FUZZ_CHECK(nbit == data[34] && nbit >= 8 && nbit % 8 == 0);
  const int bytes_per_sample = nbit / 8;
  KALVO_FUZZ_CHECK(static_cast<size_t>(x_length) * bytes_per_sample <= size - 44);
  const double z = std::ldexp(1.0, nbit - 1);
  for (double v : x) {
    KALVO_FUZZ_CHECK(std::isfinite(v));
    KALVO_FUZZ_CHECK(v >= -1.0 && (nbit > 53 ? v <= 1.0 : v < 1.0));
    if (nbit <= 53) KALVO_FUZZ_CHECK(v * z == std::floor(v * z));
  }
  if (nbit <= 32) KALVO_FUZZ_CHECK(SamplesAreFromFile(data, size, x, nbit));
  return 0;
}

namespace {

// The decoded samples, encoded again, must follow the 8-byte header of a
// "data" chunk that declares at least that many bytes.
bool SamplesAreFromFile(const uint8_t *data, size_t size, const std::vector<double> &x,
                        int nbit) {
  const size_t bytes_per_sample = static_cast<size_t>(nbit / 8);
  const size_t bytes = x.size() * bytes_per_sample;
  std::vector<uint8_t> encoded(bytes);
  for (size_t i = 0; i < x.size(); ++i)
    EncodeSample(x[i], nbit, &encoded[i * bytes_per_sample]);
  for (size_t q = 36; q + 8 + bytes <= size; ++q) {
    if (std::memcmp(data + q, "data", 4) != 0) continue;
    uint32_t declared = static_cast<uint32_t>(kalvo_fuzz::LoadInt(data + q + 4));
    if (declared / bytes_per_sample < x.size()) continue;
    if (bytes == 0 || std::memcmp(data + q + 8, encoded.data(), bytes) == 0) return true;
  }
  return false;
}

// Inverse of the decoding: two's complement little-endian, 8 bits unsigned.
void EncodeSample(double v, int nbit, uint8_t *b) {
  const int n = nbit / 8;
  int64_t q = static_cast<int64_t>(v * std::ldexp(1.0, nbit - 1));
  if (n == 1) q += 128;
  uint64_t u = static_cast<uint64_t>(q);
  for (int k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(u >> (8 * k));
}

}  // namespace
