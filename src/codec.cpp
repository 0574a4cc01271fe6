// SPDX-License-Identifier: BSD-3-Clause
// Parameter codec. Envelopes: log power on a mel-uniform grid, reordered so
// that a half-length FFT computes its cosine transform. Aperiodicity: dB
// values at the analysis bands, restored by the estimator's own
// interpolation step.
#include "kalvo/codec.h"

#include <cmath>
#include <vector>

#include "aperiodicitybands.h"
#include "kalvo/common.h"
#include "kalvo/matlabfunctions.h"
#include "kmath.h"

namespace {

// Converts between full-resolution frames and compact rows of coefficients, for spectral envelopes
// and for aperiodicity. Each envelope frame goes through logarithm, mel interpolation and cosine
// transform, and the decoder undoes these in reverse order before exponentiating. Each public
// envelope function builds its axes, twiddles and one FFT record once, then reuses them and its
// scratch arrays frame after frame, so its frames must run one at a time. Coder and decoder must
// be given the same fs, fft_size and number of dimensions, because the coded rows carry none of
// these. Aperiodicity needs no FFT: it is sampled in dB at the bands and interpolated back.
constexpr double kSqrt2 = 1.4142135623730951;
// The mel grid spans kFloorFrequency .. min(fs / 2, kCeilFrequency) Hz.
constexpr double kFloorFrequency = 40.0;
// The smaller of this and fs / 2 applies: 20000 Hz at fs = 48000, but 8000 Hz at fs = 16000. The
// bound itself is not a grid point; the last point lies one mel step below it.
constexpr double kCeilFrequency = 20000.0;
// Frames whose band values average above this (dB) count as unvoiced.
constexpr double kVoicingThresholdDb = -0.5;

// The caller sizes all three output arrays to fft_size / 2 entries.
void GetParametersForCoding(double floor_frequency, double ceil_frequency,
                            int fs, int fft_size, double *mel_axis,
                            double *frequency_axis, fft_complex *weight);
void CodeOneFrame(const double *spectrum, const double *frequency_axis,
                  const double *mel_axis, const fft_complex *weight,
                  int max_dimension, int number_of_dimensions,
                  ForwardRealFFT *forward_real_fft, double *log_spectrum,
                  double *mel_spectrum, double *coded_spectral_envelope);
void DCTForCodec(const double *mel_spectrum, int max_dimension,
                 const fft_complex *weight, ForwardRealFFT *forward_real_fft,
                 int number_of_dimensions, double *mel_cepstrum);
// Unlike the coding grid, mel_axis comes back in Hz, because the decoder interpolates over bin
// frequencies.
void GetParametersForDecoding(double floor_frequency, double ceil_frequency,
                              int fs, int fft_size, int number_of_dimensions,
                              double *mel_axis, double *frequency_axis,
                              fft_complex *weight);
void DecodeOneFrame(const double *coded_spectral_envelope,
                    const double *frequency_axis, const double *mel_axis,
                    const fft_complex *weight, int max_dimension,
                    int number_of_dimensions,
                    InverseComplexFFT *inverse_complex_fft,
                    double *mel_spectrum, double *spectrogram);
void IDCTForCodec(const double *mel_cepstrum, int max_dimension,
                  const fft_complex *weight,
                  InverseComplexFFT *inverse_complex_fft,
                  int number_of_dimensions, double *mel_spectrum);
double FrequencyToMel(double frequency);
double MelToFrequency(double mel);
bool CheckVUV(const double *coded_aperiodicity, int number_of_aperiodicities,
              double *tmp_aperiodicity);

}  // namespace

