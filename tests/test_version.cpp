// Version query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
