// SPDX-License-Identifier: BSD-3-Clause
// Manual pages made from the help texts the option table prints, so that
// they say what --help says: kalvo(1) from the tool's own help, kalvo-NAME(1)
// from each subcommand's.
#ifndef KALVO_APPS_MAN_PAGE_H_
#define KALVO_APPS_MAN_PAGE_H_

#include <string>

namespace kalvo_cli {

// The text a help printer writes to standard output, captured.
std::string CaptureStandardOutput(void (*print)(void *context), void *context);

// A page in roff (man macros) for `page` ("kalvo" or "kalvo-NAME") with the
// one-line summary, from a help text laid out as the tool lays it out:
// "Usage: ..." lines, paragraphs, then sections such as "Options:" whose
// entries start at column 2 and whose descriptions continue at column 23.
// version goes into the page's footer.
std::string ManPage(const std::string &page, const std::string &summary,
                    const std::string &help, const std::string &version,
                    const std::string &see_also);

}  // namespace kalvo_cli

#endif  // KALVO_APPS_MAN_PAGE_H_
