// SPDX-License-Identifier: BSD-3-Clause
// Evaluation driver of the voicing refinement (see eval/README.md).
//   kalvo_eval gen DIR [SEED]          writes the synthetic corpus (seeds
//                                      SEED, SEED + 1, ...; default 1)
//   kalvo_eval track WAV PREFIX        writes PREFIX.<tracker> contours
//   kalvo_eval resynth WAV TRUTH PREFIX  resynthesis with the estimator's and
//                                      the refined contour
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalvo/kalvo.h"

namespace {

const double kPi = 3.141592653589793;
const double kFramePeriod = 5.0;  // ms, every contour and the truth

// Portable deterministic generator (xorshift64 and Box-Muller).
struct Rng {
  uint64_t state;
  // The multiplication wraps modulo 2^64, which spreads neighbouring seeds such as 1 and 2 far
  // apart in the state.
  explicit Rng(uint64_t seed) : state(seed * 2862933555777941757ULL + 3037000493ULL) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Keeps the top 53 bits and scales them by 2^-53, so the result is an exact double in [0, 1): 0
  // can occur, 1 cannot.
  double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Range(double a, double b) { return a + (b - a) * Uniform(); }
  double Normal() {
    // Uniform() can return 0, whose logarithm is infinite; the lower bound keeps the result
    // finite. Taking this draw in its own statement also fixes the order of the two draws.
    double u1 = std::max(Uniform(), 1e-300);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * Uniform());
  }
};

// Two-pole filter: a1 and a2 weight the last two outputs, y1 (newest) and y2, and g scales the
// input. The state lives in the struct, so each filtered stream needs its own copy.
struct Resonator {
  double a1, a2, g, y1, y2;
};

Resonator MakeResonator(double frequency, double bandwidth, int fs) {
  Resonator r;
  // A positive bandwidth puts the poles inside the unit circle, so the filter is stable: 90 Hz at
  // 16 kHz gives a radius of about 0.982. A wider bandwidth shrinks the radius and shortens the
  // ringing.
  const double radius = std::exp(-kPi * bandwidth / fs);
  r.a1 = 2.0 * radius * std::cos(2.0 * kPi * frequency / fs);
  r.a2 = -radius * radius;
  // Makes the gain at 0 Hz exactly one, since that gain is g / (1 - a1 - a2).
  r.g = 1.0 - r.a1 - r.a2;
  r.y1 = r.y2 = 0.0;
  return r;
}

double Step(Resonator *r, double x) {
  const double y = r->g * x + r->a1 * r->y1 + r->a2 * r->y2;
  // y2 has to take the old y1 before y1 is overwritten, or both would hold the newest output.
  r->y2 = r->y1;
  r->y1 = y;
  return y;
}

// Segment classes of the truth.
enum { kSilence = 0, kVoiced = 1, kBreath = 2, kFricative = 3 };

// The four vectors run in parallel: every Add function appends one entry to each per sample, so
// one index addresses them all. The gain entries matter only for breath and fricative samples.
struct Signal {
  std::vector<double> x;
  std::vector<double> f0;    // per sample, 0 outside voiced segments
  std::vector<int> label;    // per sample, segment class
  std::vector<double> gain;  // per sample, noise level re the voiced RMS, dB
};

// Rosenberg glottal flow over one period, phase in [0, 1).
double GlottalFlow(double phase) {
  // The flow rises from 0 to 1 up to phase 0.4, falls back to 0 by 0.56 and stays closed for the
  // rest of the period. Phase 0.2 gives 0.5 and phase 0.48 about 0.71.
  const double open = 0.4, close = 0.16;
  if (phase < open) return 0.5 * (1.0 - std::cos(kPi * phase / open));
  if (phase < open + close) return std::cos(0.5 * kPi * (phase - open) / close);
  return 0.0;
}

