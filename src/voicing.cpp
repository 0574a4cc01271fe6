// SPDX-License-Identifier: BSD-3-Clause
// Voicing refinement of an F0 contour. The stages, top-down:
//   1. two low-passed working signals, near 8 kHz and near 4 kHz (speech
//      periodicity lives below 4 kHz, and white noise above it only hides
//      it; low F0s keep enough harmonics below 2 kHz), and a third near
//      16 kHz for the band balance alone;
//   2. per frame, the periodicity at the contour's own period, the level
//      against the voiced level of the frames around it, and the band
//      balance (a fricative's power lies above 4 kHz); frames left unvoiced
//      next to a voiced run get a candidate period from a search near the
//      continued contour;
//   3. the stage's own candidates: the best peaks of the normalised
//      cross-correlation over the whole F0 range (voicing_candidates.cpp),
//      so that runs the estimator rejected can be found again;
//   4. one path over every frame's candidates and an unvoiced state, with
//      switch and octave-jump costs and minimum run lengths
//      (voicing_path.cpp);
//   5. the output: kept values untouched (but on a near-perfectly periodic
//      tone read a few cents off), new values refined by StoneMask
//      and placed at the correlation peak on the original signal, and the
//      strength of every frame.
#include "kalvo/voicing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "constants.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/parallel.h"
#include "kalvo/stonemask.h"
#include "kmath.h"
#include "parallel_internal.h"
#include "voicing_internal.h"

