// The main queue and its timers: how deferred work and work from other threads reaches the
// main thread. On Linux it is the Qt event loop; tests drive a manual clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace stillhand::platform {

using Job = std::function<void()>;
using Duration = std::chrono::milliseconds;

// A repeating timer. It stops when invalidated or destroyed, whichever comes first.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void invalidate() = 0;
};

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs the job later on the main thread, after the current job, one job at a time.
  // Safe to call from any thread.
  virtual void async(Job job) = 0;
  // Runs the job once on the main thread, never before the delay has passed.
  virtual void asyncAfter(Duration delay, Job job) = 0;
  // Runs the job on the main thread about once per interval until the timer stops.
  [[nodiscard]] virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(Duration interval,
                                                                          Job job) = 0;
};

// The queue this build links: the Qt loop in the app, the manual queue in tests.
MainQueue& mainQueue();

}  // namespace stillhand::platform
