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

// Reads and writes the three parameter files of a set, with the JSON record checked on reading and
// rewritten last on writing. Both readers go through ReadHeadersAndF0, which settles the headers,
// the grid, the record and the contour before any row is read; ReadParameters then loads the rows,
// while ReadParameterGrid stops at the contour. WriteParameters only wraps matrices held whole as
// a block source for WriteParametersInBlocks, which fills three temporaries, closes and checks
// them, renames them and then writes the record. Failures travel as text in *error.
const char *const kF0Tag = GetParameterFileTag(kKalvoF0File);
const char *const kEnvelopeTag = GetParameterFileTag(kKalvoEnvelopeFile);
const char *const kAperiodicityTag = GetParameterFileTag(kKalvoAperiodicityFile);

// Reads the rows of a checked envelope or aperiodicity file into full rows,
// decoding coded ones.
// Through the row reader, which gives ReadSpectralEnvelope's and
// ReadAperiodicity's bytes but prints nothing when a file changed since its
// header was checked.
bool ReadFullRows(const std::string &path, bool aperiodicity, const KalvoParameterHeader &h,
                  ParameterSet *p, FrameMatrix *out, std::string *error) {
  // The matrix is sized from the header checked earlier, not from the one the reader is about to
  // load.
  FrameMatrix rows(h.f0_length, h.row_width);
  KalvoRowReader reader;
  bool ok = OpenRowReader(path.c_str(), aperiodicity ? 1 : 0, &reader) == 1;
  if (ok) {
    // The file is opened a second time here, so its header is compared with the checked one first.
    // A file that has since grown or changed width would otherwise be read into a matrix of the
    // wrong shape.
    ok = reader.header.f0_length == h.f0_length && reader.header.row_width == h.row_width &&
         ReadRows(&reader, rows.Rows(), h.f0_length) == 1;
    // The close call stands left of && so that it runs even when the read failed; written the
    // other way round, a failed read would leave the reader open.
    ok = CloseRowReader(&reader) == 1 && ok;
  }
  if (!ok) {
    *error = path + ": cannot read";
    return false;
  }
  *error = CheckFiniteRows(rows.Rows(), h.f0_length, h.row_width, path);
  // The check covers the rows as stored, before any decoding, so a complaint is about the file's
  // own values.
  if (!error->empty()) return false;
  // Zero dimensions marks rows stored at full width; they are moved out without a copy.
  if (h.number_of_dimensions == 0) {
    *out = std::move(rows);
    return true;
  }
  // Decoded rows are wider than stored ones: an fft_size of 2048 gives 2048 / 2 + 1 = 1025 values
  // per frame. p->fft_size and p->fs must therefore be set already, which ReadHeadersAndF0 does.
  out->Resize(h.f0_length, p->fft_size / 2 + 1);
  if (aperiodicity)
    DecodeAperiodicity(rows.Rows(), h.f0_length, p->fs, p->fft_size, out->Rows());
  else
    DecodeSpectralEnvelope(rows.Rows(), h.f0_length, p->fs, p->fft_size, h.number_of_dimensions,
                           out->Rows());
  return true;
}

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
  if (!text_f0) *error = CheckParameterFile(f0_path, kF0Tag, &f0);
  // Each later check runs only while *error is empty, so the first file that fails is the one
  // reported.
  if (error->empty()) *error = CheckParameterFile(sp_path, kEnvelopeTag, &sp);
  if (error->empty()) *error = CheckParameterFile(ap_path, kAperiodicityTag, &ap);
  if (!error->empty()) return false;
  F0Text text;
  // A text contour is read only after the envelope header has passed, because it takes its frame
  // period from there.
  if (text_f0) {
    // A text contour must lie on the envelope's frame grid.
    if (!ReadF0Text(f0_path, sp.frame_period, &text, error)) {
      *error = f0_path + ": " + *error;
      return false;
    }
    // Filling in these two header fields lets the grid and header checks below treat a text
    // contour like a binary one.
    f0.f0_length = static_cast<int>(text.f0.size());
    f0.frame_period = sp.frame_period;
  }
  const int n = f0.f0_length;
  *error = CheckSetGrid(f0, sp, ap, prefix, f0_path);
  if (!error->empty()) return false;
  *error = CheckSetHeaders(f0, sp, ap, prefix, limits);
  // Comparing the record means digesting whole files, so it comes after the header checks, which
  // can refuse a set cheaply. The F0 file is left out when the contour is text or comes from
  // f0_file.
  if (error->empty())
    *error = CheckSetManifest(prefix, f0_file.empty() && !text_f0);
  if (!error->empty()) return false;

  // *p is first touched here, so a set refused by the checks above leaves the caller's object as
  // it was. A failure further down leaves it partly filled.
  p->fs = sp.fs;
  p->frame_period = f0.frame_period;
  p->fft_size = sp.fft_size;
  p->input_length = 0;
  // ReadF0 receives bare pointers, so both vectors need their n elements before the call.
  p->f0.assign(static_cast<size_t>(n), 0.0);
  p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
  if (text_f0) {
    p->f0 = text.f0;
    p->temporal_positions = text.temporal_positions;
  } else if (ReadF0(f0_path.c_str(), p->temporal_positions.data(), p->f0.data()) != 1) {
    *error = f0_path + ": cannot read";
    return false;
  }
  // The contour sets the pulses, and so the work, before any row is read.
  *error = CheckSynthesisWork(*p, GetSynthesisLength64(n, p->frame_period, p->fs), limits, prefix);
  if (!error->empty()) return false;
  *sp_header = sp;
  *ap_header = ap;
  return true;
}

}  // namespace

