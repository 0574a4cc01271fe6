// SPDX-License-Identifier: BSD-3-Clause
// Synthetic test signals whose F0 and spectral envelope are known exactly,
// and a few measures shared by the tests and benchmarks.
#ifndef KALVO_TESTS_SUPPORT_SIGNALS_H_
#define KALVO_TESTS_SUPPORT_SIGNALS_H_

#include <cmath>
#include <cstdint>
#include <vector>

// The library's own elementary functions (compiled into every test and
// benchmark), so the signals carry the same bits on every machine.
#include "kmath.h"

namespace kalvo_test {

constexpr double kTwoPi = 6.283185307179586;

// Deterministic uniform/normal source independent of the library's generator
// and of the standard library's distributions (portable bit patterns).
struct TestRng {
  uint64_t state;
  explicit TestRng(uint64_t seed) : state(seed * 2862933555777941757ULL + 3037000493ULL) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double Normal() {
    double u1 = Uniform();
    double u2 = Uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * kmath::log(u1)) * kmath::cos(kTwoPi * u2);
  }
};

// F0 contour sampled per sample (Hz; 0 = unvoiced/silent).
using Contour = std::vector<double>;

inline Contour ConstantContour(double f0, int fs, double seconds) {
  return Contour(static_cast<size_t>(fs * seconds), f0);
}

// Linear glide from f_start to f_end over the whole duration.
inline Contour GlideContour(double f_start, double f_end, int fs, double seconds) {
  Contour c(static_cast<size_t>(fs * seconds));
  for (size_t i = 0; i < c.size(); ++i)
    c[i] = f_start + (f_end - f_start) * static_cast<double>(i) / c.size();
  return c;
}

// Sinusoidal vibrato around f_center (depth in Hz, rate in Hz).
inline Contour VibratoContour(double f_center, double depth, double rate, int fs,
                              double seconds) {
  Contour c(static_cast<size_t>(fs * seconds));
  for (size_t i = 0; i < c.size(); ++i)
    c[i] = f_center + depth * kmath::sin(kTwoPi * rate * i / fs);
  return c;
}

// Sets the contour to 0 (silence) on [t0, t1) seconds.
inline void Silence(Contour *c, int fs, double t0, double t1) {
  for (size_t i = static_cast<size_t>(t0 * fs); i < c->size() && i < static_cast<size_t>(t1 * fs); ++i)
    (*c)[i] = 0.0;
}

// Sum of harmonics k*f0 below 0.45*fs with amplitude amp/k, phase-continuous.
// Samples where the contour is 0 are silent.
inline std::vector<double> HarmonicComplex(const Contour &f0, int fs, double amp = 0.5,
                                           int max_harmonics = 40) {
  std::vector<double> x(f0.size(), 0.0);
  double phase = 0.0;
  for (size_t i = 0; i < f0.size(); ++i) {
    if (f0[i] <= 0.0) continue;
    double s = 0.0;
    for (int k = 1; k <= max_harmonics && k * f0[i] < 0.45 * fs; ++k)
      s += kmath::sin(k * phase) / k;
    x[i] = amp * s * 0.6;
    phase += kTwoPi * f0[i] / fs;
    if (phase > kTwoPi * 1000.0) phase = std::fmod(phase, kTwoPi);
  }
  return x;
}

inline std::vector<double> Sine(double f, int fs, double seconds, double amp = 0.5) {
  std::vector<double> x(static_cast<size_t>(fs * seconds));
  for (size_t i = 0; i < x.size(); ++i) x[i] = amp * kmath::sin(kTwoPi * f * i / fs);
  return x;
}

// Two-pole resonator: centre frequency and bandwidth in Hz.
struct Resonator {
  double frequency;
  double bandwidth;
};

// A fixed vowel-like cascade used as the "true" envelope of source-filter signals.
inline std::vector<Resonator> DefaultFormants() {
  return {{700.0, 130.0}, {1220.0, 70.0}, {2600.0, 160.0}};
}

