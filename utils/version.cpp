// Version query of the library build.
#include "kalvo/version.h"

#ifndef KALVO_BUILD_ID
#define KALVO_BUILD_ID "6ea4955"
#endif

#define KALVO_STR2(x) #x
#define KALVO_STR(x) KALVO_STR2(x)

namespace {
const char kLibraryInfo[] =
    "v" KALVO_STR(KALVO_VERSION_MAJOR) "." KALVO_STR(KALVO_VERSION_MINOR) "." KALVO_STR(
        KALVO_VERSION_PATCH) "_" KALVO_BUILD_ID;
}  // namespace

const char *getKalvoLibraryInfo(void) { return kLibraryInfo; }
