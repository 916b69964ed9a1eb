#include "app/IconInstall.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace stillhand::app {
namespace {

// With the system's calls rather than a file stream: at every start of a bundle, and a
// stream would set up the C++ locales, which the tray app otherwise never needs.
std::optional<std::string> readFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::filesystem::path userHicolorPath(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && *xdgDataHome == '/') {
    return std::filesystem::path(xdgDataHome) / "icons" / "hicolor";
  }
  if (home && *home == '/') return std::filesystem::path(home) / ".local/share/icons/hicolor";
  return {};
}

bool installBundleIcons(const std::filesystem::path& bundle, const std::filesystem::path& hicolor,
                        std::string& error) {
  // The same names and places as the packages' (Packaging.cmake).
  struct Icon {
    const char* source;
    const char* target;
  };
  static constexpr Icon kIcons[] = {
      {"stillhand-locked.svg", "scalable/apps/stillhand.svg"},
      {"stillhand-locked.svg", "scalable/status/stillhand-locked.svg"},
      {"stillhand-unlocked.svg", "scalable/status/stillhand-unlocked.svg"},
  };
  for (const Icon& icon : kIcons) {
    const std::filesystem::path source = bundle / "icons" / icon.source;
    const auto text = readFile(source);
    if (!text) {
      error = source.string() + ": can't be read";
      return false;
    }
    const std::filesystem::path target = hicolor / icon.target;
    if (readFile(target) == text) continue;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      error = target.parent_path().string() + ": " + ec.message();
      return false;
    }
    if (!replaceFile(target, *text, error)) return false;
  }
  return true;
}

}  // namespace stillhand::app
