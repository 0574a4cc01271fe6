// SPDX-License-Identifier: BSD-3-Clause
// Output files written atomically, and the parameter-file triple of a prefix.
#include "cli_files.h"

#include "frontend/safe_output.h"
#include "frontend/set_files.h"
#include "frontend/set_manifest.h"

#include <kalvo/kalvo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "frontend/audiofile.h"
#include "frontend/f0text.h"
#include "frontend/json.h"

namespace kalvo_cli {

namespace {

namespace fs = std::filesystem;
using kalvo_frontend::FrameMatrix;
using kalvo_frontend::OutputFile;
using kalvo_frontend::ParameterSet;
using kalvo_frontend::TerminalText;

// Writes audio and text outputs and reads or describes stored parameter files. Audio goes through
// an OutputFile: the producer writes to the path it offers, and the result is committed only after
// the write succeeded, while a direct target such as a device is written in place. Parameter files
// are recognised by the type tag in their header, which selects the library reader and the wording
// of the description. Failures come back as false with a message in *error, except in
// DescribeParameterFile, which leaves *error untouched.
const char *const kF0Tag = GetParameterFileTag(kKalvoF0File);
const char *const kEnvelopeTag = GetParameterFileTag(kKalvoEnvelopeFile);


}  // namespace

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that does not exist yet simply compares as
  // different.
  return fs::equivalent(a, b, ec) && !ec;
}

bool IsDirectory(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool WriteAudioOutput(const std::string &path, const std::vector<double> &y, int fs,
                      int sf_format, std::string *error) {
  return WriteAudioOutputWith(
      path,
      [&](const char *to, std::string *e) {
        return kalvo_frontend::WriteAudio(to, y.data(), y.size(), fs, sf_format, e);
      },
      error);
}

bool WriteAudioOutputWith(const std::string &path,
                          const std::function<bool(const char *, std::string *)> &write_at,
                          std::string *error) {
  OutputFile out;
  std::string notes;
  if (!out.Open(path, error, &notes)) return false;
  std::fputs(TerminalText(notes).c_str(), stderr);
  bool written = true;
  // The callback returns nothing, so the producer's result is carried out through the captured
  // flag.
  auto write = [&](const char *to) { written = write_at(to, error); };
  if (out.direct()) {
    // Both results count: WriteDirect can succeed around a producer that failed. In that case the
    // message is replaced by a general one.
    if (kalvo_frontend::WriteDirect(out.path(), write, error) && written) return true;
    if (!written) *error = path + ": cannot write the audio";
    return false;
  }
  write(out.path().c_str());
  // The producer's message starts with the temporary path, which means nothing to the user, so
  // that many characters are cut and the requested path is put in front: "TMP: reason" becomes
  // "PATH: reason". The min keeps substr from throwing when the message is shorter than the
  // temporary path.
  if (!written) {
    *error = path + error->substr(std::min(error->size(), out.path().size()));
    return false;
  }
  return out.Commit(error);
}

bool WriteTextOutput(const std::string &path, const std::string &text, std::string *error) {
  std::string notes;
  const bool ok = kalvo_frontend::WriteFileSafely(path, text, error, &notes);
  std::fputs(TerminalText(notes).c_str(), stderr);
  return ok;
}

bool ReadParameterFile(const std::string &path, KalvoParameterHeader *h,
                       std::vector<double> *times, FrameMatrix *rows, std::string *error) {
  if (kalvo_frontend::ReadParameterFileHeader(path, h) != kKalvoHeaderOk) {
    *error = path + ": not a parameter file, or its header is malformed";
    return false;
  }
  // Copied first because h itself is handed to CheckParameterFile next, while the tag is still
  // needed to choose the reader.
  const std::string tag = h->type;
  *error = kalvo_frontend::CheckParameterFile(path, tag.c_str(), h);
  if (!error->empty()) return false;
  // The readers fill raw pointers, so both buffers must have their full size, taken from the
  // checked header, before the calls.
  rows->Resize(h->f0_length, h->row_width);
  times->assign(static_cast<size_t>(h->f0_length), 0.0);
  int ok;
  if (tag == kF0Tag) {
    ok = ReadF0(path.c_str(), times->data(), rows->data());
  } else {
    ok = tag == kEnvelopeTag ? ReadSpectralEnvelope(path.c_str(), rows->Rows())
                             : ReadAperiodicity(path.c_str(), rows->Rows());
    // Only the F0 reader delivers frame times; for the other types they follow from the index, so
    // frame 200 at 5 ms lies at 1.0 s.
    for (int i = 0; i < h->f0_length; ++i) (*times)[i] = i * h->frame_period / 1000.0;
  }
  if (ok != 1) {
    *error = path + ": cannot read";
    return false;
  }
  return true;
}

bool DescribeParameterFile(const std::string &path, std::string *description,
                           std::string *error) {
  KalvoParameterHeader h;
  const int code = kalvo_frontend::ReadParameterFileHeader(path, &h);
  (void)error;
  // False means "not this kind of file", letting the caller try another description; a damaged
  // parameter file still returns true with a text saying so.
  if (code == -1 || code == kKalvoHeaderUnknownType) return false;  // not a parameter file
  // Past the first four bytes a short header has a known type tag.
  if (code == kKalvoHeaderShort && kalvo_frontend::FileBytes(path) < 4) return false;
  if (code != kKalvoHeaderOk) {
    *description = code == kKalvoHeaderShort ? "parameter file with its header cut short"
                                             : "parameter file with a malformed header";
    return true;
  }
  char line[512];
  if (std::strcmp(h.type, kF0Tag) == 0) {
    // An F0 file is judged by its size alone; the other types go through CheckParameterFile. A
    // mismatch is appended to the description and does not make it fail. The duration is the time
    // of the last frame: 241 frames at 5 ms give 1.200 s.
    const bool consistent = kalvo_frontend::FileBytes(path) == h.file_bytes;
    std::snprintf(line, sizeof(line), "F0 file: %d frames, frame period %g ms (%.3f s)%s",
                  h.f0_length, h.frame_period,
                  h.f0_length > 0 ? (h.f0_length - 1) * h.frame_period / 1000.0 : 0.0,
                  consistent ? "" : "; size does not match header");
  } else {
    std::string why;
    // A separate header takes the check's output, so the line below prints the values first read
    // from the file.
    KalvoParameterHeader checked;
    why = kalvo_frontend::CheckParameterFile(path, h.type, &checked);
    const bool consistent = why.empty();
    const std::string rows =
        h.number_of_dimensions == 0
            ? "full rows"
            : "coded, " + std::to_string(h.number_of_dimensions) + " dimensions";
    std::snprintf(line, sizeof(line),
                  "%s file: %d frames, frame period %g ms, FFT size %d, %s, %d Hz%s",
                  h.type[0] == 'S' ? "Spectral envelope" : "Aperiodicity", h.f0_length,
                  h.frame_period, h.fft_size, rows.c_str(), h.fs,
                  consistent ? "" : "; header inconsistent with file size");
  }
  *description = line;
  return true;
}

}  // namespace kalvo_cli
