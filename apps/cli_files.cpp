// Output files written atomically, and the parameter-file triple of a prefix.
#include "cli_files.h"

#include <kalvo/kalvo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kalvo_cli {

namespace {

namespace fs = std::filesystem;
using kalvo_frontend::FrameMatrix;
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

std::string CreateTempBeside(const std::string &target, std::string *error) {
  const fs::path t(target);
  const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + t.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkstemp(buffer.data());
  if (fd < 0) {
    *error = target + ": cannot create output (" + std::strerror(errno) + ")";
    return "";
  }
  close(fd);
  return std::string(buffer.data());
}

bool CommitTemp(const std::string &temp, const std::string &target, std::string *error) {
  // mkstemp creates 0600; give the output the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  chmod(temp.c_str(), 0666 & ~mask);
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    *error = target + ": cannot write output (" + std::strerror(errno) + ")";
    DiscardTemp(temp);
    return false;
  }
  return true;
}

void DiscardTemp(const std::string &temp) {
  if (!temp.empty()) std::remove(temp.c_str());
}

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool IsDirectory(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool WriteWav(const std::string &path, const std::vector<double> &y, int fs, std::string *error) {
  std::string temp = CreateTempBeside(path, error);
  if (temp.empty()) return false;
  wavwrite(y.data(), static_cast<int>(y.size()), fs, 16, temp.c_str());
  if (FileSize(temp) < 44 + 2LL * static_cast<long long>(y.size())) {
    *error = path + ": write failed";
    DiscardTemp(temp);
    return false;
  }
  return CommitTemp(temp, path, error);
}

bool WriteParameters(const std::string &prefix, const ParameterSet &p, const CodingSettings &coding,
                     std::string *error) {
  auto copy = [&p](int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
    const int width = p.fft_size / 2 + 1;
    sp->Resize(count, width);
    ap->Resize(count, width);
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < width; ++k) {
        sp->Row(i)[k] = p.spectrogram.Row(first + i)[k];
        ap->Row(i)[k] = p.aperiodicity.Row(first + i)[k];
      }
  };
  return WriteParametersInBlocks(prefix, p, coding, 1024, copy, error);
}

