// SPDX-License-Identifier: BSD-3-Clause
// Mel-cepstrum: the real cepstrum of the log power spectrum, warped onto the
// all-pass frequency axis by the frequency transformation recursion, and
// back.
#include "kalvo/mcep.h"

#include <cmath>
#include <vector>

#include "kalvo/common.h"

namespace {

// The suggestion's search: alpha in [0, 1) in steps of 1 / kAlphaSteps,
// fitted over kAlphaPoints frequencies from 0 to fs / 2.
constexpr int kAlphaSteps = 1000;
constexpr int kAlphaPoints = 1000;

bool IsUsable(int fft_size, int order, double alpha);
void Warp(const double *c, int from_order, double alpha, int to_order,
          double *previous, double *warped);
void CepstrumOfFrame(const double *spectrum, int fft_size,
                     InverseRealFFT *inverse, double *cepstrum);
void SpectrumOfFrame(const double *cepstrum, int fft_size,
                     ForwardRealFFT *forward, double *spectrum);
double AlphaDistance(double alpha, const std::vector<double> &mel);

}  // namespace

double GetMelCepstrumAlpha(int fs) {
  if (fs <= 0) return 0.0;
  // The mel scale at kAlphaPoints steps of fs / 2 / kAlphaPoints from 0,
  // normalised to end at 1.
  std::vector<double> mel(kAlphaPoints);
  const double step = fs / 2.0 / kAlphaPoints;
  for (int i = 0; i < kAlphaPoints; ++i)
    mel[i] = std::log(1.0 + step * i / 1000.0);
  const double top = mel[kAlphaPoints - 1];
  for (double &m : mel) m /= top;
  double best = 0.0;
  double best_distance = AlphaDistance(0.0, mel);
  for (int k = 1; k < kAlphaSteps; ++k) {
    const double alpha = k / static_cast<double>(kAlphaSteps);
    const double distance = AlphaDistance(alpha, mel);
    if (distance < best_distance) {
      best_distance = distance;
      best = alpha;
    }
  }
  return best;
}

void SpectralEnvelopeToMelCepstrum(const double *const *spectrogram,
                                   int f0_length, int fft_size, int order,
                                   double alpha, double **mel_cepstrum) {
  if (!IsUsable(fft_size, order, alpha)) return;
  InverseRealFFT inverse;
  InitializeInverseRealFFT(fft_size, &inverse);
  std::vector<double> cepstrum(fft_size / 2 + 1);
  std::vector<double> previous(order + 1);
  for (int i = 0; i < f0_length; ++i) {
    CepstrumOfFrame(spectrogram[i], fft_size, &inverse, cepstrum.data());
    Warp(cepstrum.data(), fft_size / 2, alpha, order, previous.data(),
         mel_cepstrum[i]);
  }
  DestroyInverseRealFFT(&inverse);
}

void MelCepstrumToSpectralEnvelope(const double *const *mel_cepstrum,
                                   int f0_length, int order, double alpha,
                                   int fft_size, double **spectrogram) {
  if (!IsUsable(fft_size, order, alpha)) return;
  ForwardRealFFT forward;
  InitializeForwardRealFFT(fft_size, &forward);
  std::vector<double> cepstrum(fft_size / 2 + 1);
  std::vector<double> previous(fft_size / 2 + 1);
  for (int i = 0; i < f0_length; ++i) {
    Warp(mel_cepstrum[i], order, -alpha, fft_size / 2, previous.data(),
         cepstrum.data());
    SpectrumOfFrame(cepstrum.data(), fft_size, &forward, spectrogram[i]);
  }
  DestroyForwardRealFFT(&forward);
}

namespace {

bool IsUsable(int fft_size, int order, double alpha) {
  const bool power_of_two = fft_size >= 4 && (fft_size & (fft_size - 1)) == 0;
  return power_of_two && order >= 0 && order <= fft_size / 2 &&
         alpha > -1.0 && alpha < 1.0;
}

// The frequency transformation of c[0 .. from_order] onto the axis of the
// all-pass constant alpha: warped[0 .. to_order]. Each input coefficient,
// from the last, passes through the cascade of all-pass sections; previous
// holds the cascade's state before the step.
void Warp(const double *c, int from_order, double alpha, int to_order,
          double *previous, double *warped) {
  const double beta = 1.0 - alpha * alpha;
  for (int j = 0; j <= to_order; ++j) warped[j] = 0.0;
  for (int i = from_order; i >= 0; --i) {
    for (int j = 0; j <= to_order; ++j) previous[j] = warped[j];
    warped[0] = c[i] + alpha * previous[0];
    if (to_order >= 1) warped[1] = beta * previous[0] + alpha * previous[1];
    for (int j = 2; j <= to_order; ++j)
      warped[j] = previous[j - 1] + alpha * (previous[j] - warped[j - 1]);
  }
}

// c[0 .. fft_size / 2] with ln P(w) / 2 = c(0) + sum_m c(m) cos(m w): the
// real cepstrum of ln P (the inverse transform of an even, real spectrum),
// c(0) halved since ln P counts it twice over the amplitude's.
void CepstrumOfFrame(const double *spectrum, int fft_size,
                     InverseRealFFT *inverse, double *cepstrum) {
  for (int k = 0; k <= fft_size / 2; ++k) {
    inverse->spectrum[k][0] = std::log(spectrum[k]);
    inverse->spectrum[k][1] = 0.0;
  }
  fft_execute(inverse->inverse_fft);
  for (int j = 0; j <= fft_size / 2; ++j)
    cepstrum[j] = inverse->waveform[j] / fft_size;
  cepstrum[0] /= 2.0;
}

// The inverse of CepstrumOfFrame: the even sequence of cepstrum (c(0)
// doubled) transformed to ln P, then exponentiated.
void SpectrumOfFrame(const double *cepstrum, int fft_size,
                     ForwardRealFFT *forward, double *spectrum) {
  forward->waveform[0] = 2.0 * cepstrum[0];
  for (int j = 1; j < fft_size / 2; ++j)
    forward->waveform[j] = forward->waveform[fft_size - j] = cepstrum[j];
  forward->waveform[fft_size / 2] = cepstrum[fft_size / 2];
  fft_execute(forward->forward_fft);
  for (int k = 0; k <= fft_size / 2; ++k)
    spectrum[k] = std::exp(forward->spectrum[k][0]);
}

// Root-mean-square distance between the warped axis of alpha at the same
// steps of pi / n, normalised to end at 1, and the normalised mel scale.
double AlphaDistance(double alpha, const std::vector<double> &mel) {
  const int n = static_cast<int>(mel.size());
  const double step = KALVO_PI / n;
  const double end = KALVO_PI - step;  // the last point, as for the mel scale
  auto warped = [alpha](double w) {
    return w + 2.0 * std::atan(alpha * std::sin(w) / (1.0 - alpha * std::cos(w)));
  };
  const double top = warped(end);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = warped(step * i) / top - mel[i];
    sum += d * d;
  }
  return std::sqrt(sum / n);
}

}  // namespace
