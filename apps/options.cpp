// SPDX-License-Identifier: BSD-3-Clause
// The option table and the CLI11 conventions of every subcommand.
#include "options.h"

#include <kalvo/kalvo.h>
#include <kalvo/streamanalysis.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "frontend/level.h"
#include "frontend/numbers.h"
#include "frontend/segments.h"
#include "frontend/validate.h"

namespace kalvo_cli {

namespace {

using kalvo_frontend::FormatNumber;

// Checks the text of a number before CLI11 converts it, with the tool's
// own messages; a whole number is rewritten as digits ("1e2" -> "100").
CLI::Validator NumberIn(double lo, double hi, bool whole) {
  // A validator returns an empty text to accept and an error message to refuse, and it may edit
  // the text it is given. The bounds are inclusive.
  return CLI::Validator(
      [lo, hi, whole](std::string &text) -> std::string {
        const char *s = text.c_str();
        char *end = nullptr;
        const double v = kalvo_frontend::ParseC(s, &end);
        // ParseC leaves end at the first character it did not use, so "12x" stops at the x and is
        // refused, as is an empty text. Infinity and NaN must go here: NaN compares false with
        // both bounds and would slip through the range test below.
        if (*s == '\0' || *end != '\0' || !std::isfinite(v))
          return "'" + text + "' is not a number";
        if (v < lo || v > hi)
          return FormatNumber(v) + " is outside the range " + FormatNumber(lo) + " to " +
                 FormatNumber(hi);
        if (whole && v != std::floor(v)) return "needs a whole number";
        // The range test has already bounded v, so the cast holds as long as callers pass bounds
        // that fit; AddInteger's are ints. Rewriting "2.0" as "2" lets the later conversion to int
        // succeed.
        if (whole) text = std::to_string(static_cast<long long>(v));
        return std::string();
      },
      "", "");
}

// Accepts one of two words.
CLI::Validator OneOf(const std::string &a, const std::string &b) {
  // The comparison is exact, so "Keep" does not pass for "keep".
  return CLI::Validator(
      [a, b](std::string &m) -> std::string {
        if (m == a || m == b) return std::string();
        return "expected '" + a + "' or '" + b + "', got '" + m + "'";
      },
      "", "");
}

// Help in the tool's layout: usage line, description, then the options.
// Positional arguments are named in the usage line only.
class HelpLayout : public CLI::Formatter {
 public:
  explicit HelpLayout(std::string usage) : usage_(std::move(usage)) {}
  // Replaces CLI11's own page, ignoring the name and mode it passes. The filter on nonpositional()
  // is what keeps positional arguments out of the Options section.
  std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
    return "Usage: " + usage_ + "\n\n" + app->get_description() + "\n" +
           make_group("Options", false, app->get_options([](const CLI::Option *o) {
             return o->nonpositional();
           }));
  }

  // "  -q, --quiet          text", the text wrapped to 80 columns.
  std::string make_option(const CLI::Option *opt, bool) const override {
    std::string name = make_option_name(opt, false);
    // CLI11 joins the names as "-q,--quiet". A space goes in after the comma, and the search
    // resumes two characters on, past that space.
    for (size_t at = name.find(','); at != std::string::npos; at = name.find(',', at + 2))
      name.insert(at + 1, " ");
    std::string line = "  " + name + make_option_opts(opt);
    std::string text;
    const size_t indent = 23, width = 80;
    // A name part needs at least one space before column 23, so up to 22 characters share a line
    // with the description. "  -q, --quiet" has 13 and is padded; one of 23 or more gets its own
    // line, and the description starts on the next.
    if (line.size() + 1 > indent) {
      text = line + "\n";
      line.clear();
    }
    std::istringstream words(opt->get_description());
    std::string word;
    while (words >> word) {
      // Lines break only once they have reached the description column, so a short name part is
      // not split from its text. A word longer than the 57 columns available overflows its line,
      // as an emptied line takes the next word without a width test.
      if (!line.empty() && line.size() >= indent && line.size() + 1 + word.size() > width) {
        text += line + "\n";
        line.clear();
      }
      // A line shorter than the indent is either the name part or a fresh continuation line, and
      // both are padded to column 23. Otherwise the word follows another one and needs a single
      // space.
      if (line.size() < indent) line.resize(indent, ' ');
      else line += ' ';
      line += word;
    }
    return text + line + "\n";
  }

