// SPDX-License-Identifier: BSD-3-Clause
// A parameter set's files: checked reading, and writing through temporaries.
#include "frontend/set_files.h"

#include <kalvo/kalvo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "frontend/f0text.h"
#include "frontend/safe_output.h"
#include "frontend/set_manifest.h"

namespace kalvo_frontend {

namespace {

namespace fs = std::filesystem;

const char *const kF0Tag = GetParameterFileTag(kKalvoF0File);
const char *const kEnvelopeTag = GetParameterFileTag(kKalvoEnvelopeFile);
const char *const kAperiodicityTag = GetParameterFileTag(kKalvoAperiodicityFile);

const char *KindName(const char *tag) {
  if (std::strcmp(tag, kF0Tag) == 0) return "an F0";
  return std::strcmp(tag, kEnvelopeTag) == 0 ? "a spectral envelope" : "an aperiodicity";
}

// Reads the rows of a checked envelope or aperiodicity file into full rows,
// decoding coded ones.
// Through the row reader, which gives ReadSpectralEnvelope's and
// ReadAperiodicity's bytes but prints nothing when a file changed since its
// header was checked.
bool ReadFullRows(const std::string &path, bool aperiodicity, const KalvoParameterHeader &h,
                  ParameterSet *p, FrameMatrix *out, std::string *error) {
  FrameMatrix rows(h.f0_length, h.row_width);
  KalvoRowReader reader;
  bool ok = OpenRowReader(path.c_str(), aperiodicity ? 1 : 0, &reader) == 1;
  if (ok) {
    ok = reader.header.f0_length == h.f0_length && reader.header.row_width == h.row_width &&
         ReadRows(&reader, rows.Rows(), h.f0_length) == 1;
    ok = CloseRowReader(&reader) == 1 && ok;
  }
  if (!ok) {
    *error = path + ": cannot read";
    return false;
  }
  *error = CheckFiniteRows(rows.Rows(), h.f0_length, h.row_width, path);
  if (!error->empty()) return false;
  if (h.number_of_dimensions == 0) {
    *out = std::move(rows);
    return true;
  }
  out->Resize(h.f0_length, p->fft_size / 2 + 1);
  if (aperiodicity)
    DecodeAperiodicity(rows.Rows(), h.f0_length, p->fs, p->fft_size, out->Rows());
  else
    DecodeSpectralEnvelope(rows.Rows(), h.f0_length, p->fs, p->fft_size, h.number_of_dimensions,
                           out->Rows());
  return true;
}

}  // namespace

long long FileBytes(const std::string &path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

// The header of path through the library's parser; -1 when it cannot be opened.
// -1 when it cannot be opened.
int ReadParameterFileHeader(const std::string &path, KalvoParameterHeader *h) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return -1;
  const int code = ReadParameterHeader(fp, h);
  std::fclose(fp);
  return code;
}

bool CheckParameterFile(const std::string &path, const char *tag, KalvoParameterHeader *h,
               std::string *error) {
  const int code = ReadParameterFileHeader(path, h);
  const bool f0_file = std::strcmp(tag, kF0Tag) == 0;
  if (code == -1 || code == kKalvoHeaderShort) {
    *error = path + ": cannot open file or file too short";
  } else if (code == kKalvoHeaderUnknownType || std::strcmp(h->type, tag) != 0) {
    *error = path + ": not " + KindName(tag) + " file";
  } else if (f0_file && (code != kKalvoHeaderOk || !CheckParameterHeaderRanges(h) ||
                         FileBytes(path) != h->file_bytes)) {
    *error = path + ": inconsistent header or truncated file";
  } else if (code != kKalvoHeaderOk) {
    *error = path + ": inconsistent header";
  } else if (!f0_file && h->fft_size > 0 && (h->fft_size & (h->fft_size - 1)) != 0) {
    *error = path + ": FFT size is not a power of two";
  } else if (!CheckParameterHeaderRanges(h)) {
    *error = path + ": inconsistent header";
  } else if (FileBytes(path) != h->file_bytes) {
    *error = path + ": file size does not match its header (truncated or corrupt)";
  } else {
    return true;
  }
  return false;
}

namespace {

// ReadParameters up to the envelope and aperiodicity rows: the headers
// checked, the grid set and the F0 contour read (its values not checked).
bool ReadHeadersAndF0(const std::string &prefix, ParameterSet *p, KalvoParameterHeader *sp_header,
                      KalvoParameterHeader *ap_header, std::string *error,
                      const SetLimits &limits, const std::string &f0_file) {
  const std::string f0_path = f0_file.empty() ? prefix + ".f0" : f0_file;
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";

  const bool text_f0 = LooksLikeF0Text(f0_path);
  KalvoParameterHeader f0, sp, ap;
  if (!text_f0 && !CheckParameterFile(f0_path, kF0Tag, &f0, error)) return false;
  if (!CheckParameterFile(sp_path, kEnvelopeTag, &sp, error)) return false;
  if (!CheckParameterFile(ap_path, kAperiodicityTag, &ap, error)) return false;
  F0Text text;
  if (text_f0) {
    // A text contour must lie on the envelope's frame grid.
    if (!ReadF0Text(f0_path, sp.frame_period, &text, error)) {
      *error = f0_path + ": " + *error;
      return false;
    }
    f0.f0_length = static_cast<int>(text.f0.size());
    f0.frame_period = sp.frame_period;
  }
  const int n = f0.f0_length;
  if (sp.f0_length != n || ap.f0_length != n || sp.fft_size != ap.fft_size || sp.fs != ap.fs ||
      sp.frame_period != f0.frame_period || ap.frame_period != f0.frame_period) {
    *error = prefix + ": the .f0, .sp and .ap files do not belong together" +
             (text_f0 ? " (" + std::to_string(n) + " frames in " + f0_path + ", " +
                            std::to_string(sp.f0_length) + " in " + sp_path + ")"
                      : std::string());
    return false;
  }
  if (ap.number_of_dimensions != 0 &&
      ap.number_of_dimensions != GetNumberOfAperiodicities(ap.fs)) {
    *error = ap_path + ": coded band count does not match the sampling rate";
    return false;
  }
  *error = CheckSetHeaders(f0, sp, ap, prefix, limits);
  if (error->empty())
    *error = CheckSetManifest(prefix, f0_file.empty() && !text_f0);
  if (!error->empty()) return false;

  p->fs = sp.fs;
  p->frame_period = f0.frame_period;
  p->fft_size = sp.fft_size;
  p->input_length = 0;
  p->f0.assign(static_cast<size_t>(n), 0.0);
  p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
  if (text_f0) {
    p->f0 = text.f0;
    p->temporal_positions = text.temporal_positions;
  } else if (ReadF0(f0_path.c_str(), p->temporal_positions.data(), p->f0.data()) != 1) {
    *error = f0_path + ": cannot read";
    return false;
  }
  *sp_header = sp;
  *ap_header = ap;
  return true;
}

}  // namespace

bool ReadParameters(const std::string &prefix, ParameterSet *p, std::string *error,
                    const SetLimits &limits, const std::string &f0_file) {
  KalvoParameterHeader sp, ap;
  if (!ReadHeadersAndF0(prefix, p, &sp, &ap, error, limits, f0_file)) return false;
  const std::string f0_path = f0_file.empty() ? prefix + ".f0" : f0_file;
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";
  if (!ReadFullRows(sp_path, false, sp, p, &p->spectrogram, error) ||
      !ReadFullRows(ap_path, true, ap, p, &p->aperiodicity, error))
    return false;
  *error = CheckParameterValues(*p, f0_path, sp_path, ap_path);
  return error->empty();
}

bool ReadParameterGrid(const std::string &prefix, ParameterSet *p, std::string *error,
                       const SetLimits &limits, const std::string &f0_file) {
  KalvoParameterHeader sp, ap;
  if (!ReadHeadersAndF0(prefix, p, &sp, &ap, error, limits, f0_file)) return false;
  const std::string f0_path = f0_file.empty() ? prefix + ".f0" : f0_file;
  // The matrices are empty: only the contour is checked here.
  *error = CheckParameterValues(*p, f0_path, prefix + ".sp", prefix + ".ap");
  return error->empty();
}


namespace {

// The bytes a library writer gives for a file, rendered into an anonymous
// in-memory file: the writer cannot meet a full disk there, so it has
// nothing to print, and the real file is written with every step checked.
bool Render(const std::function<void(const char *path)> &write, std::string *bytes) {
  const int memory = memfd_create("kalvo-set", 0);
  if (memory < 0) return false;
  write(("/proc/self/fd/" + std::to_string(memory)).c_str());
  bytes->clear();
  bool ok = lseek(memory, 0, SEEK_SET) == 0;
  char buffer[1 << 16];
  for (ssize_t n; ok && (n = read(memory, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes->append(buffer, static_cast<size_t>(n));
  }
  close(memory);
  return ok;
}

bool WriteBytes(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteParameterSet(const std::string &prefix, const ParameterSet &p, std::string *error,
                       SetWriteFailure *failure, std::string *notes) {
  const int n = p.f0_length();
  const auto sp = p.spectrogram.Rows();
  const auto ap = p.aperiodicity.Rows();
  const struct {
    std::string path;
    std::function<void(const char *)> write;
  } files[] = {
      {prefix + ".f0",
       [&](const char *to) {
         WriteF0(to, n, p.frame_period, p.temporal_positions.data(), p.f0.data(), 0);
       }},
      {prefix + ".sp",
       [&](const char *to) {
         WriteSpectralEnvelope(to, p.fs, n, p.frame_period, p.fft_size, 0, sp);
       }},
      {prefix + ".ap",
       [&](const char *to) {
         WriteAperiodicity(to, p.fs, n, p.frame_period, p.fft_size, 0, ap);
       }},
  };
  // Unfinished temporaries are removed when these go out of scope.
  OutputFile out[3];
  std::string bytes;
  bool direct = false;
  *failure = SetWriteFailure::kNone;
  for (int i = 0; i < 3; ++i) {
    if (!out[i].Open(files[i].path, error, notes)) {
      *failure = SetWriteFailure::kOpen;
      return false;
    }
    if (!Render(files[i].write, &bytes) || !WriteBytes(out[i].path(), bytes)) {
      *error = files[i].path + ": write failed";
      *failure = SetWriteFailure::kWrite;
      return false;
    }
    direct = direct || out[i].direct();
  }
  // The record is written after the three renames, as `kalvo analyze` does.
  for (OutputFile &o : out) {
    if (!o.Commit(error)) {
      *failure = SetWriteFailure::kWrite;
      return false;
    }
  }
  if (direct || WriteSetManifest(prefix, "", {}, error)) return true;
  *failure = SetWriteFailure::kWrite;
  return false;
}

}  // namespace kalvo_frontend
