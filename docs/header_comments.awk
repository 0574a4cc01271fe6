# SPDX-License-Identifier: BSD-3-Clause
# Reads a public header's comments as Doxygen's: the opening comment
# documents the file, a comment line before a declaration documents it, a
# comment after a field or enumerator on its line (continued on deeply
# indented lines) documents that, and comment lines indented by three or more
# spaces (calling sequences, formulas) keep their layout.
function flush_verbatim() {
  if (in_verbatim) print "/// \\endcode";
  in_verbatim = 0;
}
NR == 1 && /^\/\/ SPDX-License-Identifier:/ { print "/// \\file"; next }
NR == 1 && /^\/\/ / { print "/// \\file"; }
/^\/\/   / {
  if (!in_verbatim) print "/// \\code{.unparsed}";
  in_verbatim = 1;
  print "///" substr($0, 3);
  next;
}
{ flush_verbatim(); }
/^            *\/\/( |$)/ { sub(/\/\//, "///<"); print; next }
/^ *\/\/( |$)/ { sub(/\/\//, "///"); print; next }
{
  if (match($0, /[;,{] *\/\/ /)) {
    head = substr($0, 1, RSTART);
    print head " ///< " substr($0, RSTART + RLENGTH);
    next;
  }
  if (match($0, /^ *[A-Za-z_][A-Za-z0-9_]* = [-0-9A-Za-z_]* *\/\/ /)) {
    line = $0;
    sub(/ *\/\/ /, " ///< ", line);
    print line;
    next;
  }
  print;
}
END { flush_verbatim(); }
