// SPDX-License-Identifier: BSD-3-Clause
// Hostile values reaching each stage: non-finite or overflowing samples,
// frame times far outside the signal and non-finite F0 values. Every call
// must stay inside its arrays (the sanitizer build checks that), write what
// its header promises, and leave the frames the fault cannot reach exactly
// as they are without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/d4c.h"
#include "kalvo/dio.h"
#include "kalvo/harvest.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/stonemask.h"
#include "kalvo/synthesis.h"
#include "kalvo/synthesisrealtime.h"
#include "support/signals.h"

namespace {

using kalvo_test::ConstantContour;
using kalvo_test::HarmonicComplex;

constexpr int kFs = 16000;
constexpr double kFramePeriod = 5.0;  // ms
constexpr double kF0 = 150.0;
constexpr double kSentinel = -12345.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// 0.3 s of a 150 Hz harmonic tone; the single bad sample sits in the middle.
std::vector<double> CleanSignal() {
  return HarmonicComplex(ConstantContour(kF0, kFs, 0.3), kFs);
}
constexpr int kBadSample = kFs * 3 / 20;  // 0.15 s
// The frame that carries a hostile time or F0 (also at 0.15 s).
constexpr int kBadFrame = 30;

enum class Stage {
  kDio,
  kHarvest,
  kStoneMask,
  kCheapTrick,
  kD4C,
  kSynthesis,
  kRealtime,
  kPipeline
};
enum class Fault {
  kNaNSample,
  kInfSample,
  kHugeSamples,  // the whole signal scaled to 1e154: powers overflow
  kLateFrame,    // one frame at +1e15 s
  kEarlyFrame,   // one frame at -1e15 s
  kNaNFrame,
  kNaNF0,
  kInfF0,
  kHugeF0
};

bool IsSampleFault(Fault f) {
  return f == Fault::kNaNSample || f == Fault::kInfSample ||
         f == Fault::kHugeSamples;
}
bool IsFrameFault(Fault f) {
  return f == Fault::kLateFrame || f == Fault::kEarlyFrame ||
         f == Fault::kNaNFrame;
}

std::vector<double> SignalWith(Fault fault) {
  std::vector<double> x = CleanSignal();
  if (fault == Fault::kNaNSample) x[kBadSample] = kNaN;
  if (fault == Fault::kInfSample) x[kBadSample] = kInf;
  if (fault == Fault::kHugeSamples)
    for (double &v : x) v *= 1e154;
  return x;
}

struct Grid {
  std::vector<double> times;
  std::vector<double> f0;
};

// The 5 ms grid of the clean signal, 150 Hz throughout except two unvoiced
// frames at the start.
Grid CleanGrid() {
  const int n =
      GetSamplesForDIO(kFs, static_cast<int>(CleanSignal().size()), kFramePeriod);
  Grid g{std::vector<double>(n), std::vector<double>(n, kF0)};
  for (int i = 0; i < n; ++i) g.times[i] = i * kFramePeriod / 1000.0;
  g.f0[0] = g.f0[1] = 0.0;
  return g;
}

Grid GridWith(Fault fault) {
  Grid g = CleanGrid();
  if (fault == Fault::kLateFrame) g.times[kBadFrame] = 1e15;
  if (fault == Fault::kEarlyFrame) g.times[kBadFrame] = -1e15;
  if (fault == Fault::kNaNFrame) g.times[kBadFrame] = kNaN;
  if (fault == Fault::kNaNF0) g.f0[kBadFrame] = kNaN;
  if (fault == Fault::kInfF0) g.f0[kBadFrame] = kInf;
  if (fault == Fault::kHugeF0) g.f0[kBadFrame] = 1e154;
  return g;
}

// A frame time that reads only the end sample the hostile time stands for:
// far after the end, or before the start (NaN counts as before the start).
double EquivalentTime(Fault fault) {
  return fault == Fault::kLateFrame ? CleanSignal().size() / double(kFs) + 10.0
                                    : -10.0;
}

struct Matrix {
  Matrix(int rows, int columns)
      : data(rows, std::vector<double>(columns, kSentinel)) {
    for (auto &row : data) pointers.push_back(row.data());
  }
  std::vector<std::vector<double>> data;
  std::vector<double *> pointers;
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}
bool Written(const std::vector<double> &v) {
  for (double x : v)
    if (SameBits(x, kSentinel)) return false;
  return true;
}

// Frames whose analysis windows (at most about 30 ms wide here) cannot
// reach the bad sample or the bad frame's time.
bool FarFromFault(int frame) {
  return std::fabs(frame * kFramePeriod / 1000.0 - 0.15) > 0.05;
}

std::vector<double> RunStoneMask(const std::vector<double> &x, const Grid &g) {
  std::vector<double> refined(g.f0.size(), kSentinel);
  StoneMask(x.data(), static_cast<int>(x.size()), kFs, g.times.data(),
            g.f0.data(), static_cast<int>(g.f0.size()), refined.data());
  return refined;
}

Matrix RunCheapTrick(const std::vector<double> &x, const Grid &g) {
  CheapTrickOption option;
  InitializeCheapTrickOption(kFs, &option);
  Matrix sp(static_cast<int>(g.f0.size()), option.fft_size / 2 + 1);
  CheapTrick(x.data(), static_cast<int>(x.size()), kFs, g.times.data(),
             g.f0.data(), static_cast<int>(g.f0.size()), &option,
             sp.pointers.data());
  return sp;
}

Matrix RunD4C(const std::vector<double> &x, const Grid &g) {
  CheapTrickOption ct;
  InitializeCheapTrickOption(kFs, &ct);
  D4COption option;
  InitializeD4COption(&option);
  Matrix ap(static_cast<int>(g.f0.size()), ct.fft_size / 2 + 1);
  D4C(x.data(), static_cast<int>(x.size()), kFs, g.times.data(), g.f0.data(),
      static_cast<int>(g.f0.size()), ct.fft_size, &option, ap.pointers.data());
  return ap;
}

int OutputLength(int frames) {
  return static_cast<int>((frames - 1) * kFramePeriod / 1000.0 * kFs) + 1;
}

// Parameters of the clean signal, the F0 replaced by the grid's.
struct Parameters {
  Grid grid;
  Matrix sp;
  Matrix ap;
  int fft_size;
};
Parameters CleanParameters(const Grid &g) {
  const std::vector<double> x = CleanSignal();
  const Grid clean = CleanGrid();
  CheapTrickOption ct;
  InitializeCheapTrickOption(kFs, &ct);
  return Parameters{g, RunCheapTrick(x, clean), RunD4C(x, clean), ct.fft_size};
}

std::vector<double> RunSynthesis(const Parameters &p) {
  const int frames = static_cast<int>(p.grid.f0.size());
  std::vector<double> y(OutputLength(frames), kSentinel);
  Synthesis(p.grid.f0.data(), frames, p.sp.pointers.data(),
            p.ap.pointers.data(), p.fft_size, kFramePeriod, kFs,
            static_cast<int>(y.size()), y.data());
  return y;
}

// Sets of 8 frames; every block the synthesizer gives, then the flush of
// the last ones by unvoiced frames.
std::vector<double> RunRealtime(const Parameters &p) {
  const int buffer_size = 256;
  KalvoSynthesizer s;
  InitializeSynthesizer(kFs, kFramePeriod, p.fft_size, buffer_size, 64, &s);
  randn_reseed();
  std::vector<double> f0 = p.grid.f0;
  const int frames = static_cast<int>(f0.size());
  std::vector<double> tail_f0(8, 0.0);
  std::vector<double *> tail_sp(8, p.sp.pointers[0]);
  std::vector<double *> tail_ap(8, p.ap.pointers[0]);
  std::vector<double> y;
  auto drain = [&] {
    while (Synthesis2(&s))
      y.insert(y.end(), s.buffer, s.buffer + buffer_size);
  };
  for (int first = 0; first < frames; first += 8) {
    const int n = std::min(8, frames - first);
    while (!AddParameters(&f0[first], n,
                          const_cast<double **>(&p.sp.pointers[first]),
                          const_cast<double **>(&p.ap.pointers[first]), &s))
      drain();
    drain();
  }
  for (int k = 0; k < 4; ++k) {
    while (!AddParameters(tail_f0.data(), 8, tail_sp.data(), tail_ap.data(),
                          &s))
      drain();
    drain();
  }
  DestroySynthesizer(&s);
  return y;
}

struct Case {
  Stage stage;
  Fault fault;
};

std::string Name(const ::testing::TestParamInfo<Case> &info) {
  static const char *stages[] = {"Dio",  "Harvest",   "StoneMask",
                                 "CheapTrick", "D4C", "Synthesis",
                                 "Realtime",   "Pipeline"};
  static const char *faults[] = {"NaNSample",  "InfSample", "HugeSamples",
                                 "LateFrame",  "EarlyFrame", "NaNFrame",
                                 "NaNF0",      "InfF0",      "HugeF0"};
  return std::string(stages[static_cast<int>(info.param.stage)]) +
         faults[static_cast<int>(info.param.fault)];
}

class HostileValues : public ::testing::TestWithParam<Case> {};

// DIO and Harvest: every frame written with 0 or an F0 inside the search
// range, never a non-finite value. A NaN or infinite sample spreads through
// the whole-signal transform: every frame is unvoiced.
void CheckEstimatorOutput(Fault fault, const std::vector<double> &times,
                          const std::vector<double> &f0, double floor,
                          double ceil) {
  ASSERT_TRUE(Written(times));
  const bool all_unvoiced = fault != Fault::kHugeSamples;
  for (size_t i = 0; i < f0.size(); ++i) {
    ASSERT_TRUE(f0[i] == 0.0 || (f0[i] >= floor * 0.9 && f0[i] <= ceil * 1.1))
        << "frame " << i << ": " << f0[i];
    if (all_unvoiced) {
      ASSERT_EQ(f0[i], 0.0) << "frame " << i;
    }
    EXPECT_DOUBLE_EQ(times[i], i * kFramePeriod / 1000.0);
  }
}

TEST_P(HostileValues, StayInBoundsAndGiveTheDefinedResult) {
  const Case c = GetParam();
  const std::vector<double> x = SignalWith(c.fault);
  const Grid grid = GridWith(c.fault);
  const int frames = static_cast<int>(grid.f0.size());

  switch (c.stage) {
    case Stage::kDio: {
      DioOption option;
      InitializeDioOption(&option);
      std::vector<double> t(frames, kSentinel), f0(frames, kSentinel);
      Dio(x.data(), static_cast<int>(x.size()), kFs, &option, t.data(),
          f0.data());
      CheckEstimatorOutput(c.fault, t, f0, option.f0_floor, option.f0_ceil);
      break;
    }
    case Stage::kHarvest: {
      HarvestOption option;
      InitializeHarvestOption(&option);
      std::vector<double> t(frames, kSentinel), f0(frames, kSentinel);
      Harvest(x.data(), static_cast<int>(x.size()), kFs, &option, t.data(),
              f0.data());
      CheckEstimatorOutput(c.fault, t, f0, option.f0_floor, option.f0_ceil);
      break;
    }
    case Stage::kStoneMask: {
      const std::vector<double> clean = RunStoneMask(CleanSignal(), CleanGrid());
      const std::vector<double> refined = RunStoneMask(x, grid);
      for (int i = 0; i < frames; ++i) {
        const double in = grid.f0[i];
        const double out = refined[i];
        // An input that is no valid F0 (NaN, 0, above fs / 12) gives 0;
        // otherwise the input stays or a finite value within 20 % replaces it.
        if (!(in > 40.0 && in <= kFs / 12.0)) {
          EXPECT_EQ(out, 0.0) << "frame " << i;
        } else {
          ASSERT_TRUE(std::isfinite(out)) << "frame " << i;
          EXPECT_LE(std::fabs(out - in), 0.2 * in + 1e-9) << "frame " << i;
        }
        if (c.fault != Fault::kHugeSamples && FarFromFault(i)) {
          EXPECT_TRUE(SameBits(out, clean[i])) << "frame " << i;
        }
      }
      break;
    }
    case Stage::kCheapTrick: {
      const Matrix clean = RunCheapTrick(CleanSignal(), CleanGrid());
      const Matrix sp = RunCheapTrick(x, grid);
      if (c.fault == Fault::kInfF0 || c.fault == Fault::kHugeF0) {
        // An F0 the spectrum cannot hold rejects the call: no row written.
        for (const auto &row : sp.data)
          for (double v : row) ASSERT_TRUE(SameBits(v, kSentinel));
        break;
      }
      for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(Written(sp.data[i])) << "frame " << i;
        if (IsSampleFault(c.fault) && c.fault != Fault::kHugeSamples &&
            FarFromFault(i)) {
          EXPECT_TRUE(SameBits(sp.data[i], clean.data[i])) << "frame " << i;
        }
      }
      if (IsFrameFault(c.fault) || c.fault == Fault::kNaNF0) {
        // Bit for bit the call with the equivalent frame: the end sample
        // read from far outside, or the 500 Hz analysis of an unvoiced frame.
        Grid equivalent = CleanGrid();
        if (c.fault == Fault::kNaNF0)
          equivalent.f0[kBadFrame] = 0.0;
        else
          equivalent.times[kBadFrame] = EquivalentTime(c.fault);
        const Matrix reference = RunCheapTrick(CleanSignal(), equivalent);
        for (int i = 0; i < frames; ++i)
          EXPECT_TRUE(SameBits(sp.data[i], reference.data[i])) << "frame " << i;
      }
      break;
    }
    case Stage::kD4C: {
      const Matrix clean = RunD4C(CleanSignal(), CleanGrid());
      const Matrix ap = RunD4C(x, grid);
      for (int i = 0; i < frames; ++i) ASSERT_TRUE(Written(ap.data[i]));
      if (IsSampleFault(c.fault) && c.fault != Fault::kHugeSamples) {
        // Frames before the fault draw the same noise as without it.
        for (int i = 0; i < frames && i * kFramePeriod / 1000.0 < 0.1; ++i)
          EXPECT_TRUE(SameBits(ap.data[i], clean.data[i])) << "frame " << i;
      }
      if (IsFrameFault(c.fault)) {
        Grid equivalent = CleanGrid();
        equivalent.times[kBadFrame] = EquivalentTime(c.fault);
        const Matrix reference = RunD4C(CleanSignal(), equivalent);
        for (int i = 0; i < frames; ++i)
          EXPECT_TRUE(SameBits(ap.data[i], reference.data[i])) << "frame " << i;
      }
      if (c.fault == Fault::kNaNF0 || c.fault == Fault::kInfF0 ||
          c.fault == Fault::kHugeF0) {
        // An F0 that is no number or lies beyond the analysis band is not
        // analysed: the frame is fully aperiodic; the others stay valid.
        for (double v : ap.data[kBadFrame]) EXPECT_EQ(v, 0.999999999999);
        for (const auto &row : ap.data)
          for (double v : row) ASSERT_TRUE(v > 0.0 && v <= 1.0) << v;
      }
      break;
    }
    case Stage::kSynthesis:
    case Stage::kRealtime: {
      const Parameters clean = CleanParameters(CleanGrid());
      const Parameters hostile = CleanParameters(grid);
      const bool batch = c.stage == Stage::kSynthesis;
      const std::vector<double> reference =
          batch ? RunSynthesis(clean) : RunRealtime(clean);
      const std::vector<double> y =
          batch ? RunSynthesis(hostile) : RunRealtime(hostile);
      // Pulses before the bad frame's neighbours are untouched, and so is
      // the output up to one FFT length before them. A saturated pulse phase
      // (F0 1e154) ends the realtime pulse train: its stream stops early.
      const size_t unaffected = static_cast<size_t>(
          (kBadFrame - 1) * kFramePeriod / 1000.0 * kFs - hostile.fft_size);
      if (batch || c.fault != Fault::kHugeF0) {
        ASSERT_EQ(y.size(), reference.size());
      }
      ASSERT_GE(y.size(), unaffected);
      ASSERT_TRUE(Written(y));
      for (size_t i = 0; i < unaffected; ++i)
        ASSERT_TRUE(SameBits(y[i], reference[i])) << "sample " << i;
      break;
    }
    case Stage::kPipeline: {
      // The command line's road: DIO, StoneMask, CheapTrick, D4C, synthesis.
      DioOption option;
      InitializeDioOption(&option);
      std::vector<double> t(frames), f0(frames);
      Dio(x.data(), static_cast<int>(x.size()), kFs, &option, t.data(),
          f0.data());
      StoneMask(x.data(), static_cast<int>(x.size()), kFs, t.data(), f0.data(),
                frames, f0.data());
      const Grid g{t, f0};
      Parameters p{g, RunCheapTrick(x, g), RunD4C(x, g), 0};
      CheapTrickOption ct;
      InitializeCheapTrickOption(kFs, &ct);
      p.fft_size = ct.fft_size;
      for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(Written(p.sp.data[i])) << "frame " << i;
        ASSERT_TRUE(Written(p.ap.data[i])) << "frame " << i;
      }
      ASSERT_TRUE(Written(RunSynthesis(p)));
      break;
    }
  }
}

