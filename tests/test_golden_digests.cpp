// SPDX-License-Identifier: BSD-3-Clause
// Bit-exactness guard: 64-bit digests of every stage's output on fixed
// synthetic inputs at three rates, recorded from the reference build. Any
// change to the arithmetic of a stage (a reordered sum, a contracted
// multiply-add, a different table) shows up as a changed digest; speed work
// must leave all of them untouched.
//
// Re-recorded once, on purpose, when every cos, sin, exp, exp2, log, log10
// and pow in the library (and in the test signals) moved from the platform's
// libm to its own functions (src/kmath.cpp). The libm chose its variant by
// CPU feature (FMA or not) and differs between versions and architectures,
// so these digests held on one machine only; they now hold on every IEEE
// double machine: g++ and clang, x86-64 with and without FMA/AVX2 variants,
// aarch64 (.ci/run checks all four). The values moved by the last-ulp
// differences between the two sets of functions, nothing else.
//
// The RefineVoicing.* digests (the refined contours after Harvest and after
// DIO + StoneMask, and the voicing strength) were first recorded when the
// voicing stage gained its own periodicity candidates and one path decision
// over them and the estimator's values; the estimators' own digests did not
// move. They change only when that stage's decision is retuned on purpose:
// they were re-recorded once when low F0s came to be judged by the better of
// the narrow and the wide working signal (a noise lying low hides the
// narrow one's periodicity), which moves the strength and the decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kalvo/kalvo.h"
#include "support/signals.h"

namespace {

// FNV-1a over the raw bytes (so -0.0, NaN payloads and the last ulp count).
class Digest {
 public:
  // Each byte is XORed in before the multiply, which makes the result depend on byte order as well
  // as content. The product wraps modulo 2^64, as unsigned arithmetic defines. The state carries
  // over between calls, so adding data in pieces gives the same digest as adding it at once.
  void Add(const void *data, std::size_t bytes) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
      hash_ ^= p[i];
      hash_ *= 0x100000001b3ULL;
    }
  }
  void Add(const std::vector<double> &v) { Add(v.data(), v.size() * sizeof(double)); }
  uint64_t value() const { return hash_; }

 private:
  // The standard 64-bit FNV offset basis. It is also the digest of empty input, since adding no
  // bytes leaves it unchanged.
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

uint64_t DigestOf(const std::vector<double> &v) {
  Digest d;
  d.Add(v);
  return d.value();
}

// Frames with a non-zero F0: the inputs must exercise the voiced paths.
int VoicedFrames(const std::vector<double> &f0) {
  // Unvoiced frames hold 0.0 and are not counted. A NaN is not counted either, because it compares
  // false.
  return static_cast<int>(std::count_if(f0.begin(), f0.end(), [](double v) { return v > 0.0; }));
}

// Rows are hashed end to end with no separator, so the digest covers the values in row order but
// not the shape: 2 rows of 3 and 3 rows of 2 with the same values agree.
uint64_t DigestOf(const std::vector<std::vector<double>> &rows) {
  Digest d;
  for (const std::vector<double> &r : rows) d.Add(r);
  return d.value();
}

using Matrix = std::vector<std::vector<double>>;

// Builds the array of row pointers that the C calls take. The pointers borrow from m, so they hold
// only while m lives and its rows are not resized.
std::vector<double *> Rows(Matrix *m) {
  std::vector<double *> rows;
  for (std::vector<double> &r : *m) rows.push_back(r.data());
  return rows;
}

// The same borrowing view for stages that only read their rows.
std::vector<const double *> ConstRows(const Matrix &m) {
  std::vector<const double *> rows;
  for (const std::vector<double> &r : m) rows.push_back(r.data());
  return rows;
}

