// SPDX-License-Identifier: BSD-3-Clause
// Shared by the fuzz targets. The readers take a path, so each input is
// written to a scratch file of its own process first; the targets check the
// readers' promises and stop the process on the first broken one.
#ifndef KALVO_FUZZ_FUZZ_SUPPORT_H_
#define KALVO_FUZZ_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kalvo_fuzz {

// Inputs beyond this are skipped: the interesting part is the header, and
// a run must be about parsing, not about moving megabytes.
const size_t kMaxInputBytes = 1 << 16;

inline void RemoveScratch();

// /dev/shm when available (no disk traffic), else the temporary directory.
inline const char *ScratchPath() {
  static std::string path;
  if (path.empty()) {
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    path = std::string(dir) + "/kalvo-fuzz-" + std::to_string(getpid());
    std::atexit(RemoveScratch);
  }
  return path.c_str();
}

inline void RemoveScratch() { std::remove(ScratchPath()); }

// Writes the input as the whole scratch file; false if that fails.
inline bool WriteScratch(const uint8_t *data, size_t size) {
  FILE *fp = std::fopen(ScratchPath(), "wb");
  if (fp == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, fp) == size;
  return std::fclose(fp) == 0 && ok;
}

// A broken promise: report it and abort so the fuzzer keeps the input.
#define KALVO_FUZZ_CHECK(condition)                                          \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                              \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

inline int32_t LoadInt(const uint8_t *b) {
  uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  int32_t result;
  std::memcpy(&result, &v, 4);
  return result;
}

inline double LoadDouble(const uint8_t *b) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  double result;
  std::memcpy(&result, &v, 8);
  return result;
}

// Bitwise equality, so NaN payloads and signed zeros count.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace kalvo_fuzz

#endif  // KALVO_FUZZ_FUZZ_SUPPORT_H_
