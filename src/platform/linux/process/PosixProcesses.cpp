#include "platform/linux/process/PosixProcesses.h"

#include <cerrno>

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace stillhand::platform {
namespace {

// Owns the spawn settings: a clean signal mask and default handlers, so a tool behaves as
// if started from a shell whatever the calling thread blocked; and no descriptor of ours
// beyond the standard three, since the hand-over outlives us.
class SpawnSetup {
 public:
  // quiet: every standard descriptor on the null device; output >= 0: input from the null
  // device, output to that descriptor, errors where ours go.
  explicit SpawnSetup(bool quiet, int output = -1) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = posix_spawnattr_init(&attr_) == 0 && ok_;
    if (!ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    if (ok_ && quiet) {
      // A tool that asks a question reads end-of-file instead of waiting forever.
      ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0;
    } else if (ok_ && output >= 0) {
      ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions_, output, 1) == 0;
    }
    if (ok_) ok_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 and the child's id, or the errno.
  int start(const std::string& tool, const std::vector<std::string>& args, pid_t& pid) {
    if (!ok_) return ENOMEM;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return posix_spawn(&pid, tool.c_str(), &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

}  // namespace

int startWithOutput(const std::string& tool, const std::vector<std::string>& args, int output,
                    pid_t& pid) {
  SpawnSetup setup(/*quiet=*/false, output);
  return setup.start(tool, args, pid);
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;  // the status is lost: not a success
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

ProcessResult PosixProcesses::run(const std::string& tool, const std::vector<std::string>& args) {
  SpawnSetup setup(/*quiet=*/true);
  pid_t pid = 0;
  if (const int error = setup.start(tool, args, pid); error != 0) return {false, error};
  return {true, waitForExit(pid)};
}

int PosixProcesses::spawn(const std::string& tool, const std::vector<std::string>& args) {
  SpawnSetup setup(/*quiet=*/false);
  pid_t pid = 0;
  return setup.start(tool, args, pid);
}

}  // namespace stillhand::platform
