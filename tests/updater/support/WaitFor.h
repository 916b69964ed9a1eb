// Waits for a file to reach a wanted state without sleeping: it wakes on every change in
// the file's folder (inotify) and gives up after a generous limit, so a fault fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/inotify.h>

#include <poll.h>
#include <unistd.h>

namespace stillhand::test {

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True once `ready(text of file)` holds; false when the limit passed first.
inline bool waitForFile(const std::filesystem::path& file,
                        const std::function<bool(const std::string&)>& ready,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) throw std::runtime_error("inotify_init1 failed");
  ::inotify_add_watch(fd, file.parent_path().c_str(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool done = false;
  for (;;) {
    if (ready(readAll(file))) {
      done = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(fd, events, sizeof events) > 0) {
      }
    }
  }
  ::close(fd);
  return done;
}

inline bool fileContains(const std::filesystem::path& file, const std::string& text,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return waitForFile(
      file, [&](const std::string& s) { return s.find(text) != std::string::npos; }, limit);
}

}  // namespace stillhand::test
