// SPDX-License-Identifier: BSD-3-Clause
// WAV reading and writing: byte layout, quantisation, decoding of every
// depth, chunk walking, rejection messages and hostile files.
#include "kalvo/audioio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/signals.h"

namespace {

using namespace std::string_literals;
using Bytes = std::string;

// Builds WAV files byte by byte and checks how wavwrite, GetAudioLength and wavread treat them.
// The little-endian helpers feed the chunk builders, and Wave wraps the chunks into a complete
// file image. ReadWaveBytes puts such an image in a temporary file and hands it to ReadWave, which
// must call GetAudioLength first because its result sizes the buffer that wavread fills. Each test
// then compares the returned length, the printed text, the stored rate and depth, and the samples
// with values worked out from the bytes.
Bytes Le16(uint32_t v) {
  return Bytes{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

// The low half goes first, so 32000 (0x7d00) becomes 00 7d 00 00.
Bytes Le32(uint32_t v) { return Le16(v & 0xffff) + Le16(v >> 16); }

// A chunk: id, size, payload and the pad byte of odd payloads.
Bytes Chunk(const Bytes &id, const Bytes &payload, bool pad = true) {
  // The size field leaves out the pad byte: "abc" declares 3 but the chunk takes 4 + 4 + 3 + 1 =
  // 12 bytes, so a chunk walker has to step over the pad itself.
  Bytes c = id + Le32(static_cast<uint32_t>(payload.size())) + payload;
  if (pad && payload.size() % 2 == 1) c += '\0';
  return c;
}

// A data chunk header declaring `declared` bytes, followed by `payload`.
Bytes DataChunk(uint32_t declared, const Bytes &payload) {
  return "data" + Le32(declared) + payload;
}

Bytes Fmt(int fs, int bits, int format = 1, int channels = 1) {
  // Integer division truncates: 16-bit mono gives 2, 12 bits gives 1 and 4 bits gives 0.
  int block = channels * bits / 8;
  // The payload is 16 bytes, making a 24-byte chunk. With the 12-byte RIFF/WAVE start and the
  // 8-byte data header this gives the 44 bytes that precede the samples in a plain file.
  return Chunk("fmt ", Le16(format) + Le16(channels) + Le32(fs) +
                           Le32(fs * block) + Le16(block) + Le16(bits));
}

Bytes Wave(const Bytes &body) {
  // The RIFF size counts "WAVE" and the body but not the first 8 bytes, so a format chunk plus an
  // empty data chunk gives 4 + 24 + 8 = 36.
  return "RIFF" + Le32(static_cast<uint32_t>(4 + body.size())) + "WAVE" + body;
}

// Needs a running test, since current_test_info() is null outside one. The process id and test
// name keep parallel test processes apart, but two calls in one test with the same suffix give the
// same path.
std::string TempPath(const std::string &suffix) {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Names of parameterised tests contain slashes, which would otherwise be taken as directories.
  for (char &c : name)
    if (c == '/') c = '_';
  return testing::TempDir() + "kalvo_audioio_" + std::to_string(getpid()) + "_" +
         name + suffix;
}

// The stream is closed by its destructor, so the bytes are flushed before the caller opens the
// file for reading.
void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators do not skip whitespace or stop at zero bytes. A file that cannot be
// opened comes back as an empty string.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs GetAudioLength and wavread on a file holding `bytes`; records the
// printed lines of each.
struct ReadResult {
  int length = 0;
  std::string length_output;
  // The value -7 marks fs and nbit as not written; the rejection tests check that it survives.
  int fs = -7;
  int nbit = -7;
  std::vector<double> x;
  std::string read_output;
};

// Lies far outside [-1, 1], so it cannot be mistaken for a decoded sample.
const double kSentinel = 12345.0;

ReadResult ReadWave(const std::string &path) {
  ReadResult r;
  // Only one stdout capture may be active at a time, so each call gets its own, closed before the
  // next begins. This also keeps the two functions' messages apart.
  testing::internal::CaptureStdout();
  r.length = GetAudioLength(path.c_str());
  r.length_output = testing::internal::GetCapturedStdout();
  // Sized exactly to the reported length so that an overrun trips the
  // sanitizer; one sentinel-filled element stands in for "no samples".
  r.x.assign(r.length > 0 ? r.length : 1, kSentinel);
  testing::internal::CaptureStdout();
  // Runs even when the length is 0 or -1, so that wavread's own handling of a rejected file is
  // tested too.
  wavread(path.c_str(), &r.fs, &r.nbit, r.x.data());
  r.read_output = testing::internal::GetCapturedStdout();
  return r;
}

// The file is removed before returning, which lets loops reuse the same path for every case.
ReadResult ReadWaveBytes(const Bytes &bytes) {
  std::string path = TempPath(".wav");
  WriteFile(path, bytes);
  ReadResult r = ReadWave(path);
  std::remove(path.c_str());
  return r;
}

TEST(WavWrite, WritesThe44ByteHeaderAndLittleEndianSamples) {
  std::string path = TempPath(".wav");
  const double x[3] = {0.5, -0.25, 0.0};
  testing::internal::CaptureStdout();
  wavwrite(x, 3, 22050, 24, path.c_str());  // the depth argument is ignored
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // 0.5 * 32767 = 16383.5 truncates to 16383, and -0.25 * 32767 = -8191.75 truncates towards zero
  // to -8191. The format chunk says 16 bits although 24 was passed.
  Bytes expected = Wave(Fmt(22050, 16) +
                        Chunk("data", Le16(16383) + Le16(static_cast<uint16_t>(-8191)) +
                                          Le16(0)));
  EXPECT_EQ(ReadFile(path), expected);
  std::remove(path.c_str());
}

// trunc(x * 32767) clamped to 16 bits, NaN to 0; read back divided by 32768.
TEST(WavWrite, QuantisesByTruncationAndClampsEverything) {
  const double inf = std::numeric_limits<double>::infinity();
  // The scale is 32767, so -1.0 gives -32767 and only inputs below it can reach -32768. -0.99999
  // scales to about -32766.67 and loses its fraction.
  const struct {
    double x;
    int16_t stored;
  } kCases[] = {
      {1.0, 32767},     {-1.0, -32767},   {-1.5, -32768},    {2.0, 32767},
      {0.5, 16383},     {-0.5, -16383},   {1e-6, 0},         {-0.99999, -32766},
      {1e300, 32767},   {-1e300, -32768}, {inf, 32767},      {-inf, -32768},
      {std::nan(""), 0}, {-0.0, 0},       {1.0 / 32767, 1},  {-2.0 / 32767, -2},
  };
  std::vector<double> x;
  for (const auto &c : kCases) x.push_back(c.x);
  std::string path = TempPath(".wav");
  wavwrite(x.data(), static_cast<int>(x.size()), 16000, 16, path.c_str());
  Bytes bytes = ReadFile(path);
  // Must be fatal: the substr calls below would throw on a file shorter than the header and
  // samples.
  ASSERT_EQ(bytes.size(), 44 + 2 * x.size());
  ReadResult r = ReadWave(path);
  ASSERT_EQ(r.length, static_cast<int>(x.size()));
  EXPECT_EQ(r.fs, 16000);
  EXPECT_EQ(r.nbit, 16);
  for (size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(kCases[i].x);
    EXPECT_EQ(bytes.substr(44 + 2 * i, 2), Le16(static_cast<uint16_t>(kCases[i].stored)));
    // Exact comparison works because dividing a 16-bit integer by a power of two is exact in a
    // double. Writing and reading use different scales, so 1.0 returns as 32767 / 32768.
    EXPECT_EQ(r.x[i], kCases[i].stored / 32768.0);
  }
  std::remove(path.c_str());
}

TEST(WavWrite, RoundTripOfALongSignalIsTruncatedQuantisation) {
  kalvo_test::TestRng rng(7);
  std::vector<double> x(10001);  // several read/write blocks and a remainder
  for (double &v : x) v = 2.0 * rng.Uniform() - 1.0;
  std::string path = TempPath(".wav");
  wavwrite(x.data(), static_cast<int>(x.size()), 44100, 16, path.c_str());
  ReadResult r = ReadWave(path);
  ASSERT_EQ(r.length, static_cast<int>(x.size()));
  EXPECT_EQ(r.fs, 44100);
  // For example 0.3 scales to 9830.1, is stored as 9830 and returns as about 0.29999. The
  // assertion is fatal, so one fault does not print thousands of failures.
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_EQ(r.x[i], std::trunc(x[i] * 32767.0) / 32768.0) << i;
  std::remove(path.c_str());
}

TEST(WavWrite, EmptyAndNegativeLengthsWriteAnEmptyDataChunk) {
  for (int length : {0, -5}) {
    std::string path = TempPath(".wav");
    // The null pointer makes sure that no sample is read for a length of zero or below.
    wavwrite(nullptr, length, 8000, 16, path.c_str());
    EXPECT_EQ(ReadFile(path), Wave(Fmt(8000, 16) + Chunk("data", "")));
    EXPECT_EQ(ReadWave(path).length, 0);
    std::remove(path.c_str());
  }
}

TEST(WavWrite, UnopenablePathPrintsAMessageAndCreatesNothing) {
  // The slash is in the suffix, which TempPath leaves alone, so the path points into a directory
  // that does not exist.
  std::string path = TempPath("_missing_dir/out.wav");
  const double x[1] = {0.0};
  testing::internal::CaptureStdout();
  wavwrite(x, 1, 16000, 16, path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File cannot be opened.\n");
  EXPECT_FALSE(std::ifstream(path).good());
}

// Every depth decodes as stored: 8-bit unsigned with offset 128, deeper
// depths two's complement scaled by 2^(nbit-1).
TEST(WavRead, DecodesEachDepth) {
  // One quantisation step at 24 and 32 bits. A double holds 1 - 2^-31 exactly, so the decoded
  // values can be compared without a tolerance.
  const double e23 = std::ldexp(1.0, -23), e31 = std::ldexp(1.0, -31);
  // The byte strings need explicit lengths because a plain literal would end at its first zero
  // byte. As an example, 00 00 40 is 0x400000 = 4194304, and divided by 8388608 gives 0.5.
  const struct {
    int bits;
    Bytes samples;
    std::vector<double> expected;
  } kCases[] = {
      {8, Bytes("\x00\x80\xff\x7f\x81", 5), {-1.0, 0.0, 127 / 128.0, -1 / 128.0, 1 / 128.0}},
      {16, Bytes("\x00\x80\xff\x7f\xff\xff\x01\x00", 8),
       {-1.0, 32767 / 32768.0, -1 / 32768.0, 1 / 32768.0}},
      {24, Bytes("\x00\x00\x80\xff\xff\x7f\xff\xff\xff\x01\x00\x00\x00\x00\x40", 15),
       {-1.0, 1.0 - e23, -e23, e23, 0.5}},
      {32, Bytes("\x00\x00\x00\x80\xff\xff\xff\x7f\xff\xff\xff\xff\x00\x00\x00\xc0", 16),
       {-1.0, 1.0 - e31, -e31, -0.5}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.bits);
    // The 5-byte and 15-byte payloads are odd and get a pad byte, which must not show up in the
    // sample count.
    ReadResult r = ReadWaveBytes(Wave(Fmt(11025, c.bits) + Chunk("data", c.samples)));
    ASSERT_EQ(r.length, static_cast<int>(c.expected.size()));
    EXPECT_EQ(r.read_output, "");
    EXPECT_EQ(r.fs, 11025);
    EXPECT_EQ(r.nbit, c.bits);
    EXPECT_EQ(r.x, c.expected);
  }
}

// Two 16-bit samples, 0.5 and -0.5.
const Bytes kTwoSamples = Le16(16384) + Le16(static_cast<uint16_t>(-16384));
// The truncation test cuts this chunk at byte 22, so the bits field has to remain its last two
// bytes.
const Bytes kFmt16 = Fmt(16000, 16);

// Files whose data chunk is found; what is read is the first `count` of
// {0.5, -0.5}.
TEST(WavRead, WalksTheChunkListToTheDataChunk) {
  // The count is the smaller of the declared and present bytes, divided by 2 and rounded down:
  // 1000 declared with 4 present gives 2, and 3 declared gives 1. The LIST payload holds a decoy
  // data header, so a plain search for the word would decode "zzzz". In 0x0110 the low byte is
  // 0x10, or 16 bits.
  const struct {
    const char *label;
    Bytes body;
    int count;
  } kCases[] = {
      {"plain", kFmt16 + Chunk("data", kTwoSamples), 2},
      {"list chunk holding the word data",
       kFmt16 + Chunk("LIST", "INFOdata\x04\0\0\0zzzz"s) + Chunk("data", kTwoSamples), 2},
      {"odd chunk with pad byte", kFmt16 + Chunk("note", "abc") + Chunk("data", kTwoSamples), 2},
      {"chunk after the data", kFmt16 + Chunk("data", kTwoSamples) + Chunk("LIST", "INFO"), 2},
      {"declared longer than present", kFmt16 + DataChunk(1000, kTwoSamples), 2},
      {"streaming size", kFmt16 + DataChunk(0xffffffffu, kTwoSamples), 2},
      {"trailing partial sample", kFmt16 + DataChunk(5, kTwoSamples + "\x01"), 2},
      {"declared shorter than present", kFmt16 + DataChunk(3, kTwoSamples), 1},
      {"empty data", kFmt16 + Chunk("data", ""), 0},
      {"bits field high byte ignored",
       Chunk("fmt ", Le16(1) + Le16(1) + Le32(16000) + Le32(32000) + Le16(2) + Le16(0x0110)) +
           Chunk("data", kTwoSamples),
       2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    ReadResult r = ReadWaveBytes(Wave(c.body));
    EXPECT_EQ(r.length_output, "");
    EXPECT_EQ(r.read_output, "");
    ASSERT_EQ(r.length, c.count);
    EXPECT_EQ(r.fs, 16000);
    EXPECT_EQ(r.nbit, 16);
    const double expected[2] = {0.5, -0.5};
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(r.x[i], expected[i]);
  }
}

// Header rejections: the same line from both readers, -1 from
// GetAudioLength, and wavread leaves every output untouched.
TEST(WavRead, RejectsBadHeadersWithTheirMessages) {
  const Bytes data = Chunk("data", kTwoSamples);
  // The last 12 bytes of a format payload. Format tag and channels bring it to 16; a further 2 or
  // 24 bytes make the 18-byte and 40-byte variants.
  const Bytes pcm = Le32(16000) + Le32(32000) + Le16(2) + Le16(16);
  // The rows also fix which check comes first: an extensible tag fails on size in a 40-byte chunk
  // but on format ID in a 16-byte one. The format chunk must directly follow "WAVE", so even a
  // well-formed LIST before it is rejected.
  const struct {
    const char *label;
    Bytes file;
    const char *message;
  } kCases[] = {
      {"empty file", "", "RIFF error."},
      {"big-endian container", "RIFX" + Le32(36) + "WAVE" + kFmt16 + data, "RIFF error."},
      {"cut after RIFF", "RIFF\x10\0"s, "WAVE error."},
      {"not WAVE", "RIFF" + Le32(36) + "AVI " + kFmt16 + data, "WAVE error."},
      {"no format chunk first", Wave(Chunk("LIST", "abcd") + kFmt16 + data), "fmt error."},
      {"cut before the format chunk", Bytes("RIFF\x04\0\0\0WAVE", 12), "fmt error."},
      {"18-byte format chunk", Wave(Chunk("fmt ", Le16(1) + Le16(1) + pcm + Le16(0)) + data),
       "fmt (2) error."},
      {"40-byte extensible format", Wave(Chunk("fmt ", Le16(0xfffe) + Le16(1) + pcm +
                                                           Bytes(24, '\0')) + data),
       "fmt (2) error."},
      {"format chunk cut short", Wave("fmt " + Le32(16) + Le16(1) + Le16(1) + Le32(16000)),
       "fmt (2) error."},
      {"float samples", Wave(Fmt(16000, 32, 3) + data), "Format ID error."},
      {"extensible tag in 16 bytes", Wave(Fmt(16000, 16, 0xfffe) + data), "Format ID error."},
      {"stereo", Wave(Fmt(16000, 16, 1, 2) + data), "This function cannot support stereo file"},
      {"no channels", Wave(Fmt(16000, 16, 1, 0) + data),
       "This function cannot support stereo file"},
      {"0 bits", Wave(Fmt(16000, 0) + data), "Unsupported bit depth."},
      {"4 bits", Wave(Fmt(16000, 4) + data), "Unsupported bit depth."},
      {"12 bits", Wave(Fmt(16000, 12) + data), "Unsupported bit depth."},
      {"20 bits", Wave(Fmt(16000, 20) + data), "Unsupported bit depth."},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    ReadResult r = ReadWaveBytes(c.file);
    const std::string line = std::string(c.message) + "\n";
    EXPECT_EQ(r.length, -1);
    EXPECT_EQ(r.length_output, line);
    EXPECT_EQ(r.read_output, line);
    EXPECT_EQ(r.fs, -7);
    EXPECT_EQ(r.nbit, -7);
    EXPECT_EQ(r.x[0], kSentinel);
  }
}

// No data chunk: GetAudioLength says -1 silently, wavread prints
// "data error." after storing fs and nbit.
TEST(WavRead, ReportsAMissingDataChunk) {
  // The two huge sizes guard against 32-bit overflow. Adding a pad byte to 0xffffffff wraps to 0,
  // which would land exactly on the data chunk that follows and wrongly yield two samples.
  // 0x7ffffff0 added to the file position exceeds the signed range.
  const struct {
    const char *label;
    Bytes body;
  } kCases[] = {
      {"nothing after the format", kFmt16},
      {"data only inside another payload", kFmt16 + Chunk("LIST", "xxdata\x04\0\0\0abcd"s)},
      {"chunk size beyond the end",
       kFmt16 + "junk" + Le32(0x7ffffff0u) + Chunk("data", kTwoSamples)},
      {"largest chunk size", kFmt16 + "junk" + Le32(0xffffffffu) + Chunk("data", kTwoSamples)},
      {"cut chunk header", kFmt16 + "dat"},
      {"data header cut before its size", kFmt16 + "data\x04\0"s},
      {"text instead of chunks", kFmt16 + "garbage"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    ReadResult r = ReadWaveBytes(Wave(c.body));
    EXPECT_EQ(r.length, -1);
    EXPECT_EQ(r.length_output, "");
    EXPECT_EQ(r.read_output, "data error.\n");
    EXPECT_EQ(r.fs, 16000);
    EXPECT_EQ(r.nbit, 16);
    EXPECT_EQ(r.x[0], kSentinel);
  }
}

TEST(WavRead, MissingFile) {
  ReadResult r = ReadWave(TempPath("_does_not_exist.wav"));
  // A missing file gives 0 rather than the -1 of a bad header, and only wavread prints a message.
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.length_output, "");
  EXPECT_EQ(r.read_output, "File not found.\n");
  EXPECT_EQ(r.fs, -7);
  EXPECT_EQ(r.nbit, -7);
  EXPECT_EQ(r.x[0], kSentinel);
}

// Every prefix of a valid 24-bit file: the count is exactly the whole
// samples present once the data header is complete, -1 before it.
TEST(WavRead, EveryTruncationGivesTheSamplesPresent) {
  Bytes samples;
  // Sample i has the bytes i, 0, i, which is i * 65536 + i in little-endian order, so a wrong byte
  // order or offset changes the value.
  for (int i = 0; i < 9; ++i) samples += Bytes{static_cast<char>(i), 0, static_cast<char>(i)};
  // Only the bits field is changed to 24; the block size still says 2, so the count of 3-byte
  // samples has to come from the depth. The data chunk is appended after Wave has set the RIFF
  // size, so that size ends before it.
  const Bytes head = Wave(kFmt16.substr(0, 22) + Le16(24) + Chunk("LIST", "INFOdata"));
  const Bytes file = head + Chunk("data", samples);
  // The head is 12 + 24 + 16 = 52 bytes and the data header 8, so samples start at byte 60.
  const int data_start = static_cast<int>(head.size()) + 8;
  for (size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    ReadResult r = ReadWaveBytes(file.substr(0, length));
    // A 59-byte prefix gives -1 and a 65-byte one (65 - 60) / 3 = 1. The full file includes a pad
    // byte, yet 28 / 3 still gives 9.
    int expected = static_cast<int>(length) < data_start ? -1 : (static_cast<int>(length) - data_start) / 3;
    ASSERT_EQ(r.length, expected);
    for (int i = 0; i < expected; ++i)
      ASSERT_EQ(r.x[i], (i * 65536.0 + i) / 8388608.0);
  }
}

// Random corruption of a valid file: whatever GetAudioLength reports,
// wavread stays inside that many samples (checked by the sanitizers) and
// never claims more samples than bytes.
TEST(WavRead, CorruptedFilesStayInBounds) {
  // The fixed seed repeats the same corruptions on every run, so a failing trial can be
  // reproduced.
  kalvo_test::TestRng rng(2024);
  const Bytes file = Wave(kFmt16 + Chunk("LIST", "INFOabcdefgh") +
                          Chunk("data", kTwoSamples + kTwoSamples + kTwoSamples));
  for (int trial = 0; trial < 400; ++trial) {
    Bytes mutated = file;
    // One to four writes at random positions; fewer bytes may change when positions repeat or the
    // new value equals the old.
    int flips = 1 + static_cast<int>(rng.Next() % 4);
    for (int k = 0; k < flips; ++k)
      mutated[rng.Next() % mutated.size()] = static_cast<char>(rng.Next() & 0xff);
    // About a quarter of the trials are also cut, to anything from empty to one byte short.
    if (rng.Next() % 4 == 0) mutated.resize(rng.Next() % mutated.size());
    ReadResult r = ReadWaveBytes(mutated);
    ASSERT_GE(r.length, -1);
    // A sample takes at least one byte, so the byte count is an upper limit. The max keeps -1 from
    // turning into a huge unsigned value.
    ASSERT_LE(static_cast<size_t>(std::max(r.length, 0)), mutated.size());
    if (r.length <= 0) {
      ASSERT_EQ(r.x[0], kSentinel);
    }
    // Written as a conjunction so that NaN fails too.
    for (int i = 0; i < r.length; ++i) ASSERT_TRUE(r.x[i] >= -1.0 && r.x[i] <= 1.0);
  }
}

#ifdef KALVO_SOURCE_DIR
// Uses ReadWave directly, since ReadWaveBytes would delete its file afterwards.
TEST(WavRead, ReadsTheBundledSample) {
  ReadResult r = ReadWave(std::string(KALVO_SOURCE_DIR) + "/examples/sample.wav");
  // Must be fatal: with no samples the buffer holds only the sentinel, and the peak would be
  // meaningless.
  ASSERT_GT(r.length, 0);
  EXPECT_EQ(r.read_output, "");
  EXPECT_EQ(r.fs, 16000);
  EXPECT_EQ(r.nbit, 16);
  double peak = 0.0;
  for (double v : r.x) peak = std::max(peak, std::fabs(v));
  // The lower limit rules out a file decoded as silence.
  EXPECT_GT(peak, 0.01);
  EXPECT_LE(peak, 1.0);
}
#endif

}  // namespace
