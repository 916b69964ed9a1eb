// The prompt with a stand-in for pkexec that records how it was run and stays open until the
// test lets it end. (The trust check against real device permissions runs in the guest.)
#include <chrono>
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
    std::filesystem::create_directories(root.path() / "dev");
    std::filesystem::create_directories(root.path() / "sys");
  }
  AccessPaths paths(bool withUinput, bool withPkexec) const {
    AccessPaths p;
    p.input.devInput = (root.path() / "dev").string();
    p.input.sysClassInput = (root.path() / "sys").string();
    p.input.uinput = (root.path() / (withUinput ? "uinput" : "no-uinput")).string();
    p.pkexec = withPkexec ? pkexec.string() : (root.path() / "no-pkexec").string();
    p.helper = helper.string();
    if (withUinput) root.write("uinput", "");
    return p;
  }
  std::filesystem::path runs() const { return root.path() / "runs"; }

  TempDir root;
  std::filesystem::path pkexec, helper;
};

TEST_F(Prompt, RunsThePkexecHelperOnceWhileOpenAndAgainAfter) {
  LinuxInputAccess access(paths(false, true));
  EXPECT_FALSE(access.trusted());
  EXPECT_NE(access.reason().find("no-uinput: No such file or directory"), std::string::npos)
      << access.reason();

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
  access.requestAccess();  // answered, still no access: ask again
  ASSERT_TRUE(eventually([&] { return lines(runs()).size() == 2; }));
  EXPECT_TRUE(eventually([&] { return !access.promptOpen(); }));
}

TEST_F(Prompt, NothingRunsWhenTrustedOrWithoutPkexec) {
  struct Row {
    const char* name;
    bool uinput, pkexec, trusted;
  };
  const Row rows[] = {
      {"access is there already", true, true, true},
      {"no pkexec on the system", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinuxInputAccess access(paths(row.uinput, row.pkexec));
    EXPECT_EQ(access.trusted(), row.trusted);
    access.requestAccess();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(access.promptOpen());
    EXPECT_FALSE(std::filesystem::exists(runs()));
  }
}

TEST(HelperPlace, IsNextToTheExecutableWhateverTheEnvironmentSays) {
  setenv("PATH", "/nonexistent", 1);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(helperNextToExecutable(), exe.substr(0, exe.rfind('/')) + "/stillhand-grant-access");
}

}  // namespace
}  // namespace stillhand::platform::access
