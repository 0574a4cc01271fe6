// SPDX-License-Identifier: BSD-3-Clause
// Parameter files: byte layouts, bit-exact round trips, header queries,
// rejection messages and hostile files.
#include "kalvo/parameterio.h"

#include "kalvo/limits.h"
#include "kalvo/parameterrowreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "support/signals.h"

namespace {

using namespace std::string_literals;
using Bytes = std::string;

// Shifting instead of copying memory fixes the byte order whatever the host's, and the cast to
// unsigned keeps the shifts well defined for negative values. 1024 (0x400) becomes 00 04 00 00,
// and -1 becomes four ff bytes.
Bytes Le32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  Bytes b(4, '\0');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((u >> (8 * k)) & 0xff);
  return b;
}

Bytes Le64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  Bytes b(8, '\0');
  for (int k = 0; k < 8; ++k) b[k] = static_cast<char>((u >> (8 * k)) & 0xff);
  return b;
}

// Lays out 24 bytes: type tag at 0, "NOF " at 4, the count at 8, "FP  " at 12 and the period at
// 16. Tests that cut or patch a header rely on these offsets.
Bytes F0Header(int32_t frames, double frame_period) {
  return "F0  NOF " + Le32(frames) + "FP  " + Le64(frame_period);
}

// Lays out 48 bytes. The first 24 have the shape of the F0 header; then come "FFT " at 24 with its
// value at 28, "NOD " at 32 with its value at 36, and "FS  " at 40 with its value at 44. `type` is
// copied as it stands, so it must be exactly four characters, padding spaces included, or every
// later offset shifts.
Bytes MatrixHeader(const char *type, int32_t frames, double frame_period, int32_t fft_size,
                   int32_t dims, int32_t fs) {
  return std::string(type) + "NOF " + Le32(frames) + "FP  " + Le64(frame_period) + "FFT " +
         Le32(fft_size) + "NOD " + Le32(dims) + "FS  " + Le32(fs);
}

// Values follow one another without count or padding, so n values take 8 * n bytes and matrix rows
// are simply concatenated.
Bytes Doubles(const std::vector<double> &v) {
  Bytes b;
  for (double d : v) b += Le64(d);
  return b;
}

// Must be called from a running test, since the name comes from the current test's info. The
// process id keeps test processes running side by side apart; within one test the same suffix
// gives the same path again, which lets a loop rewrite one file.
std::string TempPath(const std::string &suffix) {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterized tests have slashes in their suite and test names, which would otherwise be taken
  // as directories that do not exist.
  for (char &c : name)
    if (c == '/') c = '_';
  return testing::TempDir() + "kalvo_parameterio_" + std::to_string(getpid()) + "_" + name +
         suffix;
}

// Truncates first, so a shorter content leaves no tail of the previous one. The stream closes on
// return, so the bytes are handed to the system before a reader opens the path.
void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened comes back as an empty string, so comparisons with expected bytes
// fail rather than crash.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares representations rather than values: a NaN matches the same NaN, and 0.0 differs from
// -0.0. With == the first would fail and the second would pass unnoticed.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Fill value for arrays handed to the readers. It is a whole number that a double holds exactly,
// so a plain != shows that an element was overwritten.
const double kSentinel = -4242.0;

// Caller-side matrix: rows of `width` sentinels.
struct Matrix {
  // Owns the values; `pointers` refers to the buffers of these inner vectors. Resizing a row, or
  // using a copy of the struct, would leave the pointers aimed at the wrong storage.
  std::vector<std::vector<double>> rows;
  std::vector<double *> pointers;
  Matrix(int frames, int width) : rows(frames, std::vector<double>(width, kSentinel)) {
    for (auto &r : rows) pointers.push_back(r.data());
  }
  // With zero rows the readers get a null pointer, so a file without frames also checks that they
  // do not touch the row array.
  double **data() { return pointers.empty() ? nullptr : pointers.data(); }
  // True for a matrix without rows, since there is nothing that could have been written.
  bool Untouched() const {
    for (const auto &r : rows)
      for (double v : r)
        if (v != kSentinel) return false;
    return true;
  }
};

enum class Reader { kF0, kEnvelope, kAperiodicity };

// Runs one reader on `path` with arrays of the given shape; returns its
// result, the printed text and whether the arrays were left untouched.
struct ReadOutcome {
  int result;
  std::string output;
  bool untouched;
};

// Standard output is captured around the reader call and released before returning, because
// googletest allows one capture at a time; callers must not hold a capture of their own. `width`
// plays no part for an F0 file.
ReadOutcome RunReader(Reader reader, const std::string &path, int frames, int width) {
  ReadOutcome o;
  testing::internal::CaptureStdout();
  if (reader == Reader::kF0) {
    // At least one element is kept so that data() is not null for an empty contour; `f0` starts as
    // a copy of the already filled `t`.
    std::vector<double> t(frames > 0 ? frames : 1, kSentinel), f0(t);
    o.result = ReadF0(path.c_str(), t.data(), f0.data());
    o.untouched = true;
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] != kSentinel || f0[i] != kSentinel) o.untouched = false;
  } else {
    Matrix m(frames, width);
    o.result = reader == Reader::kEnvelope ? ReadSpectralEnvelope(path.c_str(), m.data())
                                       : ReadAperiodicity(path.c_str(), m.data());
    o.untouched = m.Untouched();
  }
  o.output = testing::internal::GetCapturedStdout();
  return o;
}

