// SPDX-License-Identifier: BSD-3-Clause
// JSON text for the records and pages the front ends write, and names made
// safe for a terminal.
#ifndef KALVO_FRONTEND_JSON_H_
#define KALVO_FRONTEND_JSON_H_

#include <string>

namespace kalvo_frontend {

// text as a JSON string: quotes, backslashes and control characters
// escaped; every byte that is not part of well-formed UTF-8 (a Latin-1 file
// name, a cut sequence) becomes U+FFFD, so the result is always valid JSON
// and valid UTF-8. With html_safe also '<', '>', '&', U+2028 and U+2029
// (\u003c...), so the string can stand inside an HTML script element.
std::string JsonString(const std::string &text, bool html_safe = false);

// text for a terminal: every control character but the line break (ESC,
// CR, BEL, C1 controls and DEL) and every byte that is not part of
// well-formed UTF-8 shown as \xNN, so that a file name
// cannot move the cursor, recolour or retitle the terminal. Messages and
// progress lines pass their names (or whole lines) through this.
std::string TerminalText(const std::string &text);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_JSON_H_
