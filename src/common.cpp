// SPDX-License-Identifier: BSD-3-Clause
// Spectral frame helpers: the FFT length rule, DC correction, smoothing of
// power spectra, the Nuttall window, the FFT work records and the cepstral
// minimum-phase spectrum.
#include "kalvo/common.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "kalvo/matlabfunctions.h"
#include "kmath.h"

namespace {

// These helpers are declared ahead because the public functions call them before their bodies
// appear. The unnamed namespace reopened further down is the same one, so signatures there must
// match these exactly.
void SetParametersForLinearSmoothing(int boundary, int fft_size, int fs,
                                     double width, const double *input,
                                     double *mirroring_spectrum,
                                     double *mirroring_segment,
                                     double *frequency_axis);
void CompleteEvenLogSpectrum(const MinimumPhaseAnalysis *minimum_phase);
void FoldAndConjugateCepstrum(const MinimumPhaseAnalysis *minimum_phase);
void ExponentiateMinimumPhaseSpectrum(
    const MinimumPhaseAnalysis *minimum_phase);

// The header's inline helpers are emitted, and thereby exported as weak
// definitions, only where their address is taken.
struct InlineHelperTable {
  int (*min_int)(int, int);
  int (*max_int)(int, int);
  double (*min_double)(double, double);
  double (*max_double)(double, double);
  double (*safe_aperiodicity)(double);
};
// The used attribute keeps this table although nothing refers to it, and with it the
// address-taking that emits the helpers. Initialisation goes by position, and swapping a min with
// its max of the same type would still compile.
__attribute__((used)) const InlineHelperTable kExportedInlineHelpers = {
    &MyMinInt, &MyMaxInt, &MyMinDouble, &MyMaxDouble, &GetSafeAperiodicity};

}  // namespace

// Truncates log2(sample) and raises 2 to the next exponent, giving a power of two above sample:
// 1000 has log2 of about 9.97, so the exponent is 9 and the result 1024. The sample count must be
// at least 1 for the logarithm to be usable.
int GetSuitableFFTSize(int sample) {
  int exponent =
      static_cast<int>(kmath::log(static_cast<double>(sample)) /
                       0.6931471805599453);
  return static_cast<int>(kmath::exp2(static_cast<double>(exponent + 1)));
}

void DCCorrection(const double *input, double f0, int fs, int fft_size,
                  double *output) {
  // With fft_size 2048, fs 48000 and f0 100 this is 4.27 truncated to 4, so bins 0 to 4 are
  // corrected. Bin 1, at 23.4375 Hz, receives the value at 76.5625 Hz.
  const int upper_limit = static_cast<int>(fft_size * f0 / fs);
  const std::size_t axis_length = static_cast<std::size_t>(upper_limit) + 2;
  std::vector<double> low_frequency_axis(axis_length);
  std::vector<double> low_frequency_replica(axis_length - 1);

  for (std::size_t i = 0; i < axis_length; ++i)
    low_frequency_axis[i] =
        static_cast<double>(fs) * static_cast<double>(i) / fft_size;

  // Bin i reads the spectrum at the frequency f0 - a[i].
  interp1Q(f0 - low_frequency_axis[0], -static_cast<double>(fs) / fft_size,
           input, upper_limit + 3, low_frequency_axis.data(), upper_limit + 1,
           low_frequency_replica.data());

  // The replica is complete before the first write, so output may alias input.
  for (int i = 0; i <= upper_limit; ++i)
    output[i] = input[i] + low_frequency_replica[i];
}