// The reader's verdict foretold by the header record: its message, or ""
// when it accepts the file. The FILE* parser must agree with the memory one.
std::string RecordVerdict(Reader reader, const Bytes &file) {
  KalvoParameterHeader h;
  const int code = ParseParameterHeader(file.data(), file.size(), &h);
  // fmemopen may refuse a buffer of size zero, so the stream parser is tried on non-empty input
  // alone. Opening with "rb" means the const_cast never leads to a write.
  if (!file.empty()) {
    FILE *fp = fmemopen(const_cast<char *>(file.data()), file.size(), "rb");
    KalvoParameterHeader from_stream;
    // A non-fatal EXPECT is needed here: the ASSERT macros return without a value, which does not
    // compile in a function that returns a string.
    EXPECT_EQ(ReadParameterHeader(fp, &from_stream), code);
    if (code == kKalvoHeaderOk) {
      EXPECT_EQ(from_stream.file_bytes, h.file_bytes);
    }
    std::fclose(fp);
  }
  const char *type = reader == Reader::kF0 ? "F0  " : reader == Reader::kEnvelope ? "SPEC" : "AP  ";
  if (code == kKalvoHeaderOutOfRange) return "Header value out of range.\n";
  // The type is looked at after the code has been found good, because `h` need not be filled in
  // after a failed parse.
  if (code != kKalvoHeaderOk || std::strcmp(h.type, type) != 0) return "Header error.\n";
  if (static_cast<long long>(file.size()) != h.file_bytes)
    return "File size does not match the header.\n";
  return "";
}

// The row reader on path, a block of rows at a time: its state (at open or
// at the first failing read) and the rows it gave. Nothing may be printed.
struct RowRead {
  int status = kKalvoRowReaderOk;
  std::vector<std::vector<double>> rows;
};

// `block` must be positive. Opening takes a flag for aperiodicity, so any other reader value opens
// the path as an envelope. After a refused open the state is taken from the reader and no close is
// made.
RowRead ReadInBlocks(Reader reader, const std::string &path, int block) {
  RowRead r;
  testing::internal::CaptureStdout();
  KalvoRowReader rr;
  if (OpenRowReader(path.c_str(), reader == Reader::kAperiodicity, &rr) != 1) {
    r.status = rr.status;
  } else {
    const int width = rr.header.row_width;
    // The loop ends because each successful ReadRows lowers `rows_left`. The last block shrinks to
    // what remains: 37 rows in blocks of 5 give seven blocks of 5 and one of 2.
    while (rr.rows_left > 0) {
      const int count = std::min(block, rr.rows_left);
      std::vector<std::vector<double>> rows(count, std::vector<double>(width, kSentinel));
      std::vector<double *> pointers;
      for (auto &row : rows) pointers.push_back(row.data());
      // Rows are appended after their whole block succeeded, so a block that fails part way
      // contributes nothing to the result.
      if (ReadRows(&rr, pointers.data(), count) != 1) break;
      r.rows.insert(r.rows.end(), rows.begin(), rows.end());
    }
    // Closing has to report 1 after a clean read and 0 after a failed one; the state stays
    // readable after the close.
    EXPECT_EQ(CloseRowReader(&rr), rr.status == kKalvoRowReaderOk);
    r.status = rr.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return r;
}

// Values that must survive bit for bit, including the awkward ones.
std::vector<double> AwkwardValues(size_t n, uint64_t seed) {
  const double specials[] = {0.0, -0.0, 1e-310, -1e300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 0.999999999999};
  kalvo_test::TestRng rng(seed);
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = i < 7 ? specials[i] : std::ldexp(rng.Uniform() - 0.5, static_cast<int>(rng.Next() % 40) - 20);
  return v;
}

TEST(F0File, BinaryLayoutRoundTripAndRecomputedTimes) {
  // Covers an empty contour, a single frame, a period with no exact binary form, and a long
  // contour.
  const struct {
    int frames;
    double frame_period;
  } kCases[] = {{0, 5.0}, {1, 5.0}, {7, 1.0 / 3.0}, {5000, 5.0}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.frames);
    std::vector<double> f0 = AwkwardValues(c.frames, 3);
    std::vector<double> times(c.frames, 99.0);  // the writer ignores these
    std::string path = TempPath(".f0");
    testing::internal::CaptureStdout();
    WriteF0(path.c_str(), c.frames, c.frame_period, times.data(), f0.data(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Compares the complete file, so a changed field order, width or byte order fails here even if
    // writer and reader agree with each other. Seven frames make 24 + 7 * 8 = 80 bytes.
    ASSERT_EQ(ReadFile(path), F0Header(c.frames, c.frame_period) + Doubles(f0));
    EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOF "), c.frames);
    EXPECT_EQ(GetHeaderInformation(path.c_str(), "FP  "), c.frame_period);
    // One element more than the file holds, left as a sentinel to catch a write past the end. It
    // also keeps data() non-null for zero frames.
    std::vector<double> t_read(c.frames + 1, kSentinel), f0_read(c.frames + 1, kSentinel);
    ASSERT_EQ(ReadF0(path.c_str(), t_read.data(), f0_read.data()), 1);
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_TRUE(SameBits(f0_read[i], f0[i])) << i;
      // Exact equality pins the order of operations, not just the value: dividing by 1000 first
      // and then multiplying can differ in the last bit from i * period / 1000. Frame 200 at a
      // period of 5.0 lies at 0.2 * 5.0 = 1.0.
      ASSERT_EQ(t_read[i], (i / 1000.0) * c.frame_period) << i;
    }
    EXPECT_EQ(f0_read[c.frames], kSentinel);  // nothing past the promised count
    EXPECT_EQ(t_read[c.frames], kSentinel);
    std::remove(path.c_str());
  }
}

// A last argument of 1 selects text. Here the caller's times are written, unlike in the binary
// form, with five decimals and CRLF line ends: 1.234567 becomes 1.23457. Such a file starts with
// digits instead of the type tag, so ReadF0 has to refuse it.
TEST(F0File, TextVariantIsATableThatReadF0Rejects) {
  const double times[3] = {0.0, 0.005, 1.234567};
  const double f0[3] = {100.0, 0.0, 123.456789};
  std::string path = TempPath(".txt");
  WriteF0(path.c_str(), 3, 5.0, times, f0, 1);
  EXPECT_EQ(ReadFile(path),
            "0.00000 100.00000\r\n0.00500 0.00000\r\n1.23457 123.45679\r\n");
  ReadOutcome o = RunReader(Reader::kF0, path, 3, 0);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.output, "Header error.\n");
  EXPECT_TRUE(o.untouched);
  std::remove(path.c_str());
}

