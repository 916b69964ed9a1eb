// The one version ordering.
#include <gtest/gtest.h>

#include "updater/Updater.h"
#include "updater/Version.h"

namespace stillhand {
namespace {

struct Row {
  const char* candidate;
  const char* than;
  bool newer;
};

TEST(Version, IsNewerComparesPieceByPiece) {
  const Row rows[] = {
      {"1.10", "1.9", true},  // numbers, not text
      {"1.9", "1.10", false},
      {"1.0", "1", false},  // a missing position is 0
      {"1", "1.0", false},
      {"1.02", "1.2", false},  // leading zeros change nothing
      {"1.2", "1.02", false},
      {"1.0.1", "1", true},
      {"1", "1.0.1", false},
      {"v2.0", "1.0", false},     // "v2" is 0
      {"2.0-beta", "1.9", true},  // "0-beta" is 0, the first position decides
      {"1..2", "1.1", true},      // empty pieces are dropped
      {"1..2", "1.2", false},
      {".1.2.", "1.2", false},
      {"...", "0", false},
      {"", "0", false},
      {"", "", false},
      {"0.0.1", "", true},
      {"0.0.1", "0", true},
      {"1.-1", "1", false},  // a signed piece
      {"1", "1.-1", true},
      {"+2", "1", true},
      {"+-2", "1", false},  // one sign at most
      {"-", "0", false},
      {"+", "-1", true},                     // a lone sign is 0
      {"99999999999999999999", "1", false},  // overflow is 0
      {"9223372036854775807", "9223372036854775806", true},
      {"-9223372036854775808", "-9223372036854775807", false},
      {"-9223372036854775809", "-1", true},  // overflow below is 0 too
      {" 2", "1", false},                    // no trimming
      {"2 ", "1", false},
      {"\xEF\xBC\x92", "1", false},  // a full-width digit is no ASCII digit
      {"0x10", "1", false},
      {"1.4", "1.4", false},
      {"1.4", "1.3.99", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.candidate) + " vs " + row.than);
    EXPECT_EQ(isNewer(row.candidate, row.than), row.newer);
    EXPECT_EQ(Updater::isNewer(row.candidate, row.than), row.newer);
  }
}

TEST(Version, RunningVersionIsTheProjectVersion) {
  // The project version is dotted numbers, so it compares sensibly against a feed.
  const std::string_view version = runningVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(isNewer(std::string(version) + ".1", version));
  EXPECT_FALSE(isNewer(version, version));
  EXPECT_EQ(UpdaterSettings::fromBuild().version, version);
}

}  // namespace
}  // namespace stillhand
