// SPDX-License-Identifier: BSD-3-Clause
// kalvo analyze: parameter files for one or more inputs, optionally in
// parallel.
#include <kalvo/kalvo.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli_checks.h"
#include "cli_console.h"
#include "cli_files.h"
#include "commands.h"
#include "frontend/numbers.h"
#include "frontend/safe_output.h"
#include "options.h"

namespace kalvo_cli {

namespace {

namespace fs = std::filesystem;

using kalvo_frontend::kAnalysisBlockFrames;

// One output prefix per input: beside the input, in a directory, or as given.
std::vector<std::string> Prefixes(const std::vector<std::string> &inputs, const std::string &o,
                                  bool given) {
  std::vector<std::string> prefixes;
  if (!given) {
    for (const std::string &in : inputs) prefixes.push_back(fs::path(in).replace_extension());
    return prefixes;
  }
  if (IsDirectory(o) || (!o.empty() && o.back() == '/')) {
    if (!IsDirectory(o)) throw UsageError{"output directory '" + o + "' does not exist"};
    for (const std::string &in : inputs)
      prefixes.push_back(fs::path(o) / fs::path(in).filename().replace_extension());
    return prefixes;
  }
  if (inputs.size() > 1) throw UsageError{"several inputs need '-o DIR', an existing directory"};
  prefixes.push_back(o);
  return prefixes;
}

// The device and inode of an existing file, for comparing paths by identity.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

struct FileIdHash {
  size_t operator()(const FileId &id) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.device) * 1000003u ^
                                           static_cast<unsigned long long>(id.inode));
  }
};

bool GetFileId(const std::string &path, FileId *id) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return false;
  *id = FileId{s.st_dev, s.st_ino};
  return true;
}

// Two inputs with one prefix, or an output that is an input, are refused;
// hashed, so that thousands of inputs cost no quadratic scan.
void CheckPrefixes(const std::vector<std::string> &inputs,
                   const std::vector<std::string> &prefixes) {
  std::unordered_map<std::string, size_t> first_with_prefix;
  std::unordered_set<FileId, FileIdHash> input_files;
  for (const std::string &in : inputs) {
    FileId id;
    if (GetFileId(in, &id)) input_files.insert(id);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto seen = first_with_prefix.emplace(prefixes[i], i);
    if (!seen.second)
      throw UsageError{"inputs '" + inputs[seen.first->second] + "' and '" + inputs[i] +
                       "' would write the same output prefix"};
    for (const char *ext : {".f0", ".sp", ".ap"}) {
      FileId id;
      if (GetFileId(prefixes[i] + ext, &id) && input_files.count(id) > 0)
        throw UsageError{"output " + prefixes[i] + ext + " would overwrite an input"};
    }
  }
}

// --mcep ORDER [--alpha A]: PREFIX.mcep beside the set, the mel-cepstrum
// of every envelope row (kalvo/mcep.h) as ORDER + 1 little-endian float64
// values a frame, frame after frame.
struct MelCepstrumSettings {
  int order = 0;  // 0: no PREFIX.mcep
  double alpha = 0.0;
  bool alpha_given = false;
};

