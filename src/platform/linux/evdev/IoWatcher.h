// Watching file descriptors for input on the main loop. The evdev tap hands its device fds
// to this seam so that the frame filter runs on the main thread, between other main-loop
// work: a QSocketNotifier in the app, a poll() loop in the guest tests.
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
  // From now on `handler` runs on the main thread whenever `fd` is readable, has hung up or
  // has an error, until the returned watch is destroyed. The handler should drain the fd.
  // Null when the fd cannot be watched.
  [[nodiscard]] virtual std::unique_ptr<Watch> watch(int fd, Handler handler) = 0;
};

// The watcher this build links: the Qt loop in the app, the poll loop in the guest tests.
IoWatcher& ioWatcher();

}  // namespace stillhand::platform::evdev
