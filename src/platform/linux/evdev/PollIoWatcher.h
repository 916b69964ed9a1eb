// The poll() form of the fd-watch seam, for programs without a Qt loop (the guest tests and
// tools). Single-threaded: watch, unwatch and run on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <poll.h>

#include "platform/linux/evdev/IoWatcher.h"

namespace stillhand::platform::evdev {

class PollIoWatcher final : public IoWatcher {
 public:
  PollIoWatcher();
  ~PollIoWatcher() override;
  PollIoWatcher(const PollIoWatcher&) = delete;
  PollIoWatcher& operator=(const PollIoWatcher&) = delete;

  [[nodiscard]] std::unique_ptr<Watch> watch(int fd, Handler handler) override;

  // Waits up to `timeoutMs` (-1: no limit) for a watched fd, then runs the handler of every
  // fd that became ready. Returns the number of handlers run, or -1 with errno set when
  // poll() fails (EINTR included, so a signal can end a wait).
  int runOnce(int timeoutMs);
  // The same with a finer limit (not below zero), for callers that keep to a schedule, such
  // as replaying a recording at its own pace.
  int runOnce(std::chrono::nanoseconds timeout);

  std::size_t watchCount() const;

 private:
  struct Entry;
  class EntryWatch;
  void remove(std::uint64_t id);
  int wait(const timespec* timeout);

  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<pollfd> fds_;                    // reused between runs
  std::vector<std::shared_ptr<Entry>> ready_;  // reused between runs
  std::uint64_t nextId_ = 1;
  std::shared_ptr<bool> alive_;  // lets watches outlive the watcher safely
};

// The watcher linked as ioWatcher() in programs that run a poll loop.
PollIoWatcher& pollIoWatcher();

}  // namespace stillhand::platform::evdev