// Recorded digests, keyed "signal/fs/stage".
const std::map<std::string, uint64_t> &Expected() {
  static const std::map<std::string, uint64_t> table = {
      {"speech/16000/Dio.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/16000/Dio.f0", 0x81e3660453c1a255ULL},
      {"speech/16000/Dio.speed3.f0", 0xafdd77889e06bd8aULL},
      {"speech/16000/StoneMask", 0xf98ec123c739abb0ULL},
      {"speech/16000/Harvest.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/16000/Harvest.f0", 0xb3632be63943f062ULL},
      {"speech/16000/RefineVoicing.strength", 0xb64e792d7b37b8aaULL},
      {"speech/16000/RefineVoicing.harvest", 0xf1fbb8b1627a53f7ULL},
      {"speech/16000/RefineVoicing.dio", 0x92573e167db38f57ULL},
      {"speech/16000/CheapTrick", 0x3f56beae38fe806fULL},
      {"speech/16000/D4C", 0x6e09d29f85d4ab11ULL},
      {"speech/16000/D4C.threshold0", 0x6e09d29f85d4ab11ULL},
      {"speech/16000/Synthesis", 0x4316513a34074b5aULL},
      {"speech/16000/Synthesis2", 0x147ed8ffca5b1acfULL},
      {"speech/16000/CodeSpectralEnvelope", 0xcba8259244dbf7c4ULL},
      {"speech/16000/DecodeSpectralEnvelope", 0x428807aa81cd7b79ULL},
      {"speech/16000/CodeAperiodicity", 0xadc40bf6372ce322ULL},
      {"speech/16000/DecodeAperiodicity", 0x69ca0b60e0b194e2ULL},
      {"speech/22050/Dio.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/22050/Dio.f0", 0xd2fbf84a14c09f6dULL},
      {"speech/22050/Dio.speed3.f0", 0x8a4459a3aee94373ULL},
      {"speech/22050/StoneMask", 0x8f90bc81ab211492ULL},
      {"speech/22050/Harvest.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/22050/Harvest.f0", 0x8bb6dcfed0847349ULL},
      {"speech/22050/RefineVoicing.strength", 0xcd95225857381e5cULL},
      {"speech/22050/RefineVoicing.harvest", 0xdb66b17e597bfd85ULL},
      {"speech/22050/RefineVoicing.dio", 0x1d5c51bc111b7cf6ULL},
      {"speech/22050/CheapTrick", 0xf794786127775845ULL},
      {"speech/22050/D4C", 0x3e8f22c9bbb1c8d4ULL},
      {"speech/22050/D4C.threshold0", 0x3e8f22c9bbb1c8d4ULL},
      {"speech/22050/Synthesis", 0xfca850a8e6c44954ULL},
      {"speech/22050/Synthesis2", 0xf9f848165c59c02dULL},
      {"speech/22050/CodeSpectralEnvelope", 0xd28c073ba26c1120ULL},
      {"speech/22050/DecodeSpectralEnvelope", 0xdba5b2c719a940f4ULL},
      {"speech/22050/CodeAperiodicity", 0xd4f4b2f6686e0000ULL},
      {"speech/22050/DecodeAperiodicity", 0xbc6732d25a981bbfULL},
      {"speech/44100/Dio.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/44100/Dio.f0", 0x6b1e982485dbc292ULL},
      {"speech/44100/Dio.speed3.f0", 0x81da2eded40148caULL},
      {"speech/44100/StoneMask", 0x1bb663d728943c85ULL},
      {"speech/44100/Harvest.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/44100/Harvest.f0", 0xab5b5f44125e5df4ULL},
      {"speech/44100/RefineVoicing.strength", 0x111810d2744aff39ULL},
      {"speech/44100/RefineVoicing.harvest", 0x36e2bd07133b93ddULL},
      {"speech/44100/RefineVoicing.dio", 0x98153a0358cafa3dULL},
      {"speech/44100/CheapTrick", 0x56a5dd98a54225c4ULL},
      {"speech/44100/D4C", 0xde53db08b9096ce3ULL},
      {"speech/44100/D4C.threshold0", 0xde53db08b9096ce3ULL},
      {"speech/44100/Synthesis", 0x8a0277f301fea02bULL},
      {"speech/44100/Synthesis2", 0xa601d133c6cbd9a4ULL},
      {"speech/44100/CodeSpectralEnvelope", 0x9e69b2365d1971b6ULL},
      {"speech/44100/DecodeSpectralEnvelope", 0xb2284c4658add3e4ULL},
      {"speech/44100/CodeAperiodicity", 0x0e8910e8aa3ca950ULL},
      {"speech/44100/DecodeAperiodicity", 0x94874fbd827b6748ULL},
      {"noisy/16000/Dio.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/16000/Dio.f0", 0xfb0738b9988c5bcaULL},
      {"noisy/16000/Dio.speed3.f0", 0x3473439b804ff110ULL},
      {"noisy/16000/StoneMask", 0xd082f0df773100c4ULL},
      {"noisy/16000/Harvest.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/16000/Harvest.f0", 0x3ef0539b00c2bac2ULL},
      {"noisy/16000/RefineVoicing.strength", 0x5010cad8d86493b7ULL},
      {"noisy/16000/RefineVoicing.harvest", 0x7a9731c0e12dcf1dULL},
      {"noisy/16000/RefineVoicing.dio", 0x8949e917438af41bULL},
      {"noisy/16000/CheapTrick", 0x80ad22206416a1fbULL},
      {"noisy/16000/D4C", 0x7872d607a6dc9c31ULL},
      {"noisy/16000/D4C.threshold0", 0xb703d10dcfa43e73ULL},
      {"noisy/16000/Synthesis", 0x96be63ce5dd70f03ULL},
      {"noisy/16000/Synthesis2", 0x1245ba5676357feeULL},
      {"noisy/16000/CodeSpectralEnvelope", 0x8c8fe2b268c8a55cULL},
      {"noisy/16000/DecodeSpectralEnvelope", 0x0225370e3dfd8bceULL},
      {"noisy/16000/CodeAperiodicity", 0x39517843c4b636f1ULL},
      {"noisy/16000/DecodeAperiodicity", 0x9fe2bd2a30fcfa8bULL},
      {"noisy/22050/Dio.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/22050/Dio.f0", 0x71de723ba08df0b1ULL},
      {"noisy/22050/Dio.speed3.f0", 0x0926bcfae2d11393ULL},
      {"noisy/22050/StoneMask", 0x9bf87e17de0de4c1ULL},
      {"noisy/22050/Harvest.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/22050/Harvest.f0", 0x9d5f2edd42c51e1dULL},
      {"noisy/22050/RefineVoicing.strength", 0x8ce174ff5bbbe4d7ULL},
      {"noisy/22050/RefineVoicing.harvest", 0xc95b50bf8e2520a1ULL},
      {"noisy/22050/RefineVoicing.dio", 0x29e274827af82b8fULL},
      {"noisy/22050/CheapTrick", 0x8d9b2cb7565a745aULL},
      {"noisy/22050/D4C", 0x7feea33d114454e1ULL},
      {"noisy/22050/D4C.threshold0", 0x7feea33d114454e1ULL},
      {"noisy/22050/Synthesis", 0x64cc485a0ddbd26eULL},
      {"noisy/22050/Synthesis2", 0x58c34eb3e7efae69ULL},
      {"noisy/22050/CodeSpectralEnvelope", 0x97da94320e4aef2cULL},
      {"noisy/22050/DecodeSpectralEnvelope", 0x9431ccd37ab8bc6cULL},
      {"noisy/22050/CodeAperiodicity", 0x4525d28f6945b539ULL},
      {"noisy/22050/DecodeAperiodicity", 0xad3e8c1df73d7661ULL},
      {"noisy/44100/Dio.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/44100/Dio.f0", 0xa5a8a952e7306f04ULL},
      {"noisy/44100/Dio.speed3.f0", 0xcefe279a68077f29ULL},
      {"noisy/44100/StoneMask", 0x9eb5d81aabf2b829ULL},
      {"noisy/44100/Harvest.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/44100/Harvest.f0", 0x260343ad463f2735ULL},
      {"noisy/44100/RefineVoicing.strength", 0x9c79a3e0856170caULL},
      {"noisy/44100/RefineVoicing.harvest", 0x807449efe85f5f59ULL},
      {"noisy/44100/RefineVoicing.dio", 0x09043e27a539510eULL},
      {"noisy/44100/CheapTrick", 0xc8c4c3b1b68eb474ULL},
      {"noisy/44100/D4C", 0x68016da786a0b52cULL},
      {"noisy/44100/D4C.threshold0", 0xcd54df8e52e3ed5cULL},
      {"noisy/44100/Synthesis", 0x78fbfc1aa18df122ULL},
      {"noisy/44100/Synthesis2", 0xca735c6b01c5d18eULL},
      {"noisy/44100/CodeSpectralEnvelope", 0xf7492677482513b7ULL},
      {"noisy/44100/DecodeSpectralEnvelope", 0x21c4000d12023cd3ULL},
      {"noisy/44100/CodeAperiodicity", 0x54eeb3d37dfd8715ULL},
      {"noisy/44100/DecodeAperiodicity", 0xdb32fb8fdd996fcaULL},
      {"fft/16/r2c", 0x953ec52987a33039ULL},
      {"fft/16/c2r", 0x6f796325268964daULL},
      {"fft/16/forward", 0xb740e85a1eaa38a8ULL},
      {"fft/16/backward", 0x41997c4d3373e444ULL},
      {"fft/128/r2c", 0x3e4e49a026c2a8b6ULL},
      {"fft/128/c2r", 0x1e27d02a3ea53cf5ULL},
      {"fft/128/forward", 0xef0cc6d062fae7baULL},
      {"fft/128/backward", 0xdcba73a8450eccd5ULL},
      {"fft/1024/r2c", 0xb4d98198b56f1435ULL},
      {"fft/1024/c2r", 0xc0891e5faa2832f1ULL},
      {"fft/1024/forward", 0xce464ad7430c0518ULL},
      {"fft/1024/backward", 0x9405ce034aa4d299ULL},
      {"fft/2048/r2c", 0xad17b4e0135b6de5ULL},
      {"fft/2048/c2r", 0xbcd8bd5d8ec09646ULL},
      {"fft/2048/forward", 0x02e60d13fdb0e5bbULL},
      {"fft/2048/backward", 0xb9a80cae79ef17d3ULL},
      {"fft/8192/r2c", 0xb24d523f2ef476e9ULL},
      {"fft/8192/c2r", 0x098c1b0158f446e1ULL},
      {"fft/8192/forward", 0xbeef63e492b32164ULL},
      {"fft/8192/backward", 0x19ee970ebb32bd79ULL},
      {"fft/65536/r2c", 0xfbd0a9fd4108962dULL},
      {"fft/65536/c2r", 0x6c16a7e4ba8672b0ULL},
      {"fft/65536/forward", 0x42ba5a831f10ee26ULL},
      {"fft/65536/backward", 0xc54dc08595f8c6fcULL},
  };
  return table;
}