 private:
  std::string usage_;
};

}  // namespace

// The leading space lets the result be appended directly to a range or a help text.
std::string DefaultText(double value) { return " (default " + FormatNumber(value) + ")"; }

Command::Command(const std::string &name, const std::string &usage,
                 const std::string &description)
    : name_(name), app_(description, "kalvo " + name) {
  app_.set_help_flag("-h,--help", "show this help");
  auto layout = std::make_shared<HelpLayout>("kalvo " + name + " " + usage);
  app_.formatter(layout);
  // CLI11 copies these defaults into an option when it is added, so this must come before the Add
  // functions run. With TakeLast a repeated option is no error: "-j 2 -j 4" gives 4.
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Returns false when help was printed and the command should stop without an error. A mistake in
// the arguments leaves as UsageError, which Dispatch in main.cpp turns into exit status 2. The
// variables bound by the Add functions are filled in here, so they must still exist.
bool Command::Parse(int argc, char **argv) {
  try {
    // CLI11 skips argv[0], which here is the command name, since main.cpp passes argv + 1.
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(app_.help().c_str(), stdout);
    return false;
  } catch (const CLI::ParseError &e) {
    std::string what = e.what();
    // CLI11 says "-o: 1 required OUT.wav missing" for an option left without its value.
    const size_t colon = what.find(": ");
    // The exception type and both phrases must match before the message is replaced, so other
    // mismatches keep CLI11's wording. "-o: 1 required OUT.wav missing" becomes "option '-o' needs
    // a value".
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr && colon != std::string::npos &&
        what.find(" required ") != std::string::npos && what.find(" missing") != std::string::npos)
      what = "option '" + what.substr(0, colon) + "' needs a value";
    // What precedes the phrase is taken as the flag's name without dashes: "quiet was given a
    // disallowed flag override" becomes "option '--quiet' takes no value".
    const size_t flag = what.find(" was given a disallowed flag override");
    if (flag != std::string::npos) what = "option '--" + what.substr(0, flag) + "' takes no value";
    throw UsageError{what + " (see 'kalvo " + name_ + " --help')"};
  }
  return true;
}

namespace {

// Shared by AddNumber and AddInteger. The validator is attached with transform() because check()
// would discard its edits, and an integer typed as "1e2" would then reach the conversion
// unchanged. The range shown in the help comes from the same lo and hi that are enforced.
template <typename T>
CLI::Option *AddRanged(Command *command, const std::string &flags, const std::string &value_name,
                       const std::string &help, T *value, double lo, double hi,
                       const std::string &suffix, bool whole) {
  return command->app()
      .add_option(flags, *value,
                  help + ", " + FormatNumber(lo) + " to " + FormatNumber(hi) + suffix)
      ->type_name(value_name)
      ->transform(NumberIn(lo, hi, whole));
}

}  // namespace

// Fractions are accepted. The variable keeps the value it had before the call unless the option is
// given.
CLI::Option *AddNumber(Command *command, const std::string &flags, const std::string &value_name,
                       const std::string &help, double *value, double lo, double hi,
                       const std::string &suffix) {
  return AddRanged(command, flags, value_name, help, value, lo, hi, suffix, false);
}

// The int bounds convert to double without loss, so the range test is exact for whole numbers.
CLI::Option *AddInteger(Command *command, const std::string &flags, const std::string &value_name,
                        const std::string &help, int *value, int lo, int hi,
                        const std::string &suffix) {
  return AddRanged(command, flags, value_name, help, value, lo, hi, suffix, true);
}

