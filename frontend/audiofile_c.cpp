// SPDX-License-Identifier: BSD-3-Clause
// The C interface of the audio files (kalvo/audiofile.h) over
// frontend/audiofile.
#include "kalvo/audiofile.h"

#include <kalvo/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frontend/audiofile.h"

namespace {

// Lets C callers read and write audio through the C++ front end, turning its failures and
// exceptions into status codes. A read hands back a malloc'd copy of the samples, which the caller
// releases with KalvoFreeAudio. A write checks its arguments and format first, fills a temporary
// beside the target and renames it over the target, so a failed write leaves an existing file
// there as it was.
bool ValidRate(int fs) {
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  return fs >= ranges.fs_min && fs <= ranges.fs_max;
}

// A temporary beside path, named as the tool names its temporaries
// (".NAME.tmp-PID-XXXXXX", removed by its next run should this process die):
// the same directory, so the rename stays on one file system. "" when none
// can be made.
std::string MakeTemporary(const std::string &path) {
  const size_t slash = path.rfind('/');
  // The slash stays with the directory: "out/a.wav" gives "out/" and "a.wav", hence
  // "out/.a.wav.tmp-PID-XXXXXX".
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + name + ".tmp-" + std::to_string(getpid()) + "-XXXXXX";
  // mkstemp overwrites the X's in place, so temp holds the real name afterwards.
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return "";
  // mkstemp creates the file with mode 0600, which the rename would carry over to the finished
  // file.
  fchmod(fd, 0644);
  close(fd);
  return temp;
}

}  // namespace

KalvoStatus KalvoReadAudio(const char *path, double **samples, int *length, int *fs) {
  if (path == nullptr || samples == nullptr || length == nullptr || fs == nullptr)
    return KALVO_ERROR_ARGUMENT;
  try {
    // Opened only to tell a file that cannot be opened from one that cannot be decoded.
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return KALVO_ERROR_OPEN;
    std::fclose(f);
    kalvo_frontend::Audio audio;
    std::string error;
    if (!kalvo_frontend::ReadAudio(path, &audio, &error)) return KALVO_ERROR_READ;
    // The vector's storage ends with this call, so the caller gets its own block; the outputs are
    // set only once nothing can fail.
    double *copy = static_cast<double *>(std::malloc(audio.samples.size() * sizeof(double)));
    if (copy == nullptr) return KALVO_ERROR_MEMORY;
    std::memcpy(copy, audio.samples.data(), audio.samples.size() * sizeof(double));
    *samples = copy;
    *length = static_cast<int>(audio.samples.size());
    *fs = audio.fs;
    return KALVO_OK;
  } catch (const std::bad_alloc &) {
    return KALVO_ERROR_MEMORY;
  } catch (...) {
    return KALVO_ERROR_INTERNAL;
  }
}

void KalvoFreeAudio(double *samples) { std::free(samples); }

KalvoStatus KalvoWriteAudio(const char *path, const double *samples, int length, int fs,
                            int bits) {
  if (path == nullptr || path[0] == '\0' || samples == nullptr || length < 1 || !ValidRate(fs) ||
      (bits != 0 && bits != 16 && bits != 24 && bits != 32))
    return KALVO_ERROR_ARGUMENT;
  try {
    const char *encoding = bits == 0 ? "" : bits == 16 ? "16" : bits == 24 ? "24" : "32f";
    int sf_format = 0;
    std::string error;
    // Takes the final path, since the temporary's name ends in random characters instead of the
    // extension.
    if (!kalvo_frontend::OutputFormatFor(path, encoding, &sf_format, &error))
      return KALVO_ERROR_FORMAT;
    const std::string temp = MakeTemporary(path);
    if (temp.empty()) return KALVO_ERROR_OPEN;
    if (!kalvo_frontend::WriteAudio(temp, samples, static_cast<size_t>(length), fs, sf_format,
                                    &error) ||
        std::rename(temp.c_str(), path) != 0) {
      std::remove(temp.c_str());
      return KALVO_ERROR_WRITE;
    }
    return KALVO_OK;
  } catch (const std::bad_alloc &) {
    return KALVO_ERROR_MEMORY;
  } catch (...) {
    return KALVO_ERROR_INTERNAL;
  }
}
