/*
 * Writes, reads back and deletes the desktop entry that starts the program at login. The entry
 * itself is the setting: no state is kept between calls, so each question reads the file again.
 * quoteArgument and firstArgument are inverses, one used when the entry is built and the other
 * when its program is read back, so they must change together. replaceFile does the writing and
 * also serves the icon installation. followMovedCopy joins both halves, reading which program an
 * entry names and rewriting the entry when that program is gone.
 */
#include "app/Autostart.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/IconInstall.h"

namespace stillhand::app {

// The text goes to a sibling file, is flushed, then renamed over the target, so readers see the
// old contents or the complete new ones. The folder must already exist. Once the sibling is open,
// a failure unlinks it and leaves the target as it was.
bool replaceFile(const std::filesystem::path& file, const std::string& text, std::string& error) {
  // In the target's own folder, because rename can't cross file systems. A leftover of an
  // interrupted run is truncated and reused.
  const std::string temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered: of 100 bytes with 60 taken, the next turn offers
    // the remaining 40. A call interrupted before it wrote anything is repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temporary + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, or a power cut could leave the final name pointing at contents that
  // never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    error = file.string() + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

namespace {

// The Exec key's quoting: inside double quotes, " ` $ and \ take a backslash; then the
// value's own escaping doubles every backslash. % stands for itself as %%.
std::string quoteArgument(const std::string& arg) {
  // For the path /opt/a$b this pass gives "/opt/a\$b" and the second gives "/opt/a\\$b". A folder
  // called 50% becomes 50%%.
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// The first argument of an Exec value, undoing quoteArgument (and reading a bare word).
std::optional<std::string> firstArgument(const std::string& value) {
  std::string unescaped;
  // The value's own escaping is undone first, the reverse of the writing order: \\$ becomes \$
  // here, and the quoted branch below then turns that into $. A lone backslash at the very end is
  // kept.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
      continue;
    }
    unescaped += value[i];
  }
  std::string arg;
  std::size_t i = 0;
  if (!unescaped.empty() && unescaped[0] == '"') {
    for (i = 1; i < unescaped.size() && unescaped[i] != '"'; ++i) {
      if (unescaped[i] == '\\' && i + 1 < unescaped.size()) ++i;
      arg += unescaped[i];
    }
    if (i >= unescaped.size()) return std::nullopt;  // no closing quote
  } else {
    for (; i < unescaped.size() && unescaped[i] != ' '; ++i)
      arg += unescaped[i];
  }
  std::string out;
  for (std::size_t j = 0; j < arg.size(); ++j) {
    // Only a doubled % shrinks to one; a single one, as in a field code like %U, stays as it is.
    if (arg[j] == '%' && j + 1 < arg.size() && arg[j + 1] == '%') ++j;
    out += arg[j];
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The first match inside the [Desktop Entry] group wins. Any other group heading ends the search
// until that group comes again, so an Exec line of a desktop action is not mistaken for the
// entry's own.
std::optional<std::string> keyValue(const std::filesystem::path& entry, const std::string& key) {
  std::ifstream in(entry);
  if (!in) return std::nullopt;
  bool inMain = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (inMain && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path autostartEntryPath(const char* xdgConfigHome, const char* home) {
  std::filesystem::path config;
  if (xdgConfigHome && xdgConfigHome[0] == '/') {
    config = xdgConfigHome;
  } else if (home && home[0] == '/') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return config / "autostart" / "stillhand.desktop";
}

std::optional<std::string> autostartEntryText(const std::string& executable) {
  // A line break would end the Exec line early and let the rest of the path be read as further
  // keys.
  if (executable.empty() || executable[0] != '/' ||
      executable.find_first_of("\n\r") != std::string::npos) {
    return std::nullopt;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Stillhand\n"
         "Comment=Stop sideways touchpad swipes and sideways scrolling\n"
         "Exec=" +
         quoteArgument(executable) + " " + std::string(kLoginOption) +
         "\n"
         "Icon=stillhand\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> autostartExecutable(const std::filesystem::path& entry) {
  const auto exec = keyValue(entry, "Exec");
  if (!exec) return std::nullopt;
  return firstArgument(*exec);
}

bool autostartEnabled(const std::filesystem::path& entry) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(entry, ec)) return false;
  // An absent Hidden key compares unequal to "true", so it counts as enabled.
  return keyValue(entry, "Hidden") != "true";
}

bool writeAutostart(const std::filesystem::path& entry, const std::string& executable,
                    std::string& error) {
  const auto text = autostartEntryText(executable);
  if (!text) {
    error = "can't name " + executable + " in a desktop entry";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(entry.parent_path(), ec);
  // Judged by ec, not by the return value, which is false also when the folder was there already.
  if (ec) {
    error = entry.parent_path().string() + ": " + ec.message();
    return false;
  }
  // Written beside it, then renamed over it: a half-written entry never starts anything.
  return replaceFile(entry, *text, error);
}

bool removeAutostart(const std::filesystem::path& entry, std::string& error) {
  // A missing entry counts as removed, so removing twice succeeds.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
    error = entry.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool followMovedCopy(const std::filesystem::path& entry, const std::string& executable) {
  if (!autostartEnabled(entry)) return false;
  const auto named = autostartExecutable(entry);
  if (!named || *named == executable) return false;
  // Only an entry of ours, and only when what it names is gone.
  if (std::filesystem::path(*named).filename() != "stillhand") return false;
  std::error_code ec;
  // When the check itself fails, for instance for lack of permission, the program may still exist,
  // so the entry is left alone.
  if (std::filesystem::exists(*named, ec) || ec) return false;
  std::string error;
  return writeAutostart(entry, executable, error);
}

}  // namespace stillhand::app
