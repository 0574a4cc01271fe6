// SPDX-License-Identifier: BSD-3-Clause
#include "frontend/json.h"

#include <cstdio>

namespace kalvo_frontend {

namespace {

// Bytes of the well-formed UTF-8 sequence at s[0 .. n) (no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when it is none.
size_t Utf8Length(const unsigned char *s, size_t n) {
  const unsigned char c = s[0];
  size_t length;
  unsigned lo = 0x80, hi = 0xbf;  // the range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) length = 2;
  else if (c >= 0xe0 && c <= 0xef) length = 3;
  else if (c >= 0xf0 && c <= 0xf4) length = 4;
  else return 0;
  if (c == 0xe0) lo = 0xa0;
  if (c == 0xed) hi = 0x9f;
  if (c == 0xf0) lo = 0x90;
  if (c == 0xf4) hi = 0x8f;
  if (n < length || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < length; ++i)
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string &text, bool html_safe) {
  std::string out = "\"";
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    const size_t length = Utf8Length(s + i, n - i);
    if (length == 0) {
      out += "\\ufffd";  // a byte that is no UTF-8: the replacement character
      ++i;
      continue;
    }
    if (length > 1) {
      // U+2028 and U+2029 end a line in older script parsers.
      const bool separator = length == 3 && c == 0xe2 && s[i + 1] == 0x80 &&
                             (s[i + 2] == 0xa8 || s[i + 2] == 0xa9);
      if (html_safe && separator) out += s[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
      else out.append(text, i, length);
      i += length;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (html_safe && (c == '<' || c == '>' || c == '&'))) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string TerminalText(const std::string &text) {
  std::string out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t length = Utf8Length(s + i, n - i);
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
    const bool c1 = length == 2 && s[i] == 0xc2 && s[i + 1] < 0xa0;
    const bool control = length == 1 && ((s[i] < 0x20 && s[i] != '\n') || s[i] == 0x7f);
    if (length == 0 || c1 || control) {
      const size_t bytes = length == 0 ? 1 : length;
      for (size_t k = 0; k < bytes; ++k) {
        char buf[8];
        std::snprintf(buf, sizeof(buf), "\\x%02x", s[i + k]);
        out += buf;
      }
      i += bytes;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

}  // namespace kalvo_frontend
