// SPDX-License-Identifier: BSD-3-Clause
// The command-line tool's analysis files written a block of frames at a
// time are byte for byte the files of the whole-matrix writers over the
// whole analysis, with and without coding, on any thread count: also when
// the analysis writes them itself, making the next block while one is
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/analysis_files.h"
#include "frontend/parameter_set.h"
#include "frontend/set_files.h"
#include "frontend/thread_pool.h"
#include "kalvo/kalvo.h"
#include "support/signals.h"

namespace {

using kalvo_frontend::FrameMatrix;
using kalvo_frontend::ParameterSet;

// A file that cannot be opened reads as an empty string. Two missing files would therefore compare
// equal, which is why the loops over extensions first expect the reference to be non-empty.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One combination to test. With sp_dimensions 0 the envelope is written uncoded, and a positive
// value is the number of coded values per frame.
struct Case {
  int block_frames;
  int threads;
  int sp_dimensions;
  bool code_aperiodicity;
};

class AnalysisBlocks : public ::testing::TestWithParam<Case> {};

// Analyses the signal whole and without a pool, writes the reference files from the full matrices,
// then repeats the analysis on c.threads threads with rows made a block at a time, and compares
// the two sets of files byte for byte.
TEST_P(AnalysisBlocks, FilesEqualTheWholeMatrixWriters) {
  const Case c = GetParam();
  const int fs = 16000;
  kalvo_test::Contour contour = kalvo_test::VibratoContour(150.0, 30.0, 5.0, fs, 0.7);
  // Samples 4800 to 6399 become unvoiced, so the files hold both voiced and unvoiced frames.
  kalvo_test::Silence(&contour, fs, 0.3, 0.4);
  std::vector<double> x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 30.0, 11);
  const int x_length = static_cast<int>(x.size());

  // 1 ms frames: several blocks of frames on a short input.
  kalvo_frontend::AnalysisSettings settings;
  settings.frame_period = 1.0;
  ParameterSet whole;
  kalvo_frontend::Analyze(x.data(), x_length, fs, kalvo_frontend::Resolve(settings), &whole);
  const int n = whole.f0_length();
  // 0.7 s at 1 ms gives about 700 frames, above the 600 that the largest block of 200 needs. More
  // than three full blocks means at least four calls of the row callback.
  ASSERT_GT(n, 3 * c.block_frames);

  // mkdtemp replaces the X characters in place, so this has to be a writable array and is copied
  // to dir only afterwards.
  char pattern[] = "/tmp/kalvo-blocks-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string reference = dir + "/reference", blocked = dir + "/blocked";
  WriteF0((reference + ".f0").c_str(), n, whole.frame_period, whole.temporal_positions.data(),
          whole.f0.data(), 0);
  // The reference has to make the same coding choices as the CodingSettings passed to the block
  // writer below, or the files would differ for a reason other than the blocks.
  if (c.sp_dimensions > 0) {
    FrameMatrix coded(n, c.sp_dimensions);
    CodeSpectralEnvelope(whole.spectrogram.Rows(), n, fs, whole.fft_size, c.sp_dimensions,
                         coded.Rows());
    WriteSpectralEnvelope((reference + ".sp").c_str(), fs, n, whole.frame_period, whole.fft_size,
                          c.sp_dimensions, coded.Rows());
  } else {
    WriteSpectralEnvelope((reference + ".sp").c_str(), fs, n, whole.frame_period, whole.fft_size,
                          0, whole.spectrogram.Rows());
  }
  if (c.code_aperiodicity) {
    const int bands = GetNumberOfAperiodicities(fs);
    FrameMatrix coded(n, bands);
    CodeAperiodicity(whole.aperiodicity.Rows(), n, fs, whole.fft_size, coded.Rows());
    WriteAperiodicity((reference + ".ap").c_str(), fs, n, whole.frame_period, whole.fft_size,
                      bands, coded.Rows());
  } else {
    WriteAperiodicity((reference + ".ap").c_str(), fs, n, whole.frame_period, whole.fft_size, 0,
                      whole.aperiodicity.Rows());
  }

