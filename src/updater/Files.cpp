/*
 * Text is written to a new file beside the target, synced and closed before a rename gives it the
 * final name, so a failure on the way leaves the target as it was. Failed steps come back as errno
 * values, and anything thrown while building strings or paths is caught here.
 */
#include "updater/Files.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace stillhand {

int writeAllAndSync(int fd, std::string_view text) noexcept {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

int writeFileAtomically(const std::filesystem::path& file, std::string_view text) noexcept {
  try {
    // mkstemp overwrites the six X's in place, so afterwards this string is the name that rename
    // and unlink need.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return errno;
    int error = writeAllAndSync(fd, text);
    // A close error is reported only when nothing failed earlier, so the first errno survives.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
  } catch (...) {
    return ENOMEM;
  }
}

std::optional<std::filesystem::path> firstAppEntry(const std::filesystem::path& folder) noexcept {
  try {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      // Without the size test a shorter name would make compare throw, and the catch would end the
      // search early.
      const std::string name = it->path().filename().string();
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0) return it->path();
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace stillhand
