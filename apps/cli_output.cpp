// SPDX-License-Identifier: BSD-3-Clause
// Output format, level and the clipping report.
#include "cli_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli_console.h"
#include "cli_files.h"
#include "frontend/audiofile.h"
#include "frontend/level.h"
#include "frontend/safe_output.h"

namespace kalvo_cli {

using kalvo_frontend::kMaxGainDb;
using kalvo_frontend::kMinNormalizeDbfs;

// Registers the output options, settles them after parsing, and writes synthesized audio with its
// level step and reports. Level decisions need the whole signal, so WriteOutput applies them to a
// complete vector, while WriteOutputInBlocks makes two passes: blocks are metered and stored in a
// scratch file, then read back, scaled and written. FinishOutputOptions must run before either
// writer, because it sets sf_format and the normalize flag they use. Both writers finish through
// the atomic audio output of cli_files.
void AddOutputOptions(Command *command, OutputOptions *o) {
  command->app()
      .add_option("--bits", o->bits,
                  "sample encoding: 16, 24 or 32f (float) (default 16; not for .ogg)")
      ->type_name("16|24|32f");
  AddNumber(command, "--gain", "DB", "gain applied before writing", &o->gain_db, -kMaxGainDb,
            kMaxGainDb, " (default 0)");
  o->normalize_dbfs = kalvo_frontend::kDefaultNormalizeDbfs;
  // Accepting zero or one value lets --normalize stand alone; FinishOutputOptions then supplies
  // the target.
  AddNumber(command, "--normalize", "DBFS",
            "scale the output so that its peak lies at DBFS, with at most " +
                std::to_string(static_cast<int>(kMaxGainDb)) + " dB of gain",
            &o->normalize_dbfs, kMinNormalizeDbfs, 0.0,
            " (default " + std::to_string(static_cast<int>(kalvo_frontend::kDefaultNormalizeDbfs)) +
                " when given without a value)")
      ->expected(0, 1);
}

void FinishOutputOptions(Command &command, const std::string &path, OutputOptions *o) {
  if (path == "-")
    throw UsageError{"'-o -' is not offered here: name an output file (.wav, .flac, .ogg "
                     "or .aiff)"};
  std::string error;
  // Combines the extension with --bits, so an unsuitable pair is refused before any processing
  // starts.
  if (!kalvo_frontend::OutputFormatFor(path, o->bits, &o->sf_format, &error))
    throw UsageError{error};
  o->normalize = command.Given("--normalize");
  // Given without a value, the option holds no result: the default target.
  const CLI::Option *normalize = command.app().get_option("--normalize");
  // Both forms of a bare option are covered, no result at all and one empty result. Parsing may
  // have touched normalize_dbfs, so the default is set again here.
  if (o->normalize && (normalize->results().empty() || normalize->results()[0].empty()))
    o->normalize_dbfs = kalvo_frontend::kDefaultNormalizeDbfs;
  // Tested on what was given, not on the values, so even an explicit gain of 0 dB conflicts with
  // --normalize.
  if (o->normalize && command.Given("--gain"))
    throw UsageError{"'--gain' and '--normalize' exclude each other"};
}

void ReportClipping(const std::string &path, const kalvo_frontend::ClipStats &s) {
  if (s.clipped == 0) return;
  std::fprintf(stderr,
               "kalvo: warning: %s: %lld sample%s beyond full scale (peak %.3f, %+.2f dBFS); "
               "use --normalize or --gain\n",
               TerminalText(path).c_str(), s.clipped, s.clipped == 1 ? "" : "s", s.peak,
               kalvo_frontend::PeakDbfs(s.peak));
}

namespace {

kalvo_frontend::LevelRequest RequestOf(const OutputOptions &o) {
  kalvo_frontend::LevelRequest request;
  request.keep = o.keep_level;
  request.gain_db = o.gain_db;
  request.normalize = o.normalize;
  request.normalize_dbfs = o.normalize_dbfs;
  return request;
}

// The three notices are independent and more than one may appear. The peak argument is the one
// measured after the gain and is used only by the capping notice.
void ReportLevel(const std::string &path, const kalvo_frontend::LevelOutcome &l, double peak) {
  if (l.silenced)
    std::fprintf(stderr, "kalvo: notice: %s: the input is digital silence; the output is left "
                 "silent\n", path.c_str());
  if (l.peak_limited)
    std::fprintf(stderr,
                 "kalvo: notice: %s: level %.2f dB below the input's (%.2f dBFS active speech) "
                 "so that the peak stays at %.1f dBFS\n",
                 path.c_str(), l.kept_shortfall_db, l.reference_dbfs,
                 kalvo_frontend::kPeakCeilingDbfs);
  if (l.capped)
    std::fprintf(stderr, "kalvo: notice: %s: normalisation gain capped at %+.0f dB (peak %.2f "
                 "dBFS)\n", path.c_str(), kMaxGainDb, kalvo_frontend::PeakDbfs(peak));
}

// Samples held in a file while an output is produced, read back in order:
// a temporary beside the output (an OutputFile never committed), or an
// anonymous one when the output is a device or FIFO.
class ScratchSamples {
 public:
  // The body of a destructor runs before the members are destroyed, so the stream is closed before
  // temp_ disposes of its file.
  ~ScratchSamples() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string &beside, std::string *error) {
    if (!temp_.Open(beside, error)) return false;
    // A direct target has no temporary path beside it to use, hence tmpfile, whose file disappears
    // when closed. The mode "w+b" allows writing first and reading back through the same stream.
    file_ = temp_.direct() ? std::tmpfile() : std::fopen(temp_.path().c_str(), "w+b");
    if (file_ == nullptr) *error = beside + ": cannot create a scratch file (" +
                                   std::strerror(errno) + ")";
    return file_ != nullptr;
  }
  bool Append(const double *y, size_t n) { return std::fwrite(y, sizeof(double), n, file_) == n; }
  // C requires a flush or a reposition between writing and reading on one stream. The flush also
  // brings out write errors, such as a full disk, that buffering had hidden from Append.
  bool Rewind() { return std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0; }
  bool Read(double *y, size_t n) { return std::fread(y, sizeof(double), n, file_) == n; }

