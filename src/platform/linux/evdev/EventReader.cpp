#include "platform/linux/evdev/EventReader.h"

#include <cerrno>

#include <unistd.h>

namespace stillhand::platform::evdev {
namespace {

// libevdev's state follows `ev` as its own reading would have it; false when libevdev would
// drop the event instead. The kernel sends only codes the device has, so stateless events
// (motion, wheels, SYN) need no check.
bool keepState(libevdev* dev, input_event& ev) {
  switch (ev.type) {
    case EV_ABS:
      if (ev.code == ABS_MT_SLOT) {
        // libevdev caps a slot the device does not have to its last one.
        const int slots = libevdev_get_num_slots(dev);
        if (slots > 0 && (ev.value < 0 || ev.value >= slots)) ev.value = slots - 1;
      }
      [[fallthrough]];
    case EV_KEY:
    case EV_LED:
    case EV_SW:
      return libevdev_set_event_value(dev, ev.type, ev.code, ev.value) >= 0;
    default:
      return true;
  }
}

}  // namespace

[[gnu::hot]] int EventReader::nextSlow(libevdev* dev, input_event& ev) {
  if (!direct_) {
    const int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc >= 0) last_ = ev;
    // Nothing left in its queue, and no sync pending: read directly from here on.
    if (rc == -EAGAIN) direct_ = true;
    return rc;
  }
  for (;;) {
    if (at_ == count_) {
      const ssize_t n = readNoCancel(fd_, batch_.data(), sizeof batch_);
      if (n < 0) return errno == EAGAIN ? -EAGAIN : -errno;
      if (n == 0) return -EAGAIN;
      if (n % static_cast<ssize_t>(sizeof(input_event)) != 0) return -EINVAL;
      at_ = 0;
      count_ = static_cast<std::size_t>(n) / sizeof(input_event);
    }
    ev = batch_[at_++];
    if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
      // libevdev takes over. Its sync discards what the kernel still queues and reads the
      // device's state, which is newer than the rest of this batch.
      at_ = count_ = 0;
      direct_ = false;
      input_event unused{};
      const int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_FORCE_SYNC, &unused);
      if (rc < 0) return rc;
      last_ = ev;
      return LIBEVDEV_READ_STATUS_SYNC;
    }
    if (!keepState(dev, ev)) continue;
    last_ = ev;
    return LIBEVDEV_READ_STATUS_SUCCESS;
  }
}

}  // namespace stillhand::platform::evdev