inline void ResonatorCoefficients(const Resonator &r, int fs, double *a1, double *a2, double *g) {
  double radius = kmath::exp(-3.141592653589793 * r.bandwidth / fs);
  double theta = kTwoPi * r.frequency / fs;
  *a1 = 2.0 * radius * kmath::cos(theta);
  *a2 = -radius * radius;
  *g = 1.0 - *a1 - *a2;  // unit gain at DC
}

// Power response |H(f)|^2 of the cascade at frequency f (Hz).
inline double CascadePowerResponse(const std::vector<Resonator> &rs, int fs, double f) {
  double p = 1.0;
  double w = kTwoPi * f / fs;
  for (const Resonator &r : rs) {
    double a1, a2, g;
    ResonatorCoefficients(r, fs, &a1, &a2, &g);
    // H(z) = g / (1 - a1 z^-1 - a2 z^-2)
    double re = 1.0 - a1 * kmath::cos(w) - a2 * kmath::cos(2 * w);
    double im = a1 * kmath::sin(w) + a2 * kmath::sin(2 * w);
    p *= g * g / (re * re + im * im);
  }
  return p;
}

inline void ApplyCascade(const std::vector<Resonator> &rs, int fs, std::vector<double> *x) {
  for (const Resonator &r : rs) {
    double a1, a2, g;
    ResonatorCoefficients(r, fs, &a1, &a2, &g);
    double y1 = 0.0, y2 = 0.0;
    for (double &v : *x) {
      double y = g * v + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
}

// Unit pulses at the instants of a phase-accumulated contour (one pulse per
// period, at the nearest sample), optionally through a resonator cascade.
// The level is scaled so the peak is about `peak`.
inline std::vector<double> PulseTrain(const Contour &f0, int fs,
                                      const std::vector<Resonator> &formants,
                                      double peak = 0.5) {
  std::vector<double> x(f0.size(), 0.0);
  double phase = 1.0;  // start with a pulse at sample 0 of a voiced run
  for (size_t i = 0; i < f0.size(); ++i) {
    if (f0[i] <= 0.0) {
      phase = 1.0;
      continue;
    }
    if (phase >= 1.0) {
      x[i] = 1.0;
      phase -= 1.0;
    }
    phase += f0[i] / fs;
  }
  ApplyCascade(formants, fs, &x);
  double m = 0.0;
  for (double v : x) m = std::fmax(m, std::fabs(v));
  if (m > 0.0)
    for (double &v : x) v *= peak / m;
  return x;
}

inline double Power(const std::vector<double> &x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return x.empty() ? 0.0 : s / x.size();
}

// Adds white Gaussian noise at the given SNR (dB) relative to x's power.
inline void AddNoise(std::vector<double> *x, double snr_db, uint64_t seed) {
  TestRng rng(seed);
  double sigma = std::sqrt(Power(*x) / kmath::pow(10.0, snr_db / 10.0));
  for (double &v : *x) v += sigma * rng.Normal();
}

inline std::vector<double> WhiteNoise(size_t n, double sigma, uint64_t seed) {
  TestRng rng(seed);
  std::vector<double> x(n);
  for (double &v : x) v = sigma * rng.Normal();
  return x;
}

// True F0 at time t (s) from a per-sample contour (0 outside it).
inline double ContourAt(const Contour &c, int fs, double t) {
  long i = std::lround(t * fs);
  if (i < 0 || static_cast<size_t>(i) >= c.size()) return 0.0;
  return c[static_cast<size_t>(i)];
}

// True when the contour is voiced and constant-voicing over [t - margin, t + margin].
inline bool SafelyVoiced(const Contour &c, int fs, double t, double margin) {
  for (double u = t - margin; u <= t + margin; u += 0.001)
    if (ContourAt(c, fs, u) <= 0.0) return false;
  return true;
}

inline bool SafelyUnvoiced(const Contour &c, int fs, double t, double margin) {
  for (double u = t - margin; u <= t + margin; u += 0.001) {
    long i = std::lround(u * fs);
    if (i >= 0 && static_cast<size_t>(i) < c.size() && c[static_cast<size_t>(i)] > 0.0) return false;
  }
  return true;
}

}  // namespace kalvo_test

#endif  // KALVO_TESTS_SUPPORT_SIGNALS_H_