void LinearSmoothing(const double *input, double width, int fs, int fft_size,
                     double *output) {
  const int boundary = static_cast<int>(fft_size * width / fs) + 1;
  const int half = fft_size / 2;
  const std::size_t mirrored_length = static_cast<std::size_t>(half) +
                                      2 * static_cast<std::size_t>(boundary) +
                                      1;
  const std::size_t bins = static_cast<std::size_t>(half) + 1;

  // One block: mirrored spectrum, running integral and its differences,
  // query axis, the grid positions of the two edges.
  std::unique_ptr<double[]> scratch(new double[3 * mirrored_length + 3 * bins]);
  double *mirroring_spectrum = scratch.get();
  double *mirroring_segment = mirroring_spectrum + mirrored_length;
  double *deltas = mirroring_segment + mirrored_length;
  double *frequency_axis = deltas + mirrored_length;
  double *low_positions = frequency_axis + bins;
  double *high_positions = low_positions + bins;
  SetParametersForLinearSmoothing(boundary, fft_size, fs, width, input,
                                  mirroring_spectrum, mirroring_segment,
                                  frequency_axis);

  // s[i] integrates up to the upper edge of bin i - boundary. The integral
  // is read at both edges of every window with interp1Q's steps, its
  // differences taken once for both.
  const double origin = -((boundary - 0.5) * fs) / fft_size;
  const double step = static_cast<double>(fs) / fft_size;
  const int segment_length = half + 2 * boundary + 1;
  diff(mirroring_segment, segment_length, deltas);
  deltas[segment_length - 1] = 0.0;
  for (std::size_t i = 0; i < bins; ++i)
    low_positions[i] = (frequency_axis[i] - origin) / step;
  for (std::size_t i = 0; i < bins; ++i)
    high_positions[i] = ((frequency_axis[i] + width) - origin) / step;
  for (std::size_t i = 0; i < bins; ++i) {
    const int low = static_cast<int>(low_positions[i]);
    const int high = static_cast<int>(high_positions[i]);
    const double low_level =
        deltas[low] * (low_positions[i] - low) + mirroring_segment[low];
    const double high_level =
        deltas[high] * (high_positions[i] - high) + mirroring_segment[high];
    output[i] = (high_level - low_level) / width;
  }
}

// Symmetric four-term cosine window. At both ends the terms cancel to about 0, and at the middle
// of an odd length they add up to 1. It needs at least two points, since the position is divided
// by y_length - 1.
void NuttallWindow(int y_length, double *y) {
  // In blocks, so the cosines go through the batch form (same bits).
  const int kBlock = 64;
  double c1[kBlock], c2[kBlock], c3[kBlock];
  for (int start = 0; start < y_length; start += kBlock) {
    // The last block may be short: a length of 100 is handled as 64 and then 36.
    const int count = y_length - start < kBlock ? y_length - start : kBlock;
    for (int k = 0; k < count; ++k) {
      // The position uses the index in the whole window, not in the block, so the curve runs on
      // across block borders.
      double t = (start + k) / (y_length - 1.0);
      c1[k] = 6.283185307179586 * t;
      c2[k] = 12.566370614359172 * t;
      c3[k] = 18.84955592153876 * t;
    }
    kmath::cos_array(c1, count, c1);
    kmath::cos_array(c2, count, c2);
    kmath::cos_array(c3, count, c3);
    for (int k = 0; k < count; ++k)
      y[start + k] = ((-0.487396 * c1[k] + 0.355768) + 0.144232 * c2[k]) +
                     (-0.012604) * c3[k];
  }
}

// The plan is bound to the two buffers, so they must exist first and must not be replaced later.
// Callers write waveform, execute the plan and read bins 0 to fft_size / 2 of spectrum. Each
// initialised record owns its memory until the matching destroy call.
void InitializeForwardRealFFT(int fft_size, ForwardRealFFT *forward_real_fft) {
  forward_real_fft->fft_size = fft_size;
  forward_real_fft->waveform = new double[fft_size]();
  forward_real_fft->spectrum = new fft_complex[fft_size]();
  forward_real_fft->forward_fft =
      fft_plan_dft_r2c_1d(fft_size, forward_real_fft->waveform,
                          forward_real_fft->spectrum, FFT_ESTIMATE);
}

// Call once per initialisation: the pointers are not reset after being freed.
void DestroyForwardRealFFT(ForwardRealFFT *forward_real_fft) {
  fft_destroy_plan(forward_real_fft->forward_fft);
  if (forward_real_fft->spectrum != nullptr)
    delete[] forward_real_fft->spectrum;
  if (forward_real_fft->waveform != nullptr)
    delete[] forward_real_fft->waveform;
}

// Runs the other way from the forward record: callers fill spectrum, execute and read waveform.
void InitializeInverseRealFFT(int fft_size, InverseRealFFT *inverse_real_fft) {
  inverse_real_fft->fft_size = fft_size;
  inverse_real_fft->waveform = new double[fft_size]();
  inverse_real_fft->spectrum = new fft_complex[fft_size]();
  inverse_real_fft->inverse_fft =
      fft_plan_dft_c2r_1d(fft_size, inverse_real_fft->spectrum,
                          inverse_real_fft->waveform, FFT_ESTIMATE);
}

