// The running copy on Linux. A bundle is a folder whose name ends in ".app" holding the
// executable; a copy started from anywhere else was installed by a package and is never
// replaced by the updater.
#pragma once

#include <mutex>

#include "platform/RunningApp.h"

namespace stillhand::platform {

// The bundle that holds `executable`: its folder, when that folder's name ends in ".app".
std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);

// A directory that is really ours alone: an absolute path to a directory (not a link)
// owned by this user, with no access for group or others.
bool isPrivateDirectory(const std::filesystem::path& dir);

// $XDG_RUNTIME_DIR when it is private; otherwise a new folder with a random name and mode
// 0700 under `tmpdir` ($TMPDIR, or /tmp when that is unset or not absolute). Either
// argument may be null.
std::optional<std::filesystem::path> choosePrivateDirectory(const char* xdgRuntimeDir,
                                                            const char* tmpdir);

class LinuxRunningApp final : public RunningApp {
 public:
  std::optional<std::filesystem::path> bundlePath() override;
  // Chosen once per process, so every installation of this run uses the same folder.
  std::optional<std::filesystem::path> privateDirectory() override;
  int processId() override;
  void quit() override;

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> privateDir_;
};

}  // namespace stillhand::platform