// Compares one stage with the table. Both failures are non-fatal, so a single run reports every
// stage that changed and not just the first.
void Check(const std::string &key, uint64_t actual) {
  auto it = Expected().find(key);
  if (it == Expected().end()) {
    // An unknown key is a failure, not a pass, so a new stage or input cannot go unguarded. The
    // message has the form of a table entry.
    ADD_FAILURE() << "no recorded digest: {\"" << key << "\", 0x" << std::hex << actual
                  << "ULL},";
    return;
  }
  char line[128];
  // The digest is padded to 16 hex digits to match the table. The cast is needed because uint64_t
  // is unsigned long on some platforms, while the format expects unsigned long long.
  std::snprintf(line, sizeof(line), "{\"%s\", 0x%016llxULL},", key.c_str(),
                static_cast<unsigned long long>(actual));
  EXPECT_EQ(it->second, actual) << "changed: " << line;
}

// Pulse train with vibrato through three formants, an unvoiced (silent) gap
// and a faint noise floor.
std::vector<double> SpeechLike(int fs) {
  kalvo_test::Contour c = kalvo_test::VibratoContour(150.0, 30.0, 5.0, fs, 1.0);
  // The contour has to be silenced before the pulse train is made from it. The noise is added
  // last, so it covers the gap too and the unvoiced stretch is not digital zero.
  kalvo_test::Silence(&c, fs, 0.40, 0.55);
  std::vector<double> x = kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 40.0, 11);
  return x;
}

