// The thread that forwards input. The tap's devices, clones and timers run on an sd-event
// loop of their own, so nothing the bus brings (a caller's huge message, logind or polkit
// slow to answer) ever delays a frame: the bus and the service's logic stay on the main
// thread.
//
// The main thread hands the input thread work with `run` and waits until it has run; the
// input thread never waits for the main thread (it tells it things by writing to an fd
// the main loop watches), so the two cannot deadlock. A frame takes no lock: only handing
// over work does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <systemd/sd-event.h>

#include "inputd/SdEventIoWatcher.h"

namespace stillhand::platform::inputd {

class InputThread {
 public:
  InputThread();
  // Stops the thread first, as `stop` does.
  ~InputThread();
  InputThread(const InputThread&) = delete;
  InputThread& operator=(const InputThread&) = delete;

  // Whether the thread runs; without it, `run` runs work on the caller's thread.
  [[nodiscard]] bool ok() const { return thread_.joinable(); }
  // The watcher of the input thread's loop, for code that runs on that thread only.
  evdev::IoWatcher& watcher() { return watcher_; }
  // Runs `work` on the input thread and returns once it has run. Work handed over from the
  // input thread itself runs at once.
  void run(const std::function<void()>& work);
  // Ends the loop and joins the thread. Whatever the loop held (watches, timers) stays, to
  // be destroyed by its owners on this thread.
  void stop();

 private:
  static int onWork(sd_event_source*, int, uint32_t, void* userdata);

  sd_event* event_ = nullptr;
  SdEventIoWatcher watcher_;
  sd_event_source* wakeSource_ = nullptr;
  int wake_ = -1;  // an eventfd: work is waiting
  std::mutex mutex_;
  std::condition_variable done_;
  const std::function<void()>* work_ = nullptr;  // guarded by mutex_
  std::uint64_t handed_ = 0, finished_ = 0;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace stillhand::platform::inputd