 private:
  kalvo_frontend::OutputFile temp_;
  std::FILE *file_ = nullptr;
};

}  // namespace

// Runs in two passes because the gain depends on the level and peak of the whole output, known
// only once the last block has been produced. Memory then holds one block at a time, plus the
// reference if given. Nothing is committed at path unless production, read-back and writing all
// succeed.
bool WriteOutputInBlocks(const std::string &path, long long n, int fs, const OutputOptions &o,
                         bool quiet, const std::vector<double> *reference,
                         const std::function<std::string(const BlockSink &)> &produce,
                         kalvo_frontend::LevelOutcome *outcome) {
  std::string error;
  ScratchSamples scratch;
  if (!scratch.Open(path, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return false;
  }
  kalvo_frontend::LevelMeter meter(fs);
  long long produced = 0;
  auto sink = [&](const double *y, long long count) {
    // After the first failure every further block is refused, so the first message is kept.
    if (!error.empty()) return false;
    // Checked before metering and storing, so a NaN or infinity never reaches the meter. The third
    // argument is the count of samples accepted before this block.
    error = kalvo_frontend::NonFiniteOutputError(y, static_cast<size_t>(count), produced);
    if (!error.empty()) {
      error = path + ": " + error;
      return false;
    }
    meter.Add(y, static_cast<size_t>(count));
    produced += count;
    if (scratch.Append(y, static_cast<size_t>(count))) return true;
    error = path + ": cannot write the scratch file (" + std::strerror(errno) + ")";
    return false;
  };
  // A non-empty result ends the run without printing, as the caller reports it. A producer that
  // returns "" after the sink refused a block is caught by the tests of error below.
  const std::string failure = produce(sink);
  if (!failure.empty()) return false;  // the producer's own report
  // The second pass asks for exactly n samples, so a different count must be refused before
  // writing starts.
  if (error.empty() && produced != n) error = path + ": the synthesis ended early";
  if (error.empty() && !scratch.Rewind())
    error = path + ": cannot read the scratch file back";
  if (!error.empty()) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return false;
  }
  const kalvo_frontend::LevelRequest request = RequestOf(o);
  // The reference level is measured only when keeping or normalising the level; a plain gain does
  // not need it, and DecideLevel then gets a null pointer.
  const bool compare = reference != nullptr && (o.keep_level || o.normalize);
  const double reference_dbfs =
      compare ? kalvo_frontend::ActiveLevelDbfs(reference->data(), reference->size(), fs) : 0.0;
  const kalvo_frontend::LevelOutcome level =
      kalvo_frontend::DecideLevel(request, compare ? &reference_dbfs : nullptr, meter);
  if (outcome != nullptr) *outcome = level;
  // Read back, levelled and measured a block at a time.
  std::vector<double> block;
  kalvo_frontend::ClipStats clipping;
  bool read = true;
  // The position argument is ignored: blocks come from the scratch file in sequence, so the writer
  // must ask for them in order, each once. The returned pointer refers to the shared buffer and
  // holds only until the next call.
  auto block_at = [&](size_t, size_t count) -> const double * {
    block.resize(count);
    // Once a read has failed, read stays false and later blocks are zero-filled, since this
    // callback can report failure only through that flag.
    read = read && scratch.Read(block.data(), count);
    if (level.silenced || !read)
      std::fill(block.begin(), block.end(), 0.0);
    else
      kalvo_frontend::ApplyGain(level.gain_db, block.data(), count);
    // Measured after the gain, so the figures describe what is written. Counts add up and peaks
    // take the maximum: blocks with 3 and 2 clipped samples and peaks of 1.1 and 1.3 give 5 and
    // 1.3.
    const kalvo_frontend::ClipStats s = kalvo_frontend::MeasureClipping(block.data(), count);
    clipping.clipped += s.clipped;
    clipping.peak = std::max(clipping.peak, s.peak);
    return block.data();
  };
  const bool written = WriteAudioOutputWith(
      path,
      [&](const char *to, std::string *e) {
        const bool ok = kalvo_frontend::WriteAudioBlocks(to, static_cast<size_t>(n), fs,
                                                         o.sf_format, block_at, e);
        // A failed read-back turns an otherwise good write into a failure, which prevents the
        // commit. The message begins with the path it was given, as WriteAudioOutputWith expects
        // when it swaps in the final name.
        if (ok && !read) *e = std::string(to) + ": cannot read the scratch file back";
        return ok && read;
      },
      &error);
  if (!quiet) {
    // Has to follow the write, because clipping is filled in by block_at while the blocks are
    // written.
    ReportLevel(path, level, clipping.peak);
    ReportClipping(path, clipping);
  }
  if (!written) std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
  return written;
}