// Rising harmonic glide at 10 dB SNR with a noise-only stretch.
std::vector<double> Noisy(int fs) {
  kalvo_test::Contour c = kalvo_test::GlideContour(110.0, 240.0, fs, 0.8);
  // As in the other signal, the gap is cut into the contour first and the noise laid over
  // everything, which is what leaves noise alone between 0.50 and 0.65 s. The fixed seed keeps the
  // input repeatable.
  kalvo_test::Silence(&c, fs, 0.50, 0.65);
  std::vector<double> x = kalvo_test::HarmonicComplex(c, fs, 0.4);
  kalvo_test::AddNoise(&x, 10.0, 23);
  return x;
}

// One input of the suite. The signal name picks the generator and, with the rate, forms both the
// digest keys and the test name, so renaming it means renaming its table entries.
struct AnalysisCase {
  const char *signal;
  int fs;
};

class GoldenDigests : public ::testing::TestWithParam<AnalysisCase> {
 protected:
  void SetUp() override {
    fs_ = GetParam().fs;
    // Only the exact name "speech" selects the speech-like signal; any other string gives the
    // noisy one.
    x_ = std::string(GetParam().signal) == "speech" ? SpeechLike(fs_) : Noisy(fs_);
    // Gives for example "speech/16000/", to which each check appends its stage name.
    prefix_ = std::string(GetParam().signal) + "/" + std::to_string(fs_) + "/";
  }
  int x_length() const { return static_cast<int>(x_.size()); }