std::vector<Case> AllCases() {
  const Fault samples[] = {Fault::kNaNSample, Fault::kInfSample,
                           Fault::kHugeSamples};
  const Fault frames[] = {Fault::kLateFrame, Fault::kEarlyFrame,
                          Fault::kNaNFrame};
  const Fault f0s[] = {Fault::kNaNF0, Fault::kInfF0, Fault::kHugeF0};
  std::vector<Case> cases;
  for (Stage s : {Stage::kDio, Stage::kHarvest, Stage::kPipeline})
    for (Fault f : samples) cases.push_back({s, f});
  for (Stage s : {Stage::kStoneMask, Stage::kCheapTrick, Stage::kD4C}) {
    for (Fault f : samples) cases.push_back({s, f});
    for (Fault f : frames) cases.push_back({s, f});
    for (Fault f : f0s) cases.push_back({s, f});
  }
  for (Stage s : {Stage::kSynthesis, Stage::kRealtime})
    for (Fault f : f0s) cases.push_back({s, f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(StagesAndFaults, HostileValues,
                         ::testing::ValuesIn(AllCases()), Name);

// Frame periods so small or so large that frame indices and sample counts
// leave the int range: both synthesizers stay inside their arrays. The
// realtime synthesizer refuses a period that is not finite.
TEST(HostileFramePeriods, SynthesizersStayInBounds) {
  const Parameters p = CleanParameters(CleanGrid());
  const int frames = static_cast<int>(p.grid.f0.size());
  for (double frame_period : {1e-300, 1e-10, 1e12, 1e300}) {
    std::vector<double> y(2000, kSentinel);
    Synthesis(p.grid.f0.data(), frames, p.sp.pointers.data(),
              p.ap.pointers.data(), p.fft_size, frame_period, kFs,
              static_cast<int>(y.size()), y.data());
    EXPECT_TRUE(Written(y)) << frame_period;

    KalvoSynthesizer s;
    InitializeSynthesizer(kFs, frame_period, p.fft_size, 256, 4, &s);
    int blocks = 0;
    for (int first = 0; first + 8 <= frames && blocks < 100; first += 8) {
      if (!AddParameters(const_cast<double *>(&p.grid.f0[first]), 8,
                         const_cast<double **>(&p.sp.pointers[first]),
                         const_cast<double **>(&p.ap.pointers[first]), &s))
        break;
      while (blocks < 100 && Synthesis2(&s)) ++blocks;
    }
    DestroySynthesizer(&s);
  }

  KalvoSynthesizer s;
  InitializeSynthesizer(kFs, kInf, p.fft_size, 256, 4, &s);
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(IsLocked(&s), 1);
  DestroySynthesizer(&s);
}

// An F0 floor that sizes the envelope FFT below the 500 Hz window of
// unvoiced frames makes CheapTrick reject the call: rows filled with 0
// beforehand stay 0, which is how a caller tells; one hertz lower every
// row is written with positive values.
TEST(EnvelopeRejection, RowsFilledBeforehandShowTheRejectedCall) {
  const struct {
    int fs;
    double f0_floor;
    bool accepted;
  } cases[] = {{44100, 518.0, true}, {44100, 519.0, false},
               {16000, 761.0, true}, {16000, 762.0, false}};
  for (const auto &c : cases) {
    const std::vector<double> x =
        HarmonicComplex(ConstantContour(kF0, c.fs, 0.1), c.fs);
    CheapTrickOption option;
    InitializeCheapTrickOption(c.fs, &option);
    option.f0_floor = c.f0_floor;
    option.fft_size = GetFFTSizeForCheapTrick(c.fs, &option);
    const std::vector<double> times = {0.02, 0.05}, f0 = {0.0, kF0};
    std::vector<std::vector<double>> rows(
        2, std::vector<double>(option.fft_size / 2 + 1, 0.0));
    double *pointers[] = {rows[0].data(), rows[1].data()};
    CheapTrick(x.data(), static_cast<int>(x.size()), c.fs, times.data(),
               f0.data(), 2, &option, pointers);
    for (const auto &row : rows)
      for (double v : row)
        ASSERT_EQ(v > 0.0, c.accepted) << c.fs << " Hz, floor " << c.f0_floor;
  }
}

}  // namespace