// Raised-cosine fade at both ends, 0 at the first and last sample, so segments join without a
// click. With a ramp of 320 samples, n = 160 gives 0.5. Where a short segment makes the fades
// overlap, the fade-in is the one applied.
double Ramp(int n, int length, int ramp) {
  if (n < ramp) return 0.5 * (1.0 - std::cos(kPi * n / ramp));
  if (length - 1 - n < ramp) return 0.5 * (1.0 - std::cos(kPi * (length - 1 - n) / ramp));
  return 1.0;
}

// Appends one voiced run: a phase accumulator drives the glottal flow, its sample difference
// passes through three formant resonators, and the f0 that moved the phase is stored as the truth.
void AddVoiced(Signal *s, int fs, double lo, double hi, double seconds, Rng *rng) {
  static const double kVowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010},
                                      {530, 1840, 2480}, {570, 840, 2410},
                                      {300, 870, 2240},  {660, 1720, 2410}};
  // The modulus must equal the number of rows in kVowels.
  const double *vowel = kVowels[rng->Next() % 6];
  Resonator formants[3] = {MakeResonator(vowel[0], 90, fs),
                           MakeResonator(vowel[1], 110, fs),
                           MakeResonator(vowel[2], 170, fs)};
  const int length = static_cast<int>(seconds * fs);
  const double base = rng->Range(0.15, 0.85);
  const double depth = rng->Range(0.05, 0.3);
  const double cycles = rng->Range(0.3, 1.2);
  const double offset = rng->Range(0.0, 2.0 * kPi);
  const double amplitude = rng->Range(0.4, 1.0);
  const int ramp = static_cast<int>(0.02 * fs);
  double phase = 0.0, previous = 0.0, jitter = 1.0;
  for (int n = 0; n < length; ++n) {
    // c is the position between lo and hi on a logarithmic scale, following a slow sine: with lo =
    // 75 and hi = 150, c = 0.5 gives about 106 Hz, not 112.5.
    double c = base + depth * std::sin(2.0 * kPi * cycles * n / length + offset);
    // Needed because base + depth can reach 1.15 and base - depth can fall to -0.15.
    c = std::min(1.0, std::max(0.0, c));
    // Jitter is applied after the clamp, so f0 may lie slightly outside lo to hi.
    const double f0 = lo * std::pow(hi / lo, c) * jitter;
    phase += f0 / fs;
    if (phase >= 1.0) {
      // Subtracting 1 rather than resetting to 0 keeps the fraction of the period already passed,
      // so the pulses do not drift from f0. Jitter is drawn only here and therefore stays constant
      // within a period.
      phase -= 1.0;
      jitter = 1.0 + 0.005 * rng->Normal();
    }
    const double flow = GlottalFlow(phase);
    // The difference of the flow gives a sharp pulse where the flow closes; the small noise term
    // adds some aspiration.
    double v = (flow - previous) + 0.003 * rng->Normal();
    previous = flow;
    // The resonators are in cascade: each one filters the output of the one before.
    for (Resonator &r : formants) v = Step(&r, v);
    s->x.push_back(v * amplitude * Ramp(n, length, ramp));
    s->f0.push_back(f0);
    s->label.push_back(kVoiced);
    s->gain.push_back(0.0);
  }
}