  int fs_ = 0;
  std::vector<double> x_;
  std::string prefix_;
};

// Every analysis, synthesis and codec stage on one input. The spectral
// stages take the refined DIO contour, so a change in Harvest does not
// cascade into their digests.
TEST_P(GoldenDigests, EveryStageIsBitIdentical) {
  const double frame_period = 5.0;

  DioOption dio_option;
  InitializeDioOption(&dio_option);
  dio_option.frame_period = frame_period;
  const int f0_length = GetSamplesForDIO(fs_, x_length(), frame_period);
  std::vector<double> temporal_positions(f0_length), dio_f0(f0_length);
  Dio(x_.data(), x_length(), fs_, &dio_option, temporal_positions.data(), dio_f0.data());
  Check(prefix_ + "Dio.temporal_positions", DigestOf(temporal_positions));
  Check(prefix_ + "Dio.f0", DigestOf(dio_f0));

  // The decimating path of DIO.
  dio_option.speed = 3;
  std::vector<double> fast_positions(f0_length), fast_f0(f0_length);
  Dio(x_.data(), x_length(), fs_, &dio_option, fast_positions.data(), fast_f0.data());
  Check(prefix_ + "Dio.speed3.f0", DigestOf(fast_f0));

  std::vector<double> f0(f0_length);
  StoneMask(x_.data(), x_length(), fs_, temporal_positions.data(), dio_f0.data(), f0_length,
            f0.data());
  Check(prefix_ + "StoneMask", DigestOf(f0));
  EXPECT_GT(VoicedFrames(f0), f0_length / 2);
  EXPECT_LT(VoicedFrames(f0), f0_length);
  VoicingOption dio_voicing;
  InitializeVoicingOption(&dio_voicing);
  std::vector<double> voiced_dio(f0_length);
  RefineVoicing(x_.data(), x_length(), fs_, temporal_positions.data(), f0.data(), f0_length,
                &dio_voicing, voiced_dio.data());
  Check(prefix_ + "RefineVoicing.dio", DigestOf(voiced_dio));

  HarvestOption harvest_option;
  InitializeHarvestOption(&harvest_option);
  harvest_option.frame_period = frame_period;
  const int harvest_length = GetSamplesForHarvest(fs_, x_length(), frame_period);
  std::vector<double> harvest_positions(harvest_length), harvest_f0(harvest_length);
  Harvest(x_.data(), x_length(), fs_, &harvest_option, harvest_positions.data(),
          harvest_f0.data());
  Check(prefix_ + "Harvest.temporal_positions", DigestOf(harvest_positions));
  Check(prefix_ + "Harvest.f0", DigestOf(harvest_f0));
  EXPECT_GT(VoicedFrames(harvest_f0), harvest_length / 2);

  // The voicing stage over both estimators' contours, with its strength.
  // Recorded when the stage gained candidates of its own over the whole F0
  // range and one path over them (the contours it writes changed then).
  VoicingOption voicing_option;
  InitializeVoicingOption(&voicing_option);
  std::vector<double> voiced_harvest(harvest_length), strength(harvest_length);
  RefineVoicingWithStrength(x_.data(), x_length(), fs_, harvest_positions.data(),
                            harvest_f0.data(), harvest_length, &voicing_option,
                            voiced_harvest.data(), strength.data());
  Check(prefix_ + "RefineVoicing.harvest", DigestOf(voiced_harvest));
  Check(prefix_ + "RefineVoicing.strength", DigestOf(strength));

  CheapTrickOption cheaptrick_option;
  InitializeCheapTrickOption(fs_, &cheaptrick_option);
  const int fft_size = cheaptrick_option.fft_size;
  const int bins = fft_size / 2 + 1;
  Matrix spectrogram(f0_length, std::vector<double>(bins));
  std::vector<double *> spectrogram_rows = Rows(&spectrogram);
  CheapTrick(x_.data(), x_length(), fs_, temporal_positions.data(), f0.data(), f0_length,
             &cheaptrick_option, spectrogram_rows.data());
  Check(prefix_ + "CheapTrick", DigestOf(spectrogram));

  D4COption d4c_option;
  InitializeD4COption(&d4c_option);
  Matrix aperiodicity(f0_length, std::vector<double>(bins));
  std::vector<double *> aperiodicity_rows = Rows(&aperiodicity);
  D4C(x_.data(), x_length(), fs_, temporal_positions.data(), f0.data(), f0_length, fft_size,
      &d4c_option, aperiodicity_rows.data());
  Check(prefix_ + "D4C", DigestOf(aperiodicity));

  // Threshold 0 analyses every voiced frame, the noise-like ones included.
  d4c_option.threshold = 0.0;
  Matrix all_frames(f0_length, std::vector<double>(bins));
  std::vector<double *> all_frames_rows = Rows(&all_frames);
  D4C(x_.data(), x_length(), fs_, temporal_positions.data(), f0.data(), f0_length, fft_size,
      &d4c_option, all_frames_rows.data());
  Check(prefix_ + "D4C.threshold0", DigestOf(all_frames));

  std::vector<const double *> sp = ConstRows(spectrogram);
  std::vector<const double *> ap = ConstRows(aperiodicity);
  std::vector<double> y(x_.size());
  Synthesis(f0.data(), f0_length, sp.data(), ap.data(), fft_size, frame_period, fs_,
            x_length(), y.data());
  Check(prefix_ + "Synthesis", DigestOf(y));

  // Realtime synthesizer fed in uneven sets, every block pulled when ready.
  {
    const int buffer_size = 128;
    const int set_sizes[] = {3, 1, 7, 4, 12};
    std::vector<double> streamed;
    randn_reseed();
    KalvoSynthesizer s;
    InitializeSynthesizer(fs_, frame_period, fft_size, buffer_size, 6, &s);
    int frame = 0;
    for (int set = 0; frame < f0_length; ++set) {
      int n = std::min(set_sizes[set % 5], f0_length - frame);
      while (AddParameters(&f0[frame], n, &spectrogram_rows[frame], &aperiodicity_rows[frame],
                           &s) == 0) {
        ASSERT_EQ(1, Synthesis2(&s));
        streamed.insert(streamed.end(), s.buffer, s.buffer + buffer_size);
      }
      frame += n;
      while (Synthesis2(&s) == 1) streamed.insert(streamed.end(), s.buffer, s.buffer + buffer_size);
    }
    DestroySynthesizer(&s);
    ASSERT_GT(streamed.size(), x_.size() / 2);
    Check(prefix_ + "Synthesis2", DigestOf(streamed));
  }

  const int dimensions = 40;
  Matrix coded(f0_length, std::vector<double>(dimensions));
  std::vector<double *> coded_rows = Rows(&coded);
  CodeSpectralEnvelope(sp.data(), f0_length, fs_, fft_size, dimensions, coded_rows.data());
  Check(prefix_ + "CodeSpectralEnvelope", DigestOf(coded));
  std::vector<const double *> coded_const = ConstRows(coded);
  Matrix decoded(f0_length, std::vector<double>(bins));
  std::vector<double *> decoded_rows = Rows(&decoded);
  DecodeSpectralEnvelope(coded_const.data(), f0_length, fs_, fft_size, dimensions,
                         decoded_rows.data());
  Check(prefix_ + "DecodeSpectralEnvelope", DigestOf(decoded));

  const int bands = GetNumberOfAperiodicities(fs_);
  Matrix coded_ap(f0_length, std::vector<double>(bands));
  std::vector<double *> coded_ap_rows = Rows(&coded_ap);
  CodeAperiodicity(ap.data(), f0_length, fs_, fft_size, coded_ap_rows.data());
  Check(prefix_ + "CodeAperiodicity", DigestOf(coded_ap));
  std::vector<const double *> coded_ap_const = ConstRows(coded_ap);
  Matrix decoded_ap(f0_length, std::vector<double>(bins));
  std::vector<double *> decoded_ap_rows = Rows(&decoded_ap);
  DecodeAperiodicity(coded_ap_const.data(), f0_length, fs_, fft_size, decoded_ap_rows.data());
  Check(prefix_ + "DecodeAperiodicity", DigestOf(decoded_ap));
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndRates, GoldenDigests,
    ::testing::Values(AnalysisCase{"speech", 16000}, AnalysisCase{"speech", 22050},
                      AnalysisCase{"speech", 44100}, AnalysisCase{"noisy", 16000},
                      AnalysisCase{"noisy", 22050}, AnalysisCase{"noisy", 44100}),
    [](const ::testing::TestParamInfo<AnalysisCase> &info) {
      // Yields names such as "speech16000". GoogleTest accepts only letters, digits and
      // underscores here and needs the names to be unique, so the key's slashes cannot be used.
      return std::string(info.param.signal) + std::to_string(info.param.fs);
    });

