// SPDX-License-Identifier: BSD-3-Clause
// Text F0 contours: parsing, grid inference and checks.
#include "frontend/f0text.h"

#include <kalvo/limits.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/numbers.h"

namespace kalvo_frontend {

namespace {

// Largest text file read (a few hundred bytes per second of speech).
constexpr long long kMaxTextBytes = 1LL << 30;
// Longest line read: a "time f0" pair needs a few dozen bytes, a comment
// may take more.
constexpr size_t kMaxLineBytes = 4096;
// Lines looked at to recognise F0 text.
constexpr int kSniffLines = 4;

// A text file read line by line with every line bounded, so that a file of
// one endless line (or /dev/zero) costs no more than kMaxLineBytes.
class LineReader {
 public:
  explicit LineReader(const std::string &path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~LineReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;
  bool is_open() const { return file_ != nullptr; }
  bool too_long() const { return too_long_; }
  // The next line without its '\n' (and without a UTF-8 byte-order mark on
  // the first); false at the end of the file or on a line too long.
  bool Next(std::string *line) {
    line->clear();
    int c;
    while ((c = getc_unlocked(file_)) != EOF && c != '\n') {
      if (line->size() == kMaxLineBytes) {
        too_long_ = true;
        return false;
      }
      line->push_back(static_cast<char>(c));
    }
    if (c == EOF && line->empty()) return false;
    if (first_ && line->compare(0, 3, "\xEF\xBB\xBF") == 0) line->erase(0, 3);
    first_ = false;
    return true;
  }

 private:
  FILE *file_;
  bool first_ = true;
  bool too_long_ = false;
};

// Splits a line at blanks and commas; false unless it holds exactly two
// numbers.
bool ParsePair(std::string line, double *t, double *f0) {
  for (char &c : line)
    if (c == ',' || c == '\r' || c == '\t' || c == ';') c = ' ';
  const char *s = line.c_str();
  char *end = nullptr;
  *t = ParseC(s, &end);
  if (end == s) return false;
  s = end;
  *f0 = ParseC(s, &end);
  if (end == s) return false;
  // A third number is the voicing strength `kalvo f0` prints; not needed here.
  s = end;
  std::strtod(s, &end);
  for (s = end; *s != '\0'; ++s)
    if (!std::isspace(static_cast<unsigned char>(*s))) return false;
  return true;
}

bool IsBlankOrComment(const std::string &line) {
  // An empty line falls through the loop and counts as blank. '#' counts only while nothing but
  // white space precedes it, so a remark after a number pair does not make a comment line.
  for (char c : line) {
    if (c == '#') return true;
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A heading such as "time f0" or "time,f0": a word first, then only
// letters, digits, blanks, commas, underscores and parentheses.
bool IsHeading(const std::string &line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || !std::isalpha(static_cast<unsigned char>(line[first])))
    return false;
  for (char c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || std::isspace(u) || c == ',' || c == '_' || c == '(' || c == ')'))
      return false;
  }
  return true;
}

std::string LineError(int number, const std::string &what) {
  return "line " + std::to_string(number) + ": " + what;
}

bool CheckGrid(const std::vector<double> &t, double frame_period, std::string *error) {
  for (size_t i = 0; i < t.size(); ++i) {
    const double expected = static_cast<double>(i) * frame_period / 1000.0;
    if (!(std::fabs(t[i] - expected) <= kF0TextTimeTolerance)) {
      char buf[160];
      const ScopedCLocale c;
      std::snprintf(buf, sizeof(buf),
                    "time %.6f s is off the %g ms frame grid (frame %zu lies at %.6f s)", t[i],
                    frame_period, i, expected);
      *error = buf;
      return false;
    }
  }
  return true;
}

// The grid's period from the times: the coarsest rounding of the mean step
// (to 1e-3 ms, then each further digit, then unrounded) on whose grid every
// time lies, so that any period the tools write is read back; the 1e-3 ms
// rounding, for the message, when none fits.
double InferPeriod(const std::vector<double> &t) {
  const double raw = t.back() / static_cast<double>(t.size() - 1) * 1000.0;
  std::string ignored;
  double scale = 1000.0;
  for (int digits = 3; digits <= 9; ++digits, scale *= 10.0) {
    const double period = std::round(raw * scale) / scale;
    if (CheckGrid(t, period, &ignored)) return period;
  }
  return CheckGrid(t, raw, &ignored) ? raw : std::round(raw * 1000.0) / 1000.0;
}

}  // namespace

bool ReadF0Text(const std::string &path, double frame_period, F0Text *out, std::string *error) {
  LineReader in(path);
  if (!in.is_open()) {
    *error = "cannot open file";
    return false;
  }
  std::vector<double> times, f0;
  std::string line;
  int number = 0;
  long long bytes = 0;
  bool heading_seen = false;
  while (in.Next(&line)) {
    ++number;
    bytes += static_cast<long long>(line.size()) + 1;
    if (bytes > kMaxTextBytes) {
      *error = "text file too large";
      return false;
    }
    if (IsBlankOrComment(line)) continue;
    double t, v;
    if (!ParsePair(line, &t, &v)) {
      if (!heading_seen && times.empty() && IsHeading(line)) {
        heading_seen = true;  // one heading, before the rows
        continue;
      }
      *error = LineError(number, "expected \"time f0\" (two numbers)");
      return false;
    }
    if (!std::isfinite(t) || !std::isfinite(v) || v < 0.0) {
      *error = LineError(number, "times and F0 values must be finite, F0 >= 0");
      return false;
    }
    times.push_back(t);
    f0.push_back(v);
  }
  if (in.too_long()) {
    *error = LineError(number + 1, "longer than " + std::to_string(kMaxLineBytes) + " bytes");
    return false;
  }
  KalvoRanges ranges;
  GetKalvoRanges(&ranges);
  if (times.size() < 2) {
    *error = "an F0 text file needs at least two \"time f0\" lines";
    return false;
  }
  if (times.size() > static_cast<size_t>(ranges.max_frames)) {
    *error = "too many frames";
    return false;
  }
  const double period = frame_period > 0.0 ? frame_period : InferPeriod(times);
  if (!(period >= ranges.frame_period_min && period <= ranges.frame_period_max)) {
    char buf[128];
    const ScopedCLocale c;
    std::snprintf(buf, sizeof(buf), "the times give a frame period of %g ms, outside %g to %g",
                  period, ranges.frame_period_min, ranges.frame_period_max);
    *error = buf;
    return false;
  }
  if (!CheckGrid(times, period, error)) return false;
  out->frame_period = period;
  out->f0 = std::move(f0);
  out->temporal_positions.resize(times.size());
  for (size_t i = 0; i < times.size(); ++i)
    out->temporal_positions[i] = static_cast<double>(i) * period / 1000.0;
  return true;
}

bool LooksLikeF0Text(const std::string &path) {
  LineReader in(path);
  if (!in.is_open()) return false;
  std::string line;
  for (int i = 0; i < kSniffLines && in.Next(&line); ++i) {
    if (line.find('\0') != std::string::npos) return false;
    if (IsBlankOrComment(line)) continue;
    double t, v;
    if (ParsePair(line, &t, &v)) return true;
    if (!IsHeading(line)) return false;
  }
  return false;
}

}  // namespace kalvo_frontend
