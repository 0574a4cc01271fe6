// The report page itself, from plain arrays: no analysis or synthesis here,
// only the reduction of the data to what a screen shows, the audio
// compression and the HTML. report.h runs the pipeline that fills it.
#ifndef KALVO_REPORT_PAGE_H_
#define KALVO_REPORT_PAGE_H_

#include <string>
#include <vector>

namespace kalvo_report {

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
};

// Renders the page and writes it to a temporary file beside path, renamed
// into place when complete (nothing is left at path on failure). False with
// a one-line reason in *error. figures may be null.
bool WritePage(const PageInput &input, const std::string &path, PageFigures *figures,
               std::string *error);

}  // namespace kalvo_report

#endif  // KALVO_REPORT_PAGE_H_
