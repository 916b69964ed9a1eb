// A main queue on a manual clock. Jobs run only when the test turns the loop, so a test
// sees exactly which job ran when, and no test sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainQueue.h"

namespace stillhand::platform::fake {

class ManualMainQueue final : public MainQueue {
 public:
  void async(Job job) override;
  void asyncAfter(Duration delay, Job job) override;
  std::unique_ptr<RepeatingTimer> scheduleRepeating(Duration interval, Job job) override;

  Duration now() const { return now_; }
  // Runs queued jobs, including ones they queue, until none is left. Returns how many ran.
  int runPending();
  // Moves the clock forward, running every job and tick that falls due, in deadline order.
  void advance(Duration by);
  // Timers and delayed jobs still waiting.
  std::size_t scheduledCount() const { return scheduled_.size(); }
  int liveTimers() const { return *liveTimers_; }

 private:
  class Timer;
  struct Scheduled {
    Job job;
    Duration interval{0};  // zero for a one-time job
    std::shared_ptr<bool> alive;
  };

  void schedule(Duration deadline, Scheduled entry);

  Duration now_{0};
  std::uint64_t sequence_ = 0;
  std::multimap<std::pair<Duration, std::uint64_t>, Scheduled> scheduled_;
  std::mutex asyncMutex_;  // async() may come from a worker thread
  std::deque<Job> queued_;
  std::shared_ptr<int> liveTimers_ = std::make_shared<int>(0);
};

ManualMainQueue& manualMainQueue();

}  // namespace stillhand::platform::fake
