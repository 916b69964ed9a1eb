// The udev rule exists once, in data/udev/70-stillhand.rules. The helper carries it and the
// help page shows it in its manual one-liner; both must say exactly what the file says.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ruleLines() {
  std::vector<std::string> out;
  std::istringstream in(slurp(STILLHAND_RULE_FILE));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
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

TEST(AccessTexts, TheRuleFileHoldsRules) {
  EXPECT_EQ(ruleLines().size(), 3U);
}

TEST(AccessTexts, TheHelpPagesOneLinerWritesTheRuleFile) {
  const std::string setup = block(slurp(STILLHAND_HELP_PAGE), "setup");
  ASSERT_FALSE(setup.empty());
  EXPECT_EQ(setup.find('\n'), std::string::npos) << "one line";
  // printf '%s\n' 'RULE' 'RULE' … | sudo tee /etc/udev/rules.d/70-stillhand.rules
  const std::string lead = "printf '%s\\n' ";
  ASSERT_EQ(setup.rfind(lead, 0), 0U) << setup;
  std::vector<std::string> quoted;
  std::size_t at = lead.size();
  while (at < setup.size() && setup[at] == '\'') {
    const auto close = setup.find('\'', at + 1);
    ASSERT_NE(close, std::string::npos);
    quoted.push_back(setup.substr(at + 1, close - at - 1));
    at = close + 2;
  }
  EXPECT_EQ(quoted, ruleLines());
  EXPECT_NE(setup.find("| sudo tee /etc/udev/rules.d/70-stillhand.rules"), std::string::npos);
  EXPECT_NE(setup.find("sudo modprobe uinput"), std::string::npos);
  EXPECT_NE(setup.find("sudo udevadm trigger"), std::string::npos);
  EXPECT_NE(block(slurp(STILLHAND_HELP_PAGE), "undo")
                .find("sudo rm /etc/udev/rules.d/70-stillhand.rules"),
            std::string::npos);
}

TEST(AccessTexts, TheHelperCarriesTheRuleFileVerbatim) {
  const std::string helper = slurp(STILLHAND_HELPER);
  const std::string begin = "<<'STILLHAND_RULE_END'\n", end = "\nSTILLHAND_RULE_END\n";
  const auto from = helper.find(begin), to = helper.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string rule = slurp(STILLHAND_RULE_FILE);
  if (!rule.empty() && rule.back() == '\n') rule.pop_back();
  EXPECT_EQ(helper.substr(from + begin.size(), to - from - begin.size()), rule);
  EXPECT_EQ(helper.rfind("#!/bin/sh\n", 0), 0U);
}

// Every program the helper runs is named by its absolute path. (The guest runs it with a
// hostile PATH too, but its busybox shell prefers its own applets to PATH, so a bare name
// can slip through there; this reads the script instead.)
TEST(AccessTexts, TheHelperNamesEveryProgramByItsPath) {
  const std::string helper = slurp(STILLHAND_HELPER);
  const std::vector<std::string> builtins = {"set",  "export", "umask", "if",   "then", "fi",
                                             "else", "echo",   "exit",  "trap", "[",    "'"};
  const auto checkCommand = [&](const std::string& word, const std::string& line) {
    const bool builtin = std::find(builtins.begin(), builtins.end(), word) != builtins.end();
    const bool assignment = word.find('=') != std::string::npos && word[0] != '/';
    EXPECT_TRUE(builtin || assignment || word[0] == '/') << "runs '" << word << "': " << line;
  };
  std::istringstream in(helper);
  bool heredoc = false;
  for (std::string line; std::getline(in, line);) {
    if (heredoc) {
      heredoc = line != "STILLHAND_RULE_END";
      continue;
    }
    if (line.find("<<'STILLHAND_RULE_END'") != std::string::npos) heredoc = true;
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line.substr(first));
    std::string word;
    words >> word;
    checkCommand(word, line);
    if (word == "if") {
      words >> word;
      checkCommand(word, line);
    }
    // Commands inside $( ... ) and inside the trap's quoted text.
    for (const std::string opener : {"$(", "trap '"}) {
      for (auto at = line.find(opener); at != std::string::npos; at = line.find(opener, at + 1)) {
        std::istringstream inner(line.substr(at + opener.size()));
        inner >> word;
        checkCommand(word, line);
      }
    }
  }
}

}  // namespace