// Appends a noise segment of unit RMS and only records its level; MakeUtterance applies the level
// once the voiced RMS is known.
void AddNoise(Signal *s, int fs, int kind, double seconds, Rng *rng) {
  // The cap keeps the fricative centre below the Nyquist frequency at low rates: 8000 Hz would
  // give 3200, while 16000 Hz and above keep 4500.
  const double center = kind == kFricative ? std::min(4500.0, 0.4 * fs) : 1500.0;
  const double bandwidth = kind == kFricative ? 2500.0 : 2000.0;
  Resonator r = MakeResonator(center, bandwidth, fs);
  // Levels against the voiced RMS: breath well below, fricatives closer.
  const double level = kind == kFricative ? rng->Range(-16.0, -8.0) : rng->Range(-26.0, -16.0);
  const int length = static_cast<int>(seconds * fs);
  const int ramp = static_cast<int>(0.01 * fs);
  const size_t first = s->x.size();
  double power = 0.0;
  for (int n = 0; n < length; ++n) {
    const double v = Step(&r, rng->Normal());
    // Power is summed before the fade, so the steady middle of the segment gets unit RMS whatever
    // share the ramps take.
    power += v * v;
    s->x.push_back(v * Ramp(n, length, ramp));
    s->f0.push_back(0.0);
    s->label.push_back(kind);
    s->gain.push_back(level);
  }
  // The two lower bounds avoid dividing by zero for an empty segment or one without power.
  const double scale = 1.0 / std::sqrt(std::max(power / std::max(length, 1), 1e-30));
  for (size_t n = first; n < s->x.size(); ++n) s->x[n] *= scale;
}

void AddSilence(Signal *s, int fs, double seconds) {
  const int length = static_cast<int>(seconds * fs);
  for (int n = 0; n < length; ++n) {
    s->x.push_back(0.0);
    s->f0.push_back(0.0);
    s->label.push_back(kSilence);
    s->gain.push_back(0.0);
  }
}

// About 4 s of utterance-like material: voiced runs separated by silences,
// breath noise and fricatives, some fricatives touching the voiced runs.
Signal MakeUtterance(int fs, double lo, double hi, double snr_db, uint64_t seed) {
  // One generator serves the whole utterance, so adding, removing or reordering a draw changes all
  // the material after it for the same seed.
  Rng rng(seed);
  Signal s;
  AddSilence(&s, fs, rng.Range(0.15, 0.3));
  // The length is checked only between passes, so the last voiced run and what follows it may go
  // past 3.6 s.
  while (s.x.size() < static_cast<size_t>(3.6 * fs)) {
    AddVoiced(&s, fs, lo, hi, rng.Range(0.15, 0.6), &rng);
    // Chances are 30 % silence, 25 % breath, 25 % fricative and 20 % breath set between two
    // silences. The first three follow the voiced run directly, and the next pass starts with
    // another voiced run.
    const double choice = rng.Uniform();
    if (choice < 0.3) {
      AddSilence(&s, fs, rng.Range(0.08, 0.3));
    } else if (choice < 0.55) {
      AddNoise(&s, fs, kBreath, rng.Range(0.15, 0.3), &rng);
    } else if (choice < 0.8) {
      AddNoise(&s, fs, kFricative, rng.Range(0.08, 0.2), &rng);
    } else {
      AddSilence(&s, fs, rng.Range(0.05, 0.15));
      AddNoise(&s, fs, kBreath, rng.Range(0.15, 0.3), &rng);
      AddSilence(&s, fs, rng.Range(0.05, 0.15));
    }
  }
  AddSilence(&s, fs, rng.Range(0.15, 0.3));

  // The reference level comes from voiced samples alone, so the amount of silence and noise does
  // not shift the levels derived from it.
  double voiced_power = 0.0;
  size_t voiced = 0;
  for (size_t n = 0; n < s.x.size(); ++n)
    if (s.label[n] == kVoiced) voiced_power += s.x[n] * s.x[n], ++voiced;
  voiced_power /= std::max<size_t>(1, voiced);
  for (size_t n = 0; n < s.x.size(); ++n)
    if (s.label[n] == kBreath || s.label[n] == kFricative)
      s.x[n] *= std::sqrt(voiced_power) * std::pow(10.0, s.gain[n] / 20.0);
  // "Clean" still carries a room-noise floor 60 dB below the voiced level.
  const double noise_db = std::isfinite(snr_db) ? snr_db : 60.0;
  // The ratio is in terms of power: 20 dB gives a noise power of voiced_power / 100, an RMS one
  // tenth of the voiced one.
  const double noise_rms = std::sqrt(voiced_power / std::pow(10.0, noise_db / 10.0));
  double peak = 0.0;
  for (double &v : s.x) {
    v += noise_rms * rng.Normal();
    peak = std::max(peak, std::fabs(v));
  }
  // Scaled last, with the noise included in the peak, so the largest sample is 0.8 and the 16-bit
  // file has headroom. Level ratios are unchanged.
  for (double &v : s.x) v *= 0.8 / peak;
  return s;
}