namespace {

using kalvo_voicing::FrameCandidates;
using kalvo_voicing::PathFrame;
using kalvo_voicing::SampleAt;
using kalvo_voicing::WorkingSignal;

// Below this mean power (about -200 dB) a window counts as digital silence.
const double kSilentPower = 1e-20;
// A continued F0 is taken for a subharmonic when the periodicity at one of
// its first few multiples comes within this margin of its own, and for an
// octave too high when its half beats it by the margin.
const int kMaxSubharmonic = 8;
const double kOctaveMargin = 0.1;
// Rates of the two working signals, Hz, and the shortest period, in
// samples, judged on the narrow one.
const int kWideRate = 8000;
const int kNarrowRate = 4000;
// Rate of the band balance's signal: 44.1 and 48 kHz decimate by 3.
const int kBandRate = 14000;
const double kSamplesPerPeriod = 16.0;
// Shortest window of the frame level, seconds.
const double kLevelWindow = 0.01;
// Shortest window of the final placement of a new value, seconds.
const double kFineWindow = 0.02;
// Window of a frame's band balance, seconds.
const double kBalanceWindow = 0.02;

// The wide signal (about 8 kHz) serves every F0; the narrow one (about
// 4 kHz) the F0s that leave it kSamplesPerPeriod samples per period.
struct WorkingSignals {
  WorkingSignal wide;
  WorkingSignal narrow;
  WorkingSignal band;  // about 16 kHz, for the band balance alone
};

// Per-frame evidence: the F0 the frame is judged at (0 when there is none),
// its periodicity and its level.
struct FrameEvidence {
  double f0;
  double periodicity;
  double level;  // dB, mean power around the frame time
};

// x low-passed and decimated to about `rate` Hz (by at most 12).
void GetWorkingSignal(const double *x, int x_length, int fs, int rate,
                      WorkingSignal *signal) {
  const int ratio = std::min(kalvo_constants::kMaxDecimation, std::max(1, fs / rate));
  if (ratio == 1 || x_length < 10) {
    signal->y.assign(x, x + x_length);
    signal->fs = fs;
    signal->first_time = 0.0;
    return;
  }
  signal->y.resize((x_length - 1) / ratio + 8 / ratio + 1);
  decimate(x, x_length, ratio, signal->y.data());
  signal->fs = static_cast<double>(fs) / ratio;
  signal->first_time = static_cast<double>((x_length - 1) % ratio) / fs;
}

// Normalised correlation of the window_length samples starting at `start`
// with those `lag` samples later; 0 for a silent window.
double Correlation(const std::vector<double> &y, long start, int lag,
                   int window_length) {
  double cross = 0.0;
  double power_a = 0.0;
  double power_b = 0.0;
  for (int n = 0; n < window_length; ++n) {
    const double a = SampleAt(y, start + n);
    const double b = SampleAt(y, start + n + lag);
    cross += a * b;
    power_a += a * a;
    power_b += b * b;
  }
  const double floor = kSilentPower * window_length;
  if (power_a <= floor || power_b <= floor) return 0.0;
  return cross / std::sqrt(power_a * power_b);
}

// Mean power, dB, of window_length samples from `start`.
double LevelOf(const std::vector<double> &y, long start, int window_length) {
  double power = 0.0;
  for (int n = 0; n < window_length; ++n) {
    const double a = SampleAt(y, start + n);
    power += a * a;
  }
  power /= window_length;
  return 10.0 * kmath::log10(std::max(power, kSilentPower));
}

// The analysable period range of a working signal, in its samples.
void GetLagRange(const WorkingSignal &signal, const VoicingOption *option,
                 double *min_lag, double *max_lag) {
  const double ceil = std::min(option->f0_ceil, signal.fs / 8.0);
  const double floor = std::min(option->f0_floor, ceil);
  *min_lag = signal.fs / ceil;
  *max_lag = signal.fs / floor;
}

// Window length, in working samples, for a period of `period` samples.
int WindowLength(const WorkingSignal &signal, const VoicingOption *option,
                 double period) {
  const double by_periods = option->window_periods * period;
  const double by_time = option->min_window * 0.001 * signal.fs;
  return std::max(4, static_cast<int>(std::max(by_periods, by_time) + 0.5));
}

// Low F0s are judged on the narrow signal, whose band still holds their
// first harmonics but less of a white noise; higher ones on the wide signal.
const WorkingSignal &ChooseSignal(const WorkingSignals &signals, double f0) {
  return f0 * kSamplesPerPeriod <= signals.narrow.fs ? signals.narrow
                                                     : signals.wide;
}

// The highest correlation over the lags within the period of f0 times
// (1 -+ range) on `signal` (one of signals), refined by a parabola through the peak and its neighbours.
// Writes the peak's F0 (Hz) and periodicity, and the level of the window.
void SearchPeriod(const WorkingSignals &signals, const WorkingSignal &signal,
                  const VoicingOption *option, double time, double f0,
                  double range, double *best_f0, double *best_periodicity,
                  double *level) {
  double min_lag, max_lag;
  GetLagRange(signal, option, &min_lag, &max_lag);
  const double period = std::min(std::max(signal.fs / f0, min_lag), max_lag);
  const int window_length = WindowLength(signal, option, period);
  const double center = (time - signal.first_time) * signal.fs;
  const long start =
      static_cast<long>(std::floor(center - 0.5 * (window_length + period)));

  // The level is that of the frame itself: one period, at least
  // kLevelWindow, centred on the frame, so that a silent frame beside a
  // voiced run does not borrow the run's level.
  const double wide_period = period * signals.wide.fs / signal.fs;
  const int wide_length = std::max(
      4, static_cast<int>(std::max(wide_period,
                                   kLevelWindow * signals.wide.fs) + 0.5));
  const double wide_center = (time - signals.wide.first_time) * signals.wide.fs;
  *level = LevelOf(signals.wide.y,
                   static_cast<long>(std::floor(wide_center - 0.5 * wide_length)),
                   wide_length);

  const int low = std::max(2, static_cast<int>(
                                  std::floor(std::max(period * (1.0 - range),
                                                      min_lag))));
  const int high = std::max(low, static_cast<int>(std::ceil(
                                     std::min(period * (1.0 + range), max_lag))));
  std::vector<double> r(high - low + 3);
  for (int lag = low - 1; lag <= high + 1; ++lag)
    r[lag - low + 1] = Correlation(signal.y, start, lag, window_length);
  int peak = low;
  for (int lag = low + 1; lag <= high; ++lag)
    if (r[lag - low + 1] > r[peak - low + 1]) peak = lag;

  double offset, value;
  kalvo_voicing::ParabolicPeak(r[peak - low], r[peak - low + 1],
                               r[peak - low + 2], &offset, &value);
  *best_f0 = signal.fs / (peak + offset);
  *best_periodicity = std::min(1.0, std::max(0.0, value));
}

bool IsVoiced(double f0) { return std::isfinite(f0) && f0 > 0.0; }

// Whether F0 `f0` is off by an octave or more: a subharmonic of a higher F0
// nearly as periodic, or the double of a clearly more periodic half. A
// continued run that has locked onto such a value stops there. All are
// judged on the wide signal, which holds every multiple.
bool IsOffOctave(const WorkingSignals &signals, const VoicingOption *option,
                 double time, double f0) {
  const double ceil = std::min(option->f0_ceil, signals.wide.fs / 8.0);
  double found_f0, periodicity, level;
  SearchPeriod(signals, signals.wide, option, time, f0, 0.03, &found_f0,
               &periodicity, &level);
  double other;
  if (f0 * 0.5 >= option->f0_floor) {
    SearchPeriod(signals, signals.wide, option, time, f0 * 0.5, 0.03,
                 &found_f0, &other, &level);
    if (other > periodicity + kOctaveMargin) return true;
  }
  for (int k = 2; k <= kMaxSubharmonic && f0 * k <= ceil; ++k) {
    SearchPeriod(signals, signals.wide, option, time, f0 * k, 0.03, &found_f0,
                 &other, &level);
    if (other > periodicity - kOctaveMargin) return true;
  }
  return false;
}

// Evidence at the input contour's own F0 for its voiced frames: the
// periodicity on the signal ChooseSignal picks, and for the low F0s judged
// on the narrow one, the better of it and the wide one's. A small search
// absorbs the estimator's smoothing and the integer lags.
void JudgeVoicedFrames(const WorkingSignals &signals,
                       const VoicingOption *option,
                       const double *temporal_positions, const double *f0,
                       int begin, int end, FrameEvidence *evidence) {
  for (int i = begin; i < end; ++i) {
    evidence[i].f0 = 0.0;
    evidence[i].periodicity = 0.0;
    evidence[i].level = 10.0 * kmath::log10(kSilentPower);
    if (!IsVoiced(f0[i])) continue;
    const WorkingSignal &signal = ChooseSignal(signals, f0[i]);
    const double range = std::max(0.03, 1.5 * f0[i] / signal.fs);
    double found_f0;
    SearchPeriod(signals, signal, option, temporal_positions[i], f0[i], range,
                 &found_f0, &evidence[i].periodicity, &evidence[i].level);
    evidence[i].f0 = f0[i];
    // A noise whose power lies low (pink, rumble) hides the periodicity in
    // the narrow band more than in the wide one: the better of the two.
    if (&signal == &signals.narrow) {
      double wide_periodicity, level;
      SearchPeriod(signals, signals.wide, option, temporal_positions[i], f0[i],
                   std::max(0.03, 1.5 * f0[i] / signals.wide.fs), &found_f0,
                   &wide_periodicity, &level);
      evidence[i].periodicity =
          std::max(evidence[i].periodicity, wide_periodicity);
    }
  }
}

// Continues the voiced run ending at frame `from` through the unvoiced
// frames in direction `step` (+1 or -1), each searched near the previous
// frame's F0, while the periodicity holds. A frame keeps the better of the
// candidates from its two sides.
void ContinueRun(const WorkingSignals &signals, const VoicingOption *option,
                 const double *temporal_positions, const double *f0,
                 int f0_length, int from, int step, FrameEvidence *evidence) {
  double previous_f0 = f0[from];
  for (int i = from + step; i >= 0 && i < f0_length && !IsVoiced(f0[i]);
       i += step) {
    const double distance =
        std::fabs(temporal_positions[i] - temporal_positions[from]) * 1000.0;
    if (distance > option->max_extension) break;
    double found_f0, periodicity, level;
    SearchPeriod(signals, ChooseSignal(signals, previous_f0), option,
                 temporal_positions[i], previous_f0,
                 option->search_range, &found_f0, &periodicity, &level);
    if (periodicity < option->extension_threshold ||
        IsOffOctave(signals, option, temporal_positions[i], found_f0))
      break;
    previous_f0 = found_f0;
    if (periodicity > evidence[i].periodicity || evidence[i].f0 == 0.0) {
      evidence[i].f0 = previous_f0;
      evidence[i].periodicity = periodicity;
      evidence[i].level = level;
    }
  }
}

// An unvoiced stretch between voiced runs: the continuation into it from
// the run on its left (from_left, -1 for none), then the one from the run on
// its right (from_right, -1 for none). Stretches share no frame.
struct Gap {
  int from_left;
  int from_right;
};

// The stretches in the order of the serial frame loop.
std::vector<Gap> GetGaps(const double *f0, int f0_length) {
  std::vector<Gap> gaps;
  int open = -1;  // the stretch whose right run is still to come
  for (int i = 0; i < f0_length; ++i) {
    if (!IsVoiced(f0[i])) continue;
    if (i > 0 && !IsVoiced(f0[i - 1])) {
      if (open >= 0)
        gaps[open].from_right = i;
      else
        gaps.push_back(Gap{-1, i});
      open = -1;
    }
    if (i + 1 < f0_length && !IsVoiced(f0[i + 1])) {
      gaps.push_back(Gap{i, -1});
      open = static_cast<int>(gaps.size()) - 1;
    }
  }
  return gaps;
}

void JudgeUnvoicedFrames(const WorkingSignals &signals,
                         const VoicingOption *option,
                         const double *temporal_positions, const double *f0,
                         int f0_length, KalvoPool *pool,
                         FrameEvidence *evidence) {
  if (option->max_extension <= 0.0) return;
  const std::vector<Gap> gaps = GetGaps(f0, f0_length);
  kalvo_parallel::ForRanges(
      pool, static_cast<int>(gaps.size()), [&](int begin, int end, int) {
        for (int g = begin; g < end; ++g) {
          if (gaps[g].from_left >= 0)
            ContinueRun(signals, option, temporal_positions, f0, f0_length,
                        gaps[g].from_left, 1, evidence);
          if (gaps[g].from_right >= 0)
            ContinueRun(signals, option, temporal_positions, f0, f0_length,
                        gaps[g].from_right, -1, evidence);
        }
      });
}

// Mean power of the kBalanceWindow of `signal` around `time`.
double PowerAround(const WorkingSignal &signal, double time) {
  const int length =
      std::max(4, static_cast<int>(kBalanceWindow * signal.fs + 0.5));
  const long start = static_cast<long>(std::floor(
      (time - signal.first_time) * signal.fs - 0.5 * length));
  double power = 0.0;
  for (int n = 0; n < length; ++n) {
    const double a = SampleAt(signal.y, start + n);
    power += a * a;
  }
  return power / length;
}

// Each frame's band balance: the power of the band signal above the wide
// signal's band (about 4 to 8 kHz) against the power within it, dB. A vowel
// keeps nearly all its power below 4 kHz; a fricative, voiced or not, has
// most of it above, where the working signals cannot see it. The band stops
// near 8 kHz so that a white noise at a high rate does not weigh more than
// at 16 kHz.
void GetBandBalance(const WorkingSignals &signals,
                    const double *temporal_positions, int begin, int end,
                    double *balance) {
  for (int i = begin; i < end; ++i) {
    const double low = PowerAround(signals.wide, temporal_positions[i]);
    const double high = std::max(
        PowerAround(signals.band, temporal_positions[i]) - low, 0.0);
    balance[i] = 10.0 * kmath::log10(std::max(high, kSilentPower) /
                                     std::max(low, kSilentPower));
  }
}

// Each frame's voiced level: the median level of the input's clearly
// periodic voiced frames (failing those in the whole contour, of the frames
// whose own candidates are clearly periodic; failing those, of all the
// input's voiced frames) within reach frames of it (0: the whole contour),
// or of the whole contour where fewer than kLocalFrames lie that near.
const int kLocalFrames = 10;
void GetVoicedLevels(const double *f0, const FrameEvidence *evidence,
                     const FrameCandidates *candidates, int f0_length,
                     int reach, double *voiced_level) {
  std::vector<int> at;
  std::vector<double> levels;
  for (int pass = 0; pass < 3 && levels.empty(); ++pass)
    for (int i = 0; i < f0_length; ++i) {
      double level = 0.0;
      bool taken = false;
      if (pass == 0 && IsVoiced(f0[i]) && evidence[i].periodicity >= 0.7) {
        level = evidence[i].level;
        taken = true;
      }
      if (pass == 1 && candidates[i].count > 0 && candidates[i].r[0] >= 0.7) {
        level = candidates[i].level;
        taken = true;
      }
      if (pass == 2 && IsVoiced(f0[i])) {
        level = evidence[i].level;
        taken = true;
      }
      if (taken) {
        at.push_back(i);
        levels.push_back(level);
      }
    }
  std::vector<double> sorted(levels);
  std::sort(sorted.begin(), sorted.end());
  const double whole = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  // The level is taken once per block of a twentieth of the reach, around
  // the block's middle frame.
  const int step = std::max(1, reach / 20);
  std::vector<double> near;
  size_t first = 0, last = 0;  // at[first, last) lie within reach of middle
  for (int block = 0; block < f0_length; block += step) {
    const int middle = block + step / 2;
    while (first < at.size() && at[first] < middle - reach) ++first;
    while (last < at.size() && at[last] <= middle + reach) ++last;
    double level = whole;
    if (reach > 0 && last - first >= static_cast<size_t>(kLocalFrames)) {
      near.assign(levels.begin() + static_cast<long>(first),
                  levels.begin() + static_cast<long>(last));
      std::nth_element(near.begin(),
                       near.begin() + static_cast<long>(near.size() / 2),
                       near.end());
      level = near[near.size() / 2];
    }
    for (int i = block; i < std::min(f0_length, block + step); ++i)
      voiced_level[i] = level;
  }
}

// Cost of a frame at level `level` dB for being voiced, beyond its
// periodicity's.
double LevelCost(const VoicingOption *option, double voiced_level,
                 double level) {
  const double quiet = voiced_level - option->level_range;
  return level < quiet ? (quiet - level) * option->level_weight : 0.0;
}

// Cost of a frame of band balance `balance` dB for being voiced: per dB
// above kBalanceMargin (the band above 4 kHz half as strong as the band
// below), which no vowel reaches and most fricatives pass.
const double kBalanceMargin = -3.0;
const double kBalanceWeight = 2.0;
double BalanceCost(double balance) {
  return balance > kBalanceMargin ? (balance - kBalanceMargin) * kBalanceWeight
                                  : 0.0;
}

// Every frame's voiced states: first the contour's own value or its
// continuation (judged against voiced_threshold); then, where the contour is
// unvoiced, the frame's own candidates not within kSameF0 of a continuation
// (judged against the stricter candidate_threshold, since nothing vouches
// for them but the correlation; a threshold of 1 offers none). A voiced
// input frame is thus kept at its value or unvoiced, never moved.
void GetPathFrames(const VoicingOption *option, const double *f0,
                   const FrameEvidence *evidence,
                   const FrameCandidates *candidates, const double *balance,
                   int f0_length, const double *voiced_level,
                   PathFrame *frames) {
  const double kSameF0 = 0.1;
  for (int i = 0; i < f0_length; ++i) {
    PathFrame &frame = frames[i];
    frame.count = 0;
    if (evidence[i].f0 > 0.0) {
      frame.f0[0] = evidence[i].f0;
      frame.cost[0] =
          (option->voiced_threshold - evidence[i].periodicity) *
              option->periodicity_weight +
          LevelCost(option, voiced_level[i], evidence[i].level) +
          BalanceCost(balance[i]);
      frame.count = 1;
    }
    if (IsVoiced(f0[i]) || option->candidate_threshold >= 1.0) continue;
    const FrameCandidates &own = candidates[i];
    for (int k = 0; k < own.count; ++k) {
      if (evidence[i].f0 > 0.0 &&
          std::fabs(own.f0[k] - evidence[i].f0) < kSameF0 * evidence[i].f0)
        continue;
      frame.f0[frame.count] = own.f0[k];
      frame.cost[frame.count] =
          (option->candidate_threshold - own.score[k]) *
              option->periodicity_weight +
          LevelCost(option, voiced_level[i], own.level) + BalanceCost(balance[i]);
      ++frame.count;
    }
  }
}

int FramesOf(double milliseconds, double hop) {
  if (hop <= 0.0 || milliseconds <= 0.0) return 1;
  return std::max(1, static_cast<int>(std::ceil(milliseconds / hop - 1e-9)));
}

// The strength of a frame: its best periodicity, that at the contour's own
// value or at any of the frame's own candidates.
double StrengthOf(const FrameEvidence &evidence,
                  const FrameCandidates &candidates) {
  double best = evidence.f0 > 0.0 ? evidence.periodicity : 0.0;
  for (int k = 0; k < candidates.count; ++k)
    best = std::max(best, candidates.r[k]);
  return std::min(1.0, std::max(0.0, best));
}

// A kept input value gives way to the correlation peak of the original
// signal next to it only where that peak is near-perfectly periodic (r of
// at least kPerfectPeriodicity, as a lone sinusoid, which carries no
// harmonics for an estimator to score, and no recorded voice) and clearly
// better: leaving at most kReplaceShare of the aperiodicity (1 - r) left at
// the value's own period. A tone read a few cents off clears both (the
// parabola through the integer lags, which judges both, is good to about a
// tenth of that share at 700 Hz and 16 kHz).
const double kPerfectPeriodicity = 0.999;
const double kReplaceShare = 0.25;
const double kPerfectOnWorking = 0.99;

// Frames voiced at the input's own value keep it, unless the correlation
// peak next to it is near-perfect and clearly better; other voiced
// frames take their state's F0 refined by StoneMask on the original signal
// (a value StoneMask cannot refine stays as found), then placed at the
// nearest correlation peak of the original signal.
void WriteContour(const double *x, int x_length, int fs,
                  const double *temporal_positions, const double *f0,
                  const FrameEvidence *evidence, const PathFrame *frames,
                  const int *choice, int f0_length, KalvoPool *pool,
                  double *refined_f0) {
  std::vector<int> added;
  std::vector<double> times, coarse;
  for (int i = 0; i < f0_length; ++i) {
    if (choice[i] < 0 || (choice[i] == 0 && IsVoiced(f0[i]))) continue;
    added.push_back(i);
    times.push_back(temporal_positions[i]);
    coarse.push_back(frames[i].f0[choice[i]]);
  }
  std::vector<double> fine(added.size());
  if (!added.empty())
    StoneMaskParallel(x, x_length, fs, times.data(), coarse.data(),
                      static_cast<int>(added.size()), pool, fine.data());
  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      refined_f0[i] = 0.0;
      if (choice[i] != 0 || !IsVoiced(f0[i])) continue;
      refined_f0[i] = f0[i];
      // Only a frame nearly as periodic on the working signal (whose few
      // samples per period cost the parabola some accuracy) can be so on x.
      if (evidence[i].periodicity < kPerfectOnWorking) continue;
      const kalvo_voicing::FinePeak peak = kalvo_voicing::FinePeriod(
          x, x_length, fs, temporal_positions[i], f0[i], kFineWindow);
      if (peak.found && peak.r >= kPerfectPeriodicity &&
          1.0 - peak.r <= kReplaceShare * (1.0 - peak.r_at_input))
        refined_f0[i] = peak.f0;
    }
  });
  for (size_t k = 0; k < added.size(); ++k)
    refined_f0[added[k]] = fine[k] > 0.0 ? fine[k] : coarse[k];
  // StoneMask reads a lone sinusoid a few cents off; the correlation peak
  // on the original signal, next to StoneMask's value, is exact there and
  // leaves speech as StoneMask placed it to within a fraction of a cent.
  kalvo_parallel::ForRanges(
      pool, static_cast<int>(added.size()), [&](int begin, int end, int) {
        for (int k = begin; k < end; ++k)
          refined_f0[added[k]] =
              kalvo_voicing::FinePeriod(x, x_length, fs, times[k],
                                        refined_f0[added[k]], kFineWindow)
                  .f0;
      });
}

}  // namespace

