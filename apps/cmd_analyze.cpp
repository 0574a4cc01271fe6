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
#include "frontend/analysis_files.h"
#include "frontend/safe_output.h"
#include "options.h"

namespace kalvo_cli {

namespace {

namespace fs = std::filesystem;

using kalvo_frontend::kAnalysisBlockFrames;

// One output prefix per input: beside the input, in a directory, or as given.
std::vector<std::string> Prefixes(const std::vector<std::string> &inputs, const std::string &o,
                                  bool given) {
  // An extension here is just what follows the last dot of the file name: "a/take.1.wav" gives
  // "a/take.1", and "DIR/take.1" when o is an existing DIR. The result has one entry per input in
  // the same order, which the callers rely on when they index both lists together.
  std::vector<std::string> prefixes;
  if (!given) {
    for (const std::string &in : inputs) prefixes.push_back(fs::path(in).replace_extension());
    return prefixes;
  }
  // The trailing slash says a directory is meant even if there is none. Without that test "out/"
  // would fall through and be used as a bare prefix, giving files named "out/.f0".
  if (IsDirectory(o) || (!o.empty() && o.back() == '/')) {
    if (!IsDirectory(o)) throw UsageError{"output directory '" + o + "' does not exist"};
    for (const std::string &in : inputs)
      prefixes.push_back(fs::path(o) / fs::path(in).filename().replace_extension());
    return prefixes;
  }
  // A plain prefix can serve one input only, since a second one would write the same files.
  if (inputs.size() > 1) throw UsageError{"several inputs need '-o DIR', an existing directory"};
  prefixes.push_back(o);
  return prefixes;
}

// The device and inode of an existing file, for comparing paths by identity.
struct FileId {
  // Inode numbers are unique only within one device, so both fields have to match.
  dev_t device;
  ino_t inode;
  bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

// Mixes both fields that operator== compares, so equal ids hash alike. The product is unsigned and
// may wrap, which does no harm in a hash.
struct FileIdHash {
  size_t operator()(const FileId &id) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.device) * 1000003u ^
                                           static_cast<unsigned long long>(id.inode));
  }
};

// stat follows symbolic links, so a link and its target yield the same id. On failure the id is
// left unset and must not be read.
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
  // Keeps the index of the first input with a prefix, so that the error can name both inputs.
  std::unordered_map<std::string, size_t> first_with_prefix;
  std::unordered_set<FileId, FileIdHash> input_files;
  for (const std::string &in : inputs) {
    FileId id;
    // An input that cannot be examined is passed over, so one missing file does not end the whole
    // batch here.
    if (GetFileId(in, &id)) input_files.insert(id);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // emplace leaves an existing entry alone and returns it, so "a/x.wav" followed by "a/x.flac"
    // is refused with the first index still at hand.
    const auto seen = first_with_prefix.emplace(prefixes[i], i);
    if (!seen.second)
      throw UsageError{"inputs '" + inputs[seen.first->second] + "' and '" + inputs[i] +
                       "' would write the same output prefix"};
    // An output that does not exist yet has no id and cannot clash. The case caught is an input
    // such as "x.sp", whose prefix "x" leads straight back to "x.sp".
    for (const char *ext : {".f0", ".sp", ".ap"}) {
      FileId id;
      if (GetFileId(prefixes[i] + ext, &id) && input_files.count(id) > 0)
        throw UsageError{"output " + prefixes[i] + ext + " would overwrite an input"};
    }
  }
}

// One input's task and its outcome. Exactly one worker fills a job, and the main thread reads it
// after the join, so the fields need no lock.
struct Job {
  std::string input;
  std::string prefix;
  std::string report;  // summary, notices and errors, printed in input order
  std::string failure;  // the error, for the batch summary
  int status = 0;
};

