// SPDX-License-Identifier: BSD-3-Clause
// Version query of the library build.
#ifndef KALVO_VERSION_H_
#define KALVO_VERSION_H_

#include "kalvo/helpers.h"

KALVO_BEGIN_C_DECLS

// Constant text "v<release>_<7 hex digits>", e.g. "v1.1.11_6ea4955", in static
// storage; every call returns the same pointer. Do not modify or free it.
// The release is the project's version (the shared object's SONAME follows
// its major number); the digits identify the source commit.
KALVO_EXPORT const char *getKalvoLibraryInfo(void);

// The release and build id of the library actually loaded in the one
// spelling of kalvo/release.h, e.g. "1.1.11+6ea4955": constant text in
// static storage, the same pointer on every call; do not modify or free it.
// Thread-safe. Its release part equals KALVO_VERSION_RELEASE of the header
// the library was built with.
KALVO_EXPORT const char *GetKalvoVersion(void);

KALVO_END_C_DECLS

#endif  // KALVO_VERSION_H_
