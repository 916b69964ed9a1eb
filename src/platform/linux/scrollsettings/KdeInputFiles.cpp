/*
 * Merges a list of kcminputrc files into one config and keeps it current as the last of them
 * changes. The constructor sets up the folder watch before its first read, so a save falling
 * between the two still raises an event. Each wake-up empties the inotify queue, and an event
 * bearing the followed name makes the whole list be read again. The callback runs only when the
 * merged result differs from the one kept.
 */
#include "platform/linux/scrollsettings/KdeInputFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/inotify.h>

#include <unistd.h>

namespace stillhand::platform::scrollsettings {

KdeInputFiles::KdeInputFiles(std::vector<std::string> files, evdev::IoWatcher* watcher,
                             std::function<void()> changed)
    : files_(std::move(files)), changed_(std::move(changed)) {
  if (watcher && !files_.empty()) {
    const std::string& followed = files_.back();
    const auto slash = followed.rfind('/');
    // "/etc/xdg/kcminputrc" splits into the folder "/etc/xdg" and the name "kcminputrc"; a path
    // with no slash is looked for in ".".
    const std::string folder = slash == std::string::npos ? "." : followed.substr(0, slash);
    name_ = followed.substr(slash == std::string::npos ? 0 : slash + 1);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A folder that is not there yet holds no settings; KWin makes it with its first save,
    // and the next start of blocking reads it.
    if (inotify_ >= 0 &&
        ::inotify_add_watch(inotify_, folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) >= 0) {
      watch_ = watcher->watch(inotify_, [this] { onEvents(); });
    }
  }
  config_ = read();
}

KdeInputFiles::~KdeInputFiles() {
  // The watch ends before its descriptor is closed, so the watcher never holds a number the system
  // may hand out again.
  watch_.reset();
  if (inotify_ >= 0) ::close(inotify_);
}

std::vector<std::string> KdeInputFiles::filesFromEnvironment() {
  std::vector<std::string> out;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs && *dirs ? dirs : "/etc/xdg";
  // The first folder listed is the most important one, so it is read last.
  std::vector<std::string> system;
  std::stringstream in(list);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (!dir.empty() && dir.front() == '/') system.push_back(dir + "/kcminputrc");
  }
  // With "/a:/b" this gives /b/kcminputrc and then /a/kcminputrc; the user's file, added below,
  // comes last.
  out.assign(system.rbegin(), system.rend());
  const char* home = std::getenv("XDG_CONFIG_HOME");
  if (home && *home == '/') {
    out.push_back(std::string(home) + "/kcminputrc");
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    out.push_back(std::string(h) + "/.config/kcminputrc");
  }
  return out;
}

inputd::KdeInputConfig KdeInputFiles::read() const {
  inputd::KdeInputConfig config;
  for (const std::string& path : files_) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    // Files are parsed into the same config, one on top of the other, so their order decides which
    // value stands.
    inputd::parseKcminputrc(text.str(), config);
  }
  return config;
}

void KdeInputFiles::onEvents() {
  alignas(inotify_event) char buffer[4096];
  bool ours = false;
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name_ == event->name) ours = true;
      // Records vary in size: a fixed header, then `len` bytes of name with its NUL padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (!ours) return;
  inputd::KdeInputConfig config = read();
  if (config == config_) return;
  config_ = std::move(config);
  if (changed_) changed_();
}

}  // namespace stillhand::platform::scrollsettings