// Writes 4 rates x 3 ranges x 4 noise levels = 48 utterances, each with its own seed. A first seed
// of 1 uses 1 to 48, so a second corpus without shared seeds can start at 49.
int Generate(const char *dir, uint64_t first_seed) {
  const int rates[] = {16000, 22050, 44100, 48000};
  struct { const char *name; double lo, hi; } ranges[] = {
      {"low", 75.0, 150.0}, {"mid", 130.0, 280.0}, {"high", 250.0, 500.0}};
  struct { const char *name; double snr; } snrs[] = {
      {"clean", INFINITY}, {"20dB", 20.0}, {"10dB", 10.0}, {"5dB", 5.0}};
  std::string list_name = std::string(dir) + "/list.txt";
  FILE *list = std::fopen(list_name.c_str(), "w");
  if (list == nullptr) return 1;
  uint64_t seed = first_seed;
  for (int fs : rates)
    for (const auto &range : ranges)
      for (const auto &snr : snrs) {
        char name[64];
        std::snprintf(name, sizeof name, "r%d_%s_%s", fs, range.name, snr.name);
        Signal s = MakeUtterance(fs, range.lo, range.hi, snr.snr, seed++);
        std::string base = std::string(dir) + "/" + name;
        wavwrite(s.x.data(), static_cast<int>(s.x.size()), fs, 16,
                 (base + ".wav").c_str());
        FILE *truth = std::fopen((base + ".truth").c_str(), "w");
        if (truth == nullptr) return 1;
        // Taking the frame count from the estimator's own function gives the truth one line per
        // Harvest frame.
        const int frames = GetSamplesForHarvest(fs, static_cast<int>(s.x.size()),
                                                kFramePeriod);
        for (int i = 0; i < frames; ++i) {
          // Nearest sample to the frame time, held at the last sample when the time lies past the
          // end: frame 3 at 22050 Hz is 330.75, so sample 331.
          const size_t n = std::min(s.x.size() - 1,
                                    static_cast<size_t>(std::lround(i * kFramePeriod * 0.001 * fs)));
          std::fprintf(truth, "%.4f %.4f %d\n", i * kFramePeriod * 0.001,
                       s.f0[n], s.label[n]);
        }
        std::fclose(truth);
        std::fprintf(list, "%s %d %s %s\n", name, fs, range.name, snr.name);
      }
  std::fclose(list);
  return 0;
}

bool Read(const char *wav, std::vector<double> *x, int *fs) {
  // The length is needed first, to size x before wavread fills it; zero or a negative value counts
  // as failure and leaves x and fs as they were.
  const int length = GetAudioLength(wav);
  if (length <= 0) return false;
  x->resize(length);
  int nbit = 0;
  wavread(wav, fs, &nbit, x->data());
  return true;
}

void WriteContour(const std::string &name, const std::vector<double> &t,
                  const std::vector<double> &f0) {
  FILE *file = std::fopen(name.c_str(), "w");
  if (file == nullptr) return;
  for (size_t i = 0; i < t.size(); ++i) std::fprintf(file, "%.6f %.6f\n", t[i], f0[i]);
  std::fclose(file);
}

void RunHarvest(const std::vector<double> &x, int fs, std::vector<double> *t,
                std::vector<double> *f0) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  option.frame_period = kFramePeriod;
  const int n = GetSamplesForHarvest(fs, static_cast<int>(x.size()), kFramePeriod);
  // Both vectors must have the full frame count before their raw pointers are handed over. RunDio
  // does the same with its own count.
  t->resize(n);
  f0->resize(n);
  Harvest(x.data(), static_cast<int>(x.size()), fs, &option, t->data(), f0->data());
}