// One matrix file to write and read back. `dims` of 0 stands for full spectra, where a row holds
// fft_size / 2 + 1 values (1024 gives 513); otherwise a row holds `dims` values and `fft_size` is
// merely stored.
struct MatrixCase {
  Reader reader;
  int fs;
  int frames;
  double frame_period;
  int fft_size;
  int dims;
  int width;  // the row width the file must hold
};

// googletest finds this through argument-dependent lookup, so it must stay in the namespace of
// MatrixCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const MatrixCase &c, std::ostream *os) {
  *os << (c.reader == Reader::kEnvelope ? "SPEC" : "AP") << " frames=" << c.frames
      << " fft=" << c.fft_size << " dims=" << c.dims;
}

class MatrixFile : public testing::TestWithParam<MatrixCase> {};

// Writes a matrix, checks the file byte for byte, queries its header, reads it back, and finally
// offers it to the two readers of other kinds.
TEST_P(MatrixFile, LayoutRoundTripHeaderAndWrongReaders) {
  const MatrixCase &c = GetParam();
  const bool envelope = c.reader == Reader::kEnvelope;
  std::vector<std::vector<double>> rows;
  // Each row has its own seed, so exchanged or repeated rows would show up in the comparison.
  for (int i = 0; i < c.frames; ++i) rows.push_back(AwkwardValues(c.width, 10 + i));
  // Rows carry one extra trailing value that must not be stored.
  std::vector<const double *> pointers;
  // The extra value goes in before the pointer is taken, because push_back may move the row's
  // buffer.
  for (auto &r : rows) {
    r.push_back(777.0);
    pointers.push_back(r.data());
  }
  std::string path = TempPath(envelope ? ".sp" : ".ap");
  testing::internal::CaptureStdout();
  if (envelope)
    WriteSpectralEnvelope(path.c_str(), c.fs, c.frames, c.frame_period, c.fft_size, c.dims,
                          pointers.data());
  else
    WriteAperiodicity(path.c_str(), c.fs, c.frames, c.frame_period, c.fft_size, c.dims,
                      pointers.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  Bytes expected = MatrixHeader(envelope ? "SPEC" : "AP  ", c.frames, c.frame_period, c.fft_size,
                                c.dims, c.fs);
  for (auto &r : rows) expected += Doubles(std::vector<double>(r.begin(), r.begin() + c.width));
  Bytes file = ReadFile(path);
  // Checking the size first gives a short message when the row width is wrong. Three rows of 513
  // values make 48 + 8 * 3 * 513 = 12360 bytes.
  ASSERT_EQ(file.size(), 48 + 8u * c.frames * c.width);
  ASSERT_EQ(file, expected);

  EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOF "), c.frames);
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "FP  "), c.frame_period);
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "FFT "), c.fft_size);
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOD "), c.dims);
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "FS  "), c.fs);

  // Rows are one wider than the file's, so the last column must still hold the sentinel after the
  // read.
  Matrix m(c.frames, c.width + 1);
  testing::internal::CaptureStdout();
  int result = envelope ? ReadSpectralEnvelope(path.c_str(), m.data())
                    : ReadAperiodicity(path.c_str(), m.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(result, 1);
  for (int i = 0; i < c.frames; ++i) {
    for (int k = 0; k < c.width; ++k) ASSERT_TRUE(SameBits(m.rows[i][k], rows[i][k]));
    EXPECT_EQ(m.rows[i][c.width], kSentinel);
  }

  // The other matrix kind has the same layout apart from its tag, so that tag alone must make its
  // reader refuse the file before writing a value.
  for (Reader wrong : {envelope ? Reader::kAperiodicity : Reader::kEnvelope, Reader::kF0}) {
    ReadOutcome o = RunReader(wrong, path, c.frames, c.width);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, "Header error.\n");
    EXPECT_TRUE(o.untouched);
  }
  std::remove(path.c_str());
}

