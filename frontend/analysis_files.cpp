// SPDX-License-Identifier: BSD-3-Clause
// The analysis written a block of rows at a time.
#include "frontend/analysis_files.h"

#include <kalvo/kalvo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

#include "frontend/numbers.h"
#include "frontend/safe_output.h"
#include "frontend/validate.h"

namespace kalvo_frontend {

namespace {

// The mel-cepstrum of a block of envelope rows, appended as little-endian
// float64 values.
void AppendMelCepstrum(int order, double alpha, const FrameMatrix &sp, int fft_size,
                       std::string *bytes) {
  FrameMatrix rows(sp.rows(), order + 1);
  SpectralEnvelopeToMelCepstrum(sp.Rows(), sp.rows(), fft_size, order, alpha, rows.Rows());
  const double *v = rows.data();
  for (size_t i = 0; i < static_cast<size_t>(rows.rows()) * rows.width(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    for (int b = 0; b < 8; ++b) bytes->push_back(static_cast<char>(bits >> (8 * b)));
  }
}

// Rows [first, first + count) of whole's matrices into sp and ap.
void CopyRows(const ParameterSet &whole, int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
  sp->Resize(count, whole.spectrogram.width());
  ap->Resize(count, whole.aperiodicity.width());
  for (int i = 0; i < count; ++i) {
    std::memcpy(sp->Row(i), whole.spectrogram.Row(first + i), sizeof(double) * sp->width());
    std::memcpy(ap->Row(i), whole.aperiodicity.Row(first + i), sizeof(double) * ap->width());
  }
}

// "" when the rows can be stored at the set's FFT size.
std::string OutputSizeError(const AnalysisOutput &output, int fft_size) {
  if (output.coding.spectral_dimensions > fft_size / 4 + 1)
    return output.input + ": --code-sp allows at most " + std::to_string(fft_size / 4 + 1) +
           " dimensions at this rate";
  if (output.mcep_order > fft_size / 2)
    return output.input + ": --mcep allows at most " + std::to_string(fft_size / 2) +
           " at this rate";
  return "";
}

// The options PREFIX.json records; a pieced F0, a period contour or a
// floored aperiodicity names itself, so that whole-input records stay as
// they were.
SetRecord Record(const ResolvedSettings &settings, const AnalysisOutput &output,
                 int input_length, double alpha) {
  const auto text = FormatNumber;
  SetRecord record;
  record.input = output.input;
  record.options = {
      {"f0", settings.method == F0Method::kDio ? "dio" : "harvest"},
      {"voicing", settings.voicing == Voicing::kEstimator ? "estimator" : "refined"},
      {"frame_period", text(settings.frame_period)},
      {"f0_floor", text(settings.f0_floor)},
      {"f0_ceil", text(settings.f0_ceil)},
      {"code_sp", std::to_string(output.coding.spectral_dimensions)},
      {"code_ap", output.coding.code_aperiodicity ? "yes" : "no"},
      {"x_length", std::to_string(input_length)}};
  if (settings.segment > 0.0) record.options.emplace_back("segment", text(settings.segment));
  if (settings.contour == Contour::kPeriods) record.options.emplace_back("contour", "periods");
  if (settings.periodicity == Periodicity::kInput)
    record.options.emplace_back("periodicity", "input");
  if (output.mcep_order > 0) {
    record.options.emplace_back("mcep", std::to_string(output.mcep_order));
    record.options.emplace_back("alpha", text(alpha));
  }
  return record;
}

}  // namespace

std::string AnalysisOutputError(const AnalysisOutput &output, int fs) {
  if (output.coding.code_aperiodicity && GetNumberOfAperiodicities(fs) < 1)
    return output.input + ": --code-ap needs a sampling rate of at least 12000 Hz";
  return "";
}

KalvoStatus AnalyzeToFiles(const double *x, int x_length, int fs,
                           const ResolvedSettings &settings, const std::string &prefix,
                           const AnalysisOutput &output, ParameterSet *p, std::string *error,
                           std::string *notes, const Progress &progress) {
  auto report = [&](const char *stage, double fraction) {
    if (progress) progress(stage, fraction);
  };
  *error = AnalysisOutputError(output, fs);
  if (!error->empty()) return KALVO_ERROR_ARGUMENT;
  report(F0StageName(settings.method), 0.0);
  PreparedAnalysis prepared;
  PrepareAnalysis(x, x_length, fs, settings, p, &prepared);
  *error = CheckAnalysisResult(*p, output.input);
  if (!error->empty()) return KALVO_ERROR_PARAMETERS;
  *error = OutputSizeError(output, p->fft_size);
  if (!error->empty()) return KALVO_ERROR_ARGUMENT;

  // The period contour is matched to the synthesis of the whole set's rows,
  // so that contour's rows are all made before the first is written, and
  // the set is the one Analyze makes.
  ParameterSet whole;
  const bool matched = settings.contour == Contour::kPeriods;
  if (matched) {
    report(kRowsStage, RowsProgress(0, p->f0_length()));
    whole = *p;
    AnalyzeAllFrames(x, x_length, settings, prepared, &whole);
    p->f0 = whole.f0;
  }

  const double alpha = output.mcep_alpha_given ? output.mcep_alpha : GetMelCepstrumAlpha(fs);
  std::string mcep_bytes;
  bool rows_refused = false;
  // With a pool, the next block's rows are made while this block's are
  // checked, coded and written: one more block of rows is held. On one
  // thread every block is made in turn, in place. The task runs on a thread
  // of its own, or on this one at get() when none can be started.
  const int frames = p->f0_length();
  const bool ahead = !matched && GetKalvoPoolThreads(settings.pool) > 1;
  FrameMatrix next_sp, next_ap;
  int next_first = -1;
  std::future<void> next;  // after what it uses: a pending block ends first
  auto make_next = [&](int first) {
    next_first = first;
    const int count = std::min(kAnalysisBlockFrames, frames - first);
    next = std::async(std::launch::async | std::launch::deferred, [&, first, count]() {
      AnalyzeFrames(x, x_length, settings, *p, prepared, first, count, &next_sp, &next_ap);
    });
  };
  auto rows = [&](int first, int count, FrameMatrix *sp, FrameMatrix *ap) {
    report(kRowsStage, RowsProgress(first, frames));
    if (matched) {
      CopyRows(whole, first, count, sp, ap);
    } else {
      if (next.valid() && next_first == first) {
        next.get();
        std::swap(*sp, next_sp);
        std::swap(*ap, next_ap);
      } else {
        // The first block (or every one) on this thread: its generator
        // ends where the whole analysis leaves it.
        AnalyzeFrames(x, x_length, settings, *p, prepared, first, count, sp, ap);
      }
      if (ahead && first + count < frames) make_next(first + count);
    }
    // The block's rows checked as a set of their own frames.
    ParameterSet block;
    block.fs = p->fs;
    block.f0.assign(p->f0.begin() + first, p->f0.begin() + first + count);
    std::swap(block.spectrogram, *sp);
    std::swap(block.aperiodicity, *ap);
    std::string problem = CheckAnalysisResult(block, output.input);
    std::swap(block.spectrogram, *sp);
    std::swap(block.aperiodicity, *ap);
    if (!problem.empty()) {
      rows_refused = true;
      return problem + " (frames from " + std::to_string(first) + ")";
    }
    if (output.mcep_order > 0)
      AppendMelCepstrum(output.mcep_order, alpha, *sp, p->fft_size, &mcep_bytes);
    return problem;
  };
  SetWriteFailure failure;
  if (!WriteParametersInBlocks(prefix, *p, output.coding, kAnalysisBlockFrames, rows, error,
                               Record(settings, output, p->input_length, alpha), notes,
                               &failure)) {
    if (rows_refused) return KALVO_ERROR_PARAMETERS;
    return failure == SetWriteFailure::kOpen ? KALVO_ERROR_OPEN : KALVO_ERROR_WRITE;
  }
  if (output.mcep_order > 0 && !WriteFileSafely(prefix + ".mcep", mcep_bytes, error, notes))
    return KALVO_ERROR_WRITE;
  return KALVO_OK;
}

}  // namespace kalvo_frontend
