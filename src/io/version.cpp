// SPDX-License-Identifier: BSD-3-Clause
// Version query of the library build.
#include "kalvo/version.h"

// The release number comes from the build (the project version); so does
// the build id, except outside a git checkout, where this one stands.
#ifndef KALVO_RELEASE
#error "KALVO_RELEASE (the release number, e.g. \"1.1.11\") must be defined"
#endif
#ifndef KALVO_BUILD_ID
#define KALVO_BUILD_ID "6ea4955"
#endif

namespace {
const char kLibraryInfo[] = "v" KALVO_RELEASE "_" KALVO_BUILD_ID;
const char kVersion[] = KALVO_RELEASE "+" KALVO_BUILD_ID;
}  // namespace

const char *getKalvoLibraryInfo(void) { return kLibraryInfo; }

const char *GetKalvoVersion(void) { return kVersion; }
