// SPDX-License-Identifier: BSD-3-Clause
// Distance of the streaming analysis from the whole-input analysis of the
// same recordings, per lookahead: voicing agreement, gross pitch error,
// median |F0 difference| in cents, envelope log-spectral distance and
// aperiodicity difference (tests/support/analysis_distance.h). Default
// settings (Harvest, refined voicing, 5 ms).
//   bench_stream_distance [--lookahead MS]... [--estimator] [--dio] [--per-file] FILE...
// prints one row per lookahead (30, 50, 100 and 200 ms without the option)
// over all files together; --estimator compares both without the voicing
// refinement (the estimator's own voicing), to tell the stages apart; --dio
// analyses both with DIO and StoneMask instead of Harvest;
// --per-file first prints the rows of each file (for intervals over files).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/audiofile.h"
#include "kalvo/kalvo.h"
#include "kalvo/pipeline.h"
#include "kalvo/streamanalysis.h"
#include "support/analysis_distance.h"

namespace {

// Streams x with pushes of 256 samples and adds every frame's distance
// from the whole-input analysis to *sum and to *file.
bool AddFile(const std::vector<double> &x, int fs, const KalvoAnalysisSettings &settings,
             const KalvoParameterSet &offline, double lookahead,
             kalvo_test::DistanceAccumulator *sum, kalvo_test::DistanceAccumulator *file) {
  KalvoStreamAnalyzer *s = nullptr;
  if (KalvoCreateStreamAnalyzer(fs, &settings, lookahead, &s) != KALVO_OK) return false;
  const int bins = offline.fft_size / 2 + 1;
  std::vector<double> sp(static_cast<size_t>(bins)), ap(sp.size());
  KalvoStreamFrame frame;
  long long frames = 0;
  auto pull = [&] {
    while (KalvoPullFrame(s, &frame, sp.data(), ap.data()) == 1) {
      const int i = static_cast<int>(frame.index);
      for (kalvo_test::DistanceAccumulator *d : {sum, file})
        d->Add(frame.f0, offline.f0[i], sp.data(), offline.spectrogram[i], ap.data(),
               offline.aperiodicity[i], bins);
      ++frames;
    }
  };
  for (size_t done = 0; done < x.size(); done += 256) {
    const int n = static_cast<int>(std::min<size_t>(256, x.size() - done));
    KalvoPushSamples(s, x.data() + done, n);
    pull();
  }
  KalvoFinishStreamAnalyzer(s);
  pull();
  KalvoDestroyStreamAnalyzer(s);
  return frames == offline.f0_length;
}

// One table row; a file's rows start with its path.
void PrintRow(const char *path, double lookahead, const kalvo_test::AnalysisDistance &d) {
  std::printf("%s%s| %g | %lld | %.3f | %.3f | %.3f | %.3f | %.3f |\n", path, *path ? " " : "",
              lookahead, d.frames, 100.0 * d.voicing_agreement, 100.0 * d.gpe, d.median_cents,
              d.envelope_lsd, d.aperiodicity_db);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<double> lookaheads;
  std::vector<std::string> files;
  KalvoAnalysisSettings one;
  KalvoInitializeAnalysisSettings(&one);
  one.threads = 1;
  bool per_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--estimator")
      one.voicing = KALVO_VOICING_ESTIMATOR;
    else if (a == "--dio")
      one.f0_method = KALVO_F0_DIO;
    else if (a == "--per-file")
      per_file = true;
    else if (a == "--lookahead" && i + 1 < argc)
      lookaheads.push_back(std::atof(argv[++i]));
    else
      files.push_back(a);
  }
  if (lookaheads.empty()) lookaheads = {30.0, 50.0, 100.0, 200.0};
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: bench_stream_distance [--lookahead MS]... [--estimator] [--dio] [--per-file] "
                 "FILE...\n");
    return 2;
  }
  std::vector<kalvo_test::DistanceAccumulator> sums(lookaheads.size());
  double seconds = 0.0;
  for (const std::string &path : files) {
    kalvo_frontend::Audio audio;
    std::string error;
    if (!kalvo_frontend::ReadAudio(path, &audio, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    seconds += static_cast<double>(audio.samples.size()) / audio.fs;
    KalvoParameterSet offline;
    KalvoInitializeParameterSet(&offline);
    if (KalvoAnalyze(audio.samples.data(), static_cast<int>(audio.samples.size()), audio.fs,
                     &one, &offline) != KALVO_OK)
      return 1;
    for (size_t k = 0; k < lookaheads.size(); ++k) {
      kalvo_test::DistanceAccumulator file;
      if (!AddFile(audio.samples, audio.fs, one, offline, lookaheads[k], &sums[k], &file)) {
        std::fprintf(stderr, "%s: frame count differs\n", path.c_str());
        return 1;
      }
      if (per_file) PrintRow(path.c_str(), lookaheads[k], file.Result());
    }
    KalvoFreeParameterSet(&offline);
  }
  std::printf("%zu files, %.1f s, %s voicing\n", files.size(), seconds,
              one.voicing == KALVO_VOICING_ESTIMATOR ? "the estimator's" : "refined");
  std::printf("| lookahead ms | frames | voicing agreement %% | GPE %% | median |dF0| cents | "
              "envelope LSD dB | aperiodicity |d| dB |\n|---|---|---|---|---|---|---|\n");
  for (size_t k = 0; k < lookaheads.size(); ++k) PrintRow("", lookaheads[k], sums[k].Result());
  return 0;
}
