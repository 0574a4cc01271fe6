# SPDX-License-Identifier: BSD-3-Clause
# Reads a public header's comments as Doxygen's: the opening comment
# documents the file, a comment line before a declaration documents it, and
# a comment after a field or enumerator on its line (continued on deeply
# indented lines) documents that.
1s#^// SPDX-License-Identifier:.*#/// \\file#
1s#^// \(.*\)#/// \\file\n/// \1#
s#^\([ ]\{12,\}\)//\( \|$\)#\1///<\2#
s#^\([ ]*\)//\( \|$\)#\1///\2#
s#\([;,{]\)[ ]*// #\1 ///< #
s#\(^[ ]*[A-Za-z_][A-Za-z0-9_]* = [-0-9A-Za-z_]*\)[ ]*// #\1 ///< #