void DestroyInverseRealFFT(InverseRealFFT *inverse_real_fft) {
  fft_destroy_plan(inverse_real_fft->inverse_fft);
  if (inverse_real_fft->spectrum != nullptr)
    delete[] inverse_real_fft->spectrum;
  if (inverse_real_fft->waveform != nullptr)
    delete[] inverse_real_fft->waveform;
}

// Input and output are separate, full-length complex buffers, as a general complex signal has no
// symmetry that would let half of it stand for the rest.
void InitializeInverseComplexFFT(int fft_size,
                                 InverseComplexFFT *inverse_complex_fft) {
  inverse_complex_fft->fft_size = fft_size;
  inverse_complex_fft->input = new fft_complex[fft_size]();
  inverse_complex_fft->output = new fft_complex[fft_size]();
  inverse_complex_fft->inverse_fft =
      fft_plan_dft_1d(fft_size, inverse_complex_fft->input,
                      inverse_complex_fft->output, FFT_BACKWARD, FFT_ESTIMATE);
}

void DestroyInverseComplexFFT(InverseComplexFFT *inverse_complex_fft) {
  fft_destroy_plan(inverse_complex_fft->inverse_fft);
  if (inverse_complex_fft->input != nullptr)
    delete[] inverse_complex_fft->input;
  if (inverse_complex_fft->output != nullptr)
    delete[] inverse_complex_fft->output;
}

// The cepstrum buffer links the two plans: the first writes it and the second reads it, so it can
// be edited between them without a copy.
void InitializeMinimumPhaseAnalysis(int fft_size,
                                    MinimumPhaseAnalysis *minimum_phase) {
  minimum_phase->fft_size = fft_size;
  minimum_phase->log_spectrum = new double[fft_size]();
  minimum_phase->minimum_phase_spectrum = new fft_complex[fft_size]();
  minimum_phase->cepstrum = new fft_complex[fft_size]();
  // The real-to-complex plan serves as the inverse transform: its input is
  // real and even.
  minimum_phase->inverse_fft =
      fft_plan_dft_r2c_1d(fft_size, minimum_phase->log_spectrum,
                          minimum_phase->cepstrum, FFT_ESTIMATE);
  // This plan reads all fft_size cepstrum entries, while the real-to-complex plan produces only 0
  // to fft_size / 2. The fold step has to set the rest.
  minimum_phase->forward_fft = fft_plan_dft_1d(
      fft_size, minimum_phase->cepstrum, minimum_phase->minimum_phase_spectrum,
      FFT_FORWARD, FFT_ESTIMATE);
}

void DestroyMinimumPhaseAnalysis(MinimumPhaseAnalysis *minimum_phase) {
  fft_destroy_plan(minimum_phase->forward_fft);
  fft_destroy_plan(minimum_phase->inverse_fft);
  if (minimum_phase->cepstrum != nullptr) delete[] minimum_phase->cepstrum;
  if (minimum_phase->log_spectrum != nullptr)
    delete[] minimum_phase->log_spectrum;
  if (minimum_phase->minimum_phase_spectrum != nullptr)
    delete[] minimum_phase->minimum_phase_spectrum;
}

// Expects the natural log of the amplitude in log_spectrum bins 0 to fft_size / 2, and leaves the
// complex spectrum in the same bins of minimum_phase_spectrum. Each step consumes what the one
// before left in the record, so the order is fixed. The const pointer protects the record's
// fields, not the buffers, which are overwritten.
void GetMinimumPhaseSpectrum(const MinimumPhaseAnalysis *minimum_phase) {
  CompleteEvenLogSpectrum(minimum_phase);
  fft_execute(minimum_phase->inverse_fft);
  FoldAndConjugateCepstrum(minimum_phase);
  fft_execute(minimum_phase->forward_fft);
  ExponentiateMinimumPhaseSpectrum(minimum_phase);
}