// The order matters: the header step sets fs and fft_size, which decoding needs, and the value
// check comes last because it looks at the contour and both decoded matrices together. An
// unreadable envelope stops the work before the aperiodicity is opened.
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

// The header step does not touch the matrices, so the caller should pass a set whose matrices are
// empty; the value check below counts on that.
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
  // The library writer takes a path, not a descriptor; on Linux this path opens the same in-memory
  // file again.
  write(("/proc/self/fd/" + std::to_string(memory)).c_str());
  bytes->clear();
  bool ok = lseek(memory, 0, SEEK_SET) == 0;
  char buffer[1 << 16];
  // The loop has no step expression: after an interrupted read, continue simply evaluates the
  // condition again and so retries. A result of 0 is the end of the file and leaves ok alone; any
  // other error clears ok and ends the loop.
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
  // fclose flushes what is still buffered, so a full disk may show up only here. It stands first
  // so that the file is closed after a short write too.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteParameters(const std::string &prefix, const ParameterSet &p, const CodingSettings &coding,
                     std::string *error, const SetRecord &record, std::string *notes,
                     SetWriteFailure *failure) {
  // The empty string means success to WriteParametersInBlocks. Capturing p by reference is enough,
  // as the function is used only during the call below.
  auto copy = [&p](int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
    CopyRowBlock(p.spectrogram.Rows(), p.aperiodicity.Rows(), p.fft_size / 2 + 1, first, count,
                 sp, ap);
    return std::string();
  };
  return WriteParametersInBlocks(prefix, p, coding, 1024, copy, error, record, notes, failure);
}

