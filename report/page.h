// SPDX-License-Identifier: BSD-3-Clause
// The report page itself, from plain arrays: no analysis or synthesis here,
// only the reduction of the data to what a screen shows, the audio
// compression and the HTML. report.h runs the pipeline that fills it.
#ifndef KALVO_REPORT_PAGE_H_
#define KALVO_REPORT_PAGE_H_

#include <atomic>
#include <string>
#include <vector>

namespace kalvo_report {

// Lets another thread stop a page being made. Stop() succeeds unless the
// page is already being written; a stopped run writes nothing and fails
// with "stopped".
class StopFlag {
 public:
  bool Stop() {
    int running = kRunning;
    return state_.compare_exchange_strong(running, kStopped) || running == kStopped;
  }
  bool Stopped() const { return state_.load() == kStopped; }
  // The writer's last check: true when the page may be written.
  bool Commit() {
    int running = kRunning;
    return state_.compare_exchange_strong(running, kCommitted);
  }

 private:
  static constexpr int kRunning = 0, kStopped = 1, kCommitted = 2;
  std::atomic<int> state_{kRunning};
};

// Pages larger than this are refused: a browser does not load them (their
// data exceeds what its script engine holds in one string).
constexpr long long kMaxPageBytes = 200000000;
// Embedded audio above this rate is decimated to it or below.
constexpr int kMaxAudioRate = 48000;

struct PageClip {
  std::string id;     // "original", "resynthesis" or "transformed"
  std::string label;  // shown above the player
  const double *samples = nullptr;  // length samples at the page's fs, nominally in [-1, 1]
  int length = 0;     // >= 1
};

struct PageInput {
  std::string name;              // the recording's name shown on the page
  int fs = 0;                    // Hz, >= 1
  const double *x = nullptr;     // the waveform, x_length >= 1 samples
  int x_length = 0;
  double frame_period = 0.0;     // ms, > 0; frame i lies at i * frame_period
  int fft_size = 0;              // rows hold fft_size / 2 + 1 bins
  const double *f0 = nullptr;    // f0_length >= 2 values, Hz, 0 = unvoiced
  int f0_length = 0;
  const double *const *spectrogram = nullptr;   // the envelope: f0_length rows of power
  const double *const *aperiodicity = nullptr;  // f0_length rows of ratios
  const double *strength = nullptr;  // optional: f0_length voicing strengths in [0, 1]
  double window_ms = 5.0;        // the spectrogram shown first; the page also
                                 // holds the other band's standard window
  double pitch_lo = 0.0, pitch_hi = 0.0;  // the F0 axis, Hz, 0 < lo < hi
  std::vector<PageClip> clips;   // the players, in order
  std::string options;           // the options of the run, as text
  double pitch = 0.0, formant = 1.0, speed = 1.0;  // the transformed clip's settings
  double seconds_before = 0.0;   // processing time before this call, s
};

// The figures of the page's summary table.
struct PageFigures {
  double duration = 0.0;      // s
  int frames = 0;
  double voiced_share = 0.0;  // 0 to 1
  double f0_median = 0.0, f0_min = 0.0, f0_max = 0.0;  // Hz over voiced frames; 0 if none
  double seconds = 0.0;       // processing time including seconds_before
  long long bytes = 0;        // size of the page written
  std::string audio_format;   // "ogg", or "wav" when libsndfile lacks Vorbis
  int audio_rate = 0;         // Hz of the embedded audio
};

// Renders the page and writes it to a temporary file beside path, renamed
// into place when complete (nothing is left at path on failure). False with
// a one-line reason in *error. figures and stop may be null.
bool WritePage(const PageInput &input, const std::string &path, PageFigures *figures,
               std::string *error, StopFlag *stop = nullptr);

}  // namespace kalvo_report

#endif  // KALVO_REPORT_PAGE_H_
