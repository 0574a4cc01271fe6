// SPDX-License-Identifier: BSD-3-Clause
// GetHeaderInformation on arbitrary bytes for every header tag, the type
// tags and a tag taken from the input itself, against a direct scan.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "kalvo/parameterio.h"

namespace {

double ExpectedHeaderValue(const uint8_t *data, size_t size, const char *tag);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kalvo_fuzz;
  if (size > kMaxInputBytes || !WriteScratch(data, size)) return 0;
  const char *path = ScratchPath();

  static const char *const kTags[] = {"F0  ", "SPEC", "AP  ", "NOF ", "FP  ",
                                      "FFT ", "NOD ", "FS  ", "DATA"};
  for (const char *tag : kTags)
    KALVO_FUZZ_CHECK(SameBits(GetHeaderInformation(path, tag), ExpectedHeaderValue(data, size, tag)));
  // The last four bytes as the tag, so the search can meet any word.
  if (size >= 4 && std::memchr(data + size - 4, 0, 4) == nullptr) {
    char tag[5];
    std::memcpy(tag, data + size - 4, 4);
    tag[4] = '\0';
    KALVO_FUZZ_CHECK(SameBits(GetHeaderInformation(path, tag), ExpectedHeaderValue(data, size, tag)));
  }
  return 0;
}

namespace {

// The first of the 13 words at offsets 0, 4, ..., 48 that equals the tag;
// a double after "FP  ", an int after any other tag; 0 when absent or cut.
double ExpectedHeaderValue(const uint8_t *data, size_t size, const char *tag) {
  for (size_t offset = 0; offset <= 48 && offset + 4 <= size; offset += 4) {
    if (std::memcmp(data + offset, tag, 4) != 0) continue;
    bool is_double = std::memcmp(tag, "FP  ", 4) == 0;
    size_t width = is_double ? 8 : 4;
    if (offset + 4 + width > size) return 0.0;
    return is_double ? kalvo_fuzz::LoadDouble(data + offset + 4)
                     : static_cast<double>(kalvo_fuzz::LoadInt(data + offset + 4));
  }
  return 0.0;
}

}  // namespace
