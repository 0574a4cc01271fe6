// SPDX-License-Identifier: BSD-3-Clause
// PREFIX.json: sizes and digests of a parameter set, written last.
#include "frontend/set_manifest.h"

#include <kalvo/kalvo.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "frontend/json.h"
#include "frontend/safe_output.h"
#include "frontend/sha256.h"

namespace kalvo_frontend {

namespace {

// Writes and checks the JSON record that ties the three files of a set together by size and
// SHA-256 digest. WriteSetManifest reads the files back through DigestFile, builds the whole text
// in memory and puts it in place through a temporary. CheckSetManifest reads that text, picks out
// the values with Field and digests the files again to compare. Field is a text search, not a JSON
// parser, so it depends on the layout the writer produces, and the two must change together. The
// order of the names here also fixes the index of each part's digest and size.
const char *const kParts[] = {"f0", "sp", "ap"};

std::string BaseName(const std::string &path) {
  // A path without a slash is returned whole; "dir/x.sp" gives "x.sp".
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The value after "key": inside the object that follows "part": in text
// (the layout WriteSetManifest writes); "" when absent.
std::string Field(const std::string &text, const std::string &part, const std::string &key) {
  // The search starts at "files" because the options come earlier in the text and may have a key
  // of the same name, such as "f0".
  const size_t files = text.find("\"files\"");
  if (files == std::string::npos) return "";
  const size_t at = text.find("\"" + part + "\"", files);
  if (at == std::string::npos) return "";
  // The object is taken to end at the first closing brace, so a part's entry must stay free of
  // nested objects.
  const size_t open = text.find('{', at), close = text.find('}', at);
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  const std::string object = text.substr(open, close - open);
  size_t k = object.find("\"" + key + "\"");
  if (k == std::string::npos) return "";
  k = object.find(':', k);
  if (k == std::string::npos) return "";
  // Skipping an opening quote along with the blanks lets numbers and strings share this code: both
  // 1234 and "ab12" come back bare. The value ends at the next comma, quote, brace or blank, which
  // suits sizes and digests but would cut a text containing spaces.
  size_t begin = object.find_first_not_of(" \t\r\n\"", k + 1);
  if (begin == std::string::npos) return "";
  const size_t end = object.find_first_of(",\"} \t\r\n", begin);
  return object.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

// The outputs are set only on success; after a failure they keep their earlier values.
bool DigestFile(const std::string &path, std::string *sha256, long long *bytes) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  Sha256 hash;
  std::vector<unsigned char> buffer(1 << 16);
  long long total = 0;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    AddToSha256(&hash, buffer.data(), n);
    total += static_cast<long long>(n);
  }
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // Without this test a partly read file would get a digest that looks valid.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) return false;
  *sha256 = FinishSha256(&hash);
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
  // The envelope and aperiodicity files are the large ones: each is read
  // back on a thread of its own.
  std::string digests[3];
  long long sizes[3] = {0, 0, 0};
  bool read[3] = {false, false, false};
  // Each call writes only the elements of its own index, so the threads need no lock, and the
  // joins below make the results visible here. The flags are a plain bool array for the same
  // reason: the elements of a std::vector<bool> may share a byte.
  auto digest_part = [&](int i) {
    read[i] = DigestFile(prefix + "." + kParts[i], &digests[i], &sizes[i]);
  };
  {
    std::thread sp, ap;
    try {
      // If the second thread cannot be started, the first is already running and must still be
      // joined, as destroying a joinable std::thread ends the program. The exception is therefore
      // caught here, and each thread is tested on its own below.
      sp = std::thread(digest_part, 1);
      ap = std::thread(digest_part, 2);
    } catch (const std::system_error &) {
      // No thread to be had: the parts without one are read here.
    }
    digest_part(0);
    if (sp.joinable()) sp.join(); else digest_part(1);
    if (ap.joinable()) ap.join(); else digest_part(2);
  }
  // Results are looked at in a fixed order, so the part named in an error does not depend on which
  // thread finished first.
  for (int i = 0; i < 3; ++i) {
    const std::string path = prefix + "." + kParts[i];
    const std::string &digest = digests[i];
    const long long bytes = sizes[i];
    if (!read[i]) {
      *error = path + ": cannot read back for " + prefix + ".json";
      return false;
    }
    // Field looks up "bytes" and "sha256" by these exact names.
    text += std::string(i ? ",\n  " : "\n  ") + JsonString(kParts[i]) + ": {\"name\": " +
            JsonString(BaseName(path)) + ", \"bytes\": " + std::to_string(bytes) +
            ", \"sha256\": " + JsonString(digest) + "}";
  }
  text += "}}\n";
  OutputFile out;
  if (!out.Open(prefix + ".json", error)) return false;
  FILE *f = std::fopen(out.path().c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The null test keeps fclose from getting a null pointer, and fclose stands before !written so
  // that the file is closed after a short write too.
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
    // Files are found through the prefix and the recorded name is not compared, so a set renamed
    // together with its record still matches.
    const std::string path = prefix + "." + part;
    const std::string want_bytes = Field(text, part, "bytes");
    const std::string want_digest = Field(text, part, "sha256");
    // A SHA-256 digest is 32 bytes, hence 64 hex digits; another length means the entry is damaged
    // or absent.
    if (want_bytes.empty() || want_digest.size() != 64)
      return record + ": no size and digest recorded for " + BaseName(path);
    std::string digest;
    long long bytes = 0;
    if (!DigestFile(path, &digest, &bytes)) return path + ": cannot read";
    // Sizes are compared as text, since the writer also used std::to_string. The size goes first
    // because its message can show both numbers; the digest then catches changes that keep the
    // length.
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
