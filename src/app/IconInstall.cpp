#include "app/IconInstall.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace stillhand::app {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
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
