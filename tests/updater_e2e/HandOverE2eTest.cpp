// The hand-over for real: the updater writes and starts the script against a bundle in a
// temporary folder, with a stand-in for the old process. The script waits for it, swaps,
// cleans up and starts the copy that stands in the bundle's place.
//
// Two small wrappers ahead in PATH let the test watch without sleeping: "sleep" notes each
// pause in a log before it sleeps for real, and for one row "cp" fails half way, as on a
// full disk. Both bundles' "stillhand" note in the same log that they were started.
#include <fstream>

#include <sys/wait.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include "E2eSupport.h"
#include "platform/MainQueue.h"
#include "platform/linux/process/PosixProcesses.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "updater/Updater.h"

extern char** environ;

namespace stillhand {
namespace {

namespace fs = std::filesystem;
using test::readAll;

void writeFile(const fs::path& file, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(file, perms);
}

const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

// A bundle whose stillhand notes its start and the bundle's VERSION in the log.
void makeBundle(const fs::path& bundle, const std::string& version) {
  writeFile(bundle / "VERSION", version);
  writeFile(bundle / "stillhand",
            "#!/bin/sh\necho \"started $(cat \"$(dirname \"$0\")/VERSION\")\" >> "
            "\"$STILLHAND_TEST_LOG\"\n",
            kExecutable);
}

// The old process: lives until the test closes the other end of its input.
class StandIn {
 public:
  StandIn() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    char sh[] = "/bin/sh";
    char c[] = "-c";
    char script[] = "read line";
    char* argv[] = {sh, c, script, nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start the stand-in");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~StandIn() { end(); }
  int pid() const { return pid_; }
  // Ends it and collects it, so that its id is free as after a real quit.
  void end() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
};

// Sets an environment variable for the scripts this test starts, and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class NoNetwork final : public platform::HttpClient {
 public:
  void get(const std::string&, std::uint64_t, platform::BodyHandler done) override {
    done(std::nullopt);
  }
  void download(const std::string&, std::uint64_t, platform::FileHandler done) override {
    done(std::nullopt);
  }
};

enum class Fault { none, newBundleGone, copyStopsHalfWay };

struct Row {
  const char* name;
  bool oldStillRunning;
  Fault fault;
  const char* started;  // which copy runs at the end
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name;
}

class HandOver : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { test::ensureQtApp(); }
};

TEST_P(HandOver, SwapsOnceTheOldCopyHasQuitAndStartsTheCopyInPlace) {
  const Row& row = GetParam();
  test::TempDir root;
  const fs::path old = root / "apps" / "Stillhand.app";
  const fs::path folder = root / "private" / "Stillhand 99.0";
  const fs::path log = root / "log";
  makeBundle(old, "old");
  writeFile(old.string() + ".old/leftover", "from an interrupted run");
  makeBundle(folder / "Stillhand.app", "new");
  writeFile(log, "");

  writeFile(root / "bin" / "sleep",
            "#!/bin/sh\necho \"sleep $*\" >> \"$STILLHAND_TEST_LOG\"\nexec /bin/sleep \"$@\"\n",
            kExecutable);
  writeFile(root / "bin-cp" / "cp",
            "#!/bin/sh\nfor last; do :; done\nmkdir -p \"$last\" && echo partial > "
            "\"$last/partial\"\necho 'cp: No space left on device' >&2\nexit 1\n",
            kExecutable);
  const char* systemPath = std::getenv("PATH");
  std::string path = (root / "bin").string() + ":" + (systemPath ? systemPath : "/usr/bin:/bin");
  if (row.fault == Fault::copyStopsHalfWay) path = (root / "bin-cp").string() + ":" + path;
  const ScopedEnv pathEnv("PATH", path);
  const ScopedEnv logEnv("STILLHAND_TEST_LOG", log.string());

  StandIn standIn;
  if (!row.oldStillRunning) standIn.end();
  NoNetwork network;
  platform::PosixProcesses processes;
  test::TestApp app;
  app.bundle = old;
  app.pid = standIn.pid();
  Updater updater({network, platform::mainQueue(), processes, app}, {"", "", "1.0"});
  updater.swap(folder);
  ASSERT_EQ(app.quits, 1) << updater.message().value_or("");

  if (row.oldStillRunning) {
    // The script polls while the old process lives, and touches nothing meanwhile.
    ASSERT_TRUE(test::fileContains(log, "sleep 0.2\n"));
    EXPECT_EQ(readAll(old / "VERSION"), "old");
    EXPECT_TRUE(fs::exists(old.string() + ".old/leftover"));
    EXPECT_TRUE(fs::exists(folder / "update.sh"));
    if (row.fault == Fault::newBundleGone) fs::remove_all(folder / "Stillhand.app");
    standIn.end();
  }
  ASSERT_TRUE(test::fileContains(log, "started "));
  const std::string text = readAll(log);
  EXPECT_EQ(text.find("sleep 0.2") != std::string::npos, row.oldStillRunning) << text;
  EXPECT_LT(text.find("sleep 0.5\n"), text.find("started ")) << text;
  EXPECT_NE(text.find(std::string("started ") + row.started + "\n"), std::string::npos) << text;

  EXPECT_EQ(readAll(old / "VERSION"), row.started);
  EXPECT_EQ(fs::status(old / "stillhand").permissions(), kExecutable);
  EXPECT_FALSE(fs::exists(old / "partial"));
  EXPECT_FALSE(fs::exists(old.string() + ".old"));
  EXPECT_FALSE(fs::exists(folder));  // the unpack folder, script and all
  EXPECT_TRUE(fs::exists(root / "private"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandOver,
    ::testing::Values(Row{"swap", true, Fault::none, "new"},
                      Row{"old process already gone", false, Fault::none, "new"},
                      Row{"new bundle gone before the copy", true, Fault::newBundleGone, "old"},
                      Row{"copy stops half way", true, Fault::copyStopsHalfWay, "old"}),
    [](const ::testing::TestParamInfo<Row>& row) {
      std::string name;
      for (const char c : std::string(row.param.name))
        name += std::isalnum(c) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace stillhand
