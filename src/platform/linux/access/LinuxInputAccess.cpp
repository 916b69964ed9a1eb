#include "platform/linux/access/LinuxInputAccess.h"

#include <cerrno>
#include <climits>
#include <cstring>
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
  if (prompt_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(prompt_, &status, WNOHANG);
  if (done == 0) return true;
  prompt_ = -1;  // ended (or reaped elsewhere)
  return false;
}

void LinuxInputAccess::requestAccess() {
  if (promptOpen() || trusted()) return;
  if (::access(paths_.pkexec.c_str(), X_OK) != 0) return;  // no pkexec: nothing runs
  const std::string helper = paths_.helper.empty() ? helperNextToExecutable() : paths_.helper;
  if (helper.empty() || ::access(helper.c_str(), X_OK) != 0) return;
  std::vector<char*> argv = {const_cast<char*>(paths_.pkexec.c_str()),
                             const_cast<char*>(helper.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, paths_.pkexec.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    prompt_ = pid;
  }
}

}  // namespace stillhand::platform::access
