/*
 * Finds the running program through the /proc/self/exe link and picks a folder that only this user
 * can enter. The free functions work on their arguments alone; the class feeds them the link's
 * target and the environment, and keeps the chosen folder behind a mutex.
 */
#include "platform/linux/bundle/LinuxRunningApp.h"

#include <QCoreApplication>
#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <unistd.h>

namespace stillhand::platform {

namespace fs = std::filesystem;

std::optional<fs::path> bundleOf(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  const std::string name = folder.filename().string();
  // For "Stillhand.app", 13 characters long, the comparison starts at 9. The length test comes
  // first so the subtraction can't wrap round.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
  return folder;
}

bool isPrivateDirectory(const fs::path& dir) {
  if (!dir.is_absolute()) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> choosePrivateDirectory(const char* xdgRuntimeDir, const char* tmpdir) {
  if (xdgRuntimeDir && *xdgRuntimeDir && isPrivateDirectory(xdgRuntimeDir)) {
    return fs::path(xdgRuntimeDir);
  }
  fs::path base = "/tmp";
  if (tmpdir && *tmpdir == '/') base = tmpdir;
  // A random name, made by us with mode 0700: nobody can have put it there first.
  std::string folder = (base / "stillhand-XXXXXX").string();
  // mkdtemp replaces the X's in place, so folder holds the real name from here on.
  if (!::mkdtemp(folder.data())) return std::nullopt;
  if (!isPrivateDirectory(folder)) return std::nullopt;
  return fs::path(folder);
}

std::optional<fs::path> LinuxRunningApp::bundlePath() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundleOf(executable);
}

std::optional<fs::path> LinuxRunningApp::privateDirectory() {
  std::lock_guard lock(mutex_);
  // Tested again at each call: a folder since removed or opened to others is replaced, and a
  // failed choice is tried again next time.
  if (!privateDir_ || !isPrivateDirectory(*privateDir_)) {
    privateDir_ = choosePrivateDirectory(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
  }
  return privateDir_;
}

int LinuxRunningApp::processId() {
  return static_cast<int>(::getpid());
}

void LinuxRunningApp::quit() {
  QCoreApplication::quit();
}

RunningApp& runningApp() {
  static LinuxRunningApp app;
  return app;
}

}  // namespace stillhand::platform
