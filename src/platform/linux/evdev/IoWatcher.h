// Watching file descriptors for input on a loop, whose thread runs the handlers: the Qt loop
// in the app, the input service's input thread, a poll() loop in the guest tests. The evdev
// tap hands its device fds to this seam, so the frame filter runs on that thread.
#pragma once

#include <functional>
#include <memory>

namespace stillhand::platform::evdev {

class IoWatcher {
 public:
  // Stops the watch when destroyed. It may be destroyed from inside its own handler.
  class Watch {
   public:
    virtual ~Watch() = default;
  };
  using Handler = std::function<void()>;

  virtual ~IoWatcher() = default;
  // From now on `handler` runs on the loop's thread whenever `fd` is readable, has hung up or
  // has an error, until the returned watch is destroyed. The handler should drain the fd.
  // Null when the fd cannot be watched.
  [[nodiscard]] virtual std::unique_ptr<Watch> watch(int fd, Handler handler) = 0;
};

// The watcher this build links: the Qt loop in the app, the poll loop in the guest tests.
IoWatcher& ioWatcher();

}  // namespace stillhand::platform::evdev