void RunDio(const std::vector<double> &x, int fs, std::vector<double> *t,
            std::vector<double> *f0) {
  DioOption option;
  InitializeDioOption(&option);
  option.frame_period = kFramePeriod;
  const int n = GetSamplesForDIO(fs, static_cast<int>(x.size()), kFramePeriod);
  t->resize(n);
  f0->resize(n);
  Dio(x.data(), static_cast<int>(x.size()), fs, &option, t->data(), f0->data());
  // f0 is both input and output here, so the refined values replace those from Dio in place.
  StoneMask(x.data(), static_cast<int>(x.size()), fs, t->data(), f0->data(), n,
            f0->data());
}

// KALVO_EVAL_VOICING="field=value,..." overrides the refinement's defaults,
// for trying settings by hand.
void OverrideOptions(VoicingOption *option) {
  const char *text = std::getenv("KALVO_EVAL_VOICING");
  if (text == nullptr) return;
  // Maps each accepted name to the member it sets; an option can be overridden only if it is
  // listed here.
  struct { const char *name; double *field; } fields[] = {
      {"f0_floor", &option->f0_floor},
      {"f0_ceil", &option->f0_ceil},
      {"voiced_threshold", &option->voiced_threshold},
      {"periodicity_weight", &option->periodicity_weight},
      {"level_range", &option->level_range},
      {"level_weight", &option->level_weight},
      {"switch_cost", &option->switch_cost},
      {"min_voiced_run", &option->min_voiced_run},
      {"min_unvoiced_run", &option->min_unvoiced_run},
      {"max_extension", &option->max_extension},
      {"search_range", &option->search_range},
      {"extension_threshold", &option->extension_threshold},
      {"window_periods", &option->window_periods},
      {"min_window", &option->min_window}};
  std::string rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    // Drops the item just taken, and leaves an empty string after the last one, which ends the
    // loop.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t equals = item.find('=');
    // Items without an equals sign are skipped, as are names that match no field: "f0_floor=80"
    // sets f0_floor to 80, while "f0=80" changes nothing.
    if (equals == std::string::npos) continue;
    for (const auto &f : fields)
      if (item.compare(0, equals, f.name) == 0 && std::strlen(f.name) == equals)
        *f.field = std::atof(item.c_str() + equals + 1);
  }
}

std::vector<double> Refine(const std::vector<double> &x, int fs,
                           const std::vector<double> &t,
                           const std::vector<double> &f0) {
  VoicingOption option;
  InitializeVoicingOption(&option);
  // Must follow the initialization, which would otherwise overwrite the settings from the
  // environment.
  OverrideOptions(&option);
  std::vector<double> refined(f0.size());
  RefineVoicing(x.data(), static_cast<int>(x.size()), fs, t.data(), f0.data(),
                static_cast<int>(f0.size()), &option, refined.data());
  return refined;
}

int Track(const char *wav, const char *prefix) {
  std::vector<double> x, t, f0;
  int fs = 0;
  if (!Read(wav, &x, &fs)) return 1;
  const std::string base = prefix;
  RunHarvest(x, fs, &t, &f0);
  WriteContour(base + ".harvest", t, f0);
  WriteContour(base + ".harvest_refined", t, Refine(x, fs, t, f0));
  // Reuses t and f0, so both Harvest contours have to be written before this call.
  RunDio(x, fs, &t, &f0);
  WriteContour(base + ".dio", t, f0);
  WriteContour(base + ".dio_refined", t, Refine(x, fs, t, f0));
  return 0;
}

