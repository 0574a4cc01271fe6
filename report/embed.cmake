# SPDX-License-Identifier: BSD-3-Clause
# Writes OUTPUT, a C++ source defining the page template as a raw string
# literal: page.html with page.js inlined at @KALVO_SCRIPT@ and the inline
# script's SHA-256 (base64, as a content security policy names it) at
# @KALVO_SCRIPT_HASH@. @KALVO_TITLE@ and @KALVO_DATA@ stay for the generator.
file(READ ${HTML} html)
file(READ ${JS} js)
foreach(text html js)
  string(FIND "${${text}}" ")kalvo_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text}: contains the literal's closing delimiter")
  endif()
endforeach()
string(FIND "${js}" "</script" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "page.js: contains </script")
endif()

# The script element's text exactly as the browser hashes it.
string(FIND "${html}" "<script>" open)
string(FIND "${html}" "</script>" close REVERSE)
if(open EQUAL -1 OR close LESS open)
  message(FATAL_ERROR "page.html: no inline <script> element")
endif()
math(EXPR first "${open} + 8")
math(EXPR count "${close} - ${first}")
string(SUBSTRING "${html}" ${first} ${count} script)
string(FIND "${script}" "@KALVO_SCRIPT@" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "page.html: the inline script is not @KALVO_SCRIPT@")
endif()
string(REPLACE "@KALVO_SCRIPT@" "${js}" script "${script}")
string(SHA256 hex "${script}")

# Hex digest to base64: six hex digits (24 bits) make four characters.
set(digits "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
set(hash "")
foreach(at RANGE 0 59 6)
  string(SUBSTRING "${hex}" ${at} 6 group)
  math(EXPR v "0x${group}")
  foreach(shift 18 12 6 0)
    math(EXPR d "(${v} >> ${shift}) & 63")
    string(SUBSTRING "${digits}" ${d} 1 c)
    string(APPEND hash "${c}")
  endforeach()
endforeach()
# The last two bytes: 16 bits padded to 18, three characters and "=".
string(SUBSTRING "${hex}" 60 4 group)
math(EXPR v "0x${group} << 2")
foreach(shift 12 6 0)
  math(EXPR d "(${v} >> ${shift}) & 63")
  string(SUBSTRING "${digits}" ${d} 1 c)
  string(APPEND hash "${c}")
endforeach()
string(APPEND hash "=")

string(REPLACE "@KALVO_SCRIPT_HASH@" "sha256-${hash}" html "${html}")
string(REPLACE "@KALVO_SCRIPT@" "${js}" html "${html}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from page.html and page.js; do not edit.\n"
  "namespace kalvo_report {\n"
  "extern const char kPageHtml[];\n"
  "const char kPageHtml[] = R\"kalvo_page(${html})kalvo_page\";\n"
  "}  // namespace kalvo_report\n")
configure_file(${OUTPUT}.tmp ${OUTPUT} COPYONLY)
file(REMOVE ${OUTPUT}.tmp)
