// The prompt with a stand-in for pkexec that records how it was run and stays open until the
// test lets it end, over a scripted trust check. (The trust check against a bus with logind
// and polkit stand-ins runs in the service's test and in the guest.)
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "TempDir.h"
#include "platform/linux/access/LinuxInputAccess.h"

namespace stillhand::platform::access {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Waits (boundedly) for a condition that a child process brings about.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return condition();
}

// Our child processes, from /proc: all of them, and those ended but not reaped.
int children(bool zombiesOnly) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && (!zombiesOnly || state == 'Z')) ++count;
  }
  return count;
}
int zombieChildren() {
  return children(true);
}
int liveChildren() {
  return children(false) - children(true);
}

class Prompt : public ::testing::Test {
 protected:
  Prompt() {
    const std::string dir = root.path().string();
    pkexec = root.write("pkexec",
                        "#!/bin/sh\n"
                        "echo \"$*\" >>'" +
                            dir +
                            "/runs'\n"
                            "i=0\n"
                            "while [ ! -e '" +
                            dir +
                            "/release' ] && [ $i -lt 400 ]; do\n"
                            "  sleep 0.025; i=$((i + 1))\n"
                            "done\n");
    chmod(pkexec.c_str(), 0755);
    helper = root.write("app/stillhand-grant-access", "#!/bin/sh\n");
    chmod(helper.c_str(), 0755);
    service = root.write("app/stillhand-inputd", "#!/bin/sh\n");
    chmod(service.c_str(), 0755);
  }
  // The system as the trust check and the version question find it.
  struct System {
    bool installed = false;
    bool authorised = false;
    const char* installedVersion = "0.1.0";
    bool pkexec = true;
    bool serviceBeside = true;
  };
  AccessPaths paths(const System& s) const {
    AccessPaths p;
    p.pkexec = s.pkexec ? pkexec.string() : (root.path() / "no-pkexec").string();
    p.helper = helper.string();
    p.bundledService = s.serviceBeside ? service.string() : (root.path() / "none").string();
    p.trust = [s] {
      inputd::Trust t;
      t.installed = s.installed;
      t.authorised = s.installed && s.authorised;
      t.reason = t.trusted() ? "" : (s.installed ? "polkit says no" : "not installed");
      return t;
    };
    p.serviceVersion = [s]() -> std::optional<std::string> {
      if (!s.installed) return std::nullopt;
      return std::string(s.installedVersion);
    };
    p.ownVersion = "0.2.0";
    return p;
  }
  std::filesystem::path runs() const { return root.path() / "runs"; }

  TempDir root;
  std::filesystem::path pkexec, helper, service;
};

TEST_F(Prompt, RunsThePkexecHelperOnceWhileOpenAndAgainAfter) {
  LinuxInputAccess access(paths({}));
  EXPECT_FALSE(access.trusted());
  EXPECT_EQ(access.reason(), "not installed");

  access.requestAccess();
  ASSERT_TRUE(eventually([&] { return lines(runs()).size() == 1; }));
  EXPECT_EQ(lines(runs()).front(), helper.string());  // pkexec HELPER, nothing else
  EXPECT_TRUE(access.promptOpen());

  access.requestAccess();  // the user has not answered yet
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lines(runs()).size(), 1U);

  root.write("release", "");
  // Reaped as soon as it ends, without being asked about.
  ASSERT_TRUE(eventually([] { return zombieChildren() == 0 && liveChildren() == 0; }))
      << zombieChildren() << " zombie children";
  EXPECT_FALSE(access.promptOpen());
  access.requestAccess();  // answered, still not installed: ask again
  ASSERT_TRUE(eventually([&] { return lines(runs()).size() == 2; }));
  EXPECT_TRUE(eventually([&] { return !access.promptOpen(); }));
}

TEST_F(Prompt, RunsOnlyWhereInstallingTheServiceHelps) {
  struct Row {
    const char* name;
    System system;
    bool trusted, prompts;
  };
  const Row rows[] = {
      {"installed, current and allowed", {true, true, "0.2.0"}, true, false},
      {"installed and current, polkit says no: a password changes nothing",
       {true, false, "0.2.0"},
       false,
       false},
      {"the copy beside us is newer: offered through the notice and the prompt",
       {true, true, "0.1.9"},
       false,
       true},
      {"the copy beside us is newer, but there is no pkexec to install it",
       {true, true, "0.1.9", false},
       true,
       false},
      {"a newer service is installed than ours", {true, true, "0.10.0"}, true, false},
      {"not installed, no pkexec", {false, false, "", false}, false, false},
      {"not installed, no service beside us (a package)",
       {false, false, "", true, false},
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(runs());
    root.write("release", "");
    LinuxInputAccess access(paths(row.system));
    EXPECT_EQ(access.trusted(), row.trusted);
    access.requestAccess();
    if (row.prompts) {
      EXPECT_TRUE(eventually([&] { return lines(runs()).size() == 1; }));
    } else {
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(access.promptOpen());
      EXPECT_FALSE(std::filesystem::exists(runs()));
    }
    EXPECT_TRUE(eventually([&] { return !access.promptOpen(); }));
  }
}

// A newer service beside us is offered once; the installed one serves from the offer on,
// whatever the user answers.
TEST_F(Prompt, NewerBundledServiceIsOfferedOnceAndTheOldOneServesMeanwhile) {
  System system{true, true, "0.1.9"};
  LinuxInputAccess access(paths(system));
  EXPECT_FALSE(access.trusted());
  EXPECT_EQ(access.reason(), "the bundle brings a newer input service");
  access.requestAccess();
  ASSERT_TRUE(eventually([&] { return lines(runs()).size() == 1; }));
  EXPECT_TRUE(access.trusted()) << "offered: the installed service works while the prompt is open";
  root.write("release", "");  // the user declines
  ASSERT_TRUE(eventually([&] { return !access.promptOpen(); }));
  EXPECT_TRUE(access.trusted());
  access.requestAccess();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lines(runs()).size(), 1U) << "offered once a run";
}

TEST(HelperPlace, IsNextToTheExecutableWhateverTheEnvironmentSays) {
  // PATH is put back after: the prompt's stand-in for pkexec finds `sleep` through it.
  const char* before = std::getenv("PATH");
  const std::string saved = before != nullptr ? before : "";
  setenv("PATH", "/nonexistent", 1);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string found = helperNextToExecutable();
  if (before != nullptr) {
    setenv("PATH", saved.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  EXPECT_EQ(found, exe.substr(0, exe.rfind('/')) + "/stillhand-grant-access");
}

}  // namespace
}  // namespace stillhand::platform::access