// The three transforms on fixed pseudo-random data, small to large.
class FftDigests : public ::testing::TestWithParam<int> {};

// One generator, seeded with the size, supplies all three inputs in turn. The order of the draws
// is therefore part of the recorded result: an extra draw for one transform would change the
// digests of those after it.
TEST_P(FftDigests, TransformsAreBitIdentical) {
  const int n = GetParam();
  const std::string prefix = "fft/" + std::to_string(n) + "/";
  kalvo_test::TestRng rng(static_cast<uint64_t>(n));

  std::vector<double> real(n);
  for (double &v : real) v = rng.Uniform() - 0.5;
  std::vector<double> spectrum(2 * static_cast<std::size_t>(n), 0.0);
  fft_complex *bins = reinterpret_cast<fft_complex *>(spectrum.data());
  fft_plan r2c = fft_plan_dft_r2c_1d(n, real.data(), bins, FFT_ESTIMATE);
  fft_execute(r2c);
  fft_destroy_plan(r2c);
  // Only the n / 2 + 1 bins that a real transform produces are digested. For n = 16 that is 18
  // doubles, while the buffer holds 32.
  Check(prefix + "r2c",
        DigestOf(std::vector<double>(spectrum.begin(), spectrum.begin() + 2 * (n / 2 + 1))));

  std::vector<double> half(2 * static_cast<std::size_t>(n), 0.0);
  // Fills the same n / 2 + 1 bins and leaves the rest zero. The imaginary parts of the first and
  // last bin are random too, although the spectrum of a real signal has zeros there, so the digest
  // also pins how they are treated.
  for (int i = 0; i < 2 * (n / 2 + 1); ++i) half[i] = rng.Uniform() - 0.5;
  std::vector<double> waveform(n);
  fft_plan c2r = fft_plan_dft_c2r_1d(n, reinterpret_cast<fft_complex *>(half.data()),
                                     waveform.data(), FFT_ESTIMATE);
  fft_execute(c2r);
  fft_destroy_plan(c2r);
  Check(prefix + "c2r", DigestOf(waveform));

  std::vector<double> complex_in(2 * static_cast<std::size_t>(n));
  for (double &v : complex_in) v = rng.Uniform() - 0.5;
  // Both directions read the same input, and each gets a fresh output buffer, so neither result
  // can leak into the other's digest.
  for (int direction : {FFT_FORWARD, FFT_BACKWARD}) {
    std::vector<double> out(2 * static_cast<std::size_t>(n));
    fft_plan plan = fft_plan_dft_1d(n, reinterpret_cast<fft_complex *>(complex_in.data()),
                                    reinterpret_cast<fft_complex *>(out.data()), direction,
                                    FFT_ESTIMATE);
    fft_execute(plan);
    fft_destroy_plan(plan);
    Check(prefix + (direction == FFT_FORWARD ? "forward" : "backward"), DigestOf(out));
  }
}

// Every size needs four entries in the table: r2c, c2r, forward and backward. A size added here
// without them fails and prints the missing lines.
INSTANTIATE_TEST_SUITE_P(Sizes, FftDigests,
                         ::testing::Values(16, 128, 1024, 2048, 8192, 65536));

}  // namespace
