/*
 * Work reaches the loop's thread through a single pointer slot: `run` stores the address of the
 * caller's function, takes a ticket and writes the eventfd, and `onWork` empties the slot, calls
 * the function and raises the finished count. If any step of the set-up fails, no thread starts
 * and `run` calls the work directly, as it does again after `stop`.
 */
#include "inputd/InputThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <unistd.h>

namespace stillhand::platform::inputd {
namespace {

sd_event* newEvent() {
  sd_event* event = nullptr;
  if (const int rc = sd_event_new(&event); rc < 0) {
    std::fprintf(stderr, "stillhand-inputd: the input thread's loop: %s\n", std::strerror(-rc));
    return nullptr;
  }
  return event;
}

}  // namespace

InputThread::InputThread() : event_(newEvent()), watcher_(event_) {
  if (!event_) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    std::fprintf(stderr, "stillhand-inputd: the input thread's wake-up: %s\n",
                 std::strerror(errno));
    return;
  }
  if (const int rc =
          sd_event_add_io(event_, &wakeSource_, wake_, EPOLLIN, &InputThread::onWork, this);
      rc < 0) {
    std::fprintf(stderr, "stillhand-inputd: the input thread's wake-up: %s\n", std::strerror(-rc));
    return;
  }
  // Frames first when both are ready.
  sd_event_source_set_priority(wakeSource_, SD_EVENT_PRIORITY_NORMAL);
  // Signals stay with the main thread: they are blocked in whoever creates the service,
  // and this thread inherits that.
  thread_ = std::thread([this] { sd_event_loop(event_); });
}

InputThread::~InputThread() {
  stop();
  sd_event_source_disable_unref(wakeSource_);
  if (wake_ >= 0) ::close(wake_);
  sd_event_unref(event_);
}

void InputThread::stop() {
  if (!thread_.joinable()) return;
  // The exit is requested on the loop's own thread, since an sd-event loop may not be used from
  // two threads.
  run([this] { sd_event_exit(event_, 0); });
  thread_.join();
}

void InputThread::run(const std::function<void()>& work) {
  if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
    work();
    return;
  }
  std::unique_lock lock(mutex_);
  // A bare pointer is enough: the caller's function outlives its use because this call returns
  // only after it has run.
  work_ = &work;
  const std::uint64_t ticket = ++handed_;
  const std::uint64_t one = 1;
  // An eventfd write fails only when its counter would overflow.
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  // Waiting releases the mutex, which `onWork` needs. The first call holds ticket 1 and wakes once
  // `finished_` goes from 0 to 1.
  done_.wait(lock, [&] { return finished_ >= ticket; });
}

int InputThread::onWork(sd_event_source*, int, uint32_t, void* userdata) {
  auto& self = *static_cast<InputThread*>(userdata);
  std::uint64_t count = 0;
  // Reading resets the counter; otherwise the fd would stay readable and wake the loop again and
  // again.
  [[maybe_unused]] const ssize_t n = ::read(self.wake_, &count, sizeof count);
  std::unique_lock lock(self.mutex_);
  const std::function<void()>* work = self.work_;
  self.work_ = nullptr;
  if (!work) return 0;
  lock.unlock();
  (*work)();
  lock.lock();
  ++self.finished_;
  self.done_.notify_all();
  return 0;
}

}  // namespace stillhand::platform::inputd
