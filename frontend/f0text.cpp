// Text F0 contours: parsing, grid inference and checks.
#include "frontend/f0text.h"

#include <kalvo/limits.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kalvo_frontend {

namespace {

// Largest text file read (a few hundred bytes per second of speech).
constexpr long long kMaxTextBytes = 1LL << 30;

// Splits a line at blanks and commas; false unless it holds exactly two
// numbers.
bool ParsePair(std::string line, double *t, double *f0) {
  for (char &c : line)
    if (c == ',' || c == '\r' || c == '\t' || c == ';') c = ' ';
  const char *s = line.c_str();
  char *end = nullptr;
  *t = std::strtod(s, &end);
  if (end == s) return false;
  s = end;
  *f0 = std::strtod(s, &end);
  if (end == s) return false;
  // A third number is the voicing strength `kalvo f0` prints; not needed here.
  s = end;
  std::strtod(s, &end);
  for (s = end; *s != '\0'; ++s)
    if (!std::isspace(static_cast<unsigned char>(*s))) return false;
  return true;
}

bool IsBlankOrComment(const std::string &line) {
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

// The grid's period from the last time, to 1e-3 ms.
double InferPeriod(const std::vector<double> &t) {
  const double raw = t.back() / static_cast<double>(t.size() - 1) * 1000.0;
  return std::round(raw * 1000.0) / 1000.0;
}

bool CheckGrid(const std::vector<double> &t, double frame_period, std::string *error) {
  for (size_t i = 0; i < t.size(); ++i) {
    const double expected = static_cast<double>(i) * frame_period / 1000.0;
    if (!(std::fabs(t[i] - expected) <= kF0TextTimeTolerance)) {
      char buf[160];
      std::snprintf(buf, sizeof(buf),
                    "time %.6f s is off the %g ms frame grid (frame %zu lies at %.6f s)", t[i],
                    frame_period, i, expected);
      *error = buf;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadF0Text(const std::string &path, double frame_period, F0Text *out, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open file";
    return false;
  }
  std::vector<double> times, f0;
  std::string line;
  int number = 0;
  long long bytes = 0;
  bool heading_seen = false;
  while (std::getline(in, line)) {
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
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int i = 0; i < 4 && std::getline(in, line); ++i) {
    if (line.find('\0') != std::string::npos) return false;
    if (IsBlankOrComment(line)) continue;
    double t, v;
    if (ParsePair(line, &t, &v)) return true;
    if (!IsHeading(line)) return false;
  }
  return false;
}

}  // namespace kalvo_frontend
