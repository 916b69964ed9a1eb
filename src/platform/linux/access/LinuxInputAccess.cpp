#include "platform/linux/access/LinuxInputAccess.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace stillhand::platform::access {
namespace {

std::string errnoText(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace

std::string helperNextToExecutable() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string exe(buffer, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash) + "/stillhand-grant-access";
}

LinuxInputAccess::LinuxInputAccess(AccessPaths paths) : paths_(std::move(paths)) {}

bool LinuxInputAccess::trusted() {
  reason_.clear();
  const int uinput = ::open(paths_.input.uinput.c_str(), O_RDWR | O_CLOEXEC);
  if (uinput < 0) {
    reason_ = errnoText(paths_.input.uinput, errno);
    return false;
  }
  ::close(uinput);
  for (const std::string& node : evdev::candidateNodes(paths_.input)) {
    const std::string path = paths_.input.devInput + "/" + node;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    // A device that went away meanwhile is no reason to ask for anything.
    if (errno == EACCES || errno == EPERM) {
      reason_ = errnoText(path, errno);
      return false;
    }
  }
  return true;
}

bool LinuxInputAccess::promptOpen() {
  return prompt_ && !prompt_->ended.load();
}

void LinuxInputAccess::requestAccess() {
  if (promptOpen() || trusted()) return;
  if (::access(paths_.pkexec.c_str(), X_OK) != 0) return;  // no pkexec: nothing runs
  const std::string helper = paths_.helper.empty() ? helperNextToExecutable() : paths_.helper;
  if (helper.empty() || ::access(helper.c_str(), X_OK) != 0) return;
  std::vector<char*> argv = {const_cast<char*>(paths_.pkexec.c_str()),
                             const_cast<char*>(helper.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, paths_.pkexec.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return;
  }
  // Only this thread waits for the pid, so it can't reap a later child that reuses it. The
  // watch outlives us if need be.
  auto watch = std::make_shared<PromptWatch>();
  try {
    std::thread([pid, watch] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      watch->ended = true;
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: block for it now rather than leave it unreaped.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  prompt_ = std::move(watch);
}

}  // namespace stillhand::platform::access
