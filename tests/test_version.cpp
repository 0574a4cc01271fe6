// SPDX-License-Identifier: BSD-3-Clause
// Version query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kalvo/release.h"
#include "kalvo/version.h"

namespace {

TEST(Version, SameConstantTextOnEveryCall) {
  const char *first = getKalvoLibraryInfo();
  const char *second = getKalvoLibraryInfo();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(first), std::string(second));
}

// "v", the project's release number, "_" and seven lower-case hex digits:
// the commit's when the build ran in a git checkout, else the fixed ones.
TEST(Version, ReleaseAndBuildIdFromTheBuild) {
  const std::string text = getKalvoLibraryInfo();
  const std::string release = std::string("v") + KALVO_RELEASE + "_";
  ASSERT_EQ(text.size(), release.size() + 7) << text;
  EXPECT_EQ(text.substr(0, release.size()), release);
  const std::string id = text.substr(release.size());
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
#ifdef KALVO_BUILD_ID
  EXPECT_EQ(id, KALVO_BUILD_ID);
#else
  EXPECT_EQ(id, "6ea4955");
#endif
}

// The one spelling of release and build id: the same release and id as the
// original text, and the compile-time numbers of the header.
TEST(Version, ReleasePlusBuildIdAndTheHeaderMacros) {
  const std::string info = getKalvoLibraryInfo();
  const std::string version = GetKalvoVersion();
  EXPECT_EQ(GetKalvoVersion(), GetKalvoVersion());
  EXPECT_EQ(version, info.substr(1, info.find('_') - 1) + "+" + info.substr(info.find('_') + 1));
  EXPECT_EQ(version.substr(0, version.find('+')), KALVO_VERSION_RELEASE);
  EXPECT_EQ(std::string(KALVO_VERSION_RELEASE), KALVO_RELEASE);
  EXPECT_EQ(std::to_string(KALVO_VERSION_MAJOR) + "." + std::to_string(KALVO_VERSION_MINOR) + "." +
                std::to_string(KALVO_VERSION_PATCH),
            KALVO_RELEASE);
  static_assert(KALVO_VERSION_CURRENT >= KALVO_VERSION_NUMBER(1, 1, 0), "release order");
}

}  // namespace