// Both kinds appear with full rows and with reduced ones, where `dims` rather than the FFT size
// sets the width. The last shape has no frames and leaves a bare 48-byte header, which must still
// read successfully.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MatrixFile,
    testing::Values(MatrixCase{Reader::kEnvelope, 16000, 3, 5.0, 1024, 0, 513},
                    MatrixCase{Reader::kAperiodicity, 48000, 2, 5.0, 2048, 0, 1025},
                    MatrixCase{Reader::kEnvelope, 16000, 4, 2.5, 1024, 40, 40},
                    MatrixCase{Reader::kAperiodicity, 44100, 3, 5.0, 2048, 5, 5},
                    MatrixCase{Reader::kAperiodicity, 96000, 2, 1.0, 16384, 0, 8193},
                    MatrixCase{Reader::kEnvelope, 8000, 0, 5.0, 512, 0, 257}));

// The tag the library names for each kind is the one its writers put first.
TEST(ParameterFileTag, OpensTheFilesTheWritersWrite) {
  const double row[3] = {1, 2, 3};
  const double *rows[1] = {row};
  // Relies on the three kinds being consecutive. The checks after the loop pin the values just
  // outside the range, -1 and 3, to a null tag.
  for (int kind = kKalvoF0File; kind <= kKalvoAperiodicityFile; ++kind) {
    std::string path = TempPath(".tag");
    testing::internal::CaptureStdout();
    if (kind == kKalvoF0File) WriteF0(path.c_str(), 3, 5.0, row, row, 0);
    if (kind == kKalvoEnvelopeFile) WriteSpectralEnvelope(path.c_str(), 16000, 1, 5.0, 4, 3, rows);
    if (kind == kKalvoAperiodicityFile) WriteAperiodicity(path.c_str(), 16000, 1, 5.0, 4, 3, rows);
    testing::internal::GetCapturedStdout();
    // Fatal on purpose: the next line compares a string with this pointer, which is undefined for
    // null.
    ASSERT_NE(GetParameterFileTag(kind), nullptr) << kind;
    EXPECT_EQ(ReadFile(path).substr(0, 4), GetParameterFileTag(kind)) << kind;
    std::remove(path.c_str());
  }
  EXPECT_EQ(GetParameterFileTag(-1), nullptr);
  EXPECT_EQ(GetParameterFileTag(3), nullptr);
}

// GetHeaderInformation looks up a tag without judging the file, and returns 0 when it finds no
// complete value. That 0 cannot be told from a stored zero, such as a `dims` of 0.
TEST(HeaderInformation, UnknownTagsMissingFilesAndCutValues) {
  std::string path = TempPath(".sp");
  WriteFile(path, MatrixHeader("SPEC", -3, 5.0, 1024, 0, 16000));
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOF "), -3.0);  // returned as stored
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "XYZ "), 0.0);
  // Tags are matched with their padding, so "NOF" without the trailing space is unknown.
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOF"), 0.0);
  EXPECT_EQ(GetHeaderInformation(path.c_str(), ""), 0.0);
  EXPECT_EQ(GetHeaderInformation(path.c_str(), nullptr), 0.0);
  // A tag beyond the 13 words is not found.
  WriteFile(path, Bytes(52, 'x') + "FS  " + Le32(8000));
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "FS  "), 0.0);
  // A value cut short is 0.
  WriteFile(path, "SPECNOF " + Le32(9).substr(0, 2));
  // The tag is present, but two of the four bytes of its value are missing.
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOF "), 0.0);
  WriteFile(path, F0Header(2, 5.0).substr(0, 20));
  // 20 bytes end in the middle of the period, which occupies bytes 16 to 23.
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "FP  "), 0.0);
  std::remove(path.c_str());

  testing::internal::CaptureStdout();
  // The file was removed just above, so the same 0 now comes with a printed line.
  EXPECT_EQ(GetHeaderInformation(path.c_str(), "NOF "), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File cannot be opened.\n");
}

