// Bit-exactness guard: 64-bit digests of every stage's output on fixed
// synthetic inputs at three rates, recorded from the reference build. Any
// change to the arithmetic of a stage (a reordered sum, a contracted
// multiply-add, a different table) shows up as a changed digest; speed work
// must leave all of them untouched.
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
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

uint64_t DigestOf(const std::vector<double> &v) {
  Digest d;
  d.Add(v);
  return d.value();
}

// Frames with a non-zero F0: the inputs must exercise the voiced paths.
int VoicedFrames(const std::vector<double> &f0) {
  return static_cast<int>(std::count_if(f0.begin(), f0.end(), [](double v) { return v > 0.0; }));
}

uint64_t DigestOf(const std::vector<std::vector<double>> &rows) {
  Digest d;
  for (const std::vector<double> &r : rows) d.Add(r);
  return d.value();
}

using Matrix = std::vector<std::vector<double>>;

std::vector<double *> Rows(Matrix *m) {
  std::vector<double *> rows;
  for (std::vector<double> &r : *m) rows.push_back(r.data());
  return rows;
}

std::vector<const double *> ConstRows(const Matrix &m) {
  std::vector<const double *> rows;
  for (const std::vector<double> &r : m) rows.push_back(r.data());
  return rows;
}

// Recorded digests, keyed "signal/fs/stage".
const std::map<std::string, uint64_t> &Expected() {
  static const std::map<std::string, uint64_t> table = {
      {"speech/16000/Dio.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/16000/Dio.f0", 0x792c50b9ef32c3c9ULL},
      {"speech/16000/Dio.speed3.f0", 0x72396fddc427adc2ULL},
      {"speech/16000/StoneMask", 0xcf429940fb1f754bULL},
      {"speech/16000/Harvest.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/16000/Harvest.f0", 0xf1b9bfd75f2df8a1ULL},
      {"speech/16000/CheapTrick", 0xb6dd3520c8a4479dULL},
      {"speech/16000/D4C", 0x9c5d4e9e409e1b1dULL},
      {"speech/16000/D4C.threshold0", 0x9c5d4e9e409e1b1dULL},
      {"speech/16000/Synthesis", 0x3d799e7e91d86545ULL},
      {"speech/16000/Synthesis2", 0xcf1081aabcb4d34dULL},
      {"speech/16000/CodeSpectralEnvelope", 0x9e7567e9825baaf8ULL},
      {"speech/16000/DecodeSpectralEnvelope", 0x7a636d72de6c8fcULL},
      {"speech/16000/CodeAperiodicity", 0x336e415cad19cc9cULL},
      {"speech/16000/DecodeAperiodicity", 0xeeb62b0271580081ULL},
      {"speech/22050/Dio.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/22050/Dio.f0", 0x824a1bef24bae1cfULL},
      {"speech/22050/Dio.speed3.f0", 0x22a1b2e8edc3eb77ULL},
      {"speech/22050/StoneMask", 0xe4453008a4ff098eULL},
      {"speech/22050/Harvest.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/22050/Harvest.f0", 0x548682615815e4bbULL},
      {"speech/22050/CheapTrick", 0xa0affeaa33282970ULL},
      {"speech/22050/D4C", 0x5923c8c3864c2a13ULL},
      {"speech/22050/D4C.threshold0", 0x5923c8c3864c2a13ULL},
      {"speech/22050/Synthesis", 0xbb7385dabd55e5d6ULL},
      {"speech/22050/Synthesis2", 0x256b8db7a34e9d8ULL},
      {"speech/22050/CodeSpectralEnvelope", 0x3483ef678d7dbffeULL},
      {"speech/22050/DecodeSpectralEnvelope", 0x462275de846c7d04ULL},
      {"speech/22050/CodeAperiodicity", 0xd4e03c44499c9c61ULL},
      {"speech/22050/DecodeAperiodicity", 0x2e08c1c93093731cULL},
      {"speech/44100/Dio.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/44100/Dio.f0", 0x60d6ec7df1e576d5ULL},
      {"speech/44100/Dio.speed3.f0", 0xeb2f70afe92dec0ULL},
      {"speech/44100/StoneMask", 0xacbf12f29f9e9fe6ULL},
      {"speech/44100/Harvest.temporal_positions", 0xc62a70dd199f13f9ULL},
      {"speech/44100/Harvest.f0", 0xe7e2032a9853bf2dULL},
      {"speech/44100/CheapTrick", 0xecfce15aa38b8807ULL},
      {"speech/44100/D4C", 0xbc238c5d30c12f98ULL},
      {"speech/44100/D4C.threshold0", 0xbc238c5d30c12f98ULL},
      {"speech/44100/Synthesis", 0xed6e33579937fd37ULL},
      {"speech/44100/Synthesis2", 0x7d42a087cdd47c83ULL},
      {"speech/44100/CodeSpectralEnvelope", 0xf213b53d9726855eULL},
      {"speech/44100/DecodeSpectralEnvelope", 0x49d5ee07be26f50cULL},
      {"speech/44100/CodeAperiodicity", 0xd1be114f1a0305aULL},
      {"speech/44100/DecodeAperiodicity", 0x3cd06e805f49ba64ULL},
      {"noisy/16000/Dio.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/16000/Dio.f0", 0x227e933c58771934ULL},
      {"noisy/16000/Dio.speed3.f0", 0x59a6e45767d9caa9ULL},
      {"noisy/16000/StoneMask", 0x819511b646cd4135ULL},
      {"noisy/16000/Harvest.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/16000/Harvest.f0", 0x8bc5485aa8c01f60ULL},
      {"noisy/16000/CheapTrick", 0x8578ce83ae11fa07ULL},
      {"noisy/16000/D4C", 0x36de5480782a68dfULL},
      {"noisy/16000/D4C.threshold0", 0x245a17b54c234ffdULL},
      {"noisy/16000/Synthesis", 0xdd3c55adf2015af5ULL},
      {"noisy/16000/Synthesis2", 0xf49f5e18ae22c69eULL},
      {"noisy/16000/CodeSpectralEnvelope", 0xef126eefe16b1eacULL},
      {"noisy/16000/DecodeSpectralEnvelope", 0xe5ac495c40c678bbULL},
      {"noisy/16000/CodeAperiodicity", 0xc7e12fc8bd9c81e7ULL},
      {"noisy/16000/DecodeAperiodicity", 0xd3ac487d8fb32759ULL},
      {"noisy/22050/Dio.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/22050/Dio.f0", 0x9dbbd3fcfd043919ULL},
      {"noisy/22050/Dio.speed3.f0", 0x1cb573017748c8c4ULL},
      {"noisy/22050/StoneMask", 0x1f0f43586de6c6f9ULL},
      {"noisy/22050/Harvest.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/22050/Harvest.f0", 0x59fe489ce503b614ULL},
      {"noisy/22050/CheapTrick", 0x3152ec878e7cf1a5ULL},
      {"noisy/22050/D4C", 0x318c99dae97cd23fULL},
      {"noisy/22050/D4C.threshold0", 0x318c99dae97cd23fULL},
      {"noisy/22050/Synthesis", 0x2d0895e28594fe67ULL},
      {"noisy/22050/Synthesis2", 0xfb9b753aaf0fb4a2ULL},
      {"noisy/22050/CodeSpectralEnvelope", 0x865a12d71f58d4d5ULL},
      {"noisy/22050/DecodeSpectralEnvelope", 0xa7e9f0a2fbde2cULL},
      {"noisy/22050/CodeAperiodicity", 0x144dddf75dff965bULL},
      {"noisy/22050/DecodeAperiodicity", 0xc9e635a4ec6dd6fcULL},
      {"noisy/44100/Dio.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/44100/Dio.f0", 0x5353a98b134fc17ULL},
      {"noisy/44100/Dio.speed3.f0", 0x11d217263d11313bULL},
      {"noisy/44100/StoneMask", 0x12b3f575823de996ULL},
      {"noisy/44100/Harvest.temporal_positions", 0x1134b0d0b2183369ULL},
      {"noisy/44100/Harvest.f0", 0xd70185be0159cdccULL},
      {"noisy/44100/CheapTrick", 0x86460efa8917eb81ULL},
      {"noisy/44100/D4C", 0x69a7db1587319cfeULL},
      {"noisy/44100/D4C.threshold0", 0x53aca5f42c65c655ULL},
      {"noisy/44100/Synthesis", 0x2d613dafe2843a06ULL},
      {"noisy/44100/Synthesis2", 0x54266866757b997cULL},
      {"noisy/44100/CodeSpectralEnvelope", 0xf6f17e061b5ea5d5ULL},
      {"noisy/44100/DecodeSpectralEnvelope", 0xe48976ef8e7800b4ULL},
      {"noisy/44100/CodeAperiodicity", 0x4884def00697bdceULL},
      {"noisy/44100/DecodeAperiodicity", 0x790ba6672633b7b6ULL},
      {"fft/16/r2c", 0x953ec52987a33039ULL},
      {"fft/16/c2r", 0x6f796325268964daULL},
      {"fft/16/forward", 0xb740e85a1eaa38a8ULL},
      {"fft/16/backward", 0x41997c4d3373e444ULL},
      {"fft/128/r2c", 0xde3268b5e7c46e1eULL},
      {"fft/128/c2r", 0x90b3f7700029ea81ULL},
      {"fft/128/forward", 0xcab9f9c17e1bfd00ULL},
      {"fft/128/backward", 0x1c678d433ff7be47ULL},
      {"fft/1024/r2c", 0x957f7562a2862c05ULL},
      {"fft/1024/c2r", 0x868230d52665d3e3ULL},
      {"fft/1024/forward", 0x3b7c7157206aad53ULL},
      {"fft/1024/backward", 0xe3d9b42d0aa746b8ULL},
      {"fft/2048/r2c", 0x1c59c0fe604c233aULL},
      {"fft/2048/c2r", 0x31009c9db3d7f83eULL},
      {"fft/2048/forward", 0x348cf50801b79a38ULL},
      {"fft/2048/backward", 0x4aa934e5d563820ULL},
      {"fft/8192/r2c", 0xa3e8c32e7b4c233eULL},
      {"fft/8192/c2r", 0xac0cbe0d40b36689ULL},
      {"fft/8192/forward", 0x40b4c6b9ba4f67b6ULL},
      {"fft/8192/backward", 0x6de444e2e76f64f8ULL},
      {"fft/65536/r2c", 0x13eda706ba9e3a7aULL},
      {"fft/65536/c2r", 0x436b7938b0af8b6dULL},
      {"fft/65536/forward", 0xbc575a7aa16578f8ULL},
      {"fft/65536/backward", 0xdf60503eed051a98ULL},
  };
  return table;
}

