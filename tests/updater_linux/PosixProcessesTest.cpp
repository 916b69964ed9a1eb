// Starting programs with posix_spawn, on real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "platform/linux/process/PosixProcesses.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace stillhand::platform {
namespace {

TEST(PosixProcesses, RunReportsHowTheToolEnded) {
  struct Row {
    const char* name;
    std::string tool;
    std::vector<std::string> args;
    ProcessResult expected;
  };
  const Row rows[] = {
      {"success", "/bin/true", {}, {true, 0}},
      {"failure", "/bin/false", {}, {true, 1}},
      {"exit status", "/bin/sh", {"-c", "exit 7"}, {true, 7}},
      {"killed by a signal", "/bin/sh", {"-c", "kill -TERM $$"}, {true, 128 + SIGTERM}},
      {"missing tool", "/nonexistent/tool", {}, {false, ENOENT}},
      {"no search path", "true", {}, {false, ENOENT}},
      // Arguments reach the tool exactly, with no shell in between.
      {"arguments as given",
       "/bin/sh",
       {"-c", R"sh([ "$1" = 'a b;$(x)' ] && [ $# = 1 ])sh", "sh", "a b;$(x)"},
       {true, 0}},
      // Standard input, output and error all go to the null device; a tool that asks a
      // question reads end-of-file at once.
      {"null device all round",
       "/bin/sh",
       {"-c",
        R"sh(for fd in 0 1 2; do [ "$(readlink /proc/$$/fd/$fd)" = /dev/null ] || exit 3; done;
                   read answer && exit 4; exit 0)sh"},
       {true, 0}},
  };
  PosixProcesses processes;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ProcessResult result = processes.run(row.tool, row.args);
    EXPECT_EQ(result.started, row.expected.started);
    EXPECT_EQ(result.code, row.expected.code);
    EXPECT_EQ(result.succeeded(), row.expected.started && row.expected.code == 0);
  }
}

TEST(PosixProcesses, ToolsStartCleanWhateverTheCallerHolds) {
  // A descriptor without close-on-exec and a blocked signal in the calling thread must
  // not reach the tool, least of all the hand-over that outlives us.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);

  PosixProcesses processes;
  const std::string fd = std::to_string(leaky);
  EXPECT_TRUE(processes.run("/bin/sh", {"-c", "[ ! -e /proc/$$/fd/" + fd + " ]"}).succeeded());
  EXPECT_EQ(processes.run("/bin/sh", {"-c", "kill -TERM $$; exit 0"}).code, 128 + SIGTERM);

  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(leaky);
}

TEST(PosixProcesses, SpawnStartsAndDoesNotWait) {
  test::TempDir dir;
  const auto gate = dir / "gate";
  const auto marker = dir / "marker";
  PosixProcesses processes;
  // The program waits (ten seconds at most) for a file the test only makes once spawn has
  // returned; a spawn that waited would see it give up.
  ASSERT_EQ(processes.spawn("/bin/sh", {"-c",
                                        "i=0; while [ ! -e \"$0\" ] && [ $i -lt 1000 ]; do "
                                        "sleep 0.01; i=$((i+1)); done; "
                                        "if [ -e \"$0\" ]; then echo seen; else echo gave-up; fi "
                                        "> \"$1\"",
                                        gate.string(), marker.string()}),
            0);
  std::ofstream(gate).flush();
  EXPECT_TRUE(test::waitForFile(marker, [](const std::string& s) { return !s.empty(); }));
  EXPECT_EQ(test::readAll(marker), "seen\n");

  EXPECT_EQ(processes.spawn("/nonexistent/tool", {}), ENOENT);
}

}  // namespace
}  // namespace stillhand::platform