// Runs the checks from cheap to costly, then the analysis itself. The output settings come by
// value because the input path is filled in per job while other workers use the same original.
// Exceptions not caught here are turned into a failed job by AnalyzeOne.
void AnalyzeOneChecked(const AnalysisOptions &options,
                       const kalvo_frontend::ResolvedSettings &settings,
                       kalvo_frontend::AnalysisOutput output,
                       const kalvo_frontend::SetLimits &limits, bool show_progress, int threads,
                       Job *job) {
  const CodingSettings &coding = output.coding;
  output.input = job->input;
  auto start = std::chrono::steady_clock::now();
  // Returns nothing, so that "return fail(...)" both records the error and leaves this void
  // function.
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
  // A short input is a failure under --strict and otherwise just a note, after which the analysis
  // goes on.
  const std::string cut = kalvo_frontend::ShortInputReason(audio);
  if (!cut.empty() && options.strict) return fail(job->input + ": " + cut + " (--strict)");
  if (!cut.empty() && !options.quiet)
    job->report += "kalvo: note: " + job->input + ": " + cut + "; analysed as it is\n";
  // The sampling rate is known only once the file is read, so this check cannot be made with the
  // other options. Caught here, the message is reported as it stands; AnalyzeOne would put the
  // input path in front.
  try {
    CheckCeilAgainstRate(settings, audio.fs, job->input);
  } catch (const UsageError &e) {
    return fail(e.message);
  }
  std::string notes;
  error = CheckAnalysisInput(audio, settings, job->input, &notes);
  // The notes are added before the error is looked at, so they appear even when the check fails.
  if (!options.quiet) job->report += notes;
  if (!error.empty()) return fail(error);
  error = kalvo_frontend::AnalysisOutputError(output, audio.fs);
  if (!error.empty()) return fail(error);
  {
    // F0 over the whole input, the rows a block at a time, three files.
    kalvo_frontend::RunEstimate estimate =
        EstimateAnalysis(audio, settings, threads, false, kAnalysisBlockFrames);
    const long long n = static_cast<long long>(audio.samples.size());
    // A spectrum of FFT size 2048 has 1025 bins from zero to half the rate. Coding replaces that
    // row width in the estimate: with --code-sp 60 an envelope row counts 60 values instead of
    // 1025.
    const int bins = kalvo_frontend::EstimateEnvelopeFFTSize(audio.fs, settings) / 2 + 1;
    estimate.output = kalvo_frontend::EstimateParameterFileBytes(
        kalvo_frontend::EstimateAnalysisFrames(n, audio.fs, settings),
        coding.spectral_dimensions > 0 ? coding.spectral_dimensions : bins,
        coding.code_aperiodicity ? GetNumberOfAperiodicities(audio.fs) : bins);
    // Compared before AnalyzeToFiles starts, so a run that is too large ends before any output is
    // begun. The limits hold this file's share of the memory, not the batch's.
    error = kalvo_frontend::CheckRunEstimate(estimate, limits, job->input, "analysis");
    if (!error.empty()) return fail(error);
  }
  ProgressLine progress(show_progress && ShowProgress(options.quiet, audio), job->input);
  kalvo_frontend::ParameterSet p;
  std::string removed;  // notices of stale temporaries
  const KalvoStatus status = kalvo_frontend::AnalyzeToFiles(
      audio.samples.data(), static_cast<int>(audio.samples.size()), audio.fs,
      settings, job->prefix, output, &p, &error, &removed,
      [&](const char *stage, double fraction) { progress.Update(stage, fraction); });
  // Comes before the status test, so the progress line is finished after a failure too.
  progress.Finish();
  // Written at once and not through the report, so these notices ignore --quiet and, with several
  // workers, follow the order of completion.
  std::fputs(TerminalText(removed).c_str(), stderr);
  if (status != KALVO_OK) return fail(error);
  if (options.quiet) return;
  const double duration = static_cast<double>(audio.samples.size()) / audio.fs;
  job->report += Summary(job->input, audio.fs, duration, p.f0, p.frame_period,
                         {job->prefix + ".f0", job->prefix + ".sp", job->prefix + ".ap"},
                         SecondsSince(start), threads);
}