void Check(const std::string &key, uint64_t actual) {
  auto it = Expected().find(key);
  if (it == Expected().end()) {
    ADD_FAILURE() << "no recorded digest: {\"" << key << "\", 0x" << std::hex << actual
                  << "ULL},";
    return;
  }
  char line[128];
  std::snprintf(line, sizeof(line), "{\"%s\", 0x%016llxULL},", key.c_str(),
                static_cast<unsigned long long>(actual));
  EXPECT_EQ(it->second, actual) << "changed: " << line;
}

// Pulse train with vibrato through three formants, an unvoiced (silent) gap
// and a faint noise floor.
std::vector<double> SpeechLike(int fs) {
  kalvo_test::Contour c = kalvo_test::VibratoContour(150.0, 30.0, 5.0, fs, 1.0);
  kalvo_test::Silence(&c, fs, 0.40, 0.55);
  std::vector<double> x = kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 40.0, 11);
  return x;
}

// Rising harmonic glide at 10 dB SNR with a noise-only stretch.
std::vector<double> Noisy(int fs) {
  kalvo_test::Contour c = kalvo_test::GlideContour(110.0, 240.0, fs, 0.8);
  kalvo_test::Silence(&c, fs, 0.50, 0.65);
  std::vector<double> x = kalvo_test::HarmonicComplex(c, fs, 0.4);
  kalvo_test::AddNoise(&x, 10.0, 23);
  return x;
}

