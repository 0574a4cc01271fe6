// SPDX-License-Identifier: BSD-3-Clause
// Envelope and aperiodicity files read a block of rows at a time, for
// callers that never hold every row: the counterpart of the row writer
// (kalvo/parameterstream.h). The rows are the bytes ReadSpectralEnvelope and
// ReadAperiodicity (kalvo/parameterio.h) give for the same file, and the
// reader accepts exactly the files they accept.
//
// Typical calling sequence:
//   KalvoRowReader r;
//   if (!OpenRowReader("a.sp", 0, &r))
//     report GetRowReaderMessage(r.status);    // nothing is to be closed
//   check r.header (kalvo/limits.h) before allocating rows of
//   r.header.row_width doubles;
//   for each block: if (!ReadRows(&r, rows, count)) report and stop;
//   CloseRowReader(&r);
//
// Nothing here prints: a caller may be writing its output to standard
// output.
#ifndef KALVO_PARAMETERROWREADER_H_
#define KALVO_PARAMETERROWREADER_H_

#include <stdio.h>

#include "kalvo/helpers.h"
#include "kalvo/limits.h"

KALVO_BEGIN_C_DECLS

// Reader states; the first failure stays in KalvoRowReader.status.
enum {
  kKalvoRowReaderOk = 0,
  kKalvoRowReaderCannotOpen = 1,     // the file cannot be opened
  kKalvoRowReaderWrongType = 2,      // not an envelope (or aperiodicity) file
  kKalvoRowReaderHeaderShort = 3,    // the file ends inside its header
  kKalvoRowReaderHeaderMalformed = 4,  // a field tag is wrong or missing
  kKalvoRowReaderOutOfRange = 5,     // a header value the readers refuse
  kKalvoRowReaderSizeMismatch = 6,   // the file is shorter or longer than
                                     // its header promises
  kKalvoRowReaderCutShort = 7,       // the file ended before a row: it
                                     // changed after it was opened
  kKalvoRowReaderTooManyRows = 8,    // more rows asked for than remain
  kKalvoRowReaderNotOpen = 9         // no file open
};

// The caller's record of one file being read; fields are the library's.
typedef struct {
  FILE *file;                   // open between OpenRowReader and CloseRowReader
  KalvoParameterHeader header;  // the file's header, after a successful open
  int rows_left;                // rows of the file not read yet
  int status;                   // kKalvoRowReaderOk, or the first failure
} KalvoRowReader;

// Opens filename, an envelope file (aperiodicity_flag 0) or an aperiodicity
// file (1), tagged as GetParameterFileTag says, parses its header
// (ReadParameterHeader) and checks the file size against it. Returns 1, or 0 with reader->status set
// (then nothing is to be closed). The header's values are not checked
// against any range: see CheckParameterHeaderRanges.
KALVO_EXPORT int OpenRowReader(const char *filename, int aperiodicity_flag,
                               KalvoRowReader *reader);

// Reads the next count (>= 0) rows in frame order into rows[0 .. count - 1]
// (caller-allocated, header.row_width doubles each). Returns 1, or 0 with
// reader->status set: after a failure (every later call then fails too),
// when more rows are asked for than remain (nothing is read), or when the
// file ends early (the rows are then undefined).
KALVO_EXPORT int ReadRows(KalvoRowReader *reader, double *const *rows,
                          int count);

// Closes the file, whether or not every row was read. Returns 1 when no
// read failed, else 0 (reader->status says why).
KALVO_EXPORT int CloseRowReader(KalvoRowReader *reader);

// A one-line English description of a reader state ("" for
// kKalvoRowReaderOk), a static string.
KALVO_EXPORT const char *GetRowReaderMessage(int status);

KALVO_END_C_DECLS

#endif  // KALVO_PARAMETERROWREADER_H_
