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

const char *const kF0Tag = GetParameterFileTag(kKalvoF0File);
const char *const kEnvelopeTag = GetParameterFileTag(kKalvoEnvelopeFile);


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
  std::fputs(TerminalText(notes).c_str(), stderr);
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
  std::fputs(TerminalText(notes).c_str(), stderr);
  return ok;
}

bool WriteParameters(const std::string &prefix, const ParameterSet &p, const CodingSettings &coding,
                     std::string *error, const std::string &input,
                     const std::vector<std::pair<std::string, std::string>> &options) {
  auto copy = [&p](int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
    const int width = p.fft_size / 2 + 1;
    // Sized again only for a last, shorter block; every value is overwritten.
    if (sp->rows() != count || sp->width() != width) sp->Resize(count, width);
    if (ap->rows() != count || ap->width() != width) ap->Resize(count, width);
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < width; ++k) {
        sp->Row(i)[k] = p.spectrogram.Row(first + i)[k];
        ap->Row(i)[k] = p.aperiodicity.Row(first + i)[k];
      }
    return std::string();
  };
  return WriteParametersInBlocks(prefix, p, coding, 1024, copy, error, input, options);
}

bool WriteParametersInBlocks(const std::string &prefix, const ParameterSet &p,
                             const CodingSettings &coding, int block_frames,
                             const RowBlocks &rows, std::string *error, const std::string &input,
                             const std::vector<std::pair<std::string, std::string>> &options) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";
  // Unfinished temporaries are removed when these go out of scope.
  OutputFile f0_out, sp_out, ap_out;
  std::string notes;

  if (!f0_out.Open(f0_path, error, &notes)) return false;
  std::fputs(TerminalText(notes).c_str(), stderr);
  notes.clear();
  WriteF0(f0_out.path().c_str(), p.f0_length(), p.frame_period, p.temporal_positions.data(),
          p.f0.data(), 0);
  if (!f0_out.direct() && !kalvo_frontend::IsParameterFileComplete(f0_out.path(), p.f0_length(), 1)) {
    *error = f0_path + ": write failed";
    return false;
  }

  const int n = p.f0_length();
  const int sp_dimensions = coding.spectral_dimensions;
  const int ap_dimensions = coding.code_aperiodicity ? GetNumberOfAperiodicities(p.fs) : 0;
  if (!sp_out.Open(sp_path, error, &notes) || !ap_out.Open(ap_path, error, &notes)) return false;
  KalvoRowWriter sp_writer = {}, ap_writer = {};
  // Both files are closed on every path out.
  auto close = [&]() {
    const bool sp_ok = sp_writer.file != nullptr && CloseRowWriter(&sp_writer) == 1;
    const bool ap_ok = ap_writer.file != nullptr && CloseRowWriter(&ap_writer) == 1;
    return sp_ok && ap_ok;
  };
  bool ok = OpenRowWriter(sp_out.path().c_str(), 0, p.fs, n, p.frame_period, p.fft_size,
                          sp_dimensions, &sp_writer) == 1 &&
            OpenRowWriter(ap_out.path().c_str(), 1, p.fs, n, p.frame_period, p.fft_size,
                          ap_dimensions, &ap_writer) == 1;
  FrameMatrix sp, ap, sp_coded, ap_coded;
  for (int first = 0; ok && first < n; first += block_frames) {
    const int count = std::min(block_frames, n - first);
    const std::string problem = rows(first, count, &sp, &ap);
    if (!problem.empty()) {
      close();
      *error = problem;
      return false;
    }
    if (sp_dimensions > 0) {
      if (sp_coded.rows() != count) sp_coded.Resize(count, sp_dimensions);
      CodeSpectralEnvelope(sp.Rows(), count, p.fs, p.fft_size, sp_dimensions, sp_coded.Rows());
      ok = WriteRows(&sp_writer, sp_coded.Rows(), count) == 1;
    } else {
      ok = WriteRows(&sp_writer, sp.Rows(), count) == 1;
    }
    if (ap_dimensions > 0) {
      if (ap_coded.rows() != count) ap_coded.Resize(count, ap_dimensions);
      CodeAperiodicity(ap.Rows(), count, p.fs, p.fft_size, ap_coded.Rows());
      ok = ok && WriteRows(&ap_writer, ap_coded.Rows(), count) == 1;
    } else {
      ok = ok && WriteRows(&ap_writer, ap.Rows(), count) == 1;
    }
  }
  ok = close() && ok;
  const int sp_width = sp_dimensions > 0 ? sp_dimensions : p.fft_size / 2 + 1;
  const int ap_width = ap_dimensions > 0 ? ap_dimensions : p.fft_size / 2 + 1;
  if (!ok || (!sp_out.direct() && !kalvo_frontend::IsParameterFileComplete(sp_out.path(), n, sp_width))) {
    *error = sp_path + ": write failed";
    return false;
  }
  if (!ap_out.direct() && !kalvo_frontend::IsParameterFileComplete(ap_out.path(), n, ap_width)) {
    *error = ap_path + ": write failed";
    return false;
  }

  std::fputs(TerminalText(notes).c_str(), stderr);
  // The record is written after the three renames: a run cut short between
  // them leaves the old record, and synth then names the odd file.
  if (!f0_out.Commit(error) || !sp_out.Commit(error) || !ap_out.Commit(error)) return false;
  if (f0_out.direct() || sp_out.direct() || ap_out.direct()) return true;
  return kalvo_frontend::WriteSetManifest(prefix, input, options, error, p.strength);
}

bool ReadParameterFile(const std::string &path, KalvoParameterHeader *h,
                       std::vector<double> *times, FrameMatrix *rows, std::string *error) {
  if (kalvo_frontend::ReadParameterFileHeader(path, h) != kKalvoHeaderOk) {
    *error = path + ": not a parameter file, or its header is malformed";
    return false;
  }
  const std::string tag = h->type;
  *error = kalvo_frontend::CheckParameterFile(path, tag.c_str(), h);
  if (!error->empty()) return false;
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
  const int code = kalvo_frontend::ReadParameterFileHeader(path, &h);
  (void)error;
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
    const bool consistent = kalvo_frontend::FileBytes(path) == h.file_bytes;
    std::snprintf(line, sizeof(line), "F0 file: %d frames, frame period %g ms (%.3f s)%s",
                  h.f0_length, h.frame_period,
                  h.f0_length > 0 ? (h.f0_length - 1) * h.frame_period / 1000.0 : 0.0,
                  consistent ? "" : "; size does not match header");
  } else {
    std::string why;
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