TEST(ParameterFiles, MissingFilesAndUnwritablePaths) {
  std::string missing = TempPath("_missing");
  for (Reader r : {Reader::kF0, Reader::kEnvelope, Reader::kAperiodicity}) {
    ReadOutcome o = RunReader(r, missing, 2, 3);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, "File cannot be opened.\n");
    EXPECT_TRUE(o.untouched);
  }
  // The directory is never created, so opening for writing fails whatever the user's permissions.
  std::string bad = TempPath("_missing_dir/file");
  const double row[3] = {1, 2, 3};
  const double *rows[1] = {row};
  // Writers 0 and 1 are the binary and text forms of WriteF0, which must both report the failed
  // open.
  for (int writer = 0; writer < 4; ++writer) {
    testing::internal::CaptureStdout();
    if (writer == 0) WriteF0(bad.c_str(), 3, 5.0, row, row, 0);
    if (writer == 1) WriteF0(bad.c_str(), 3, 5.0, row, row, 1);
    if (writer == 2) WriteSpectralEnvelope(bad.c_str(), 16000, 1, 5.0, 4, 3, rows);
    if (writer == 3) WriteAperiodicity(bad.c_str(), 16000, 1, 5.0, 4, 3, rows);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File cannot be opened.\n") << writer;
  }
}

// Hostile files: each is rejected with its line, and the caller's arrays
// (sized as the true content would need) are left untouched.
TEST(ParameterFiles, RejectsInconsistentFiles) {
  const Bytes two_rows = Doubles({1, 2, 3, 4, 5, 6});
  const Bytes sp = MatrixHeader("SPEC", 2, 5.0, 4, 0, 16000);  // width 3
  const char *kHeader = "Header error.";
  const char *kRange = "Header value out of range.";
  const char *kSize = "File size does not match the header.";
  // The replace() calls hit fixed header offsets: 8 is the frame count, 16 the first half of the
  // period, 28 the FFT size, 32 and 40 the tags "NOD " and "FS  ". The large counts separate two
  // messages: INT_MAX rows of INT_MAX doubles need about 2^65 bytes and are out of range, while
  // two rows of INT_MAX doubles are about 34 GB, which can be represented but does not match the
  // file.
  const struct {
    const char *label;
    Reader reader;
    Bytes file;
    const char *message;
  } kCases[] = {
      {"empty F0 file", Reader::kF0, "", kHeader},
      {"wrong F0 type tag", Reader::kF0, "F1  " + F0Header(2, 5.0).substr(4) + Doubles({1, 2}),
       kHeader},
      {"F0 header cut", Reader::kF0, F0Header(2, 5.0).substr(0, 15), kHeader},
      {"wrong frame-count tag", Reader::kF0, "F0  NOX " + Le32(2) + "FP  " + Le64(5.0) +
                                                 Doubles({1, 2}), kHeader},
      {"wrong frame-period tag", Reader::kF0, "F0  NOF " + Le32(2) + "FFT " + Le64(5.0) +
                                                  Doubles({1, 2}), kHeader},
      {"negative frame count", Reader::kF0, F0Header(-1, 5.0), kRange},
      {"NaN frame period", Reader::kF0, F0Header(2, std::nan("")) + Doubles({1, 2}), kRange},
      {"zero frame period", Reader::kF0, F0Header(2, 0.0) + Doubles({1, 2}), kRange},
      {"negative frame period", Reader::kF0, F0Header(2, -5.0) + Doubles({1, 2}), kRange},
      {"infinite frame period", Reader::kF0,
       F0Header(2, std::numeric_limits<double>::infinity()) + Doubles({1, 2}), kRange},
      {"F0 one value short", Reader::kF0, F0Header(3, 5.0) + Doubles({1, 2}), kSize},
      {"F0 last value cut", Reader::kF0, F0Header(2, 5.0) + Doubles({1, 2}).substr(0, 15), kSize},
      {"F0 trailing byte", Reader::kF0, F0Header(2, 5.0) + Doubles({1, 2}) + "x", kSize},
      {"F0 absurd count", Reader::kF0, F0Header(INT_MAX, 5.0) + Doubles({1, 2}), kSize},
      {"empty envelope file", Reader::kEnvelope, "", kHeader},
      {"envelope header cut", Reader::kEnvelope, sp.substr(0, 40), kHeader},
      {"wrong dimensions tag", Reader::kEnvelope,
       MatrixHeader("SPEC", 2, 5.0, 4, 0, 16000).replace(32, 4, "NOX ") + two_rows, kHeader},
      {"wrong sampling-rate tag", Reader::kAperiodicity,
       MatrixHeader("AP  ", 2, 5.0, 4, 0, 16000).replace(40, 4, "FS ?") + two_rows, kHeader},
      {"negative frame count", Reader::kEnvelope, MatrixHeader("SPEC", -2, 5.0, 4, 0, 16000), kRange},
      {"negative dimensions", Reader::kEnvelope,
       MatrixHeader("SPEC", 2, 5.0, 4, -3, 16000) + two_rows, kRange},
      {"zero FFT size for full spectra", Reader::kAperiodicity, MatrixHeader("AP  ", 2, 5.0, 0, 0, 16000),
       kRange},
      {"negative FFT size", Reader::kAperiodicity, MatrixHeader("AP  ", 2, 5.0, -1024, 0, 16000), kRange},
      {"size overflows 64 bits", Reader::kEnvelope,
       MatrixHeader("SPEC", INT_MAX, 5.0, 4, INT_MAX, 16000) + two_rows, kRange},
      {"huge width", Reader::kEnvelope, MatrixHeader("SPEC", 2, 5.0, 4, INT_MAX, 16000) + two_rows,
       kSize},
      {"huge FFT size", Reader::kAperiodicity, MatrixHeader("AP  ", 2, 5.0, INT_MAX, 0, 16000) + two_rows,
       kSize},
      {"frame count lies", Reader::kEnvelope, MatrixHeader("SPEC", 1000, 5.0, 4, 0, 16000) + two_rows,
       kSize},
      {"row short", Reader::kEnvelope, sp + two_rows.substr(0, 40), kSize},
      // A value word spelling a tag would mislead GetHeaderInformation's scan.
      {"frame period holds a tag", Reader::kAperiodicity,
       MatrixHeader("AP  ", 2, 5.0, 4, 0, 16000).replace(16, 4, "NOD ") + two_rows, kHeader},
      {"FFT size holds a tag", Reader::kEnvelope,
       MatrixHeader("SPEC", 2, 5.0, 4, 0, 16000).replace(28, 4, "FS  ") + two_rows, kHeader},
      {"frame count holds a tag", Reader::kF0, F0Header(2, 5.0).replace(8, 4, "FP  ") + Doubles({1, 2}),
       kHeader},
      {"trailing row", Reader::kAperiodicity,
       MatrixHeader("AP  ", 2, 5.0, 4, 0, 16000) + two_rows + Doubles({7, 8, 9}), kSize},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    std::string path = TempPath(".bin");
    WriteFile(path, c.file);
    // The shape is two rows of three whatever the header claims, so a reader trusting a false
    // count would write past these arrays.
    ReadOutcome o = RunReader(c.reader, path, 2, 3);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, std::string(c.message) + "\n");
    EXPECT_EQ(RecordVerdict(c.reader, c.file), o.output);
    EXPECT_TRUE(o.untouched);
    // The row reader refuses the same files, before any row.
    if (c.reader != Reader::kF0) {
      // The row reader handles matrix files, hence the F0 cases are left out. The exact state is
      // checked in a test of its own below.
      RowRead r = ReadInBlocks(c.reader, path, 2);
      EXPECT_NE(r.status, kKalvoRowReaderOk);
      EXPECT_TRUE(r.rows.empty());
    }
    std::remove(path.c_str());
  }
}

