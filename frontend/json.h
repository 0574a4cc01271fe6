// JSON text for the records and pages the front ends write.
#ifndef KALVO_FRONTEND_JSON_H_
#define KALVO_FRONTEND_JSON_H_

#include <string>

namespace kalvo_frontend {

// text as a JSON string: quotes, backslashes and control characters
// escaped. With html_safe also '<', '>' and '&' (\u003c...), so the string
// can stand inside an HTML script element.
std::string JsonString(const std::string &text, bool html_safe = false);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_JSON_H_
