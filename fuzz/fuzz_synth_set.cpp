// SPDX-License-Identifier: BSD-3-Clause
// The synth path of the command-line tool: three parameter files read and
// validated as one set, then synthesized when accepted. The input holds the
// three file images, each behind a little-endian 32-bit length. Accepted
// sets must synthesize to exactly their promised length of finite samples;
// everything hostile must be refused before anything is allocated for it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_files.h"
#include "frontend/parameter_set.h"
#include "frontend/validate.h"
#include "fuzz_support.h"

namespace {

// Sets bigger than this are refused by the memory guard, which keeps each
// run short.
const long long kMaxMemory = 16 << 20;
const size_t kMaxSetBytes = 1 << 18;

bool Section(const uint8_t **data, size_t *size, const std::string &path) {
  if (*size < 4) return false;
  const uint32_t n = static_cast<uint32_t>(kalvo_fuzz::LoadInt(*data));
  *data += 4;
  *size -= 4;
  const size_t take = n < *size ? n : *size;
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  const bool ok = take == 0 || std::fwrite(*data, 1, take, fp) == take;
  *data += take;
  *size -= take;
  return std::fclose(fp) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxSetBytes) return 0;
  const std::string prefix = kalvo_fuzz::ScratchPath();
  std::vector<std::string> written;
  bool complete = true;
  for (const char *ext : {".f0", ".sp", ".ap"}) {
    complete = complete && Section(&data, &size, prefix + ext);
    written.push_back(prefix + ext);
  }
  if (complete) {
    kalvo_frontend::ParameterSet p;
    std::string error;
    kalvo_frontend::SetLimits limits;
    limits.max_memory = kMaxMemory;
    if (kalvo_cli::ReadParameters(prefix, &p, &error, limits)) {
      KALVO_FUZZ_CHECK(error.empty());
      std::vector<double> y;
      kalvo_frontend::Synthesize(p, &y);
      KALVO_FUZZ_CHECK(static_cast<long long>(y.size()) == p.synthesis_length());
      for (double v : y) KALVO_FUZZ_CHECK(std::isfinite(v));
    } else {
      KALVO_FUZZ_CHECK(!error.empty());
    }
  }
  for (const std::string &path : written) std::remove(path.c_str());
  return 0;
}
