// Analysis, transformation and synthesis as the command-line tool runs them.
#include "cli_pipeline.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <cmath>

namespace kalvo_cli {

// Runs analysis, transformation and synthesis on one Parameters object. Analyze estimates F0 on a
// frame grid and computes envelope and aperiodicity rows for the same frames; Transform edits them
// in place; Synthesize and SynthesizeStreaming turn them into samples, whole or in blocks. The
// steps rely on contour, times and both matrices having equal frame counts. Matrix holds its
// values in one flat array with a table of row pointers, which Relink must rebuild whenever that
// array moves.
void Matrix::Resize(int r, int w) {
  rows = r;
  width = w;
  data.assign(static_cast<size_t>(r) * static_cast<size_t>(w), 0.0);
  Relink();
}

void Matrix::Relink() {
  row_pointers.resize(static_cast<size_t>(rows));
  // With a width of 513, row 2 starts at element 1026. The cast makes the product size_t, so large
  // matrices do not overflow int.
  for (int i = 0; i < rows; ++i) row_pointers[i] = data.data() + static_cast<size_t>(i) * width;
}

void DefaultF0Range(F0Method method, double *frame_period, double *f0_floor, double *f0_ceil) {
  if (method == F0Method::kDio) {
    DioOption option;
    InitializeDioOption(&option);
    *frame_period = option.frame_period;
    *f0_floor = option.f0_floor;
    *f0_ceil = option.f0_ceil;
  } else {
    HarvestOption option;
    InitializeHarvestOption(&option);
    *frame_period = option.frame_period;
    *f0_floor = option.f0_floor;
    *f0_ceil = option.f0_ceil;
  }
}

namespace {

// A setting of 0 or less keeps the library's default for the chosen method.
void ResolveSettings(const AnalysisSettings &settings, double *frame_period, double *f0_floor,
                     double *f0_ceil) {
  DefaultF0Range(settings.method, frame_period, f0_floor, f0_ceil);
  if (settings.frame_period > 0.0) *frame_period = settings.frame_period;
  if (settings.f0_floor > 0.0) *f0_floor = settings.f0_floor;
  if (settings.f0_ceil > 0.0) *f0_ceil = settings.f0_ceil;
}

}  // namespace

void EstimateF0(const std::vector<double> &x, int fs, const AnalysisSettings &settings,
                Parameters *p) {
  double frame_period, f0_floor, f0_ceil;
  ResolveSettings(settings, &frame_period, &f0_floor, &f0_ceil);
  const int x_length = static_cast<int>(x.size());
  p->fs = fs;
  p->frame_period = frame_period;
  if (settings.method == F0Method::kDio) {
    DioOption option;
    InitializeDioOption(&option);
    option.frame_period = frame_period;
    option.f0_floor = f0_floor;
    option.f0_ceil = f0_ceil;
    // Dio is not told the array sizes, so n has to come from the library for the same rate, length
    // and frame period.
    const int n = GetSamplesForDIO(fs, x_length, frame_period);
    p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
    std::vector<double> raw(static_cast<size_t>(n), 0.0);
    Dio(x.data(), x_length, fs, &option, p->temporal_positions.data(), raw.data());
    p->f0.assign(static_cast<size_t>(n), 0.0);
    // StoneMask refines the raw contour into a separate array; Harvest's contour is used as it
    // comes.
    StoneMask(x.data(), x_length, fs, p->temporal_positions.data(), raw.data(), n,
              p->f0.data());
  } else {
    HarvestOption option;
    InitializeHarvestOption(&option);
    option.frame_period = frame_period;
    option.f0_floor = f0_floor;
    option.f0_ceil = f0_ceil;
    const int n = GetSamplesForHarvest(fs, x_length, frame_period);
    p->temporal_positions.assign(static_cast<size_t>(n), 0.0);
    p->f0.assign(static_cast<size_t>(n), 0.0);
    Harvest(x.data(), x_length, fs, &option, p->temporal_positions.data(), p->f0.data());
  }
}

void Analyze(const std::vector<double> &x, int fs, const AnalysisSettings &settings,
             Parameters *p, const Progress &progress) {
  const int x_length = static_cast<int>(x.size());
  progress(settings.method == F0Method::kDio ? "F0 (DIO)" : "F0 (Harvest)", 0.0);
  // F0 comes first because CheapTrick and D4C both take its times and contour as input.
  EstimateF0(x, fs, settings, p);
  const int n = p->f0_length();

  progress("envelope (CheapTrick)", 0.45);
  CheapTrickOption cheaptrick;
  InitializeCheapTrickOption(fs, &cheaptrick);
  if (settings.f0_floor > 0.0) {
    // A lower floor needs a longer window and so a larger FFT.
    cheaptrick.f0_floor = settings.f0_floor;
    cheaptrick.fft_size = GetFFTSizeForCheapTrick(fs, &cheaptrick);
  }
  // D4C is given this size too, so both matrices get the same width, as Synthesis takes one
  // fft_size for both.
  p->fft_size = cheaptrick.fft_size;
  const int bins = p->fft_size / 2 + 1;
  p->spectrogram.Resize(n, bins);
  CheapTrick(x.data(), x_length, fs, p->temporal_positions.data(), p->f0.data(), n, &cheaptrick,
             p->spectrogram.MutableRows());

  progress("aperiodicity (D4C)", 0.75);
  D4COption d4c;
  InitializeD4COption(&d4c);
  p->aperiodicity.Resize(n, bins);
  D4C(x.data(), x_length, fs, p->temporal_positions.data(), p->f0.data(), n, p->fft_size, &d4c,
      p->aperiodicity.MutableRows());
  progress("done", 1.0);
}

namespace {

// Value of a row at a fractional bin, holding the last bin beyond the end.
double RowAt(const double *row, int width, double position) {
  if (position <= 0.0) return row[0];
  if (position >= width - 1) return row[width - 1];
  // Position 2.25 gives 0.75 * row[2] + 0.25 * row[3]. The tests above keep i + 1 inside the row.
  int i = static_cast<int>(position);
  double a = position - i;
  return row[i] * (1.0 - a) + row[i + 1] * a;
}

// Output bin k takes the value at k / ratio, so a ratio of 1.2 moves a peak from bin 100 to bin
// 120. Each row is built aside, since writing in place would overwrite bins still to be read.
// ratio must be positive.
void WarpEnvelope(double ratio, Matrix *sp) {
  std::vector<double> row(static_cast<size_t>(sp->width));
  for (int i = 0; i < sp->rows; ++i) {
    double *r = sp->row_pointers[i];
    for (int k = 0; k < sp->width; ++k) row[k] = RowAt(r, sp->width, k / ratio);
    std::copy(row.begin(), row.end(), r);
  }
}

void ResampleRows(const Matrix &in, const std::vector<double> &positions, Matrix *out) {
  out->Resize(static_cast<int>(positions.size()), in.width);
  for (size_t j = 0; j < positions.size(); ++j) {
    int i0 = static_cast<int>(positions[j]);
    // Positions must lie in [0, rows - 1]. On the last row i1 is held at i0, and a is 0 there.
    int i1 = std::min(i0 + 1, in.rows - 1);
    double a = positions[j] - i0;
    const double *r0 = in.row_pointers[i0];
    const double *r1 = in.row_pointers[i1];
    for (int k = 0; k < in.width; ++k) out->row_pointers[j][k] = r0[k] * (1.0 - a) + r1[k] * a;
  }
}

void ChangeSpeed(double speed, Parameters *p) {
  const int n = p->f0_length();
  // 101 frames become 51 at speed 2 and 201 at speed 0.5. speed must be positive.
  const int m = static_cast<int>((n - 1) / speed) + 1;
  std::vector<double> positions(static_cast<size_t>(m));
  // The clamp keeps rounding in j * speed from passing the last frame.
  for (int j = 0; j < m; ++j) positions[j] = std::min(j * speed, static_cast<double>(n - 1));
  std::vector<double> f0(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    int i0 = static_cast<int>(positions[j]);
    int i1 = std::min(i0 + 1, n - 1);
    double a = positions[j] - i0;
    // Interpolate inside voiced runs; at a voicing boundary take the nearer frame.
    if (p->f0[i0] > 0.0 && p->f0[i1] > 0.0)
      f0[j] = p->f0[i0] * (1.0 - a) + p->f0[i1] * a;
    else
      f0[j] = a < 0.5 ? p->f0[i0] : p->f0[i1];
  }
  Matrix sp, ap;
  ResampleRows(p->spectrogram, positions, &sp);
  ResampleRows(p->aperiodicity, positions, &ap);
  p->f0.swap(f0);
  p->spectrogram = std::move(sp);
  p->aperiodicity = std::move(ap);
  p->temporal_positions.resize(static_cast<size_t>(m));
  // The frame period stays as it was; the duration changes through the number of frames, so the
  // times are laid out anew.
  for (int j = 0; j < m; ++j) p->temporal_positions[j] = j * p->frame_period / 1000.0;
}

}  // namespace

void Transform(double semitones, double formant_ratio, double speed, Parameters *p) {
  if (semitones != 0.0) {
    // 12 semitones double F0 and -12 halve it. Unvoiced frames hold 0 and stay unvoiced.
    const double factor = std::pow(2.0, semitones / 12.0);
    for (double &v : p->f0) v *= factor;
  }
  if (formant_ratio != 1.0) WarpEnvelope(formant_ratio, &p->spectrogram);
  // ChangeSpeed needs two frames or more to interpolate between.
  if (speed != 1.0 && p->f0_length() > 1) ChangeSpeed(speed, p);
}

int SynthesisLength(const Parameters &p) {
  // 201 frames at 5 ms and 48000 Hz give 200 * 5 / 1000 * 48000 + 1 = 48001 samples.
  return static_cast<int>((p.f0_length() - 1) * p.frame_period / 1000.0 * p.fs) + 1;
}

void Synthesize(const Parameters &p, std::vector<double> *y) {
  const int y_length = SynthesisLength(p);
  y->assign(static_cast<size_t>(y_length), 0.0);
  Synthesis(p.f0.data(), p.f0_length(), p.spectrogram.ConstRows(), p.aperiodicity.ConstRows(),
            p.fft_size, p.frame_period, p.fs, y_length, y->data());
}

bool SynthesizeStreaming(const Parameters &p, int block,
                         const std::function<bool(const double *, int)> &sink) {
  // Frames are fed in sets of this many; the ring holds enough sets to cover
  // the synthesizer's look-ahead of about one FFT length.
  const int kFramesPerSet = 16;
  const double set_seconds = kFramesPerSet * p.frame_period / 1000.0;
  const double window_seconds = static_cast<double>(p.fft_size + 2 * block) / p.fs;
  // For an FFT size and block of 4096 at 16000 Hz and 5 ms, the window is 0.768 s and a set 0.08
  // s, so the ring gets 9 + 4 = 13 sets.
  const int ring_size = std::max(4, static_cast<int>(window_seconds / set_seconds) + 4);

  KalvoSynthesizer synthesizer;
  InitializeSynthesizer(p.fs, p.frame_period, p.fft_size, block, ring_size, &synthesizer);
  std::vector<double> f0(p.f0);  // the synthesizer takes non-const arrays
  Matrix sp = p.spectrogram;
  Matrix ap = p.aperiodicity;

  const long long total = SynthesisLength(p);
  long long delivered = 0;
  bool ok = true;
  int next = 0;
  const int n = p.f0_length();
  while (ok && next < n) {
    int count = std::min(kFramesPerSet, n - next);
    // With 17 frames left, all 17 go in at once instead of 16 and 1.
    if (n - next - count == 1) count += 1;  // never leave a one-frame set behind
    // next moves on just when the set is accepted. A refused set is offered again after the loop
    // below has drained the finished blocks.
    if (AddParameters(&f0[next], count, &sp.row_pointers[next], &ap.row_pointers[next],
                      &synthesizer) == 1) {
      next += count;
    }
    while (ok && delivered < total && Synthesis2(&synthesizer) == 1) {
      // The last block is cut so that the sink gets no more than total samples.
      int take = static_cast<int>(std::min<long long>(block, total - delivered));
      ok = sink(synthesizer.buffer, take);
      delivered += take;
    }
    // Frames remain, yet the synthesizer is still locked after its ready blocks were taken, so the
    // loop gives up here.
    if (next < n && IsLocked(&synthesizer) == 1) ok = false;
  }
  // The synthesizer holds back the last partial block; close with silence.
  std::vector<double> silence(static_cast<size_t>(block), 0.0);
  while (ok && delivered < total) {
    int take = static_cast<int>(std::min<long long>(block, total - delivered));
    ok = sink(silence.data(), take);
    delivered += take;
  }
  // Also reached when the sink refuses a block, because the loops end through ok instead of
  // returning.
  DestroySynthesizer(&synthesizer);
  return ok;
}

F0Summary SummarizeF0(const std::vector<double> &f0) {
  F0Summary s;
  std::vector<double> voiced;
  for (double v : f0)
    if (v > 0.0) voiced.push_back(v);
  // Without a voiced frame the summary keeps its initial values, and the indexing and division
  // below are not reached.
  if (f0.empty() || voiced.empty()) return s;
  s.voiced_share = static_cast<double>(voiced.size()) / f0.size();
  std::sort(voiced.begin(), voiced.end());
  const size_t h = voiced.size() / 2;
  // For 100, 110, 120 and 200, h is 2 and the median is 0.5 * (110 + 120) = 115.
  s.median = voiced.size() % 2 ? voiced[h] : 0.5 * (voiced[h - 1] + voiced[h]);
  s.minimum = voiced.front();
  s.maximum = voiced.back();
  return s;
}

}  // namespace kalvo_cli