// Reads one argument such as "60:400" into two variables. The callback keeps copies of the
// pointers, so both targets must outlive parsing.
CLI::Option *AddNumberPair(Command *command, const std::string &flags,
                           const std::string &help, double *first, double *second, double lo,
                           double hi, const std::string &suffix) {
  const std::string range = FormatNumber(lo) + " to " + FormatNumber(hi);
  return command->app()
      .add_option_function<std::string>(
          flags,
          [=](const std::string &text) {
            // The split is at the first colon. "1:2:3" gives "1" and "2:3", and the second half
            // then fails as a number.
            const size_t colon = text.find(':');
            if (colon == std::string::npos)
              throw CLI::ValidationError(flags, "'" + text + "' is not LO:HI");
            const CLI::Validator number = NumberIn(lo, hi, false);
            std::string a = text.substr(0, colon), b = text.substr(colon + 1);
            std::string why = number(a);
            if (why.empty()) why = number(b);
            // Runs only when both halves passed, so both texts are known to be numbers. Equal ends
            // such as "5:5" are refused too.
            if (why.empty() && !(std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr)))
              why = "LO must lie below HI";
            // Both targets are written after this point, so a refused pair leaves their earlier
            // values untouched.
            if (!why.empty()) throw CLI::ValidationError(flags, why);
            *first = std::strtod(a.c_str(), nullptr);
            *second = std::strtod(b.c_str(), nullptr);
          },
          help + ", each " + range + suffix)
      ->type_name("LO:HI");
}

CLI::Option *AddFlag(Command *command, const std::string &flags, bool *value,
                     const std::string &help) {
  // Without disable_flag_override() CLI11 would accept "--quiet=false"; with it, that is an error,
  // which Parse rewords.
  return command->app().add_flag(flags, *value, help)->disable_flag_override();
}

CLI::Option *AddChoice(Command *command, const std::string &flags, const std::string &first,
                       const std::string &second, std::string *value, const std::string &help) {
  // Uses check() rather than transform(), as the word is stored as typed. The two words also form
  // the value name in the help, such as "harvest|dio".
  return command->app()
      .add_option(flags, *value, help)
      ->type_name(first + "|" + second)
      ->check(CLI::Validator(
          [first, second](std::string &m) -> std::string {
            if (m == first || m == second) return std::string();
            return "expected '" + first + "' or '" + second + "', got '" + m + "'";
          },
          "", ""));
}

CLI::Option *AddQuiet(Command *command, bool *quiet, const std::string &help) {
  return AddFlag(command, "-q,--quiet", quiet, help);
}

// *threads must hold the default count before the call, since the help prints it. The ending ", 8
// here)" has the form that MachineFree in main.cpp removes for the manual pages, so the two must
// change together.
CLI::Option *AddThreads(Command *command, int *threads, const std::string &help) {
  return AddInteger(command, "-j", "N", help, threads, 1, GetKalvoMaxThreads(),
                    " (default: every CPU this process may use, " + std::to_string(*threads) +
                        " here)");
}

// The limits are bound as plain text without a validator, because they may carry a unit letter.
// FinishLimitOptions converts them after parsing.
void AddLimitOptions(Command *command, LimitOptions *o) {
  using namespace kalvo_frontend;
  // The work and output bounds grow with the audio's duration.
  auto scaled = [](const std::string &per_second, const std::string &least) {
    // Closes the parenthesis that the --max-work and --max-output texts below leave open.
    return "; default " + per_second + " per second of audio, at least " + least + ")";
  };
  const struct {
    const char *flag;
    std::string *value;
    const char *type;
    std::string help;
  } options[] = {
      {"--max-memory", &o->memory, "BYTES",
       "refuse runs whose estimated memory exceeds this (bytes, or with K, M, G, T; default "
       "half the memory the process may use, " + FormatBytes(DefaultMemoryLimit()) + ")"},
      {"--max-work", &o->work, "OPS",
       "refuse runs whose estimated work exceeds this many floating-point operations (or with "
       "K, M, G, T, P" + scaled(FormatOperations(kWorkPerSecond), FormatOperations(kMinWork))},
      {"--max-output", &o->output, "BYTES",
       "refuse runs that would write more than this (bytes, or with K, M, G, T" +
           scaled(FormatBytes(kOutputPerSecond), FormatBytes(kMinOutput))},
  };
  for (const auto &option : options)
    command->app().add_option(option.flag, *option.value, option.help)->type_name(option.type);
}