  const kalvo_frontend::ThreadPool pool(c.threads);
  // Only the pool changes from the reference run, and the settings are resolved again to take it
  // in. The pool object must outlive the analysis that uses its pointer.
  settings.pool = pool.get();
  const kalvo_frontend::ResolvedSettings resolved = kalvo_frontend::Resolve(settings);
  ParameterSet p;
  kalvo_frontend::PreparedAnalysis prepared;
  kalvo_frontend::PrepareAnalysis(x.data(), x_length, fs, resolved, &p, &prepared);
  // Preparation leaves the spectrogram without rows: they are made later, one block at a time, by
  // the callback.
  EXPECT_EQ(p.spectrogram.rows(), 0);
  int blocks = 0;
  // Fills the rows of frames first to first + count - 1. It captures by reference, so the signal,
  // p and prepared must stay alive and in place until the writer returns.
  auto rows = [&](int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
    ++blocks;
    kalvo_frontend::AnalyzeFrames(x.data(), x_length, resolved, p, prepared, first, count, sp,
                                  ap);
    return std::string();
  };
  kalvo_frontend::CodingSettings coding;
  coding.spectral_dimensions = c.sp_dimensions;
  coding.code_aperiodicity = c.code_aperiodicity;
  std::string error;
  ASSERT_TRUE(kalvo_frontend::WriteParametersInBlocks(blocked, p, coding, c.block_frames, rows, &error))
      << error;
  // The division rounds up so that a short last block counts. With 700 frames and blocks of 97,
  // (700 + 96) / 97 is 8: seven full blocks cover 679 frames and the eighth holds 21.
  EXPECT_EQ(blocks, (n + c.block_frames - 1) / c.block_frames);
  for (const char *ext : {".f0", ".sp", ".ap"}) {
    const std::string a = ReadFile(reference + ext), b = ReadFile(blocked + ext);
    EXPECT_FALSE(a.empty()) << ext;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
    // files, as EXPECT_EQ would.
    EXPECT_TRUE(a == b) << ext << " differs";
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The first two cases write raw matrices, on one and on three threads. Only the last one codes,
// with 24 envelope dimensions and coded aperiodicity.
INSTANTIATE_TEST_SUITE_P(Blocks, AnalysisBlocks,
                         ::testing::Values(Case{97, 1, 0, false}, Case{200, 3, 0, false},
                                           Case{128, 4, 24, true}));

// Checks the path where AnalyzeToFiles does both the analysis and the writing. Its files on one
// and on four threads must equal those of a whole analysis made without a pool.
TEST(AnalysisFiles, EveryThreadCountWritesTheWholeAnalysis) {
  const int fs = 16000;
  kalvo_test::Contour contour = kalvo_test::VibratoContour(130.0, 20.0, 4.0, fs, 2.2);
  kalvo_test::Silence(&contour, fs, 1.0, 1.2);
  std::vector<double> x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 30.0, 5);
  const int x_length = static_cast<int>(x.size());
  kalvo_frontend::AnalysisSettings settings;
  settings.method = kalvo_frontend::F0Method::kDio;
  settings.frame_period = 0.5;  // three blocks of rows, the last a short one
  kalvo_frontend::AnalysisOutput output;
  output.coding.code_aperiodicity = true;
  output.mcep_order = 12;
  output.input = "in.wav";

  char pattern[] = "/tmp/kalvo-analysis-files-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The reference: the whole analysis held, written whole.
  ParameterSet whole;
  kalvo_frontend::Analyze(x.data(), x_length, fs, kalvo_frontend::Resolve(settings), &whole);
  const int n = whole.f0_length();
  // 2.2 s at 0.5 ms gives about 4400 frames. Having more than two blocks' worth guarantees a third
  // block, so the test stops here if the block size grows too far for this signal.
  ASSERT_GT(n, 2 * kalvo_frontend::kAnalysisBlockFrames);
  std::string error;
  ASSERT_TRUE(kalvo_frontend::WriteParameters(dir + "/whole", whole, output.coding, &error))
      << error;
  // Order 12 gives 13 values per frame, coefficients 0 to 12.
  FrameMatrix mcep(n, output.mcep_order + 1);
  SpectralEnvelopeToMelCepstrum(whole.spectrogram.Rows(), n, whole.fft_size, output.mcep_order,
                                GetMelCepstrumAlpha(fs), mcep.Rows());
  // The .mcep file is expected to be nothing but these doubles, frame after frame with no header:
  // n * 13 * 8 bytes.
  const std::string mcep_bytes(reinterpret_cast<const char *>(mcep.data()),
                               sizeof(double) * n * (output.mcep_order + 1));

  for (const int threads : {1, 4}) {
    const kalvo_frontend::ThreadPool pool(threads);
    // The pool lives for one pass of the loop, and each pass stores its own pointer before the
    // settings are resolved.
    settings.pool = pool.get();
    // Each thread count gets its own folder with the same base name p, so the runs do not
    // overwrite each other.
    const std::string folder = dir + "/" + std::to_string(threads);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ParameterSet p;
    std::string notes;
    ASSERT_EQ(kalvo_frontend::AnalyzeToFiles(x.data(), x_length, fs,
                                             kalvo_frontend::Resolve(settings), folder + "/p",
                                             output, &p, &error, &notes),
              KALVO_OK)
        << error;
    for (const char *ext : {".f0", ".sp", ".ap"}) {
      const std::string a = ReadFile(dir + "/whole" + ext), b = ReadFile(folder + "/p" + ext);
      EXPECT_FALSE(a.empty()) << ext;
      EXPECT_TRUE(a == b) << ext << " differs on " << threads << " threads";
    }
    EXPECT_TRUE(ReadFile(folder + "/p.mcep") == mcep_bytes) << threads << " threads";
  }
  // The reference run writes no .json, so the two thread counts are compared with each other. The
  // folder names 1 and 4 must match the list in the loop above.
  EXPECT_EQ(ReadFile(dir + "/1/p.json"), ReadFile(dir + "/4/p.json"));
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