// *failure is set ahead of each phase, so an early return already carries the right kind.
// block_frames must be positive, since it is the step of the row loop.
bool WriteParametersInBlocks(const std::string &prefix, const ParameterSet &p,
                             const CodingSettings &coding, int block_frames,
                             const RowBlocks &rows, std::string *error, const SetRecord &record,
                             std::string *notes, SetWriteFailure *failure) {
  const std::string f0_path = prefix + ".f0";
  const std::string sp_path = prefix + ".sp";
  const std::string ap_path = prefix + ".ap";
  // Unfinished temporaries are removed when these go out of scope.
  OutputFile f0_out, sp_out, ap_out;
  std::string ignored;
  if (notes == nullptr) notes = &ignored;
  SetWriteFailure unused;
  if (failure == nullptr) failure = &unused;
  *failure = SetWriteFailure::kOpen;

  if (!f0_out.Open(f0_path, error, notes)) return false;
  *failure = SetWriteFailure::kWrite;
  std::string f0_bytes;
  const bool f0_ok = Render(
      [&](const char *to) {
        WriteF0(to, p.f0_length(), p.frame_period, p.temporal_positions.data(), p.f0.data(), 0);
      },
      &f0_bytes);
  if (!f0_ok || !WriteBytes(f0_out.path(), f0_bytes)) {
    *error = f0_path + ": write failed";
    return false;
  }

  const int n = p.f0_length();
  const int sp_dimensions = coding.spectral_dimensions;
  // The caller only chooses whether to code the aperiodicity; the number of values follows from
  // the sampling rate. As for the envelope, 0 means full rows.
  const int ap_dimensions = coding.code_aperiodicity ? GetNumberOfAperiodicities(p.fs) : 0;
  *failure = SetWriteFailure::kOpen;
  if (!sp_out.Open(sp_path, error, notes) || !ap_out.Open(ap_path, error, notes)) return false;
  *failure = SetWriteFailure::kWrite;
  // Zeroed so that a null file tells the close step which writers were never opened, such as the
  // second one after the first failed.
  KalvoRowWriter sp_writer = {}, ap_writer = {};
  // Both files are closed on every path out.
  auto close = [&]() {
    // Two separate statements, so a failed close of the envelope does not skip closing the
    // aperiodicity.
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
    // The last block may be shorter: 2500 frames in blocks of 1024 come as 1024, 1024 and 452.
    const int count = std::min(block_frames, n - first);
    const std::string problem = rows(first, count, &sp, &ap);
    if (!problem.empty()) {
      // Returning without a commit leaves the temporaries to be removed by the OutputFile objects,
      // and the files of an earlier set in place.
      close();
      *error = problem;
      return false;
    }
    if (sp_dimensions > 0) {
      // Resized for the first block and again only when the count changes, so the buffer is reused
      // in between.
      if (sp_coded.rows() != count) sp_coded.Resize(count, sp_dimensions);
      CodeSpectralEnvelope(sp.Rows(), count, p.fs, p.fft_size, sp_dimensions, sp_coded.Rows());
      // Plain assignment loses nothing, because the loop condition guarantees that ok is true on
      // entry. The aperiodicity writes below do need ok &&, or they would hide a failure here.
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
  // close() comes first so that it runs after a failed write as well. The completeness checks must
  // follow it, once the writers have let go of their data.
  ok = close() && ok;
  // Values per stored row, for the completeness check: the coded count, or fft_size / 2 + 1 for
  // full rows.
  const int sp_width = sp_dimensions > 0 ? sp_dimensions : p.fft_size / 2 + 1;
  const int ap_width = ap_dimensions > 0 ? ap_dimensions : p.fft_size / 2 + 1;
  if (!ok || (!sp_out.direct() && !IsParameterFileComplete(sp_out.path(), n, sp_width))) {
    *error = sp_path + ": write failed";
    return false;
  }
  if (!ap_out.direct() && !IsParameterFileComplete(ap_out.path(), n, ap_width)) {
    *error = ap_path + ": write failed";
    return false;
  }

  // The record is written after the three renames: a run cut short between
  // them leaves the old record, and synth then names the odd file.
  if (!f0_out.Commit(error) || !sp_out.Commit(error) || !ap_out.Commit(error)) return false;
  // With even one direct output no record is written, and the set still counts as a success.
  if (f0_out.direct() || sp_out.direct() || ap_out.direct()) {
    *failure = SetWriteFailure::kNone;
    return true;
  }
  // An empty vector keeps the strength out of the record. If this fails, the three files are
  // already in place and *failure still says kWrite.
  if (!WriteSetManifest(prefix, record.input, record.options, error,
                        record.strength ? p.strength : std::vector<double>()))
    return false;
  *failure = SetWriteFailure::kNone;
  return true;
}

// The caller must keep first + count within the source rows. Source rows are counted from the
// start of the set and target rows from the start of the block: with first = 1024, source row 1027
// lands in row 3.
void CopyRowBlock(const double *const *sp_rows, const double *const *ap_rows, int width,
                  int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
  // Sized again only for a last, shorter block; every value is overwritten.
  if (sp->rows() != count || sp->width() != width) sp->Resize(count, width);
  if (ap->rows() != count || ap->width() != width) ap->Resize(count, width);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < width; ++k) {
      sp->Row(i)[k] = sp_rows[first + i][k];
      ap->Row(i)[k] = ap_rows[first + i][k];
    }
}

}  // namespace kalvo_frontend
