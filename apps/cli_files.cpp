// Output files written atomically, and the parameter-file triple of a prefix.
#include "cli_files.h"

#include "frontend/safe_output.h"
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

namespace kalvo_cli {

namespace {

namespace fs = std::filesystem;
using kalvo_frontend::FrameMatrix;
using kalvo_frontend::OutputFile;
using kalvo_frontend::ParameterSet;

constexpr char kF0Tag[] = "F0  ";
constexpr char kEnvelopeTag[] = "SPEC";
constexpr char kAperiodicityTag[] = "AP  ";

long long FileSize(const std::string &path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

// The header of path through the library's parser; -1 when it cannot be opened.
int ReadHeader(const std::string &path, KalvoParameterHeader *h) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return -1;
  const int code = ReadParameterHeader(fp, h);
  std::fclose(fp);
  return code;
}

const char *KindName(const char *tag) {
  if (std::strcmp(tag, kF0Tag) == 0) return "an F0";
  return std::strcmp(tag, kEnvelopeTag) == 0 ? "a spectral envelope" : "an aperiodicity";
}

// Checks a parameter file's header against the expected type, the library's
// ranges and the file size before anything is allocated.
bool CheckFile(const std::string &path, const char *tag, KalvoParameterHeader *h,
               std::string *error) {
  const int code = ReadHeader(path, h);
  const bool f0_file = std::strcmp(tag, kF0Tag) == 0;
  if (code == -1 || code == kKalvoHeaderShort) {
    *error = path + ": cannot open file or file too short";
  } else if (code == kKalvoHeaderUnknownType || std::strcmp(h->type, tag) != 0) {
    *error = path + ": not " + KindName(tag) + " file";
  } else if (f0_file && (code != kKalvoHeaderOk || !CheckParameterHeaderRanges(h) ||
                         FileSize(path) != h->file_bytes)) {
    *error = path + ": inconsistent header or truncated file";
  } else if (code != kKalvoHeaderOk) {
    *error = path + ": inconsistent header";
  } else if (!f0_file && h->fft_size > 0 && (h->fft_size & (h->fft_size - 1)) != 0) {
    *error = path + ": FFT size is not a power of two";
  } else if (!CheckParameterHeaderRanges(h)) {
    *error = path + ": inconsistent header";
  } else if (FileSize(path) != h->file_bytes) {
    *error = path + ": file size does not match its header (truncated or corrupt)";
  } else {
    return true;
  }
  return false;
}

// A written file must read back as its own header and hold every row.
bool Written(const std::string &path, int frames, int width) {
  KalvoParameterHeader h;
  return ReadHeader(path, &h) == kKalvoHeaderOk && h.f0_length == frames &&
         h.row_width == width && FileSize(path) == h.file_bytes;
}

bool WriteMatrixTemp(const std::string &target, bool aperiodicity, const ParameterSet &p,
                     int dims, const FrameMatrix &rows, OutputFile *out, std::string *error,
                     std::string *notes) {
  if (!out->Open(target, error, notes)) return false;
  if (aperiodicity)
    WriteAperiodicity(out->path().c_str(), p.fs, p.f0_length(), p.frame_period, p.fft_size, dims,
                      rows.Rows());
  else
    WriteSpectralEnvelope(out->path().c_str(), p.fs, p.f0_length(), p.frame_period, p.fft_size,
                          dims, rows.Rows());
  if (!out->direct() && !Written(out->path(), rows.rows(), rows.width())) {
    *error = target + ": write failed";
    return false;
  }
  return true;
}

// Reads the rows of a checked envelope or aperiodicity file into full rows,
// decoding coded ones.
bool ReadRows(const std::string &path, bool aperiodicity, const KalvoParameterHeader &h,
              ParameterSet *p, FrameMatrix *out, std::string *error) {
  FrameMatrix rows(h.f0_length, h.row_width);
  const int ok = aperiodicity ? ReadAperiodicity(path.c_str(), rows.Rows())
                              : ReadSpectralEnvelope(path.c_str(), rows.Rows());
  if (ok != 1) {
    *error = path + ": cannot read";
    return false;
  }
  *error = kalvo_frontend::CheckFiniteRows(rows.Rows(), h.f0_length, h.row_width, path);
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

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool IsDirectory(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool WriteAudioOutput(const std::string &path, const std::vector<double> &y, int fs,
                      int sf_format, std::string *error) {
  OutputFile out;
  std::string notes;
  if (!out.Open(path, error, &notes)) return false;
  std::fputs(notes.c_str(), stderr);
  bool written = true;
  auto write = [&](const char *to) {
    written = kalvo_frontend::WriteAudio(to, y.data(), y.size(), fs, sf_format, error);
  };
  if (out.direct()) {
    if (kalvo_frontend::WriteDirect(out.path(), write, error) && written) return true;
    if (!written) *error = path + ": cannot write the audio";
    return false;
  }
  write(out.path().c_str());
  if (!written) {
    *error = path + error->substr(std::min(error->size(), out.path().size()));
    return false;
  }
  return out.Commit(error);
}

bool WriteTextOutput(const std::string &path, const std::string &text, std::string *error) {
  std::string notes;
  const bool ok = kalvo_frontend::WriteFileSafely(path, text, error, &notes);
  std::fputs(notes.c_str(), stderr);
  return ok;
}

bool WriteParameters(const std::string &prefix, const ParameterSet &p, const CodingSettings &coding,
                     std::string *error, const std::string &input,
                     const std::vector<std::pair<std::string, std::string>> &options) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";
  // Unfinished temporaries are removed when these go out of scope.
  OutputFile f0_out, sp_out, ap_out;
  std::string notes;

  if (!f0_out.Open(f0_path, error, &notes)) return false;
  std::fputs(notes.c_str(), stderr);
  notes.clear();
  WriteF0(f0_out.path().c_str(), p.f0_length(), p.frame_period, p.temporal_positions.data(),
          p.f0.data(), 0);
  if (!f0_out.direct() && !Written(f0_out.path(), p.f0_length(), 1)) {
    *error = f0_path + ": write failed";
    return false;
  }

  const int n = p.f0_length();
  if (coding.spectral_dimensions > 0) {
    FrameMatrix coded(n, coding.spectral_dimensions);
    CodeSpectralEnvelope(p.spectrogram.Rows(), n, p.fs, p.fft_size, coding.spectral_dimensions,
                         coded.Rows());
    if (!WriteMatrixTemp(sp_path, false, p, coding.spectral_dimensions, coded, &sp_out, error,
                         &notes))
      return false;
  } else if (!WriteMatrixTemp(sp_path, false, p, 0, p.spectrogram, &sp_out, error, &notes)) {
    return false;
  }

  if (coding.code_aperiodicity) {
    const int bands = GetNumberOfAperiodicities(p.fs);
    FrameMatrix coded(n, bands);
    CodeAperiodicity(p.aperiodicity.Rows(), n, p.fs, p.fft_size, coded.Rows());
    if (!WriteMatrixTemp(ap_path, true, p, bands, coded, &ap_out, error, &notes)) return false;
  } else if (!WriteMatrixTemp(ap_path, true, p, 0, p.aperiodicity, &ap_out, error, &notes)) {
    return false;
  }

  std::fputs(notes.c_str(), stderr);
  // The record is written after the three renames: a run cut short between
  // them leaves the old record, and synth then names the odd file.
  if (!f0_out.Commit(error) || !sp_out.Commit(error) || !ap_out.Commit(error)) return false;
  if (f0_out.direct() || sp_out.direct() || ap_out.direct()) return true;
  return kalvo_frontend::WriteSetManifest(prefix, input, options, error);
}

bool ReadParameters(const std::string &prefix, ParameterSet *p, std::string *error,
                    const kalvo_frontend::SetLimits &limits, const std::string &f0_file) {
  const std::string f0_path = f0_file.empty() ? prefix + ".f0" : f0_file;
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";

  const bool text_f0 = kalvo_frontend::LooksLikeF0Text(f0_path);
  KalvoParameterHeader f0, sp, ap;
  if (!text_f0 && !CheckFile(f0_path, kF0Tag, &f0, error)) return false;
  if (!CheckFile(sp_path, kEnvelopeTag, &sp, error)) return false;
  if (!CheckFile(ap_path, kAperiodicityTag, &ap, error)) return false;
  kalvo_frontend::F0Text text;
  if (text_f0) {
    // A text contour must lie on the envelope's frame grid.
    if (!kalvo_frontend::ReadF0Text(f0_path, sp.frame_period, &text, error)) {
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
  *error = kalvo_frontend::CheckSetHeaders(f0, sp, ap, prefix, limits);
  if (error->empty())
    *error = kalvo_frontend::CheckSetManifest(prefix, f0_file.empty() && !text_f0);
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
  if (!ReadRows(sp_path, false, sp, p, &p->spectrogram, error) ||
      !ReadRows(ap_path, true, ap, p, &p->aperiodicity, error))
    return false;
  *error = kalvo_frontend::CheckParameterValues(*p, f0_path, sp_path, ap_path);
  return error->empty();
}

bool ReadParameterFile(const std::string &path, KalvoParameterHeader *h,
                       std::vector<double> *times, FrameMatrix *rows, std::string *error) {
  if (ReadHeader(path, h) != kKalvoHeaderOk) {
    *error = path + ": not a parameter file, or its header is malformed";
    return false;
  }
  const std::string tag = h->type;
  if (!CheckFile(path, tag.c_str(), h, error)) return false;
  rows->Resize(h->f0_length, h->row_width);
  times->assign(static_cast<size_t>(h->f0_length), 0.0);
  int ok;
  if (tag == kF0Tag) {
    ok = ReadF0(path.c_str(), times->data(), rows->data());
  } else {
    ok = tag == kEnvelopeTag ? ReadSpectralEnvelope(path.c_str(), rows->Rows())
                             : ReadAperiodicity(path.c_str(), rows->Rows());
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
  const int code = ReadHeader(path, &h);
  (void)error;
  if (code == -1 || code == kKalvoHeaderUnknownType) return false;  // not a parameter file
  // Past the first four bytes a short header has a known type tag.
  if (code == kKalvoHeaderShort && FileSize(path) < 4) return false;
  if (code != kKalvoHeaderOk) {
    *description = code == kKalvoHeaderShort ? "parameter file with its header cut short"
                                             : "parameter file with a malformed header";
    return true;
  }
  char line[512];
  if (std::strcmp(h.type, kF0Tag) == 0) {
    const bool consistent = FileSize(path) == h.file_bytes;
    std::snprintf(line, sizeof(line), "F0 file: %d frames, frame period %g ms (%.3f s)%s",
                  h.f0_length, h.frame_period,
                  h.f0_length > 0 ? (h.f0_length - 1) * h.frame_period / 1000.0 : 0.0,
                  consistent ? "" : "; size does not match header");
  } else {
    std::string why;
    KalvoParameterHeader checked;
    const bool consistent = CheckFile(path, h.type, &checked, &why);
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