// Call after Parse. A limit that was not given keeps the value SetLimits starts with.
kalvo_frontend::SetLimits FinishLimitOptions(const Command &command, const LimitOptions &o) {
  kalvo_frontend::SetLimits limits;
  // Given() stands first so that the text of an absent option is not parsed. The assignment inside
  // the condition stores the limit, and a negative result marks a text that could not be read.
  if (command.Given("--max-memory") &&
      (limits.max_memory = kalvo_frontend::ParseBytes(o.memory)) < 0)
    throw UsageError{"--max-memory: '" + o.memory + "' is not a size such as 512M or 4G"};
  if (command.Given("--max-work") &&
      (limits.max_work = kalvo_frontend::ParseOperations(o.work)) < 0.0)
    throw UsageError{"--max-work: '" + o.work + "' is not a count such as 5e12 or 500G"};
  if (command.Given("--max-output") &&
      (limits.max_output = kalvo_frontend::ParseBytes(o.output)) < 0)
    throw UsageError{"--max-output: '" + o.output + "' is not a size such as 512M or 4G"};
  return limits;
}

// *keep is read now for the default shown in the help and overwritten when the option is parsed,
// so set it beforehand. CLI11 runs the check before the callback, so a word other than "keep" can
// only be "raw" there.
CLI::Option *AddLevel(Command *command, bool *keep) {
  return command->app()
      .add_option_function<std::string>(
          "--level", [keep](const std::string &m) { *keep = m == "keep"; },
          std::string("output level (default ") + (*keep ? "keep" : "raw") +
              "): keep gives the output the input's active speech level (the RMS over the " +
              FormatNumber(kalvo_frontend::kActiveFrameSeconds * 1000) + " ms frames within " +
              FormatNumber(kalvo_frontend::kActiveRangeDb) +
              " dB of the loudest), lowered as a whole where its peak would pass " +
              FormatNumber(kalvo_frontend::kPeakCeilingDbfs) +
              " dBFS, and a silent input a silent output; raw leaves the synthesis's own "
              "level; --gain adds to either, --normalize sets the peak instead")
      ->type_name("keep|raw")
      ->check(OneOf("keep", "raw"));
}

// o->method must hold the tool's default before the call, as it selects the defaults printed here.
// The help is built before parsing, so "--f0 dio" does not change the numbers shown.
void AddAnalysisOptions(Command *command, AnalysisOptions *o) {
  using kalvo_frontend::F0Method;
  KalvoRanges r;
  GetKalvoRanges(&r);
  double period, floor, ceil;
  kalvo_frontend::DefaultF0Range(o->method == "dio" ? F0Method::kDio : F0Method::kHarvest,
                                 &period, &floor, &ceil);
  AddChoice(command, "--f0", "harvest", "dio", &o->method,
            "F0 estimator (default " + o->method +
                "; dio is followed by StoneMask refinement)");
  AddChoice(command, "--voicing", "refined", "estimator", &o->voicing,
            "voiced/unvoiced decision (default refined): refined checks the estimator's "
            "decision against the waveform's periodicity and level at its F0, unvoices "
            "noise and silence and continues voiced runs the estimator lost in noise; "
            "estimator keeps the estimator's own decision");
  AddNumber(command, "--frame-period", "MS", "frame period in ms", &o->settings.frame_period,
            r.frame_period_min, r.frame_period_max, DefaultText(period));
  AddNumber(command, "--f0-floor", "HZ", "lowest F0 searched", &o->settings.f0_floor,
            r.f0_floor_min, r.f0_floor_max,
            DefaultText(floor) + "; also sizes the envelope's FFT");
  // This range is wide because the sampling rate is not known yet; CheckCeilAgainstRate applies
  // the limit for the actual rate. The call to description() replaces the text AddNumber
  // generated, so the range is not printed.
  AddNumber(command, "--f0-ceil", "HZ", "highest F0 searched", &o->settings.f0_ceil,
            r.f0_floor_min, GetF0CeilLimitForDio(r.fs_max, 1))
      ->description("highest F0 searched (default " + FormatNumber(ceil) +
                    "); below fs/2 for dio, below the working rate/2.2 for harvest "
                    "(about 3636 Hz at 16 kHz)");
  // The validator accepts everything from 0 to the maximum, including values between 0 and
  // kMinSegmentSeconds. FinishAnalysisOptions passes the resolved length to SegmentLengthError
  // afterwards.
  AddNumber(command, "--segment", "SECONDS", "estimate F0 in pieces", &o->settings.segment, 0.0,
            kalvo_frontend::kMaxSegmentSeconds)
      ->description("estimate F0 in pieces of about SECONDS, each cut at the quietest stretch "
                    "near its nominal end and overlapping its neighbours by " +
                    FormatNumber(kalvo_frontend::kSegmentOverlapSeconds) +
                    " s, to bound memory on long inputs; voiced frames differ from the "
                    "whole-input F0 in the last digits, near a cut or in a voiced run reaching a "
                    "piece's edge possibly more (see the README); 0 (the default, the whole "
                    "input) or " +
                    FormatNumber(kalvo_frontend::kMinSegmentSeconds) + " to " +
                    FormatNumber(kalvo_frontend::kMaxSegmentSeconds));
  AddFlag(command, "--strict", &o->strict,
          "refuse an input shorter than its header says (by default a notice)");
  AddQuiet(command, &o->quiet, "no progress line, summary or notices");
}

