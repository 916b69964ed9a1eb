// The help page's commands must be the ones that exist: its manual setup runs the helper
// from the bundle, and its undo runs the remover exactly where the helper installs it.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string unescapeHtml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&gt;", ">"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string(from).size(), to);
    }
  }
  return s;
}

// The text of <pre id="ID"><code>…</code></pre>.
std::string block(const std::string& page, const std::string& id) {
  const std::string open = "<pre id=\"" + id + "\"><code>";
  const auto begin = page.find(open);
  if (begin == std::string::npos) return {};
  const auto end = page.find("</code>", begin);
  return unescapeHtml(page.substr(begin + open.size(), end - begin - open.size()));
}

// The value of a plain `name=value` line of the helper.
std::string helperSetting(const std::string& name) {
  const std::string helper = slurp(STILLHAND_HELPER);
  std::smatch match;
  const std::regex line("\n" + name + "=([^\n]*)\n");
  return std::regex_search(helper, match, line) ? match[1].str() : std::string();
}

TEST(AccessTexts, TheHelpPageRunsTheHelperFromTheBundle) {
  const std::string setup = block(slurp(STILLHAND_HELP_PAGE), "setup");
  EXPECT_EQ(setup, "sudo ~/Applications/Stillhand.app/stillhand-grant-access");
}

TEST(AccessTexts, TheHelpPageUndoesWithTheRemoverTheHelperInstalls) {
  const std::string libexec = helperSetting("libexec");
  ASSERT_EQ(libexec, "/usr/local/libexec/stillhand");
  const std::string remover = helperSetting("remover");
  ASSERT_EQ(remover, "$libexec/stillhand-remove-service");
  EXPECT_EQ(block(slurp(STILLHAND_HELP_PAGE), "undo"),
            "sudo " + libexec + "/stillhand-remove-service");
}

TEST(AccessTexts, TheHelpPageRemovesTheEarlierRuleWhereTheHelperDoes) {
  const std::string rule = helperSetting("old_rule");
  ASSERT_EQ(rule, "/etc/udev/rules.d/70-stillhand.rules");
  EXPECT_EQ(block(slurp(STILLHAND_HELP_PAGE), "old-rule").rfind("sudo rm -f " + rule + " && ", 0),
            0U);
}

}  // namespace