// Reads fft_size / 2 + 1 power values per frame and writes number_of_dimensions coefficients to
// each output row. The power must be positive to have a finite logarithm. A rejected dimension
// count returns before any row is touched.
void CodeSpectralEnvelope(const double *const *spectrogram, int f0_length,
                          int fs, int fft_size, int number_of_dimensions,
                          double **coded_spectral_envelope) {
  // Coefficient k needs bin k of the half-length real transform.
  if (number_of_dimensions < 1 || number_of_dimensions > fft_size / 4 + 1)
    return;
  // With fft_size = 1024 the transform has 512 points and yields bins 0 .. 256, so at most 257
  // coefficients can be coded.
  const int max_dimension = fft_size / 2;
  std::vector<double> mel_axis(max_dimension);
  std::vector<double> frequency_axis(max_dimension);
  std::vector<fft_complex> weight(max_dimension);
  GetParametersForCoding(kFloorFrequency,
                         MyMinDouble(0.5 * fs, kCeilFrequency), fs, fft_size,
                         mel_axis.data(), frequency_axis.data(),
                         weight.data());

  ForwardRealFFT forward_real_fft = {};
  // The plan is bound to the record's own waveform and spectrum buffers, so every frame passes
  // through the same memory. The record owns these buffers and needs the matching destroy call
  // after the loop.
  InitializeForwardRealFFT(max_dimension, &forward_real_fft);
  std::vector<double> log_spectrum(max_dimension + 1);
  std::vector<double> mel_spectrum(max_dimension);
  for (int i = 0; i < f0_length; ++i)
    CodeOneFrame(spectrogram[i], frequency_axis.data(), mel_axis.data(),
                 weight.data(), max_dimension, number_of_dimensions,
                 &forward_real_fft, log_spectrum.data(), mel_spectrum.data(),
                 coded_spectral_envelope[i]);
  DestroyForwardRealFFT(&forward_real_fft);
}

void DecodeSpectralEnvelope(const double *const *coded_spectral_envelope,
                            int f0_length, int fs, int fft_size,
                            int number_of_dimensions, double **spectrogram) {
  // Same limit as in the coder, so any row length the coder accepts can be decoded. Otherwise the
  // spectrogram rows are left as they were.
  if (number_of_dimensions < 1 || number_of_dimensions > fft_size / 4 + 1)
    return;
  const int max_dimension = fft_size / 2;
  // Two entries more than the coding grid: one knot at 0 Hz and one at fs / 2, so that
  // interpolation covers every bin.
  std::vector<double> mel_axis(max_dimension + 2);
  std::vector<double> frequency_axis(max_dimension + 1);
  std::vector<fft_complex> weight(number_of_dimensions);
  GetParametersForDecoding(kFloorFrequency,
                           MyMinDouble(0.5 * fs, kCeilFrequency), fs,
                           fft_size, number_of_dimensions, mel_axis.data(),
                           frequency_axis.data(), weight.data());

  InverseComplexFFT inverse_complex_fft = {};
  InitializeInverseComplexFFT(max_dimension, &inverse_complex_fft);
  std::vector<double> mel_spectrum(max_dimension + 2);
  for (int i = 0; i < f0_length; ++i)
    DecodeOneFrame(coded_spectral_envelope[i], frequency_axis.data(),
                   mel_axis.data(), weight.data(), max_dimension,
                   number_of_dimensions, &inverse_complex_fft,
                   mel_spectrum.data(), spectrogram[i]);
  DestroyInverseComplexFFT(&inverse_complex_fft);
}

void CodeAperiodicity(const double *const *aperiodicity, int f0_length,
                      int fs, int fft_size, double **coded_aperiodicity) {
  const int number_of_aperiodicities = GetNumberOfAperiodicities(fs);
  // With no analysis band there is nothing to store, and the coded rows stay unwritten.
  if (number_of_aperiodicities < 1) return;
  std::vector<double> coarse_frequency_axis(number_of_aperiodicities);
  for (int i = 0; i < number_of_aperiodicities; ++i)
    coarse_frequency_axis[i] = kFrequencyInterval * (i + 1.0);

  std::vector<double> tmp_aperiodicity(fft_size / 2 + 1);
  for (int i = 0; i < f0_length; ++i) {
    kmath::log10_array(aperiodicity[i], fft_size / 2 + 1,
                       tmp_aperiodicity.data());
    // The factor 20 treats the values as amplitude ratios: 0.1 becomes -20 dB and 1.0 becomes 0
    // dB.
    for (int j = 0; j <= fft_size / 2; ++j)
      tmp_aperiodicity[j] = 20.0 * tmp_aperiodicity[j];
    // The source grid is uniform, so its origin and bin spacing replace an explicit axis.
    // Interpolating after the logarithm means that a band between two bins gets a mean in dB, not
    // in linear amplitude.
    interp1Q(0.0, static_cast<double>(fs) / fft_size,
             tmp_aperiodicity.data(), fft_size / 2 + 1,
             coarse_frequency_axis.data(), number_of_aperiodicities,
             coded_aperiodicity[i]);
  }
}