// One file's failure of any kind stays that file's: the others go on.
void AnalyzeOne(const AnalysisOptions &options, const kalvo_frontend::ResolvedSettings &settings,
                const kalvo_frontend::AnalysisOutput &output,
                const kalvo_frontend::SetLimits &limits, bool show_progress, int threads,
                Job *job) {
  std::string reason;
  // An exception leaving a std::thread's function would terminate the process, hence the handlers.
  // bad_alloc is itself a std::exception and so has to be caught first.
  try {
    return AnalyzeOneChecked(options, settings, output, limits, show_progress, threads, job);
  } catch (const std::bad_alloc &) {
    reason = "out of memory";
  } catch (const std::exception &e) {
    reason = e.what();
  } catch (const UsageError &e) {
    reason = e.message;
  }
  job->failure = job->input + ": " + reason;
  // Appended, so that notes gathered before the exception are still printed.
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

// Usage errors are thrown before the first worker starts. After that a failure belongs to its job,
// and the exit status is nonzero if one of them failed.
int RunAnalyze(int argc, char **argv) {
  Command command("analyze", "IN [IN...] [-o PREFIX|DIR] [-j N] [OPTIONS]",
                  "Writes PREFIX.f0, PREFIX.sp and PREFIX.ap for each input. Without -o the\n"
                  "prefix is the input path without its extension; with several inputs -o\n"
                  "must name a directory.");
  std::vector<std::string> inputs;
  std::string output;
  int jobs = GetKalvoHardwareThreads();
  kalvo_frontend::AnalysisOutput output_settings;
  // An alias into output_settings, so the coding options below are stored directly where the
  // workers will read them.
  CodingSettings &coding = output_settings.coding;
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
  AddInteger(&command, "--mcep", "ORDER",
             "also write PREFIX.mcep, the envelope's mel-cepstrum: ORDER + 1 little-endian "
             "float64 values a frame",
             &output_settings.mcep_order, 1, 1 << 15, " (default: none)");
  AddNumber(&command, "--alpha", "A", "all-pass constant of --mcep", &output_settings.mcep_alpha, -0.999, 0.999,
            " (default: the rate's fit to the mel scale, 0.41 at 16 kHz, 0.544 at 44.1 kHz)");
  AddAnalysisOptions(&command, &options);
  AddLimitOptions(&command, &limit_options);
  if (!command.Parse(argc, argv)) return 0;
  kalvo_frontend::SetLimits limits = FinishLimitOptions(command, limit_options);
  if (inputs.empty()) throw UsageError{"analyze needs at least one input file"};
  const kalvo_frontend::ResolvedSettings settings = FinishAnalysisOptions(&options);
  output_settings.mcep_alpha_given = command.Given("--alpha");
  if (output_settings.mcep_alpha_given && output_settings.mcep_order == 0) throw UsageError{"--alpha needs --mcep ORDER"};
  // Without this, "-" would be an ordinary prefix and the results would go to "-.f0" and its
  // companions.
  if (command.Given("-o") && output == "-")
    throw UsageError{"'-o -' is not offered here: analyze writes three files (name a PREFIX)"};
  const std::vector<std::string> prefixes = Prefixes(inputs, output, command.Given("-o"));
  CheckPrefixes(inputs, prefixes);

  std::vector<Job> work(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) work[i] = Job{inputs[i], prefixes[i], "", "", 0};
  // Inputs at once, and the threads each of them gets within the file.
  const int files_at_once = std::min<int>(jobs, static_cast<int>(work.size()));
  // The division rounds down: 8 threads for 3 inputs give 3 files at once with 2 threads each, and
  // 2 threads for 5 inputs give 2 files with 1 each. The list of inputs was checked not to be
  // empty.
  const int threads_per_file = std::max(1, jobs / files_at_once);
  // The inputs analysed at once share the memory bound.
  if (limits.max_memory < 0) limits.max_memory = kalvo_frontend::DefaultMemoryLimit();
  // A negative bound has just been replaced by the default, so a real amount is divided: 12 GB
  // among 3 inputs becomes 4 GB each.
  limits.max_memory /= files_at_once;
  std::atomic<size_t> next(0);
  // Every worker owns a pool and a copy of the settings, because the pool pointer in the settings
  // differs between workers. The pool is declared first and thus outlives the copy pointing to it.
  auto worker = [&]() {
    const kalvo_frontend::ThreadPool pool(threads_per_file);
    kalvo_frontend::ResolvedSettings own = settings;
    own.pool = pool.get();
    // The atomic increment hands each index to one worker only. A worker stops at the first index
    // past the end, so next may finish larger than the job count.
    for (size_t i = next++; i < work.size(); i = next++)
      AnalyzeOne(options, own, output_settings, limits, files_at_once == 1, pool.threads(),
                 &work[i]);
  };
  std::vector<std::thread> workers;
  // Counts from 1 because the main thread works as well: 4 files at once need 3 extra threads.
  for (int t = 1; t < files_at_once; ++t) workers.emplace_back(worker);
  worker();
  // The jobs may be read only after this, when no worker writes to them any more.
  for (std::thread &t : workers) t.join();

  int result = 0;
  for (const Job &job : work) {
    // A failed job's whole report, its notes included, goes to stderr, so stdout carries the
    // reports of successes alone.
    std::fputs(TerminalText(job.report).c_str(), job.status ? stderr : stdout);
    if (job.status) result = job.status;
  }
  if (result != 0 && work.size() > 1) std::fputs(TerminalText(BatchSummary(work)).c_str(), stderr);
  return result;
}

}  // namespace kalvo_cli
