// Which archive addresses parse, and which ones we fetch.
#include <gtest/gtest.h>

#include "updater/Address.h"

namespace stillhand {
namespace {

// One address with two separate verdicts: whether it is well formed, and whether it may be
// fetched.
struct Row {
  const char* text;
  bool parses;
  bool https;
};

TEST(Address, ParsesAbsoluteAddressesAndFetchesOnlyHttps) {
  const Row rows[] = {
      {"https://example.org/Stillhand-1.4.zip", true, true},
      {"HTTPS://Example.org/a.zip", true, true},
      {"https://user@example.org:8443/a%20b.zip?x=1#f", true, true},
      {"https://[::1]:8443/a.zip", true, true},
      {"http://example.org/a.zip", true, false},
      {"file:///etc/passwd", true, false},
      {"ftp://example.org/a.zip", true, false},
      {"https:example.org/a.zip", true, false},  // no authority
      {"https://", true, false},
      {"https:///a.zip", true, false},
      {"https://:443/a.zip", true, false},
      {"not an address", false, false},
      {"relative/path.zip", false, false},
      {"", false, false},
      {"1https://example.org/", false, false},
      {"https://example.org/a b.zip", false, false},
      {"https://example.org/a%2", false, false},
      {"https://example.org/a%zz", false, false},
      {"https://ex\xC3\xA4mple.org/", false, false},
      {"https://example.org/\"x", false, false},
  };
  for (const auto& row : rows) {
    // Adds the address to a failure message; since the expectations do not abort, the remaining
    // rows still run.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parsesAsAbsoluteAddress(row.text), row.parses);
    EXPECT_EQ(isHttpsAddress(row.text), row.https);
  }
}

}  // namespace
}  // namespace stillhand
