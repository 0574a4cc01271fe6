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
  EXPECT_EQ(std::strlen(first), 15u);
  EXPECT_EQ(std::string(first), "v1.1.11_6ea4955");
}

TEST(Version, ReleaseNumberAgreesWithTheHeader) {
  const std::string expected = "v" + std::to_string(KALVO_VERSION_MAJOR) + "." +
                               std::to_string(KALVO_VERSION_MINOR) + "." +
                               std::to_string(KALVO_VERSION_PATCH) + "_";
  EXPECT_EQ(std::string(getKalvoLibraryInfo()).substr(0, expected.size()),
            expected);
}

}  // namespace
