#include "inputd/BusOnLoop.h"

namespace stillhand::platform::inputd {

BusOnLoop::BusOnLoop(sd_bus* bus, sd_event* event, int priority) : bus_(sd_bus_ref(bus)) {
  fd_ = sd_bus_get_fd(bus_);
  // Its events are set by the first refresh, before the loop first waits.
  if (fd_ < 0 || sd_event_add_io(event, &io_, fd_, 0, &BusOnLoop::onIo, this) < 0 ||
      sd_event_add_time(event, &timer_, CLOCK_MONOTONIC, 0, 0, &BusOnLoop::onTime, this) < 0 ||
      sd_event_add_defer(event, &soon_, &BusOnLoop::onSoon, this) < 0) {
    return;
  }
  sd_event_source_set_priority(io_, priority);
  sd_event_source_set_priority(timer_, priority);
  sd_event_source_set_priority(soon_, priority);
  sd_event_source_set_enabled(timer_, SD_EVENT_OFF);
  sd_event_source_set_enabled(soon_, SD_EVENT_ONESHOT);
}

BusOnLoop::~BusOnLoop() {
  sd_event_source_disable_unref(io_);
  sd_event_source_disable_unref(timer_);
  sd_event_source_disable_unref(soon_);
  sd_bus_unref(bus_);
}

void BusOnLoop::changed() {
  if (soon_) sd_event_source_set_enabled(soon_, SD_EVENT_ONESHOT);
}

int BusOnLoop::onIo(sd_event_source*, int, uint32_t, void* userdata) {
  static_cast<BusOnLoop*>(userdata)->process();
  return 0;
}

int BusOnLoop::onTime(sd_event_source*, uint64_t, void* userdata) {
  static_cast<BusOnLoop*>(userdata)->process();
  return 0;
}

int BusOnLoop::onSoon(sd_event_source*, void* userdata) {
  static_cast<BusOnLoop*>(userdata)->refresh();
  return 0;
}

void BusOnLoop::process() {
  // One message a turn. A connection that fails is closed: the service carries on with the
  // holds it has, as it would with sd-bus's attachment.
  if (sd_bus_process(bus_, nullptr) < 0) sd_bus_close(bus_);
  refresh();
}

void BusOnLoop::refresh() {
  const int events = sd_bus_get_events(bus_);
  uint64_t until = 0;
  const int timed = events < 0 ? events : sd_bus_get_timeout(bus_, &until);
  if (timed < 0) {
    // Closed: nothing more will come.
    sd_event_source_set_enabled(io_, SD_EVENT_OFF);
    sd_event_source_set_enabled(timer_, SD_EVENT_OFF);
    return;
  }
  if (const int fd = sd_bus_get_fd(bus_); fd >= 0 && fd != fd_) {
    if (sd_event_source_set_io_fd(io_, fd) >= 0) fd_ = fd;
  }
  sd_event_source_set_io_events(io_, static_cast<uint32_t>(events));
  if (timed > 0) sd_event_source_set_time(timer_, until);
  sd_event_source_set_enabled(timer_, timed > 0 ? SD_EVENT_ONESHOT : SD_EVENT_OFF);
}

}  // namespace stillhand::platform::inputd
