// Decoding the feed document: every rule, and failure as a whole.
#include <gtest/gtest.h>

#include "updater/Update.h"

namespace stillhand {
namespace {

// One case for the table below. An empty `expected` means the whole document is refused, since no
// row expects a partly filled entry.
struct Row {
  const char* name;
  std::string document;
  std::optional<Update> expected;
};

// Spliced between raw string pieces without escaping, which works because it holds no quote or
// backslash.
const std::string kZip = "https://example.org/Stillhand-1.4.zip";

// The rows pin these rules: version and zip must be present and be strings; notes and signature
// may be missing or null, but are otherwise strings; other members are ignored whatever their
// type. Names match by exact case, so "Version":7 beside a valid "version" does no harm, while
// "Version" alone leaves the version missing.
TEST(Feed, DecodesUnderTheStrictRules) {
  const Row rows[] = {
      {"version and zip only", R"({"version":"1.4","zip":")" + kZip + R"("})", Update("1.4", kZip)},
      {"notes null", R"({"version":"1.4","zip":")" + kZip + R"(","notes":null})",
       Update("1.4", kZip)},
      {"notes text", R"({"version":"1.4","zip":")" + kZip + R"(","notes":"Faster."})",
       Update("1.4", kZip, "Faster.")},
      {"signature text", R"({"version":"1.4","zip":")" + kZip + R"(","signature":"c2ln"})",
       Update("1.4", kZip, std::nullopt, "c2ln")},
      {"signature null", R"({"version":"1.4","zip":")" + kZip + R"(","signature":null})",
       Update("1.4", kZip)},
      {"extra members of any type ignored",
       R"({"build":42,"date":"2024-05-01","Version":7,"nested":{"a":[1,null]},"version":"2.0","zip":"z"})",
       Update("2.0", "z")},
      {"text is taken as it is", R"({"version":" v1.4 ","zip":"not an address"})",
       Update(" v1.4 ", "not an address")},
      {"escapes decoded", R"({"version":"1.4","zip":"z","notes":"caf\u00e9\n"})",
       Update("1.4", "z", "caf\xC3\xA9\n")},
      {"version a number", R"({"version":1.2,"zip":"z"})", std::nullopt},
      {"version null", R"({"version":null,"zip":"z"})", std::nullopt},
      {"version missing", R"({"zip":"z"})", std::nullopt},
      {"zip missing", R"({"version":"1.4"})", std::nullopt},
      {"zip an array", R"({"version":"1.4","zip":["z"]})", std::nullopt},
      {"notes a number", R"({"version":"1.4","zip":"z","notes":3})", std::nullopt},
      {"notes an object", R"({"version":"1.4","zip":"z","notes":{}})", std::nullopt},
      {"signature a number", R"({"version":"1.4","zip":"z","signature":5})", std::nullopt},
      {"keys are case-sensitive", R"({"Version":"1.4","zip":"z"})", std::nullopt},
      {"top level an array", R"([{"version":"1.4","zip":"z"}])", std::nullopt},
      {"top level a string", R"("1.4")", std::nullopt},
      {"empty body", "", std::nullopt},
      {"html error page", "<html><body>404 Not Found</body></html>", std::nullopt},
      {"trailing garbage", R"({"version":"1.4","zip":"z"} x)", std::nullopt},
      {"truncated", R"({"version":"1.4","zip":"z")", std::nullopt},
      {"ill-formed UTF-8", "{\"version\":\"1.4\xFF\",\"zip\":\"z\"}", std::nullopt},
      {"comments are not JSON", "{\"version\":\"1.4\",/* c */\"zip\":\"z\"}", std::nullopt},
  };
  for (const auto& row : rows) {
    // Every row fails on the same line below, so the trace is what tells them apart.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeFeed(row.document), row.expected);
  }
}

// A decoder that recursed once per bracket would need 100,000 nested calls here. Running out of
// stack would end the whole test program instead of failing one expectation.
TEST(Feed, DeepNestingInAnIgnoredMemberFailsNothingButTheParse) {
  // A hostile extra member must not take the decoder down with it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The brackets balance, so this is valid JSON and the ignored member costs nothing.
  EXPECT_EQ(decodeFeed(R"({"version":"1","zip":"z","x":)" + deep + "}"), Update("1", "z"));
  // Nothing closes these brackets, so the parse itself fails.
  EXPECT_EQ(decodeFeed(std::string(100000, '[')), std::nullopt);
}

}  // namespace
}  // namespace stillhand