bool WriteOutput(const std::string &path, std::vector<double> *y, int fs,
                 const OutputOptions &o, bool quiet, const std::vector<double> *reference,
                 kalvo_frontend::LevelOutcome *outcome) {
  const kalvo_frontend::LevelRequest request = RequestOf(o);
  // Changes the caller's samples in place, so y holds the levelled signal afterwards. Without a
  // reference, a null pointer and length 0 are passed.
  const kalvo_frontend::LevelOutcome level = kalvo_frontend::ApplyLevel(
      request, reference == nullptr ? nullptr : reference->data(),
      reference == nullptr ? 0 : reference->size(), fs, y->data(), y->size());
  if (outcome != nullptr) *outcome = level;
  if (!quiet) {
    // Taken after the level step, so a gain that pushes samples beyond full scale is reported.
    const kalvo_frontend::ClipStats clipping =
        kalvo_frontend::MeasureClipping(y->data(), y->size());
    ReportLevel(path, level, clipping.peak);
    ReportClipping(path, clipping);
  }
  std::string error;
  if (!WriteAudioOutput(path, *y, fs, o.sf_format, &error)) {
    std::fprintf(stderr, "kalvo: error: %s\n", TerminalText(error).c_str());
    return false;
  }
  return true;
}

}  // namespace kalvo_cli
