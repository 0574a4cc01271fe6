// Output files written atomically, and the parameter-file triple of a prefix.
#include "cli_files.h"

#include <kalvo/kalvo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvo_cli {

namespace {

constexpr int kMaxFrames = 1 << 26;

// Type tags of the library's three parameter files.
constexpr char kF0Tag[] = "F0  ";
constexpr char kEnvelopeTag[] = "SPEC";
constexpr char kAperiodicityTag[] = "AP  ";
constexpr int kMaxFFTSize = 1 << 20;

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadTag(const std::string &path, char tag[5]) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return false;
  size_t got = std::fread(tag, 1, 4, fp);
  std::fclose(fp);
  tag[4] = '\0';
  return got == 4;
}

struct MatrixHeader {
  int frames = 0;
  double frame_period = 0.0;
  int fft_size = 0;
  int dimensions = 0;
  int fs = 0;
  int width = 0;
};

// Checks an envelope or aperiodicity header against the file size before
// anything is allocated.
bool CheckMatrixFile(const std::string &path, const char *tag, MatrixHeader *h,
                     std::string *error) {
  char found[5];
  if (!ReadTag(path, found)) {
    *error = path + ": cannot open file or file too short";
    return false;
  }
  if (std::strcmp(found, tag) != 0) {
    *error = path + ": not a " + (std::strcmp(tag, kEnvelopeTag) == 0 ? "spectral envelope" : "aperiodicity") +
             " file";
    return false;
  }
  double frames = GetHeaderInformation(path.c_str(), "NOF ");
  double fft = GetHeaderInformation(path.c_str(), "FFT ");
  double nod = GetHeaderInformation(path.c_str(), "NOD ");
  double fs = GetHeaderInformation(path.c_str(), "FS  ");
  h->frame_period = GetHeaderInformation(path.c_str(), "FP  ");
  if (!(frames >= 1 && frames <= kMaxFrames) || !(fft >= 2 && fft <= kMaxFFTSize) ||
      !(nod >= 0 && nod <= fft / 2 + 1) || !(fs >= 1000 && fs <= 384000) ||
      !(h->frame_period > 0.0 && h->frame_period <= 1000.0)) {
    *error = path + ": inconsistent header";
    return false;
  }
  h->frames = static_cast<int>(frames);
  h->fft_size = static_cast<int>(fft);
  h->dimensions = static_cast<int>(nod);
  h->fs = static_cast<int>(fs);
  if ((h->fft_size & (h->fft_size - 1)) != 0) {
    *error = path + ": FFT size is not a power of two";
    return false;
  }
  h->width = h->dimensions != 0 ? h->dimensions : h->fft_size / 2 + 1;
  long long expected = 48 + 8LL * h->frames * h->width;
  if (FileSize(path) != expected) {
    *error = path + ": file size does not match its header (truncated or corrupt)";
    return false;
  }
  return true;
}

bool WriteMatrixTemp(const std::string &target, bool aperiodicity, const Parameters &p, int dims,
                     const Matrix &rows, std::string *temp, std::string *error) {
  *temp = CreateTempBeside(target, error);
  if (temp->empty()) return false;
  if (aperiodicity)
    WriteAperiodicity(temp->c_str(), p.fs, p.f0_length(), p.frame_period, p.fft_size, dims,
                      rows.ConstRows());
  else
    WriteSpectralEnvelope(temp->c_str(), p.fs, p.f0_length(), p.frame_period, p.fft_size, dims,
                          rows.ConstRows());
  if (FileSize(*temp) != 48 + 8LL * rows.rows * rows.width) {
    *error = target + ": write failed";
    return false;
  }
  return true;
}

}  // namespace

std::string CreateTempBeside(const std::string &target, std::string *error) {
  std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".tmp-XXXXXX";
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
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

long long FileSize(const std::string &path) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return -1;
  return static_cast<long long>(s.st_size);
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

bool WriteParameters(const std::string &prefix, const Parameters &p, const CodingSettings &coding,
                     std::string *error) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";
  std::string f0_temp, sp_temp, ap_temp;
  auto fail = [&]() {
    DiscardTemp(f0_temp);
    DiscardTemp(sp_temp);
    DiscardTemp(ap_temp);
    return false;
  };

  f0_temp = CreateTempBeside(f0_path, error);
  if (f0_temp.empty()) return fail();
  WriteF0(f0_temp.c_str(), p.f0_length(), p.frame_period, p.temporal_positions.data(),
          p.f0.data(), 0);
  if (FileSize(f0_temp) != 24 + 8LL * p.f0_length()) {
    *error = f0_path + ": write failed";
    return fail();
  }

  const int n = p.f0_length();
  if (coding.spectral_dimensions > 0) {
    Matrix coded;
    coded.Resize(n, coding.spectral_dimensions);
    CodeSpectralEnvelope(p.spectrogram.ConstRows(), n, p.fs, p.fft_size,
                         coding.spectral_dimensions, coded.MutableRows());
    if (!WriteMatrixTemp(sp_path, false, p, coding.spectral_dimensions, coded, &sp_temp, error))
      return fail();
  } else if (!WriteMatrixTemp(sp_path, false, p, 0, p.spectrogram, &sp_temp, error)) {
    return fail();
  }

  if (coding.code_aperiodicity) {
    const int bands = GetNumberOfAperiodicities(p.fs);
    Matrix coded;
    coded.Resize(n, bands);
    CodeAperiodicity(p.aperiodicity.ConstRows(), n, p.fs, p.fft_size, coded.MutableRows());
    if (!WriteMatrixTemp(ap_path, true, p, bands, coded, &ap_temp, error)) return fail();
  } else if (!WriteMatrixTemp(ap_path, true, p, 0, p.aperiodicity, &ap_temp, error)) {
    return fail();
  }

  if (!CommitTemp(f0_temp, f0_path, error)) return fail();
  f0_temp.clear();
  if (!CommitTemp(sp_temp, sp_path, error)) return fail();
  sp_temp.clear();
  if (!CommitTemp(ap_temp, ap_path, error)) return fail();
  return true;
}

