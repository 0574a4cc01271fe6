// SPDX-License-Identifier: BSD-3-Clause
// Little-endian decoding of the parameter files' 32-bit ints and 64-bit
// doubles, shared by the readers and the header record.
#ifndef KALVO_SRC_BYTE_ORDER_H_
#define KALVO_SRC_BYTE_ORDER_H_

#include <cstdint>
#include <cstring>

namespace kalvo_internal {

inline int32_t DecodeInt(const unsigned char *b) {
  const uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  int32_t result;
  std::memcpy(&result, &v, 4);
  return result;
}

inline double DecodeDouble(const unsigned char *b) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  double result;
  std::memcpy(&result, &v, 8);
  return result;
}

}  // namespace kalvo_internal

#endif  // KALVO_SRC_BYTE_ORDER_H_
