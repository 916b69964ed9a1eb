#include "platform/linux/access/LinuxInputAccess.h"

#include <climits>
#include <vector>

#include <sys/wait.h>

#include <spawn.h>
#include <unistd.h>

#include "updater/Version.h"

extern char** environ;

namespace stillhand::platform::access {
namespace {

std::string besideExecutable(const char* name) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string exe(buffer, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash) + "/" + name;
}

}  // namespace

std::string helperNextToExecutable() {
  return besideExecutable("stillhand-grant-access");
}

std::string serviceNextToExecutable() {
  return besideExecutable("stillhand-inputd");
}

LinuxInputAccess::LinuxInputAccess(AccessPaths paths) : paths_(std::move(paths)) {}

bool LinuxInputAccess::trusted() {
  const inputd::Trust trust = paths_.trust();
  reason_ = trust.reason;
  return trust.trusted();
}

bool LinuxInputAccess::bundledServiceNewer() {
  const std::string bundled =
      paths_.bundledService.empty() ? serviceNextToExecutable() : paths_.bundledService;
  if (bundled.empty() || ::access(bundled.c_str(), X_OK) != 0) return false;
  const auto installed = paths_.serviceVersion();
  if (!installed) return false;  // cannot tell: leave the working service alone
  const std::string own =
      paths_.ownVersion.empty() ? std::string(runningVersion()) : paths_.ownVersion;
  return isNewer(own, *installed);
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
  if (promptOpen()) return;
  const inputd::Trust trust = paths_.trust();
  reason_ = trust.reason;
  if (trust.installed && !bundledServiceNewer()) return;
  const std::string bundled =
      paths_.bundledService.empty() ? serviceNextToExecutable() : paths_.bundledService;
  if (bundled.empty() || ::access(bundled.c_str(), X_OK) != 0) return;  // nothing to install
  if (::access(paths_.pkexec.c_str(), X_OK) != 0) return;               // no pkexec: nothing runs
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
