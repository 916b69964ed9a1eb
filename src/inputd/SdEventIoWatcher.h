// The fd-watch seam on an sd-event loop: the input service's own loop, so the tap's device
// fds and the bus share one thread and nothing else stalls them.
#pragma once

#include <systemd/sd-event.h>

#include "platform/linux/evdev/IoWatcher.h"

namespace stillhand::platform::inputd {

class SdEventIoWatcher final : public evdev::IoWatcher {
 public:
  explicit SdEventIoWatcher(sd_event* event) : event_(event) {}
  [[nodiscard]] std::unique_ptr<Watch> watch(int fd, Handler handler) override;

 private:
  sd_event* event_;
};

}  // namespace stillhand::platform::inputd