void DecodeAperiodicity(const double *const *coded_aperiodicity,
                        int f0_length, int fs, int fft_size,
                        double **aperiodicity) {
  // Must come before the loop: frames judged unvoiced are skipped there and keep the values
  // written here.
  InitializeAperiodicity(f0_length, fft_size, aperiodicity);
  const int number_of_aperiodicities = GetNumberOfAperiodicities(fs);

  // The quotient first, unlike the estimator's fs * k / fft_size.
  std::vector<double> frequency_axis(fft_size / 2 + 1);
  for (int i = 0; i <= fft_size / 2; ++i)
    frequency_axis[i] = static_cast<double>(fs) / fft_size * i;

  std::vector<double> coarse_frequency_axis(number_of_aperiodicities + 2);
  std::vector<double> coarse_aperiodicity(number_of_aperiodicities + 2);
  // Sets the two end entries once. The loop overwrites only entries 1 .. n between them, so the
  // ends serve every frame.
  InitializeCoarseAperiodicity(fs, number_of_aperiodicities,
                               coarse_frequency_axis.data(),
                               coarse_aperiodicity.data());

  for (int i = 0; i < f0_length; ++i) {
    if (!CheckVUV(coded_aperiodicity[i], number_of_aperiodicities,
                  coarse_aperiodicity.data()))
      continue;
    GetAperiodicity(coarse_frequency_axis.data(), coarse_aperiodicity.data(),
                    number_of_aperiodicities, frequency_axis.data(), fft_size,
                    aperiodicity[i]);
  }
}