// Analysis and synthesis with one contour; returns the share of the truly
// unvoiced frames' envelope energy given a periodic excitation (the
// aperiodicity's complement where the contour is voiced).
double Resynthesize(const std::vector<double> &x, int fs, const std::vector<double> &t,
                    const std::vector<double> &f0, const std::vector<int> &label,
                    const std::string &wav) {
  const int frames = static_cast<int>(f0.size());
  CheapTrickOption ct;
  InitializeCheapTrickOption(fs, &ct);
  // The FFT size chosen by CheapTrick's option fixes the row width, and D4C and Synthesis are
  // given the same size so that all three agree on it.
  const int bins = ct.fft_size / 2 + 1;
  std::vector<double> sp_data(static_cast<size_t>(frames) * bins), ap_data(sp_data.size());
  std::vector<double *> sp(frames), ap(frames);
  for (int i = 0; i < frames; ++i) {
    // The functions take arrays of row pointers; these point into one contiguous block per matrix,
    // which must not be resized while they are in use.
    sp[i] = &sp_data[static_cast<size_t>(i) * bins];
    ap[i] = &ap_data[static_cast<size_t>(i) * bins];
  }
  CheapTrick(x.data(), static_cast<int>(x.size()), fs, t.data(), f0.data(), frames, &ct,
             sp.data());
  D4COption d4c;
  InitializeD4COption(&d4c);
  D4C(x.data(), static_cast<int>(x.size()), fs, t.data(), f0.data(), frames, ct.fft_size,
      &d4c, ap.data());
  std::vector<double> y(x.size());
  Synthesis(f0.data(), frames, sp.data(), ap.data(), ct.fft_size, kFramePeriod, fs,
            static_cast<int>(y.size()), y.data());
  wavwrite(y.data(), static_cast<int>(y.size()), fs, 16, wav.c_str());
  double periodic = 0.0, total = 0.0;
  // The contour and the truth may differ in length; only frames present in both are counted.
  for (int i = 0; i < frames && i < static_cast<int>(label.size()); ++i) {
    if (label[i] == kVoiced) continue;
    for (int k = 0; k < bins; ++k) {
      total += sp[i][k];
      // Aperiodicity is an amplitude ratio, so it is squared to get the noise share of the power:
      // 0.6 leaves 1 - 0.36 = 0.64 of the bin as periodic.
      if (f0[i] > 0.0) periodic += sp[i][k] * (1.0 - ap[i][k] * ap[i][k]);
    }
  }
  // Without any unvoiced energy the share is reported as 0 instead of dividing by zero.
  return total > 0.0 ? periodic / total : 0.0;
}

int Resynth(const char *wav, const char *truth_name, const char *prefix) {
  std::vector<double> x, t, f0;
  int fs = 0;
  if (!Read(wav, &x, &fs)) return 1;
  std::vector<int> label;
  FILE *truth = std::fopen(truth_name, "r");
  if (truth == nullptr) return 1;
  // The time and f0 columns are parsed to step over them; only the label in the third column is
  // kept.
  double a, b;
  int c;
  while (std::fscanf(truth, "%lf %lf %d", &a, &b, &c) == 3) label.push_back(c);
  std::fclose(truth);
  RunHarvest(x, fs, &t, &f0);
  const std::string base = prefix;
  // Both runs share the signal, frame times and labels, so the two printed shares differ only
  // through the contour.
  const double estimator = Resynthesize(x, fs, t, f0, label, base + ".est.wav");
  const double refined =
      Resynthesize(x, fs, t, Refine(x, fs, t, f0), label, base + ".ref.wav");
  // Estimator first, refined second; a lower number means less unvoiced energy was given a
  // periodic excitation.
  std::printf("%.6f %.6f\n", estimator, refined);
  return 0;
}

}  // namespace

// Each command requires its exact argument count. The exit status is 0 on success, 1 when a
// command reports failure and 2 for a usage error.
int main(int argc, char **argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "gen") == 0)
    return Generate(argv[2], argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1);
  if (argc == 4 && std::strcmp(argv[1], "track") == 0) return Track(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "resynth") == 0)
    return Resynth(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: kalvo_eval gen DIR [SEED] | track WAV PREFIX | "
               "resynth WAV TRUTH PREFIX\n");
  return 2;
}