// Every strict prefix of a valid file fails without touching the arrays;
// the whole file succeeds.
TEST(ParameterFiles, EveryTruncationIsRejected) {
  // The three files are 48, 96 and 96 bytes long, and the cuts fall in tags, in header values,
  // between rows and inside a double.
  const struct {
    Reader reader;
    Bytes file;
  } kCases[] = {
      {Reader::kF0, F0Header(3, 5.0) + Doubles({100, 0, 120})},
      {Reader::kEnvelope, MatrixHeader("SPEC", 2, 5.0, 4, 0, 16000) + Doubles({1, 2, 3, 4, 5, 6})},
      {Reader::kAperiodicity, MatrixHeader("AP  ", 3, 5.0, 1024, 2, 16000) + Doubles({1, 2, 3, 4, 5, 6})},
  };
  for (const auto &c : kCases) {
    std::string path = TempPath(".bin");
    for (size_t length = 0; length <= c.file.size(); ++length) {
      SCOPED_TRACE(length);
      WriteFile(path, c.file.substr(0, length));
      // Three by three holds each of the cases: three F0 values, two rows of three and three rows
      // of two.
      ReadOutcome o = RunReader(c.reader, path, 3, 3);
      const bool whole = length == c.file.size();
      ASSERT_EQ(o.result, whole ? 1 : 0);
      // Success must also have written something, which guards against a reader that returns 1
      // without filling the arrays.
      ASSERT_EQ(o.untouched, !whole);
      ASSERT_EQ(o.output.empty(), whole);
      ASSERT_EQ(RecordVerdict(c.reader, c.file.substr(0, length)), o.output);
      if (c.reader != Reader::kF0) {
        ASSERT_EQ(ReadInBlocks(c.reader, path, 1).status == kKalvoRowReaderOk, whole);
      }
    }
    std::remove(path.c_str());
  }
}