namespace {

// mel_axis: the N-point mel grid; frequency_axis: the mel positions of bins
// 0 .. N - 1; weight: N twiddles of the cosine transform (N = fft_size / 2).
void GetParametersForCoding(double floor_frequency, double ceil_frequency,
                            int fs, int fft_size, double *mel_axis,
                            double *frequency_axis, fft_complex *weight) {
  const int max_dimension = fft_size / 2;
  const double floor_mel = FrequencyToMel(floor_frequency);
  const double ceil_mel = FrequencyToMel(ceil_frequency);

  for (int i = 0; i < max_dimension; ++i) {
    // Dividing by max_dimension rather than max_dimension - 1 leaves out the upper bound. The
    // decoder uses the same formula, and the two must stay identical or decoded envelopes shift in
    // frequency.
    mel_axis[i] = (ceil_mel - floor_mel) * i / max_dimension + floor_mel;
    frequency_axis[i] =
        FrequencyToMel(static_cast<double>(fs) * i / fft_size);
  }

  const double sqrt_fft_size = std::sqrt(static_cast<double>(fft_size));
  for (int i = 0; i < max_dimension; ++i) {
    const double angle = i * KALVO_PI / fft_size;
    // The factor 2 / sqrt(fft_size) equals sqrt(2 / N), the orthonormal cosine transform scale.
    // For fft_size = 1024 it is 2 / 32 = 0.0625.
    weight[i][0] = 2.0 * kmath::cos(angle) / sqrt_fft_size;
    weight[i][1] = 2.0 * kmath::sin(angle) / sqrt_fft_size;
  }
  // The constant term needs sqrt(1 / N) instead. Its sine part is already zero, so only the real
  // part is scaled.
  weight[0][0] /= kSqrt2;
}

// The coefficients describe log power, so a gain change of the whole frame moves only coefficient
// 0. log_spectrum and mel_spectrum are scratch, overwritten on each call.
void CodeOneFrame(const double *spectrum, const double *frequency_axis,
                  const double *mel_axis, const fft_complex *weight,
                  int max_dimension, int number_of_dimensions,
                  ForwardRealFFT *forward_real_fft, double *log_spectrum,
                  double *mel_spectrum, double *coded_spectral_envelope) {
  kmath::log_array(spectrum, max_dimension + 1, log_spectrum);
  interp1(frequency_axis, log_spectrum, max_dimension, mel_axis,
          max_dimension, mel_spectrum);
  DCTForCodec(mel_spectrum, max_dimension, weight, forward_real_fft,
              number_of_dimensions, coded_spectral_envelope);
}

// Cosine transform of max_dimension values through one real FFT of the same
// length: even-indexed samples ascending, then odd-indexed ones descending.
void DCTForCodec(const double *mel_spectrum, int max_dimension,
                 const fft_complex *weight, ForwardRealFFT *forward_real_fft,
                 int number_of_dimensions, double *mel_cepstrum) {
  const int half = max_dimension / 2;
  double *waveform = forward_real_fft->waveform;
  // For eight values the order is 0, 2, 4, 6, 7, 5, 3, 1. max_dimension must be even, or the last
  // slot would not be written.
  for (int i = 0; i < half; ++i) {
    waveform[i] = mel_spectrum[i * 2];
    waveform[i + half] = mel_spectrum[max_dimension - (i * 2) - 1];
  }
  fft_execute(forward_real_fft->forward_fft);

  const fft_complex *spectrum = forward_real_fft->spectrum;
  // This extra division makes coefficient 0 the plain mean of the grid values: a constant log
  // power c gives c there and 0 in all the others.
  const double normalization = std::sqrt(static_cast<double>(max_dimension));
  // The minus sign gives the cosine transform when the plan's exponent is positive, e^(+2 pi i
  // kn/N). A plan with the opposite sign would need a plus here.
  for (int i = 0; i < number_of_dimensions; ++i)
    mel_cepstrum[i] = (spectrum[i][0] * weight[i][0] -
                       spectrum[i][1] * weight[i][1]) /
                      normalization;
}

// mel_axis: N + 2 grid frequencies in Hz, 0 and fs / 2 at the ends;
// frequency_axis: the N + 1 bin frequencies; weight: number_of_dimensions
// twiddles of the inverse cosine transform.
void GetParametersForDecoding(double floor_frequency, double ceil_frequency,
                              int fs, int fft_size, int number_of_dimensions,
                              double *mel_axis, double *frequency_axis,
                              fft_complex *weight) {
  const int max_dimension = fft_size / 2;
  const double floor_mel = FrequencyToMel(floor_frequency);
  const double ceil_mel = FrequencyToMel(ceil_frequency);

  mel_axis[0] = 0.0;
  // The grid stays strictly between the two end knots as long as fs / 2 exceeds the floor
  // frequency, so the axis ascends without duplicates.
  for (int i = 0; i < max_dimension; ++i)
    mel_axis[i + 1] = MelToFrequency(
        (ceil_mel - floor_mel) * i / max_dimension + floor_mel);
  mel_axis[max_dimension + 1] = 0.5 * fs;

  for (int i = 0; i <= max_dimension; ++i)
    frequency_axis[i] = static_cast<double>(fs) * i / fft_size;

  const double sqrt_fft_size = std::sqrt(static_cast<double>(fft_size));
  for (int i = 0; i < number_of_dimensions; ++i) {
    const double angle = i * KALVO_PI / fft_size;
    // Here the root multiplies, undoing the coder's division. Together with the bias in
    // IDCTForCodec, coefficient 0 is scaled by N: for fft_size = 1024, 22.63 * 22.63 = 512.
    weight[i][0] = kmath::cos(angle) * sqrt_fft_size;
    weight[i][1] = kmath::sin(angle) * sqrt_fft_size;
  }
  weight[0][0] /= kSqrt2;
}

void DecodeOneFrame(const double *coded_spectral_envelope,
                    const double *frequency_axis, const double *mel_axis,
                    const fft_complex *weight, int max_dimension,
                    int number_of_dimensions,
                    InverseComplexFFT *inverse_complex_fft,
                    double *mel_spectrum, double *spectrogram) {
  IDCTForCodec(coded_spectral_envelope, max_dimension, weight,
               inverse_complex_fft, number_of_dimensions, mel_spectrum);
  // mel_spectrum[1 .. N] holds the grid values; flat extension to 0 Hz and
  // to fs / 2.
  mel_spectrum[0] = mel_spectrum[1];
  // Both copies must follow the inverse transform, which fills only the inner entries. At fs =
  // 48000, bins from the last grid point up to 24000 Hz thus repeat its value.
  mel_spectrum[max_dimension + 1] = mel_spectrum[max_dimension];

  interp1(mel_axis, mel_spectrum, max_dimension + 2, frequency_axis,
          max_dimension + 1, spectrogram);
  // Removes the factor N left by IDCTForCodec. This has to happen before the exponential, where a
  // leftover factor would become a power.
  for (int i = 0; i <= max_dimension; ++i)
    spectrogram[i] = spectrogram[i] / max_dimension;
  kmath::exp_array(spectrogram, max_dimension + 1, spectrogram);
}

// Inverse of DCTForCodec, scaled by max_dimension: writes the grid values to
// mel_spectrum[1 .. max_dimension] in grid order. The backward complex plan
// conjugates its output, so its real parts are Re(sum Y[k] e^(-2 pi i kn/N)).
void IDCTForCodec(const double *mel_cepstrum, int max_dimension,
                  const fft_complex *weight,
                  InverseComplexFFT *inverse_complex_fft,
                  int number_of_dimensions, double *mel_spectrum) {
  const double bias = std::sqrt(static_cast<double>(max_dimension));
  fft_complex *input = inverse_complex_fft->input;
  for (int i = 0; i < number_of_dimensions; ++i) {
    input[i][0] = mel_cepstrum[i] * weight[i][0] * bias;
    input[i][1] = -(mel_cepstrum[i] * weight[i][1] * bias);
  }
  // Dropped coefficients count as zero, which smooths the envelope. Clearing them for each frame
  // also means nothing depends on what an earlier transform left in the buffer.
  for (int i = number_of_dimensions; i < max_dimension; ++i) {
    input[i][0] = 0.0;
    input[i][1] = 0.0;
  }
  fft_execute(inverse_complex_fft->inverse_fft);

  const fft_complex *output = inverse_complex_fft->output;
  const int half = max_dimension / 2;
  // Undoes the coder's reordering: output 0 is grid value 0, output N - 1 is grid value 1, output
  // 1 is grid value 2. The indices are one higher because slot 0 is kept for the 0 Hz knot.
  for (int i = 0; i < half; ++i) {
    mel_spectrum[i * 2 + 1] = output[i][0];
    mel_spectrum[i * 2 + 2] = output[max_dimension - i - 1][0];
  }
}

// 0 Hz maps to 0 mel and 700 Hz to about 781 mel.
double FrequencyToMel(double frequency) {
  return 1127.01048 * kmath::log(frequency / 700.0 + 1.0);
}

// Exact algebraic inverse of FrequencyToMel; both must keep the same two constants.
double MelToFrequency(double mel) {
  return (kmath::exp(mel / 1127.01048) - 1.0) * 700.0;
}

// Copies the band values into tmp_aperiodicity[1 .. n]; true for a voiced
// frame. With no bands there is nothing to average and the frame is voiced.
bool CheckVUV(const double *coded_aperiodicity, int number_of_aperiodicities,
              double *tmp_aperiodicity) {
  double sum = 0.0;
  for (int i = 0; i < number_of_aperiodicities; ++i) {
    tmp_aperiodicity[i + 1] = coded_aperiodicity[i];
    sum += coded_aperiodicity[i];
  }
  if (number_of_aperiodicities == 0) return true;
  // Bands of -0.2 and -0.4 dB average -0.3 and make the frame unvoiced; 0 and -20 dB average -10
  // and make it voiced. An average of exactly -0.5 is voiced, and so is NaN, because the negated
  // comparison is then true.
  return !(sum / number_of_aperiodicities > kVoicingThresholdDb);
}

}  // namespace
