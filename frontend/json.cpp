/*
 * Turns a byte string into a quoted JSON string in one pass, byte by byte, so the bytes of UTF-8
 * sequences, 0x80 and above, go through unchanged.
 */
#include "frontend/json.h"

#include <cstdio>

namespace kalvo_frontend {

std::string JsonString(const std::string &text, bool html_safe) {
  std::string out = "\"";
  for (unsigned char c : text) {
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
  }
  return out + "\"";
}

}  // namespace kalvo_frontend