// The current values behind both pointers are printed as the defaults, so fill them in first.
void AddStreamOptions(Command *command, kalvo_frontend::TransformSettings *transform,
                      double *lookahead) {
  using namespace kalvo_frontend;
  AddNumber(command, "--pitch", "SEMITONES", "F0 shift", &transform->semitones, -kMaxPitchShift,
            kMaxPitchShift, DefaultText(transform->semitones));
  AddNumber(command, "--formant", "RATIO", "envelope frequency scaling", &transform->formant_ratio,
            kMinRatio, kMaxRatio, DefaultText(transform->formant_ratio));
  AddNumber(command, "--lookahead", "MS",
            "analysis lookahead: a frame is final this long after its time", lookahead,
            KALVO_STREAM_LOOKAHEAD_MIN, KALVO_STREAM_LOOKAHEAD_MAX, DefaultText(*lookahead));
}

// Call after FinishAnalysisOptions: the method and voicing are read from o.settings, where that
// function stores them, not from the words the user typed. The period, floor and ceiling are also
// those in o.settings, not the ones Resolve returned.
KalvoAnalysisSettings StreamAnalysisSettings(const AnalysisOptions &o) {
  const kalvo_frontend::AnalysisSettings &s = o.settings;
  // A segment of 0 means the whole input and passes.
  if (s.segment > 0.0)
    throw UsageError{"the stream analyses in chunks of its own; --segment does not apply"};
  KalvoAnalysisSettings c;
  // Initialization comes first because it would overwrite the choices below; fields not set here
  // keep the library's values.
  KalvoInitializeAnalysisSettings(&c);
  c.f0_method = s.method == kalvo_frontend::F0Method::kDio ? KALVO_F0_DIO : KALVO_F0_HARVEST;
  c.voicing = s.voicing == kalvo_frontend::Voicing::kEstimator ? KALVO_VOICING_ESTIMATOR
                                                              : KALVO_VOICING_REFINED;
  c.frame_period = s.frame_period;
  c.f0_floor = s.f0_floor;
  c.f0_ceil = s.f0_ceil;
  return c;
}

// Call after Parse. The two words are turned into enum values before Resolve, which works on
// o->settings. A word other than "dio" or "estimator" selects harvest or refined.
kalvo_frontend::ResolvedSettings FinishAnalysisOptions(AnalysisOptions *o) {
  o->settings.method =
      o->method == "dio" ? kalvo_frontend::F0Method::kDio : kalvo_frontend::F0Method::kHarvest;
  o->settings.voicing = o->voicing == "estimator" ? kalvo_frontend::Voicing::kEstimator
                                                  : kalvo_frontend::Voicing::kRefined;
  const kalvo_frontend::ResolvedSettings resolved = kalvo_frontend::Resolve(o->settings);
  // The first error found is the one reported, so a bad F0 range hides a bad segment length.
  std::string error = kalvo_frontend::F0RangeError(resolved);
  if (error.empty()) error = kalvo_frontend::SegmentLengthError(resolved.segment);
  if (!error.empty()) throw UsageError{error};
  return resolved;
}

// Separate from FinishAnalysisOptions because it needs the sampling rate of a particular input.
// The path leads the message so that, with several inputs, the user sees which one the ceiling
// does not suit.
void CheckCeilAgainstRate(const kalvo_frontend::ResolvedSettings &settings, int fs,
                          const std::string &path) {
  const std::string error = kalvo_frontend::F0CeilError(settings, fs);
  if (!error.empty()) throw UsageError{path + ": " + error};
}

}  // namespace kalvo_cli