bool ReadParameters(const std::string &prefix, Parameters *p, std::string *error) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";

  char tag[5];
  if (!ReadTag(f0_path, tag)) {
    *error = f0_path + ": cannot open file or file too short";
    return false;
  }
  if (std::strcmp(tag, kF0Tag) != 0) {
    *error = f0_path + ": not an F0 file";
    return false;
  }
  double frames = GetHeaderInformation(f0_path.c_str(), "NOF ");
  double frame_period = GetHeaderInformation(f0_path.c_str(), "FP  ");
  if (!(frames >= 1 && frames <= kMaxFrames) || !(frame_period > 0.0 && frame_period <= 1000.0) ||
      FileSize(f0_path) != 24 + 8LL * static_cast<long long>(frames)) {
    *error = f0_path + ": inconsistent header or truncated file";
    return false;
  }
  MatrixHeader sp, ap;
  if (!CheckMatrixFile(sp_path, kEnvelopeTag, &sp, error)) return false;
  if (!CheckMatrixFile(ap_path, kAperiodicityTag, &ap, error)) return false;
  const int n = static_cast<int>(frames);
  if (sp.frames != n || ap.frames != n || sp.fft_size != ap.fft_size || sp.fs != ap.fs ||
      sp.frame_period != frame_period || ap.frame_period != frame_period) {
    *error = prefix + ": the .f0, .sp and .ap files do not belong together";
    return false;
  }
  if (ap.dimensions != 0 && ap.dimensions != GetNumberOfAperiodicities(ap.fs)) {
    *error = ap_path + ": coded band count does not match the sampling rate";
    return false;
  }

  p->fs = sp.fs;
  p->frame_period = frame_period;
  p->fft_size = sp.fft_size;
  p->f0.assign(static_cast<size_t>(n), 0.0);
  p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
  if (ReadF0(f0_path.c_str(), p->temporal_positions.data(), p->f0.data()) != 1) {
    *error = f0_path + ": cannot read";
    return false;
  }
  const int bins = p->fft_size / 2 + 1;
  Matrix sp_rows;
  sp_rows.Resize(n, sp.width);
  if (ReadSpectralEnvelope(sp_path.c_str(), sp_rows.MutableRows()) != 1) {
    *error = sp_path + ": cannot read";
    return false;
  }
  if (sp.dimensions != 0) {
    p->spectrogram.Resize(n, bins);
    DecodeSpectralEnvelope(sp_rows.ConstRows(), n, p->fs, p->fft_size, sp.dimensions,
                           p->spectrogram.MutableRows());
  } else {
    p->spectrogram = std::move(sp_rows);
  }
  Matrix ap_rows;
  ap_rows.Resize(n, ap.width);
  if (ReadAperiodicity(ap_path.c_str(), ap_rows.MutableRows()) != 1) {
    *error = ap_path + ": cannot read";
    return false;
  }
  if (ap.dimensions != 0) {
    p->aperiodicity.Resize(n, bins);
    DecodeAperiodicity(ap_rows.ConstRows(), n, p->fs, p->fft_size, p->aperiodicity.MutableRows());
  } else {
    p->aperiodicity = std::move(ap_rows);
  }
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
  char tag[5];
  if (!ReadTag(path, tag)) return false;
  char line[512];
  if (std::strcmp(tag, kF0Tag) == 0) {
    double frames = GetHeaderInformation(path.c_str(), "NOF ");
    double fp = GetHeaderInformation(path.c_str(), "FP  ");
    bool consistent = frames >= 0 && FileSize(path) == 24 + 8LL * static_cast<long long>(frames);
    std::snprintf(line, sizeof(line), "F0 file: %.0f frames, frame period %g ms (%.3f s)%s",
                  frames, fp, frames > 0 ? (frames - 1) * fp / 1000.0 : 0.0,
                  consistent ? "" : "; size does not match header");
    *description = line;
    return true;
  }
  if (std::strcmp(tag, kEnvelopeTag) == 0 || std::strcmp(tag, kAperiodicityTag) == 0) {
    MatrixHeader h;
    std::string why;
    bool consistent = CheckMatrixFile(path, tag, &h, &why);
    double frames = GetHeaderInformation(path.c_str(), "NOF ");
    double fp = GetHeaderInformation(path.c_str(), "FP  ");
    double fft = GetHeaderInformation(path.c_str(), "FFT ");
    double nod = GetHeaderInformation(path.c_str(), "NOD ");
    double fs = GetHeaderInformation(path.c_str(), "FS  ");
    std::snprintf(line, sizeof(line),
                  "%s file: %.0f frames, frame period %g ms, FFT size %.0f, %s, %.0f Hz%s",
                  tag[0] == 'S' ? "Spectral envelope" : "Aperiodicity", frames, fp, fft,
                  nod == 0 ? "full rows" : ("coded, " + std::to_string(static_cast<int>(nod)) +
                                            " dimensions").c_str(),
                  fs, consistent ? "" : "; header inconsistent with file size");
    *description = line;
    return true;
  }
  (void)error;
  return false;  // not a parameter file
}

}  // namespace kalvo_cli
