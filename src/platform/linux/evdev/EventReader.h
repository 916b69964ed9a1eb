// A grabbed device's events as the tap reads them every frame: one read() a batch, where
// libevdev would check and copy each event in a call of its own (most of what the service
// spent on a frame beyond the read and the write). libevdev still keeps the device's state
// (keys, axes, slots), updated here from each event as its own reading would, and still
// handles a SYN_DROPPED: its sync then starts from the state it would have had itself.
#pragma once

#include <array>
#include <cstddef>

#include <linux/input.h>
#include <sys/syscall.h>

#include <libevdev/libevdev.h>
#include <unistd.h>

namespace stillhand::platform::evdev {

// read() and write() without glibc's cancellation bookkeeping, for the frame path. Both are
// cancellation points: in a process with a second thread, glibc wraps each call in two more
// calls and two atomic exchanges. The input thread is never cancelled, and pays for three of
// these calls on every frame.
inline ssize_t readNoCancel(int fd, void* buffer, std::size_t size) {
  return ::syscall(SYS_read, fd, buffer, size);
}
inline ssize_t writeNoCancel(int fd, const void* buffer, std::size_t size) {
  return ::syscall(SYS_write, fd, buffer, size);
}

class EventReader {
 public:
  explicit EventReader(int fd) : fd_(fd) {}

  // As libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev), and in its place: SUCCESS
  // with the next event, SYNC with a SYN_DROPPED (then sync through libevdev as usual),
  // -EAGAIN when nothing is queued, another negative errno when the device failed. An event
  // libevdev would drop (a second tracking id for a busy slot) is dropped here too.
  [[gnu::always_inline]] int next(libevdev* dev, input_event& ev) {
    // Most events of a frame are already in the batch and carry no state for libevdev:
    // handed out here, without a call.
    if (direct_ && at_ < count_) [[likely]] {
      const input_event& e = batch_[at_];
      if (e.type == EV_REL || e.type == EV_MSC || (e.type == EV_SYN && e.code != SYN_DROPPED)) {
        ev = e;
        last_ = e;
        ++at_;
        return LIBEVDEV_READ_STATUS_SUCCESS;
      }
    }
    return nextSlow(dev, ev);
  }
  // libevdev was read around this reader (a sync): it is read through until it has nothing
  // queued, before reading directly again.
  void libevdevRead() { direct_ = false; }
  // The last event handed out. libevdev stamps its sync with the time of the last event it
  // read, which is this one's while it reads through libevdev.
  const input_event& last() const { return last_; }

 private:
  int nextSlow(libevdev* dev, input_event& ev);

  // What every event reads and writes first, then the batch, whose head is what a short frame
  // uses: together on as few pages as can be. 32 events hold a mouse's frame and a pad's with a
  // few fingers moving; a longer frame takes another read.
  int fd_;
  bool direct_ = false;  // libevdev's queue is empty and it is not syncing
  std::size_t at_ = 0, count_ = 0;
  input_event last_{};
  std::array<input_event, 32> batch_{};
};

}  // namespace stillhand::platform::evdev