void InitializeVoicingOption(VoicingOption *option) {
  option->f0_floor = 40.0;
  option->f0_ceil = 1000.0;
  option->voiced_threshold = 0.6;
  option->periodicity_weight = 20.0;
  option->level_range = 16.0;
  option->level_weight = 1.0;
  option->switch_cost = 2.0;
  option->min_voiced_run = 30.0;
  option->min_unvoiced_run = 20.0;
  option->max_extension = 300.0;
  option->search_range = 0.1;
  option->extension_threshold = 0.35;
  option->window_periods = 2.0;
  option->min_window = 15.0;
  option->candidate_threshold = 0.65;
  option->octave_cost = 1.0;
  option->level_reach = 0.0;
}

const char *GetVoicingOptionError(const VoicingOption *option) {
  // Each field with its closed or open bounds, in the record's order.
  struct Range {
    double value, low, high;
    bool low_open, high_open;
    const char *message;
  };
  const VoicingOption &o = *option;
  const Range ranges[] = {
      {o.f0_floor, 10.0, 2000.0, false, true, "f0_floor must lie in [10, f0_ceil)"},
      {o.f0_ceil, o.f0_floor, 2000.0, true, false, "f0_ceil must lie in (f0_floor, 2000]"},
      {o.voiced_threshold, 0.0, 1.0, false, false, "voiced_threshold must lie in [0, 1]"},
      {o.periodicity_weight, 0.0, HUGE_VAL, true, true,
       "periodicity_weight must be positive and finite"},
      {o.level_range, 0.0, HUGE_VAL, false, true, "level_range must be >= 0 and finite"},
      {o.level_weight, 0.0, HUGE_VAL, false, true, "level_weight must be >= 0 and finite"},
      {o.switch_cost, 0.0, HUGE_VAL, false, true, "switch_cost must be >= 0 and finite"},
      {o.min_voiced_run, 0.0, 1000.0, false, false, "min_voiced_run must lie in [0, 1000]"},
      {o.min_unvoiced_run, 0.0, 1000.0, false, false, "min_unvoiced_run must lie in [0, 1000]"},
      {o.max_extension, 0.0, 10000.0, false, false, "max_extension must lie in [0, 10000]"},
      {o.search_range, 0.0, 1.0, true, true, "search_range must lie in (0, 1)"},
      {o.extension_threshold, 0.0, 1.0, false, false,
       "extension_threshold must lie in [0, 1]"},
      {o.window_periods, 0.0, 20.0, true, false, "window_periods must lie in (0, 20]"},
      {o.min_window, 0.0, 200.0, true, false, "min_window must lie in (0, 200]"},
      {o.candidate_threshold, 0.0, 1.0, false, false,
       "candidate_threshold must lie in [0, 1]"},
      {o.octave_cost, 0.0, HUGE_VAL, false, true, "octave_cost must be >= 0 and finite"},
      {o.level_reach, 0.0, 60000.0, false, false, "level_reach must lie in [0, 60000]"},
  };
  for (const Range &r : ranges) {
    // Written so that NaN fails every test.
    const bool above_low = r.low_open ? r.value > r.low : r.value >= r.low;
    const bool below_high = r.high_open ? r.value < r.high : r.value <= r.high;
    if (!(above_low && below_high && std::isfinite(r.value))) return r.message;
  }
  return nullptr;
}