bool WriteParametersInBlocks(const std::string &prefix, const ParameterSet &p,
                             const CodingSettings &coding, int block_frames,
                             const RowBlocks &rows, std::string *error) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";
  std::string f0_temp, sp_temp, ap_temp;
  KalvoRowWriter sp_writer = {}, ap_writer = {};
  auto fail = [&]() {
    if (sp_writer.file != nullptr) CloseRowWriter(&sp_writer);
    if (ap_writer.file != nullptr) CloseRowWriter(&ap_writer);
    DiscardTemp(f0_temp);
    DiscardTemp(sp_temp);
    DiscardTemp(ap_temp);
    return false;
  };

  f0_temp = CreateTempBeside(f0_path, error);
  if (f0_temp.empty()) return fail();
  WriteF0(f0_temp.c_str(), p.f0_length(), p.frame_period, p.temporal_positions.data(),
          p.f0.data(), 0);
  if (!Written(f0_temp, p.f0_length(), 1)) {
    *error = f0_path + ": write failed";
    return fail();
  }

  const int n = p.f0_length();
  const int sp_dimensions = coding.spectral_dimensions;
  const int ap_dimensions = coding.code_aperiodicity ? GetNumberOfAperiodicities(p.fs) : 0;
  sp_temp = CreateTempBeside(sp_path, error);
  if (sp_temp.empty()) return fail();
  ap_temp = CreateTempBeside(ap_path, error);
  if (ap_temp.empty()) return fail();
  if (!OpenRowWriter(sp_temp.c_str(), 0, p.fs, n, p.frame_period, p.fft_size, sp_dimensions,
                     &sp_writer) ||
      !OpenRowWriter(ap_temp.c_str(), 1, p.fs, n, p.frame_period, p.fft_size, ap_dimensions,
                     &ap_writer)) {
    *error = prefix + ": write failed";
    return fail();
  }

  FrameMatrix sp, ap, coded;
  for (int first = 0; first < n; first += block_frames) {
    const int count = std::min(block_frames, n - first);
    rows(first, count, &sp, &ap);
    bool ok;
    if (sp_dimensions > 0) {
      coded.Resize(count, sp_dimensions);
      CodeSpectralEnvelope(sp.Rows(), count, p.fs, p.fft_size, sp_dimensions, coded.Rows());
      ok = WriteRows(&sp_writer, coded.Rows(), count) == 1;
    } else {
      ok = WriteRows(&sp_writer, sp.Rows(), count) == 1;
    }
    if (ap_dimensions > 0) {
      coded.Resize(count, ap_dimensions);
      CodeAperiodicity(ap.Rows(), count, p.fs, p.fft_size, coded.Rows());
      ok = ok && WriteRows(&ap_writer, coded.Rows(), count) == 1;
    } else {
      ok = ok && WriteRows(&ap_writer, ap.Rows(), count) == 1;
    }
    if (!ok) {
      *error = prefix + ": write failed";
      return fail();
    }
  }
  const bool sp_closed = CloseRowWriter(&sp_writer) == 1;
  const bool ap_closed = CloseRowWriter(&ap_writer) == 1;
  const int sp_width = sp_dimensions > 0 ? sp_dimensions : p.fft_size / 2 + 1;
  const int ap_width = ap_dimensions > 0 ? ap_dimensions : p.fft_size / 2 + 1;
  if (!sp_closed || !Written(sp_temp, n, sp_width)) {
    *error = sp_path + ": write failed";
    return fail();
  }
  if (!ap_closed || !Written(ap_temp, n, ap_width)) {
    *error = ap_path + ": write failed";
    return fail();
  }

  if (!CommitTemp(f0_temp, f0_path, error)) return fail();
  f0_temp.clear();
  if (!CommitTemp(sp_temp, sp_path, error)) return fail();
  sp_temp.clear();
  if (!CommitTemp(ap_temp, ap_path, error)) return fail();
  return true;
}

bool ReadParameters(const std::string &prefix, ParameterSet *p, std::string *error) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";

  KalvoParameterHeader f0, sp, ap;
  if (!CheckFile(f0_path, kF0Tag, &f0, error)) return false;
  if (!CheckFile(sp_path, kEnvelopeTag, &sp, error)) return false;
  if (!CheckFile(ap_path, kAperiodicityTag, &ap, error)) return false;
  const int n = f0.f0_length;
  if (sp.f0_length != n || ap.f0_length != n || sp.fft_size != ap.fft_size || sp.fs != ap.fs ||
      sp.frame_period != f0.frame_period || ap.frame_period != f0.frame_period) {
    *error = prefix + ": the .f0, .sp and .ap files do not belong together";
    return false;
  }
  if (ap.number_of_dimensions != 0 &&
      ap.number_of_dimensions != GetNumberOfAperiodicities(ap.fs)) {
    *error = ap_path + ": coded band count does not match the sampling rate";
    return false;
  }
  if (GetSynthesisLength(n, f0.frame_period, sp.fs) < 0) {
    *error = prefix + ": the output would be too long";
    return false;
  }

  p->fs = sp.fs;
  p->frame_period = f0.frame_period;
  p->fft_size = sp.fft_size;
  p->input_length = 0;
  p->f0.assign(static_cast<size_t>(n), 0.0);
  p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
  if (ReadF0(f0_path.c_str(), p->temporal_positions.data(), p->f0.data()) != 1) {
    *error = f0_path + ": cannot read";
    return false;
  }
  if (!ReadRows(sp_path, false, sp, p, &p->spectrogram, error) ||
      !ReadRows(ap_path, true, ap, p, &p->aperiodicity, error))
    return false;
  for (double v : p->f0) {
    if (!(v >= 0.0 && v < p->fs / 2.0)) {
      *error = f0_path + ": F0 values out of range";
      return false;
    }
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
