#include "platform/linux/inputd/DesktopScrollMethods.h"

#include <cerrno>
#include <vector>

#include <sys/wait.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace stillhand::platform::inputd {
namespace {

constexpr const char* kTouchpadSchema = "org.gnome.desktop.peripherals.touchpad";

std::optional<bool> flag(const SettingReader& read, const char* key) {
  const auto value = read(kTouchpadSchema, key);
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

}  // namespace

ScrollMethods desktopScrollMethods(const std::vector<DeviceReport>& devices,
                                   const SettingReader& read) {
  ScrollMethods out;
  bool any = false;
  for (const DeviceReport& d : devices)
    any = any || d.kind == "touchpad";
  if (!any) return out;
  const auto twoFinger = flag(read, "two-finger-scrolling-enabled");
  const auto edge = flag(read, "edge-scrolling-enabled");
  if (!twoFinger && !edge) return out;  // not a desktop on these settings
  // Mutter sets two-finger scrolling where both are on: libinput takes one method.
  const char* method = twoFinger.value_or(false) ? "two-finger"
                       : edge.value_or(false)    ? "edge"
                                                 : "none";
  for (const DeviceReport& d : devices) {
    if (d.kind == "touchpad") out[d.name] = method;
  }
  return out;
}

std::optional<std::string> readGsetting(const std::string& schema, const std::string& key) {
  const char* tool = "/usr/bin/gsettings";
  if (::access(tool, X_OK) != 0) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string s = schema, k = key, get = "get";
  std::vector<char*> argv = {const_cast<char*>(tool), get.data(), s.data(), k.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0 && out.size() < 4096) out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

ScrollMethods currentDesktopScrollMethods() {
  std::string ignored;
  const auto devices = serviceDevices(ignored);
  if (!devices) return {};
  return desktopScrollMethods(*devices, readGsetting);
}

}  // namespace stillhand::platform::inputd