void RefineVoicing(const double *x, int x_length, int fs,
                   const double *temporal_positions, const double *f0,
                   int f0_length, const VoicingOption *option,
                   double *refined_f0) {
  RefineVoicingParallel(x, x_length, fs, temporal_positions, f0, f0_length,
                        option, nullptr, refined_f0);
}

void RefineVoicingWithStrength(const double *x, int x_length, int fs,
                               const double *temporal_positions,
                               const double *f0, int f0_length,
                               const VoicingOption *option, double *refined_f0,
                               double *strength) {
  RefineVoicingWithStrengthParallel(x, x_length, fs, temporal_positions, f0,
                                    f0_length, option, nullptr, refined_f0,
                                    strength);
}

void RefineVoicingParallel(const double *x, int x_length, int fs,
                           const double *temporal_positions, const double *f0,
                           int f0_length, const VoicingOption *option,
                           KalvoPool *pool, double *refined_f0) {
  RefineVoicingWithStrengthParallel(x, x_length, fs, temporal_positions, f0,
                                    f0_length, option, pool, refined_f0,
                                    nullptr);
}

void RefineVoicingWithStrengthParallel(const double *x, int x_length, int fs,
                                       const double *temporal_positions,
                                       const double *f0, int f0_length,
                                       const VoicingOption *option,
                                       KalvoPool *pool, double *refined_f0,
                                       double *strength) {
  if (f0_length <= 0) return;
  // The input may be the output array.
  const std::vector<double> input(f0, f0 + f0_length);
  WorkingSignals signals;
  kalvo_parallel::Run(pool, 3, [&](int k, int) {
    if (k == 0)
      GetWorkingSignal(x, x_length, fs, kWideRate, &signals.wide);
    else if (k == 1)
      GetWorkingSignal(x, x_length, fs, kNarrowRate, &signals.narrow);
    else
      GetWorkingSignal(x, x_length, fs, kBandRate, &signals.band);
  });

  std::vector<FrameEvidence> evidence(f0_length);
  std::vector<FrameCandidates> candidates(f0_length);
  std::vector<double> balance(f0_length);
  kalvo_parallel::ForRanges(pool, f0_length, [&](int begin, int end, int) {
    GetBandBalance(signals, temporal_positions, begin, end, balance.data());
    JudgeVoicedFrames(signals, option, temporal_positions, input.data(),
                      begin, end, evidence.data());
    kalvo_voicing::GetPeriodicityCandidates(
        signals.wide, option->f0_floor, option->f0_ceil,
        option->min_window * 0.001, temporal_positions, begin, end,
        candidates.data());
  });
  JudgeUnvoicedFrames(signals, option, temporal_positions, input.data(),
                      f0_length, pool, evidence.data());

  const double hop =
      f0_length > 1 ? (temporal_positions[f0_length - 1] -
                       temporal_positions[0]) * 1000.0 / (f0_length - 1)
                    : 0.0;
  std::vector<double> voiced_level(f0_length);
  GetVoicedLevels(input.data(), evidence.data(), candidates.data(), f0_length,
                  hop > 0.0 ? static_cast<int>(std::min(
                                  option->level_reach / hop + 0.5, 1e9))
                            : 0,
                  voiced_level.data());
  std::vector<PathFrame> frames(f0_length);
  GetPathFrames(option, input.data(), evidence.data(), candidates.data(),
                balance.data(), f0_length, voiced_level.data(), frames.data());
  std::vector<int> choice(f0_length);
  kalvo_voicing::DecideVoicingPath(
      frames.data(), f0_length, FramesOf(option->min_voiced_run, hop),
      FramesOf(option->min_unvoiced_run, hop), option->switch_cost,
      option->octave_cost, choice.data());
  WriteContour(x, x_length, fs, temporal_positions, input.data(),
               evidence.data(), frames.data(), choice.data(), f0_length, pool, refined_f0);
  if (strength != nullptr)
    for (int i = 0; i < f0_length; ++i)
      strength[i] = StrengthOf(evidence[i], candidates[i]);
}