void AppendMelCepstrum(int order, double alpha, const kalvo_frontend::FrameMatrix &sp,
                       int fft_size, std::string *bytes) {
  kalvo_frontend::FrameMatrix rows(sp.rows(), order + 1);
  SpectralEnvelopeToMelCepstrum(sp.Rows(), sp.rows(), fft_size, order, alpha, rows.Rows());
  const double *v = rows.data();
  for (size_t i = 0; i < static_cast<size_t>(rows.rows()) * rows.width(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    for (int b = 0; b < 8; ++b) bytes->push_back(static_cast<char>(bits >> (8 * b)));
  }
}

struct Job {
  std::string input;
  std::string prefix;
  std::string report;  // summary, notices and errors, printed in input order
  std::string failure;  // the error, for the batch summary
  int status = 0;
};

void AnalyzeOneChecked(const AnalysisOptions &options, const CodingSettings &coding,
                       const MelCepstrumSettings &mcep, const kalvo_frontend::SetLimits &limits,
                       bool show_progress, int threads,
                       Job *job) {
  auto start = std::chrono::steady_clock::now();
  auto fail = [job](const std::string &message) {
    job->report += "kalvo: error: " + message + "\n";
    job->failure = message;
    job->status = kExitFailure;
  };
  Audio audio;
  std::string error;
  if (!ReadAudio(job->input, &audio, &error)) return fail(job->input + ": " + error);
  if (audio.channels > 1 && !options.quiet)
    job->report += "kalvo: note: " + job->input + ": " + std::to_string(audio.channels) +
                   " channels mixed down to mono\n";
  const std::string cut = kalvo_frontend::ShortInputReason(audio);
  if (!cut.empty() && options.strict) return fail(job->input + ": " + cut + " (--strict)");
  if (!cut.empty() && !options.quiet)
    job->report += "kalvo: note: " + job->input + ": " + cut + "; analysed as it is\n";
  try {
    CheckCeilAgainstRate(options.settings, audio.fs, job->input);
  } catch (const UsageError &e) {
    return fail(e.message);
  }
  std::string notes;
  error = CheckAnalysisInput(audio, options.settings, job->input, &notes);
  if (!options.quiet) job->report += notes;
  if (!error.empty()) return fail(error);
  if (coding.code_aperiodicity && GetNumberOfAperiodicities(audio.fs) < 1)
    return fail(job->input + ": --code-ap needs a sampling rate of at least 12000 Hz");
  {
    // F0 over the whole input, the rows a block at a time, three files.
    kalvo_frontend::RunEstimate estimate =
        EstimateAnalysis(audio, options.settings, threads, false, kAnalysisBlockFrames);
    const long long n = static_cast<long long>(audio.samples.size());
    const int bins = kalvo_frontend::EstimateEnvelopeFFTSize(audio.fs, options.settings) / 2 + 1;
    estimate.output = kalvo_frontend::EstimateParameterFileBytes(
        kalvo_frontend::EstimateAnalysisFrames(n, audio.fs, options.settings),
        coding.spectral_dimensions > 0 ? coding.spectral_dimensions : bins,
        coding.code_aperiodicity ? GetNumberOfAperiodicities(audio.fs) : bins);
    error = kalvo_frontend::CheckRunEstimate(estimate, limits, job->input, "analysis");
    if (!error.empty()) return fail(error);
  }
  ProgressLine progress(show_progress && ShowProgress(options.quiet, audio), job->input);
  // F0 over the whole input, then the envelope and aperiodicity a block of
  // frames at a time, each block checked and written before the next one.
  const double *x = audio.samples.data();
  const int x_length = static_cast<int>(audio.samples.size());
  kalvo_frontend::ParameterSet p;
  kalvo_frontend::PreparedAnalysis prepared;
  progress.Update(options.settings.method == kalvo_frontend::F0Method::kDio ? "F0 (DIO)"
                                                                            : "F0 (Harvest)",
                  0.0);
  kalvo_frontend::PrepareAnalysis(x, x_length, audio.fs, options.settings, &p, &prepared);
  error = CheckAnalysisResult(p, job->input);
  if (!error.empty()) {
    progress.Finish();
    return fail(error);
  }
  if (coding.spectral_dimensions > p.fft_size / 4 + 1) {
    progress.Finish();
    return fail(job->input + ": --code-sp allows at most " + std::to_string(p.fft_size / 4 + 1) +
                " dimensions at this rate");
  }
  if (mcep.order > p.fft_size / 2) {
    progress.Finish();
    return fail(job->input + ": --mcep allows at most " + std::to_string(p.fft_size / 2) +
                " at this rate");
  }
  const double alpha = mcep.alpha_given ? mcep.alpha : GetMelCepstrumAlpha(p.fs);
  std::string mcep_bytes;
  auto rows = [&](int first, int count, kalvo_frontend::FrameMatrix *sp,
                  kalvo_frontend::FrameMatrix *ap) {
    progress.Update("envelope and aperiodicity", kalvo_frontend::RowsProgress(first, p.f0_length()));
    kalvo_frontend::AnalyzeFrames(x, x_length, options.settings, p, prepared, first, count, sp,
                                  ap);
    // The block's rows checked as a set of their own frames.
    kalvo_frontend::ParameterSet block;
    block.fs = p.fs;
    block.f0.assign(p.f0.begin() + first, p.f0.begin() + first + count);
    std::swap(block.spectrogram, *sp);
    std::swap(block.aperiodicity, *ap);
    std::string problem = CheckAnalysisResult(block, job->input);
    std::swap(block.spectrogram, *sp);
    std::swap(block.aperiodicity, *ap);
    if (!problem.empty()) problem += " (frames from " + std::to_string(first) + ")";
    if (problem.empty() && mcep.order > 0)
      AppendMelCepstrum(mcep.order, alpha, *sp, p.fft_size, &mcep_bytes);
    return problem;
  };
  const kalvo_frontend::AnalysisSettings used = kalvo_frontend::Resolve(options.settings);
  const auto text = kalvo_frontend::FormatNumber;
  std::vector<std::pair<std::string, std::string>> record = {
      {"f0", options.method},
      {"voicing", options.voicing},
      {"frame_period", text(used.frame_period)},
      {"f0_floor", text(used.f0_floor)},
      {"f0_ceil", text(used.f0_ceil)},
      {"code_sp", std::to_string(coding.spectral_dimensions)},
      {"code_ap", coding.code_aperiodicity ? "yes" : "no"},
      {"x_length", std::to_string(p.input_length)}};
  // Only a pieced F0 names its pieces: whole-input records stay as they were.
  if (options.settings.segment > 0.0) record.emplace_back("segment", text(options.settings.segment));
  if (mcep.order > 0) {
    record.emplace_back("mcep", std::to_string(mcep.order));
    record.emplace_back("alpha", text(alpha));
  }
  std::string removed;  // notices of stale temporaries
  const bool written = kalvo_frontend::WriteParametersInBlocks(
      job->prefix, p, coding, kAnalysisBlockFrames, rows, &error, job->input, record, &removed);
  progress.Finish();
  std::fputs(TerminalText(removed).c_str(), stderr);
  if (!written) return fail(error);
  if (mcep.order > 0 &&
      !kalvo_frontend::WriteFileSafely(job->prefix + ".mcep", mcep_bytes, &error, &job->report))
    return fail(error);
  if (options.quiet) return;
  const double duration = static_cast<double>(audio.samples.size()) / audio.fs;
  job->report += Summary(job->input, audio.fs, duration, p.f0, p.frame_period,
                         {job->prefix + ".f0", job->prefix + ".sp", job->prefix + ".ap"},
                         SecondsSince(start), threads);
}

// One file's failure of any kind stays that file's: the others go on.
void AnalyzeOne(const AnalysisOptions &options, const CodingSettings &coding,
                const MelCepstrumSettings &mcep, const kalvo_frontend::SetLimits &limits,
                bool show_progress, int threads, Job *job) {
  std::string reason;
  try {
    return AnalyzeOneChecked(options, coding, mcep, limits, show_progress, threads, job);
  } catch (const std::bad_alloc &) {
    reason = "out of memory";
  } catch (const std::exception &e) {
    reason = e.what();
  } catch (const UsageError &e) {
    reason = e.message;
  }
  job->failure = job->input + ": " + reason;
  job->report += "kalvo: error: " + job->failure + "\n";
  job->status = kExitFailure;
}

// "7 of 8 analysed; failed: PATH: reason; ..." after a batch with failures.
std::string BatchSummary(const std::vector<Job> &work) {
  std::string failed;
  size_t done = 0;
  for (const Job &job : work) {
    if (job.status == 0) ++done;
    else failed += (failed.empty() ? "" : "; ") + job.failure;
  }
  return "kalvo: " + std::to_string(done) + " of " + std::to_string(work.size()) +
         " analysed; failed: " + failed + "\n";
}

}  // namespace