struct AnalysisCase {
  const char *signal;
  int fs;
};

class GoldenDigests : public ::testing::TestWithParam<AnalysisCase> {
 protected:
  void SetUp() override {
    fs_ = GetParam().fs;
    x_ = std::string(GetParam().signal) == "speech" ? SpeechLike(fs_) : Noisy(fs_);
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
      return std::string(info.param.signal) + std::to_string(info.param.fs);
    });

// The three transforms on fixed pseudo-random data, small to large.
class FftDigests : public ::testing::TestWithParam<int> {};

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
  Check(prefix + "r2c",
        DigestOf(std::vector<double>(spectrum.begin(), spectrum.begin() + 2 * (n / 2 + 1))));

  std::vector<double> half(2 * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < 2 * (n / 2 + 1); ++i) half[i] = rng.Uniform() - 0.5;
  std::vector<double> waveform(n);
  fft_plan c2r = fft_plan_dft_c2r_1d(n, reinterpret_cast<fft_complex *>(half.data()),
                                     waveform.data(), FFT_ESTIMATE);
  fft_execute(c2r);
  fft_destroy_plan(c2r);
  Check(prefix + "c2r", DigestOf(waveform));

  std::vector<double> complex_in(2 * static_cast<std::size_t>(n));
  for (double &v : complex_in) v = rng.Uniform() - 0.5;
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

INSTANTIATE_TEST_SUITE_P(Sizes, FftDigests,
                         ::testing::Values(16, 128, 1024, 2048, 8192, 65536));

}  // namespace
