// SPDX-License-Identifier: BSD-3-Clause
// SHA-256 over a stream of bytes, for the parameter-set records. Whole
// blocks go through the processor's SHA extensions where it has them (x86
// SHA-NI), else through the plain rounds; both give the same digest.
#ifndef KALVO_FRONTEND_SHA256_H_
#define KALVO_FRONTEND_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalvo_frontend {

struct Sha256 {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char pending[64] = {};
  size_t pending_bytes = 0;
  uint64_t total_bytes = 0;
  // False keeps to the plain rounds (tests compare the two).
  bool use_extensions = true;
};

void AddToSha256(Sha256 *hash, const unsigned char *data, size_t n);

// The digest as 64 lower-case hex digits; the hash is spent.
std::string FinishSha256(Sha256 *hash);

} // namespace kalvo_frontend

#endif // KALVO_FRONTEND_SHA256_H_
