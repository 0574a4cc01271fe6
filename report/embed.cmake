# Writes OUTPUT, a C++ source defining the page template and script as
# raw string literals.
file(READ ${HTML} html)
file(READ ${JS} js)
foreach(text html js)
  string(FIND "${${text}}" ")kalvo_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text}: contains the literal's closing delimiter")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from page.html and page.js; do not edit.\n"
  "namespace kalvo_report {\n"
  "extern const char kPageHtml[];\nextern const char kPageJs[];\n"
  "const char kPageHtml[] = R\"kalvo_page(${html})kalvo_page\";\n"
  "const char kPageJs[] = R\"kalvo_page(${js})kalvo_page\";\n"
  "}  // namespace kalvo_report\n")
configure_file(${OUTPUT}.tmp ${OUTPUT} COPYONLY)
file(REMOVE ${OUTPUT}.tmp)
