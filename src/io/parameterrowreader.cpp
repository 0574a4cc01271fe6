// SPDX-License-Identifier: BSD-3-Clause
// Envelope and aperiodicity files read a block of rows at a time.
#include "kalvo/parameterrowreader.h"

#include <cstdio>
#include <cstring>

#include "parameterio_internal.h"

namespace {

// Reads rows from a parameter file in order, after checking its header, type tag and byte size
// once at opening. OpenRowReader, ReadRows and CloseRowReader share one KalvoRowReader, and
// OpenRowReader must come first because it sets the whole struct. The status field keeps the first
// failure and later ones do not replace it; once it is set, ReadRows returns 0 without touching
// the file.
int Fail(KalvoRowReader *reader, int status) {
  if (reader->status == kKalvoRowReaderOk) reader->status = status;
  return 0;
}

// The reader's state for a header code of ReadParameterHeader.
int StatusOfHeader(int code) {
  switch (code) {
    case kKalvoHeaderShort: return kKalvoRowReaderHeaderShort;
    case kKalvoHeaderUnknownType: return kKalvoRowReaderWrongType;
    case kKalvoHeaderMalformed: return kKalvoRowReaderHeaderMalformed;
    // Every remaining code lands here, so kKalvoHeaderOk must be ruled out before the call, as
    // OpenRowReader does.
    default: return kKalvoRowReaderOutOfRange;
  }
}

}  // namespace

int OpenRowReader(const char *filename, int aperiodicity_flag,
                  KalvoRowReader *reader) {
  // Fail records a status only while the field equals kKalvoRowReaderOk, so this zeroing relies on
  // that constant being 0. It also overwrites a FILE pointer still held, so close an open reader
  // before reusing it.
  std::memset(reader, 0, sizeof(*reader));
  FILE *fp = std::fopen(filename, "rb");
  if (fp == nullptr) return Fail(reader, kKalvoRowReaderCannotOpen);
  KalvoParameterHeader h;
  const int code = ReadParameterHeader(fp, &h);
  int status = kKalvoRowReaderOk;
  if (code != kKalvoHeaderOk)
    status = StatusOfHeader(code);
  else if (std::strcmp(h.type, GetParameterFileTag(
                                   aperiodicity_flag ? kKalvoAperiodicityFile
                                                     : kKalvoEnvelopeFile)) != 0)
    status = kKalvoRowReaderWrongType;
  else if (!kalvo_parameterio::HasFileSize(fp, h.file_bytes))
    status = kKalvoRowReaderSizeMismatch;
  if (status != kKalvoRowReaderOk) {
    std::fclose(fp);
    return Fail(reader, status);
  }
  reader->file = fp;
  reader->header = h;
  reader->rows_left = h.f0_length;
  return 1;
}

// Each rows[i] needs room for header.row_width doubles. A count of 0 succeeds without reading;
// with 10 rows left, asking for 4 leaves 6, and asking for 7 then fails for good.
int ReadRows(KalvoRowReader *reader, double *const *rows, int count) {
  if (reader->status != kKalvoRowReaderOk) return 0;
  if (reader->file == nullptr) return Fail(reader, kKalvoRowReaderNotOpen);
  if (count < 0 || count > reader->rows_left)
    return Fail(reader, kKalvoRowReaderTooManyRows);
  for (int i = 0; i < count; ++i)
    if (!kalvo_parameterio::ReadDoubles(reader->file, reader->header.row_width,
                                        rows[i]))
      return Fail(reader, kKalvoRowReaderCutShort);
  reader->rows_left -= count;
  return 1;
}

// Unread rows are no failure here: the result reflects status alone. A second call finds file null
// and returns 0.
int CloseRowReader(KalvoRowReader *reader) {
  if (reader->file == nullptr) return Fail(reader, kKalvoRowReaderNotOpen);
  std::fclose(reader->file);
  reader->file = nullptr;
  return reader->status == kKalvoRowReaderOk;
}

const char *GetRowReaderMessage(int status) {
  switch (status) {
    case kKalvoRowReaderOk: return "";
    case kKalvoRowReaderCannotOpen: return "cannot open the file";
    case kKalvoRowReaderWrongType: return "not a file of the expected type";
    case kKalvoRowReaderHeaderShort: return "the file ends inside its header";
    case kKalvoRowReaderHeaderMalformed: return "malformed header";
    case kKalvoRowReaderOutOfRange: return "header value out of range";
    case kKalvoRowReaderSizeMismatch:
      return "file size does not match its header (truncated or corrupt)";
    case kKalvoRowReaderCutShort:
      return "the file ended before its last row (changed while it was read)";
    case kKalvoRowReaderTooManyRows: return "more rows asked for than the file has left";
    case kKalvoRowReaderNotOpen: return "no file open";
    default: return "unknown reader state";
  }
}
