// SPDX-License-Identifier: BSD-3-Clause
#include "frontend/sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Only says that the compiler can emit the instructions; the processor is asked at run time, in
// HasShaExtensions.
#define KALVO_SHA_EXTENSIONS 1
#endif

namespace kalvo_frontend {

namespace {

// Read one word a round by the plain rounds and four at a time by the extended ones, so the order
// matters to both.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void CompressPlain(uint32_t *state, const unsigned char *data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[64];
    // Words are big-endian in the stream, so bytes 01 02 03 04 give 0x01020304 on a host of either
    // byte order.
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(data[4 * i]) << 24 |
             static_cast<uint32_t>(data[4 * i + 1]) << 16 |
             static_cast<uint32_t>(data[4 * i + 2]) << 8 | data[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 =
          Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 =
          Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3],
             e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      // Sums wrap modulo 2^32, as the algorithm requires.
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) +
                          ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) +
                          ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the state it started from, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(KALVO_SHA_EXTENSIONS)
// The state as the instructions hold it: (A, B, E, F) and (C, D, G, H);
// each step of the message schedule makes four words, each pair of rounds
// instructions four rounds.
__attribute__((target("sha,sse4.1"))) void
CompressExtended(uint32_t *state, const unsigned char *data, size_t blocks) {
  // Reverses the bytes within each 32-bit lane, the vector form of the big-endian load.
  const __m128i byte_swap =
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  // Lanes run from high to low in these names. The load puts state[0] in the lowest lane, so two
  // shuffles, an align and a blend regroup the words.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i w[16];
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
            byte_swap);
      } else {
        // Adds the words seven back, which straddle the two previous vectors; msg1 has already
        // joined the words 16 and 15 back.
        const __m128i sum =
            _mm_add_epi32(_mm_sha256msg1_epu32(w[i - 4], w[i - 3]),
                          _mm_alignr_epi8(w[i - 1], w[i - 2], 4));
        // Two of the four new words depend on the other two, and msg2 resolves that inside the
        // instruction.
        w[i] = _mm_sha256msg2_epu32(sum, w[i - 1]);
      }
      __m128i message = _mm_add_epi32(
          w[i],
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound + 4 * i)));
      // Two rounds turn the old ABEF into the new CDGH, so the variables swap roles here and the
      // second call swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // The instruction reads only the low two lanes, so the words for the next two rounds move
      // down.
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the regrouping, so state is again a to h in memory and either path can continue the
  // other's hash.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

// From cpuid itself: not every compiler's __builtin_cpu_supports knows "sha".
bool HasShaExtensions() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
    // Leaf 7 may be read only if the processor reports that it exists.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 29)) != 0;  // SHA
  }();
  return has;
}
#endif

void Compress(const Sha256 &hash, uint32_t *state, const unsigned char *data,
              size_t blocks) {
#if defined(KALVO_SHA_EXTENSIONS)
  // Zero blocks are fine on both paths: their loops do not run and the state is unchanged.
  if (hash.use_extensions && HasShaExtensions())
    return CompressExtended(state, data, blocks);
#endif
  CompressPlain(state, data, blocks);
}

} // namespace

void AddToSha256(Sha256 *hash, const unsigned char *data, size_t n) {
  hash->total_bytes += n;
  // Between calls pending_bytes stays below 64. With 60 pending and 100 new bytes, 4 complete a
  // block, one more block is compressed directly and 32 are left pending.
  if (hash->pending_bytes > 0) {
    const size_t take = std::min(n, 64 - hash->pending_bytes);
    std::memcpy(hash->pending + hash->pending_bytes, data, take);
    hash->pending_bytes += take;
    data += take;
    n -= take;
    // Falling through here would reset pending_bytes and lose the partial block.
    if (hash->pending_bytes < 64)
      return;
    Compress(*hash, hash->state, hash->pending, 1);
    hash->pending_bytes = 0;
  }
  Compress(*hash, hash->state, data, n / 64);
  std::memcpy(hash->pending, data + n / 64 * 64, n % 64);
  hash->pending_bytes = n % 64;
}

std::string FinishSha256(Sha256 *hash) {
  // Taken before the padding goes in, because AddToSha256 counts those bytes too.
  const uint64_t bits = 8 * hash->total_bytes;
  unsigned char tail[128] = {0x80};
  // Leaves 8 bytes for the length at the end of a block. With 3 pending, pad is 53 and 3 + 53 + 8
  // = 64; with 56 pending, the length no longer fits, so pad is 64 and the total 128. pad is at
  // least 1, so the 0x80 marker survives.
  const size_t pad = hash->pending_bytes < 56 ? 56 - hash->pending_bytes
                                              : 120 - hash->pending_bytes;
  for (int i = 0; i < 8; ++i)
    tail[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  AddToSha256(hash, tail, pad + 8);
  char hex[65];
  // Each call's terminator is overwritten by the next; the last one needs hex[64].
  for (int i = 0; i < 8; ++i)
    std::snprintf(hex + 8 * i, 9, "%08x", hash->state[i]);
  return std::string(hex, 64);
}

} // namespace kalvo_frontend
