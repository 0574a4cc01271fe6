// SPDX-License-Identifier: BSD-3-Clause
// Resynthesis piece by piece: a plan of one piece is the whole-input
// resynthesis to the bit; with pieces, the samples before the first
// crossfade are the whole synthesis' bytes and the rest keeps its level;
// and the heap it holds does not grow with the input beyond a few bytes per
// frame. The program replaces malloc and its relatives (operator new and
// the rows' calloc go through them) with counting forms: allocated sizes,
// not pages, so the figures do not depend on what else runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "frontend/estimates.h"
#include "frontend/level.h"
#include "frontend/resynth_blocks.h"
#include "kalvo/parallel.h"
#include "support/signals.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALVO_TEST_COUNTS_HEAP 0
#else
#define KALVO_TEST_COUNTS_HEAP 1
#endif

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

}  // namespace

#if KALVO_TEST_COUNTS_HEAP
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

void *Count(void *p) {
  if (p == nullptr) return p;
  const long long live = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Uncount(void *p) {
  if (p != nullptr) g_live -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

extern "C" {
void *malloc(size_t size) { return Count(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return Count(__libc_calloc(n, size)); }
void free(void *p) {
  Uncount(p);
  __libc_free(p);
}
void *realloc(void *p, size_t size) {
  const long long before = p == nullptr ? 0 : static_cast<long long>(malloc_usable_size(p));
  void *q = __libc_realloc(p, size);
  if (q == nullptr) return q;
  g_live -= before;
  return Count(q);
}
void *memalign(size_t alignment, size_t size) {
  return Count(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void **out, size_t alignment, size_t size) {
  void *p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace {

using kalvo_frontend::AnalysisSettings;
using kalvo_frontend::ParameterSet;
using kalvo_frontend::ResynthPlan;
using kalvo_frontend::TransformSettings;

// Voiced stretches with a vibrato through formants, a pause every two
// seconds, light noise: cuts fall in the pauses.
std::vector<double> Utterances(int fs, double seconds) {
  kalvo_test::Contour contour = kalvo_test::VibratoContour(150.0, 30.0, 4.0, fs, seconds);
  for (double t = 1.6; t < seconds; t += 2.0) kalvo_test::Silence(&contour, fs, t, t + 0.4);
  std::vector<double> x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 30.0, 5);
  return x;
}

AnalysisSettings ResynthSettings(double segment, KalvoPool *pool) {
  AnalysisSettings s;
  s.method = kalvo_frontend::F0Method::kDio;
  s.contour = kalvo_frontend::Contour::kPeriods;
  s.periodicity = kalvo_frontend::Periodicity::kInput;
  s.segment = segment;
  s.pool = pool;
  return s;
}

// Today's whole-input resynthesis: the whole analysis, Transform, Synthesize.
std::vector<double> WholeResynthesis(const std::vector<double> &x, int fs,
                                     const AnalysisSettings &given,
                                     const TransformSettings &transform, long long length) {
  const kalvo_frontend::ResolvedSettings settings = kalvo_frontend::Resolve(given);
  ParameterSet p;
  kalvo_frontend::Analyze(x.data(), static_cast<int>(x.size()), fs, settings, &p);
  kalvo_frontend::Transform(transform, &p);
  std::vector<double> y;
  kalvo_frontend::Synthesize(p, static_cast<int>(length), &y, settings.pool);
  return y;
}

// The pieces' output as the sink receives it; *plan_out gets the plan.
std::vector<double> PieceResynthesis(const std::vector<double> &x, int fs,
                                     const AnalysisSettings &given,
                                     const TransformSettings &transform, long long length,
                                     ResynthPlan *plan) {
  const kalvo_frontend::ResolvedSettings settings = kalvo_frontend::Resolve(given);
  kalvo_frontend::PrepareResynthesis(x.data(), static_cast<int>(x.size()), fs, settings,
                                     transform, length, plan);
  std::vector<double> y, buffer;
  bool stopped = false;
  const std::string error = kalvo_frontend::SynthesizePieces(
      x.data(), static_cast<int>(x.size()), settings, transform, *plan,
      [&](const double *block, long long n) {
        y.insert(y.end(), block, block + n);
        return true;
      },
      &buffer, &stopped);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(stopped);
  if (plan->pieces.size() == 1) {
    EXPECT_EQ(buffer, y);
  }
  return y;
}

bool SameBytes(const double *a, const double *b, size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

const TransformSettings kTransforms[] = {
    {0.0, 1.0, 1.0}, {3.0, 1.1, 1.0}, {-2.0, 1.0, 0.8}, {0.0, 0.9, 1.7}};

TEST(ResynthBlocks, OnePieceIsTheWholeResynthesis) {
  const int fs = 16000;
  KalvoPool *pool = CreateKalvoPool(3);
  // Without segments, and with a segment longer than two thirds of the input.
  for (const double segment : {0.0, 4.0}) {
    const std::vector<double> x = Utterances(fs, 5.5);
    for (const TransformSettings &t : kTransforms) {
      const AnalysisSettings settings = ResynthSettings(segment, pool);
      const long long length = kalvo_frontend::TransformedLength(x.size(), t.speed);
      ResynthPlan plan;
      const std::vector<double> pieces = PieceResynthesis(x, fs, settings, t, length, &plan);
      ASSERT_EQ(plan.pieces.size(), 1u);
      const std::vector<double> whole = WholeResynthesis(x, fs, settings, t, length);
      ASSERT_EQ(pieces.size(), whole.size());
      EXPECT_TRUE(SameBytes(pieces.data(), whole.data(), whole.size()))
          << "segment " << segment << " pitch " << t.semitones << " speed " << t.speed;
    }
  }
  DestroyKalvoPool(pool);
}

// Level of a window in dB (-inf for silence).
double WindowDb(const double *y, long long n) {
  double e = 0.0;
  for (long long i = 0; i < n; ++i) e += y[i] * y[i];
  return 10.0 * std::log10(e / static_cast<double>(n));
}

TEST(ResynthBlocks, PiecesKeepTheWholeBytesUpToTheFirstSpliceAndTheLevelAfter) {
  const int fs = 16000;
  KalvoPool *pool = CreateKalvoPool(3);
  const std::vector<double> x = Utterances(fs, 21.0);
  for (const TransformSettings &t : {kTransforms[0], kTransforms[2]}) {
    const AnalysisSettings settings = ResynthSettings(4.0, pool);
    const long long length = kalvo_frontend::TransformedLength(x.size(), t.speed);
    ResynthPlan plan;
    const std::vector<double> pieces = PieceResynthesis(x, fs, settings, t, length, &plan);
    ASSERT_GE(plan.pieces.size(), 3u);
    ASSERT_EQ(static_cast<long long>(pieces.size()), length);
    // The same segmented F0, its rows over the whole input and one synthesis.
    const std::vector<double> whole = WholeResynthesis(x, fs, settings, t, length);
    const long long first_splice = plan.pieces[1].begin;
    EXPECT_TRUE(SameBytes(pieces.data(), whole.data(), static_cast<size_t>(first_splice)));
    EXPECT_FALSE(SameBytes(pieces.data() + first_splice, whole.data() + first_splice,
                           static_cast<size_t>(length - first_splice)));
    // After it, the same process: every 200 ms window within 10 dB of the
    // loudest, crossfades included, within 1.5 dB of the whole synthesis'
    // level (measured: 1.1), and the active level within 0.1 dB. Quieter
    // windows, which hold a voice onset or offset, can differ by a pulse or
    // two (3 dB measured; the pulses lie at another phase).
    const long long window = fs / 5;
    double loudest = -1e300;
    for (long long i = 0; i + window <= length; i += window)
      loudest = std::max(loudest, WindowDb(whole.data() + i, window));
    double worst = 0.0;
    for (long long i = first_splice; i + window <= length; i += window) {
      const double w = WindowDb(whole.data() + i, window);
      if (w < loudest - 10.0) continue;
      worst = std::max(worst, std::fabs(WindowDb(pieces.data() + i, window) - w));
    }
    EXPECT_LT(worst, 1.5) << "speed " << t.speed;
    EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(pieces.data(), pieces.size(), fs),
                kalvo_frontend::ActiveLevelDbfs(whole.data(), whole.size(), fs), 0.1);
    // Each splice lies between the cuts, with its crossfade inside both pieces.
    for (size_t k = 1; k < plan.pieces.size(); ++k) {
      EXPECT_GT(plan.pieces[k].begin, plan.pieces[k].offset);
      EXPECT_LT(plan.pieces[k].begin, plan.pieces[k - 1].end);
      EXPECT_LE(plan.pieces[k - 1].end, plan.pieces[k - 1].offset + plan.pieces[k - 1].length);
    }
  }
  DestroyKalvoPool(pool);
}

TEST(ResynthBlocks, LevelMeterGivesTheWholeFiguresForAnySplit) {
  const int fs = 16000;
  std::vector<double> x = Utterances(fs, 1.3);
  for (double &v : x) v *= 3.0;  // peaks beyond full scale
  const double whole = kalvo_frontend::ActiveLevelDbfs(x.data(), x.size(), fs);
  const double peak = kalvo_frontend::MeasureClipping(x.data(), x.size()).peak;
  for (const size_t block : {1, 7, 160, 161, 5000, 1 << 20}) {
    kalvo_frontend::LevelMeter meter(fs);
    for (size_t i = 0; i < x.size(); i += block)
      meter.Add(x.data() + i, std::min(block, x.size() - i));
    EXPECT_EQ(meter.ActiveDbfs(), whole) << block;
    EXPECT_EQ(meter.peak(), peak) << block;
  }
  // A NaN stays in the peak whatever follows it; silence and nothing are -inf.
  kalvo_frontend::LevelMeter nan(fs);
  const double values[] = {0.5, std::nan(""), 0.9};
  for (const double &v : values) nan.Add(&v, 1);
  EXPECT_TRUE(std::isnan(nan.peak()));
  EXPECT_TRUE(std::isnan(nan.ActiveDbfs()));
  kalvo_frontend::LevelMeter empty(fs);
  EXPECT_EQ(empty.ActiveDbfs(), -HUGE_VAL);
}

// Heap bytes above the level at the start that the call holds at its peak.
template <typename Call>
long long PeakOf(Call call) {
  const long long start = g_live.load();
  g_peak = start;
  call();
  return g_peak.load() - start;
}

TEST(ResynthBlocks, HeldMemoryDoesNotGrowWithTheInput) {
#if !KALVO_TEST_COUNTS_HEAP
  GTEST_SKIP() << "the sanitizers own the allocator";
#else
  const int fs = 16000;
  const double segment = 8.0;
  KalvoPool *pool = CreateKalvoPool(4);
  AnalysisSettings settings = ResynthSettings(segment, pool);
  settings.voicing = kalvo_frontend::Voicing::kEstimator;
  const kalvo_frontend::ResolvedSettings resolved = kalvo_frontend::Resolve(settings);
  long long peaks[2] = {0, 0};
  const double seconds[2] = {40.0, 120.0};
  for (int i = 0; i < 2; ++i) {
    const std::vector<double> x = Utterances(fs, seconds[i]);
    const TransformSettings t;
    peaks[i] = PeakOf([&] {
      ResynthPlan plan;
      kalvo_frontend::PrepareResynthesis(x.data(), static_cast<int>(x.size()), fs, resolved, t,
                                         static_cast<long long>(x.size()), &plan);
      std::vector<double> buffer;
      bool stopped = false;
      double sum = 0.0;
      kalvo_frontend::SynthesizePieces(
          x.data(), static_cast<int>(x.size()), resolved, t, plan,
          [&](const double *y, long long n) {
            for (long long k = 0; k < n; ++k) sum += y[k];
            return true;
          },
          &buffer, &stopped);
      EXPECT_TRUE(std::isfinite(sum));
    });
    // Within the estimate, which counts the input besides.
    const long long estimate =
        kalvo_frontend::EstimateResynthesisBytes(static_cast<long long>(x.size()), fs, resolved,
                                                 1.0, 4);
    EXPECT_LT(peaks[i], estimate - 8 * static_cast<long long>(x.size())) << seconds[i];
  }
  // Per-frame contours only: a few bytes per added sample, where the whole
  // matrices and synthesis would hold about 150 (513 bins at 16 kHz).
  const double added = (seconds[1] - seconds[0]) * fs;
  EXPECT_LT(static_cast<double>(peaks[1] - peaks[0]), 2.0 * added)
      << peaks[0] << " " << peaks[1];
  DestroyKalvoPool(pool);
#endif
}

}  // namespace