// Random corruption: a caller sizing its arrays from GetHeaderInformation
// (after sanity checks) never has them overrun; the sanitizers watch.
TEST(ParameterFiles, CorruptedFilesStayInBounds) {
  // The fixed seed makes every run corrupt the same bytes, so a failing trial can be reproduced.
  kalvo_test::TestRng rng(99);
  // An FFT size of 8 gives rows of 5, so three rows need 15 values and the file has 48 + 120 = 168
  // bytes.
  const Bytes valid = MatrixHeader("SPEC", 3, 5.0, 8, 0, 16000) + Doubles(AwkwardValues(15, 1));
  std::string path = TempPath(".sp");
  for (int trial = 0; trial < 300; ++trial) {
    Bytes file = valid;
    // One to three bytes are overwritten among the first 52, that is the header and the first four
    // bytes of data. A new byte may happen to equal the old one, so some trials leave the file
    // valid.
    int flips = 1 + static_cast<int>(rng.Next() % 3);
    for (int k = 0; k < flips; ++k)
      file[rng.Next() % 52] = static_cast<char>(rng.Next() & 0xff);
    // About one trial in four also cuts the file to a strictly shorter length, possibly to
    // nothing.
    if (rng.Next() % 4 == 0) file.resize(rng.Next() % file.size());
    WriteFile(path, file);
    double frames = GetHeaderInformation(path.c_str(), "NOF ");
    double dims = GetHeaderInformation(path.c_str(), "NOD ");
    double fft = GetHeaderInformation(path.c_str(), "FFT ");
    // floor() on the halved double gives the same width as integer division for an odd FFT size: 7
    // gives 3 + 1 = 4.
    double width = dims != 0 ? dims : std::floor(fft / 2) + 1;
    const std::string verdict = RecordVerdict(Reader::kEnvelope, file);
    // The bound of 64 keeps allocations small. More frames than that cannot fit the file: 65 rows
    // of even one value would need 48 + 520 = 568 bytes, and there are at most 168.
    if (!(frames >= 0 && frames <= 64 && width >= 1 && width <= 64)) {
      // Headers no caller would allocate for are refused by the record too.
      ASSERT_NE(verdict, "");
      continue;
    }
    // The arrays have exactly the size the header promises, so one value too many lands outside
    // them.
    ReadOutcome o = RunReader(Reader::kEnvelope, path, static_cast<int>(frames),
                              static_cast<int>(width));
    ASSERT_EQ(verdict, o.output);
    if (o.result == 1) {
      ASSERT_EQ(o.output, "");
      // An accepted file must be filled exactly by its header and rows, with nothing left over.
      ASSERT_EQ(file.size(), 48 + 8 * frames * width);
    } else {
      ASSERT_TRUE(o.untouched);
    }
  }
  std::remove(path.c_str());
}

// The row reader gives the rows of the whole-file readers bit for bit,
// whatever the blocks, for full and coded rows and an empty file.
TEST(RowReader, RowsMatchTheWholeFileReadersInAnyBlocks) {
  const struct {
    Reader reader;
    int frames, fft_size, dims;
  } kCases[] = {{Reader::kEnvelope, 37, 8, 0},
                {Reader::kAperiodicity, 37, 8, 0},
                {Reader::kEnvelope, 20, 1024, 3},
                {Reader::kAperiodicity, 0, 16, 0}};
  for (const auto &c : kCases) {
    const int width = c.dims != 0 ? c.dims : c.fft_size / 2 + 1;
    SCOPED_TRACE(std::to_string(c.frames) + " rows of " + std::to_string(width));
    // All rows lie in one flat array, and row i starts at i * width. The special values therefore
    // spill from the first row into the next when rows are narrower than seven.
    const std::vector<double> values =
        AwkwardValues(static_cast<size_t>(c.frames * width), c.frames + width);
    std::vector<const double *> rows;
    for (int i = 0; i < c.frames; ++i) rows.push_back(values.data() + i * width);
    const std::string path = TempPath(".bin");
    if (c.reader == Reader::kEnvelope)
      WriteSpectralEnvelope(path.c_str(), 16000, c.frames, 5.0, c.fft_size, c.dims, rows.data());
    else
      WriteAperiodicity(path.c_str(), 16000, c.frames, 5.0, c.fft_size, c.dims, rows.data());
    Matrix whole(c.frames, width);
    ASSERT_EQ(c.reader == Reader::kEnvelope ? ReadSpectralEnvelope(path.c_str(), whole.data())
                                            : ReadAperiodicity(path.c_str(), whole.data()),
              1);
    // Blocks of 1 and 5 exercise repeated reads, and 5 leaves a rest of 2 in 37 rows. A block of
    // 37 takes either row count in one call.
    for (int block : {1, 5, 37}) {
      RowRead r = ReadInBlocks(c.reader, path, block);
      ASSERT_EQ(r.status, kKalvoRowReaderOk) << block;
      ASSERT_EQ(r.rows.size(), whole.rows.size()) << block;
      // The bytes are compared because the values include NaN, which would never compare equal.
      for (size_t i = 0; i < r.rows.size(); ++i)
        ASSERT_EQ(std::memcmp(r.rows[i].data(), whole.rows[i].data(), 8 * width), 0) << block;
    }
    std::remove(path.c_str());
  }
}