int RunAnalyze(int argc, char **argv) {
  Command command("analyze", "IN [IN...] [-o PREFIX|DIR] [-j N] [OPTIONS]",
                  "Writes PREFIX.f0, PREFIX.sp and PREFIX.ap for each input. Without -o the\n"
                  "prefix is the input path without its extension; with several inputs -o\n"
                  "must name a directory.");
  std::vector<std::string> inputs;
  std::string output;
  int jobs = GetKalvoHardwareThreads();
  CodingSettings coding;
  AnalysisOptions options;
  LimitOptions limit_options;
  command.app().add_option("IN", inputs, "input audio files")->type_name("");
  command.app()
      .add_option("-o", output, "output prefix, or a directory for one prefix per input")
      ->type_name("PREFIX|DIR");
  AddThreads(&command, &jobs,
             "threads in all: one input per thread when there are several, all of them on the "
             "input when there is one");
  AddInteger(&command, "--code-sp", "D", "store the envelope coded with D dimensions",
             &coding.spectral_dimensions, 1, 1 << 16, " (default: full)");
  AddFlag(&command, "--code-ap", &coding.code_aperiodicity,
          "store the aperiodicity coded as band values");
  MelCepstrumSettings mcep;
  AddInteger(&command, "--mcep", "ORDER",
             "also write PREFIX.mcep, the envelope's mel-cepstrum: ORDER + 1 little-endian "
             "float64 values a frame",
             &mcep.order, 1, 1 << 15, " (default: none)");
  AddNumber(&command, "--alpha", "A", "all-pass constant of --mcep", &mcep.alpha, -0.999, 0.999,
            " (default: the rate's fit to the mel scale, 0.41 at 16 kHz, 0.544 at 44.1 kHz)");
  AddAnalysisOptions(&command, &options);
  AddLimitOptions(&command, &limit_options);
  if (!command.Parse(argc, argv)) return 0;
  kalvo_frontend::SetLimits limits = FinishLimitOptions(command, limit_options);
  if (inputs.empty()) throw UsageError{"analyze needs at least one input file"};
  FinishAnalysisOptions(&options);
  mcep.alpha_given = command.Given("--alpha");
  if (mcep.alpha_given && mcep.order == 0) throw UsageError{"--alpha needs --mcep ORDER"};
  if (command.Given("-o") && output == "-")
    throw UsageError{"'-o -' is not offered here: analyze writes three files (name a PREFIX)"};
  const std::vector<std::string> prefixes = Prefixes(inputs, output, command.Given("-o"));
  CheckPrefixes(inputs, prefixes);

  std::vector<Job> work(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) work[i] = Job{inputs[i], prefixes[i], "", "", 0};
  // Inputs at once, and the threads each of them gets within the file.
  const int files_at_once = std::min<int>(jobs, static_cast<int>(work.size()));
  const int threads_per_file = std::max(1, jobs / files_at_once);
  // The inputs analysed at once share the memory bound.
  if (limits.max_memory < 0) limits.max_memory = kalvo_frontend::DefaultMemoryLimit();
  limits.max_memory /= files_at_once;
  std::atomic<size_t> next(0);
  auto worker = [&]() {
    const kalvo_frontend::ThreadPool pool(threads_per_file);
    AnalysisOptions own = options;
    own.settings.pool = pool.get();
    for (size_t i = next++; i < work.size(); i = next++)
      AnalyzeOne(own, coding, mcep, limits, files_at_once == 1, pool.threads(), &work[i]);
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < files_at_once; ++t) workers.emplace_back(worker);
  worker();
  for (std::thread &t : workers) t.join();

  int result = 0;
  for (const Job &job : work) {
    std::fputs(TerminalText(job.report).c_str(), job.status ? stderr : stdout);
    if (job.status) result = job.status;
  }
  if (result != 0 && work.size() > 1) std::fputs(TerminalText(BatchSummary(work)).c_str(), stderr);
  return result;
}

}  // namespace kalvo_cli
