// The fd-watch seam on an sd-event loop: the input service's input thread runs the tap's
// devices on one, with nothing else on it to stall them.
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
