// KWin's kcminputrc, read in KConfig's order (the system's files, then the user's) and
// followed through inotify on the user's config folder: KConfig writes a new file and renames
// it over the old one, so a watch on the file itself would go with the first save.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/evdev/IoWatcher.h"
#include "platform/linux/inputd/DesktopScrollMethods.h"

namespace stillhand::platform::scrollsettings {

class KdeInputFiles {
 public:
  // `files` lowest precedence first; the last one is followed when `watcher` is given, and
  // `changed` runs after it changed what config() says.
  KdeInputFiles(std::vector<std::string> files, evdev::IoWatcher* watcher,
                std::function<void()> changed);
  ~KdeInputFiles();
  KdeInputFiles(const KdeInputFiles&) = delete;
  KdeInputFiles& operator=(const KdeInputFiles&) = delete;

  const inputd::KdeInputConfig& config() const { return config_; }

  // $XDG_CONFIG_DIRS' kcminputrc files, then $XDG_CONFIG_HOME's (or ~/.config's).
  static std::vector<std::string> filesFromEnvironment();

 private:
  inputd::KdeInputConfig read() const;
  void onEvents();

  std::vector<std::string> files_;
  std::string name_;  // the followed file's name in its folder
  std::function<void()> changed_;
  inputd::KdeInputConfig config_;
  int inotify_ = -1;
  std::unique_ptr<evdev::IoWatcher::Watch> watch_;
};

}  // namespace stillhand::platform::scrollsettings
