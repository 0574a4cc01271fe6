// SPDX-License-Identifier: BSD-3-Clause
// PREFIX.json: sizes and digests of a parameter set, written last.
#include "frontend/set_manifest.h"

#include <kalvo/kalvo.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "frontend/json.h"
#include "frontend/safe_output.h"

namespace kalvo_frontend {

namespace {

const char *const kParts[] = {"f0", "sp", "ap"};

// SHA-256 over a stream of blocks.
class Sha256 {
 public:
  void Add(const unsigned char *data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == 64) {
        Compress();
        fill_ = 0;
      }
    }
    bits_ += 8ULL * n;
  }
  std::string Finish() {
    const uint64_t bits = bits_;
    const unsigned char one = 0x80, zero = 0;
    Add(&one, 1);
    while (fill_ != 56) Add(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Add(length, 8);
    char hex[65];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h_[i]);
    return std::string(hex, 64);
  }

 private:
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress() {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 | static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
             h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          k[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  size_t fill_ = 0;
  uint64_t bits_ = 0;
};

std::string BaseName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The value after "key": inside the object that follows "part": in text
// (the layout WriteSetManifest writes); "" when absent.
std::string Field(const std::string &text, const std::string &part, const std::string &key) {
  const size_t files = text.find("\"files\"");
  if (files == std::string::npos) return "";
  const size_t at = text.find("\"" + part + "\"", files);
  if (at == std::string::npos) return "";
  const size_t open = text.find('{', at), close = text.find('}', at);
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  const std::string object = text.substr(open, close - open);
  size_t k = object.find("\"" + key + "\"");
  if (k == std::string::npos) return "";
  k = object.find(':', k);
  if (k == std::string::npos) return "";
  size_t begin = object.find_first_not_of(" \t\r\n\"", k + 1);
  if (begin == std::string::npos) return "";
  const size_t end = object.find_first_of(",\"} \t\r\n", begin);
  return object.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

bool DigestFile(const std::string &path, std::string *sha256, long long *bytes) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  Sha256 hash;
  std::vector<unsigned char> buffer(1 << 16);
  long long total = 0;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    hash.Add(buffer.data(), n);
    total += static_cast<long long>(n);
  }
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) return false;
  *sha256 = hash.Finish();
  *bytes = total;
  return true;
}

bool WriteSetManifest(const std::string &prefix, const std::string &input,
                      const std::vector<std::pair<std::string, std::string>> &options,
                      std::string *error, const std::vector<double> &strength) {
  std::string text = "{\"kalvo_parameter_set\": 1, \"version\": " +
                     JsonString(getKalvoLibraryInfo()) + ",\n \"input\": " + JsonString(input) +
                     ",\n \"options\": {";
  for (size_t i = 0; i < options.size(); ++i)
    text += (i ? ", " : "") + JsonString(options[i].first) + ": " + JsonString(options[i].second);
  text += "},\n";
  if (!strength.empty()) {
    text += " \"voicing_strength\": [";
    char number[32];
    for (size_t i = 0; i < strength.size(); ++i) {
      std::snprintf(number, sizeof(number), "%.4f", strength[i]);
      text += (i ? ", " : "") + std::string(number);
    }
    text += "],\n";
  }
  text += " \"files\": {";
  for (int i = 0; i < 3; ++i) {
    const std::string path = prefix + "." + kParts[i];
    std::string digest;
    long long bytes = 0;
    if (!DigestFile(path, &digest, &bytes)) {
      *error = path + ": cannot read back for " + prefix + ".json";
      return false;
    }
    text += std::string(i ? ",\n  " : "\n  ") + JsonString(kParts[i]) + ": {\"name\": " +
            JsonString(BaseName(path)) + ", \"bytes\": " + std::to_string(bytes) +
            ", \"sha256\": " + JsonString(digest) + "}";
  }
  text += "}}\n";
  OutputFile out;
  if (!out.Open(prefix + ".json", error)) return false;
  FILE *f = std::fopen(out.path().c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f == nullptr || (std::fclose(f) != 0) || !written) {
    *error = prefix + ".json: write failed";
    return false;
  }
  return out.Commit(error);
}

std::string CheckSetManifest(const std::string &prefix, bool with_f0) {
  const std::string record = prefix + ".json";
  std::ifstream in(record, std::ios::binary);
  if (!in) return "";
  // A record is a few hundred bytes; a larger file is none, and is not read whole.
  constexpr size_t kMaxRecordBytes = 1 << 20;
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxRecordBytes || text.find("\"kalvo_parameter_set\"") == std::string::npos)
    return record + ": not a parameter-set record";
  for (const char *part : kParts) {
    if (!with_f0 && std::strcmp(part, "f0") == 0) continue;
    const std::string path = prefix + "." + part;
    const std::string want_bytes = Field(text, part, "bytes");
    const std::string want_digest = Field(text, part, "sha256");
    if (want_bytes.empty() || want_digest.size() != 64)
      return record + ": no size and digest recorded for " + BaseName(path);
    std::string digest;
    long long bytes = 0;
    if (!DigestFile(path, &digest, &bytes)) return path + ": cannot read";
    if (std::to_string(bytes) != want_bytes)
      return path + ": not the file recorded in " + record + " (" + std::to_string(bytes) +
             " bytes, recorded " + want_bytes + "); the set is mixed";
    if (digest != want_digest)
      return path + ": not the file recorded in " + record +
             " (its digest differs); the set is mixed";
  }
  return "";
}

}  // namespace kalvo_frontend