namespace {

// Mirrored spectrum (boundary bins beyond each end), its running integral
// and the lower edges of the smoothing windows.
void SetParametersForLinearSmoothing(int boundary, int fft_size, int fs,
                                     double width, const double *input,
                                     double *mirroring_spectrum,
                                     double *mirroring_segment,
                                     double *frequency_axis) {
  const int half = fft_size / 2;
  // With half 4 and boundary 2 the result holds input bins 2 1 0 1 2 3 4 3 2. The end bins 0 and 4
  // are the mirror points and appear once.
  for (int i = 0; i < boundary; ++i)
    mirroring_spectrum[i] = input[boundary - i];
  for (int j = 0; j < half; ++j) mirroring_spectrum[boundary + j] = input[j];
  // Starts at j = 0 to store bin half itself, which the loop before leaves out.
  for (int j = 0; j <= boundary; ++j)
    mirroring_spectrum[half + boundary + j] = input[half - j];

  // A quotient by a power of two is an exact scaling: the product with the
  // exact reciprocal is the same double, without the division.
  const bool power_of_two = fft_size > 0 && (fft_size & (fft_size - 1)) == 0;
  const double reciprocal = 1.0 / fft_size;
  const int last = half + 2 * boundary;
  // Both branches evaluate the same formulas. A size such as 1536 has no exact reciprocal and must
  // take the dividing one. Scaling by fs / fft_size turns each value into the area of a bin-wide
  // rectangle, in Hz.
  if (power_of_two) {
    for (int i = 0; i <= last; ++i)
      mirroring_segment[i] = mirroring_spectrum[i] * fs * reciprocal;
    for (int i = 0; i <= half; ++i)
      frequency_axis[i] = static_cast<double>(i) * reciprocal * fs - width * 0.5;
  } else {
    for (int i = 0; i <= last; ++i)
      mirroring_segment[i] = mirroring_spectrum[i] * fs / fft_size;
    for (int i = 0; i <= half; ++i)
      frequency_axis[i] = static_cast<double>(i) / fft_size * fs - width * 0.5;
  }
  // Must run upwards, as each entry adds the total already stored before it: areas 1, 2, 3 become
  // 1, 3, 6.
  for (int i = 1; i <= last; ++i)
    mirroring_segment[i] += mirroring_segment[i - 1];
}

// Bins above half take the values of their mirror images below it.
void CompleteEvenLogSpectrum(const MinimumPhaseAnalysis *minimum_phase) {
  const int fft_size = minimum_phase->fft_size;
  double *log_spectrum = minimum_phase->log_spectrum;
  // For size 8, bins 5, 6, 7 copy bins 3, 2, 1. Bins 0 and 4 are their own images.
  for (int i = fft_size / 2 + 1; i < fft_size; ++i)
    log_spectrum[i] = log_spectrum[fft_size - i];
}

// Keeps the causal part of the cepstrum (quefrencies 1 .. half - 1 doubled)
// and conjugates it for the conjugating forward plan.
void FoldAndConjugateCepstrum(const MinimumPhaseAnalysis *minimum_phase) {
  const int fft_size = minimum_phase->fft_size;
  const int half = fft_size / 2;
  fft_complex *cepstrum = minimum_phase->cepstrum;
  cepstrum[0][1] = -cepstrum[0][1];
  // Entries 1 to half - 1 are doubled to stand in for their mirror images, which are cleared
  // below. Entries 0 and half have no separate partner and keep their weight, so the log amplitude
  // is preserved.
  for (int i = 1; i < half; ++i) {
    cepstrum[i][0] *= 2.0;
    // The factor -2 doubles and conjugates in one step.
    cepstrum[i][1] *= -2.0;
  }
  cepstrum[half][1] = -cepstrum[half][1];
  for (int i = half + 1; i < fft_size; ++i) {
    cepstrum[i][0] = 0.0;
    cepstrum[i][1] = 0.0;
  }
}

// Complex exponential of the transformed cepstrum; the division by fft_size
// normalises the two unnormalised transforms.
void ExponentiateMinimumPhaseSpectrum(
    const MinimumPhaseAnalysis *minimum_phase) {
  const int fft_size = minimum_phase->fft_size;
  fft_complex *spectrum = minimum_phase->minimum_phase_spectrum;
  // In blocks, so the phases go through the batch sincos and the
  // magnitudes through the batch exp (same bits).
  const int kBlock = 64;
  double phase[kBlock], sine[kBlock], cosine[kBlock], magnitude[kBlock];
  const int bins = fft_size / 2 + 1;
  for (int start = 0; start < bins; start += kBlock) {
    const int count = bins - start < kBlock ? bins - start : kBlock;
    for (int k = 0; k < count; ++k) {
      phase[k] = spectrum[start + k][1] / fft_size;
      magnitude[k] = spectrum[start + k][0] / fft_size;
    }
    kmath::sincos_array(phase, count, sine, cosine);
    kmath::exp_array(magnitude, count, magnitude);
    for (int k = 0; k < count; ++k) {
      spectrum[start + k][0] = magnitude[k] * cosine[k];
      spectrum[start + k][1] = magnitude[k] * sine[k];
    }
  }
}

}  // namespace