// Refusals name their reason, and a file cut short after it was opened
// fails at the row it no longer has; every failure stays.
TEST(RowReader, StatesOfRefusedFilesAndOfAFileCutWhileRead) {
  const Bytes rows = Doubles({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Bytes sp = MatrixHeader("SPEC", 3, 5.0, 4, 0, 16000);
  // The row reader tells apart what the whole-file readers print as one "Header error.": wrong
  // type, short header and malformed header. Offset 24 is the tag "FFT ", and 64 of the 72 data
  // bytes leave out the last value.
  const struct {
    const char *label;
    Reader reader;
    Bytes file;
    int status;
  } kCases[] = {
      {"envelope read as aperiodicity", Reader::kAperiodicity, sp + rows, kKalvoRowReaderWrongType},
      {"F0 file", Reader::kEnvelope, F0Header(9, 5.0) + rows, kKalvoRowReaderWrongType},
      {"header cut", Reader::kEnvelope, sp.substr(0, 30), kKalvoRowReaderHeaderShort},
      {"tag missing", Reader::kEnvelope, Bytes(sp).replace(24, 4, "FFX ") + rows,
       kKalvoRowReaderHeaderMalformed},
      {"negative count", Reader::kEnvelope, MatrixHeader("SPEC", -3, 5.0, 4, 0, 16000) + rows,
       kKalvoRowReaderOutOfRange},
      {"last row cut", Reader::kEnvelope, sp + rows.substr(0, 64), kKalvoRowReaderSizeMismatch},
      {"trailing byte", Reader::kEnvelope, sp + rows + "x", kKalvoRowReaderSizeMismatch},
  };
  const std::string path = TempPath(".bin");
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    WriteFile(path, c.file);
    EXPECT_EQ(ReadInBlocks(c.reader, path, 1).status, c.status);
  }
  EXPECT_EQ(ReadInBlocks(Reader::kEnvelope, TempPath("_missing"), 1).status,
            kKalvoRowReaderCannotOpen);

  // Larger than any stdio buffer, so that the cut is met by a read.
  const int kFrames = 4000;
  // 4000 rows of three count up from 0, which makes 96048 bytes with the header.
  std::vector<double> values(3 * kFrames);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  WriteFile(path, MatrixHeader("SPEC", kFrames, 5.0, 4, 0, 16000) + Doubles(values));
  KalvoRowReader r;
  ASSERT_EQ(OpenRowReader(path.c_str(), 0, &r), 1);
  EXPECT_EQ(r.header.f0_length, kFrames);
  EXPECT_EQ(r.header.row_width, 3);
  Matrix m(kFrames, 3);
  ASSERT_EQ(ReadRows(&r, m.data(), 1), 1);
  EXPECT_EQ(m.rows[0], (std::vector<double>{0, 1, 2}));
  // Keeps the header, 100 rows and one value of the next: 48 + 2400 + 8 = 2456 bytes. The size
  // matched when the file was opened, so the loss can be noticed only while reading.
  ASSERT_EQ(truncate(path.c_str(), 48 + 8 * 3 * 100 + 8), 0);
  // Asks for all 3999 remaining rows, storing them after the one already read.
  EXPECT_EQ(ReadRows(&r, m.data() + 1, kFrames - 1), 0);
  EXPECT_EQ(r.status, kKalvoRowReaderCutShort);
  // Even a request for no rows reports 0 once the reader has failed.
  EXPECT_EQ(ReadRows(&r, m.data(), 0), 0);  // the failure stays
  EXPECT_EQ(CloseRowReader(&r), 0);

  WriteFile(path, sp + rows);
  ASSERT_EQ(OpenRowReader(path.c_str(), 0, &r), 1);
  std::vector<double> row(3, kSentinel);
  // Four pointers to one buffer, as the request exceeds the three rows of the file and has to be
  // refused.
  double *four[] = {row.data(), row.data(), row.data(), row.data()};
  EXPECT_EQ(ReadRows(&r, four, 4), 0);
  EXPECT_EQ(r.status, kKalvoRowReaderTooManyRows);
  // Refusing the oversized request must not consume rows, yet the failure still makes the close
  // below return 0.
  EXPECT_EQ(r.rows_left, 3);
  EXPECT_EQ(CloseRowReader(&r), 0);
  std::remove(path.c_str());

  // Every state has its own line.
  std::vector<std::string> seen;
  // Walks the states by number, so they must be consecutive, and a state added after
  // kKalvoRowReaderNotOpen needs a new upper bound here to be covered.
  for (int status = kKalvoRowReaderCannotOpen; status <= kKalvoRowReaderNotOpen; ++status) {
    const std::string message = GetRowReaderMessage(status);
    EXPECT_FALSE(message.empty()) << status;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), message), 0) << message;
    seen.push_back(message);
  }
  // Success has an empty message rather than a null one, so callers can print the result without a
  // check.
  EXPECT_STREQ(GetRowReaderMessage(kKalvoRowReaderOk), "");
}

}  // namespace
