// SPDX-License-Identifier: BSD-3-Clause
// The page's short-time spectrogram: a Hann-windowed power spectrum of the
// waveform on the analysis frame grid, in dB, reduced to the image rows the
// page stores. Computed with the library's own FFT.
//
// Typical calling sequence:
//   StftGrid g = {fs, hop_ms, columns, window_ms};
//   std::vector<double> db = StftDb(x, x_length, g, row_freqs);
#ifndef KALVO_REPORT_STFT_H_
#define KALVO_REPORT_STFT_H_

#include <vector>

namespace kalvo_report {

// Narrow band, 40 ms: mainlobe nulls 4 / 40 ms = 100 Hz apart, so the
// harmonics of voices from about 75 Hz up stand apart, while a fast F0 glide
// still smears the upper harmonics little. Hann's sidelobes (-31 dB, falling
// 18 dB per octave) stay below the image's range beyond a few bins.
constexpr double kNarrowBandMs = 40.0;
// Wide band, 5 ms: shorter than a pitch period of most voices, so the
// harmonics merge into formant bands and each glottal pulse shows as a
// vertical striation.
constexpr double kWideBandMs = 5.0;
// Windows shorter than this count as wide band.
constexpr double kWideBandBelowMs = 20.0;
constexpr double kMinWindowMs = 1.0, kMaxWindowMs = 100.0;
// Longer hops average windows this far apart at most (and at most half a
// window apart), so that no stretch of the waveform falls between two columns.
constexpr double kStftMaxSubHopMs = 10.0;
// FFT bins at most this wide (zero padding), so that a short window's
// mainlobe is drawn smoothly over the image's rows.
constexpr double kStftMaxBinHz = 32.0;

struct StftGrid {
  int fs = 0;                 // Hz, >= 1
  double hop_ms = 0.0;        // > 0; column c lies at c * hop_ms
  int columns = 0;            // >= 1
  double window_ms = kNarrowBandMs;  // Hann window length
};

// Window length in samples (>= 1) and FFT size (a power of two >= 2, at
// least the window) used at rate fs.
int StftWindowLength(int fs, double window_ms);
int StftFftSize(int fs, double window_ms);
// 10 log10 of what a noise of unit power density reads in dB re a
// full-scale sine with this window (depends on its length).
double StftNoiseDb(int fs, double window_ms);

// columns x freqs.size() values, column-major: the power spectrum of the
// waveform around each column's time in dB relative to a full-scale sine
// (a sine of amplitude A reads 20 log10 A at its frequency, less the
// window's loss half a bin off), each row the loudest FFT bin in the band
// between the midpoints to its neighbouring row frequencies (Hz, ascending,
// within 0 to fs/2; at least 2) or next to it. A column whose
// hop exceeds the sub-hop averages the power of windows spread evenly
// over the hop. Samples outside x, and non-finite ones, count as zero.
std::vector<double> StftDb(const double *x, int x_length, const StftGrid &grid,
                           const std::vector<double> &freqs);

}  // namespace kalvo_report

#endif  // KALVO_REPORT_STFT_H_
