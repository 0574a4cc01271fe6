// SPDX-License-Identifier: BSD-3-Clause
// Runs a fuzz target over checked-in inputs without libFuzzer: every file
// named, and every regular file in every directory named (in name order).
// The target aborts on a broken promise; the sanitizers catch the rest.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes);
std::vector<std::string> ListInputs(const std::string &argument);

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  // The readers report problems on standard output; keep the log readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
  int replayed = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<std::string> inputs = ListInputs(argv[a]);
    if (inputs.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[a]);
      return 1;
    }
    for (const std::string &path : inputs) {
      std::vector<uint8_t> bytes;
      if (!ReadWholeFile(path, &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
      }
      std::fprintf(stderr, "%s\n", path.c_str());
      LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::fprintf(stderr, "replayed %d inputs\n", replayed);
  return 0;
}

namespace {

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return false;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), fp)) > 0)
    bytes->insert(bytes->end(), block, block + got);
  bool ok = !std::ferror(fp);
  std::fclose(fp);
  return ok;
}

std::vector<std::string> ListInputs(const std::string &argument) {
  std::vector<std::string> inputs;
  std::error_code ec;
  if (!std::filesystem::is_directory(argument, ec)) {
    if (std::filesystem::is_regular_file(argument, ec)) inputs.push_back(argument);
    return inputs;
  }
  for (const auto &entry : std::filesystem::directory_iterator(argument, ec))
    if (entry.is_regular_file(ec)) inputs.push_back(entry.path().string());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace
