#include "platform/linux/access/LinuxInputAccess.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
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

std::string LinuxInputAccess::helperPath() const {
  return paths_.helper.empty() ? helperNextToExecutable() : paths_.helper;
}

std::string LinuxInputAccess::bundledServicePath() const {
  return paths_.bundledService.empty() ? serviceNextToExecutable() : paths_.bundledService;
}

bool LinuxInputAccess::trusted() {
  const inputd::Trust trust = paths_.trust();
  reason_ = trust.reason;
  if (!trust.trusted()) return false;
  // A newer service in our bundle is offered once a run, through the permission notice and
  // the same prompt. Once the offer is made the installed service serves again: nobody is
  // left without blocking for declining a password.
  if (!updateOffered_ && updateAvailable()) {
    reason_ = "the bundle brings a newer input service";
    return false;
  }
  return true;
}

bool LinuxInputAccess::updateAvailable() {
  // The installed version changes only through our own prompt, so it is asked once.
  if (!bundledNewer_) bundledNewer_ = bundledServiceNewer();
  if (!*bundledNewer_) return false;
  const std::string helper = helperPath();
  return ::access(paths_.pkexec.c_str(), X_OK) == 0 && !helper.empty() &&
         ::access(helper.c_str(), X_OK) == 0;
}

bool LinuxInputAccess::bundledServiceNewer() {
  const std::string bundled = bundledServicePath();
  if (bundled.empty() || ::access(bundled.c_str(), X_OK) != 0) return false;
  const auto installed = paths_.serviceVersion();
  if (!installed) return false;  // cannot tell: leave the working service alone
  const std::string own =
      paths_.ownVersion.empty() ? std::string(runningVersion()) : paths_.ownVersion;
  return isNewer(own, *installed);
}

bool LinuxInputAccess::promptOpen() {
  return prompt_ && !prompt_->ended.load();
}

void LinuxInputAccess::requestAccess() {
  if (promptOpen()) return;
  const inputd::Trust trust = paths_.trust();
  reason_ = trust.reason;
  if (trust.installed && !bundledServiceNewer()) return;
  if (trust.trusted() && updateOffered_) return;  // the newer copy is offered once a run
  const std::string bundled = bundledServicePath();
  if (bundled.empty() || ::access(bundled.c_str(), X_OK) != 0) return;  // nothing to install
  if (::access(paths_.pkexec.c_str(), X_OK) != 0) return;               // no pkexec: nothing runs
  const std::string helper = helperPath();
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
  if (trust.installed) updateOffered_ = true;
}

}  // namespace stillhand::platform::access
