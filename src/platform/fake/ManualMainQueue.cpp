/*
 * Runs jobs from two places: queued_, a first-in first-out list guarded by a mutex, and
 * scheduled_, ordered by deadline on the manual clock. advance() steps the clock from deadline to
 * deadline and drains queued_ after each job.
 */
#include "platform/fake/ManualMainQueue.h"

namespace stillhand::platform::fake {

// Shares the alive flag with its scheduled entry, so invalidating stops the ticks without
// searching the map. The entry itself stays in scheduledCount() until its deadline comes.
class ManualMainQueue::Timer final : public RepeatingTimer {
 public:
  Timer(std::shared_ptr<bool> alive, std::shared_ptr<int> live)
      : alive_(std::move(alive)), live_(std::move(live)) {
    ++*live_;
  }
  ~Timer() override { invalidate(); }
  void invalidate() override {
    // The flag makes a second call harmless, such as the destructor's after an explicit
    // invalidate().
    if (*alive_) --*live_;
    *alive_ = false;
  }

 private:
  std::shared_ptr<bool> alive_;
  std::shared_ptr<int> live_;
};

void ManualMainQueue::async(Job job) {
  std::lock_guard lock(asyncMutex_);
  queued_.push_back(std::move(job));
}

void ManualMainQueue::asyncAfter(Duration delay, Job job) {
  schedule(now_ + delay, Scheduled{std::move(job), Duration{0}, std::make_shared<bool>(true)});
}

std::unique_ptr<RepeatingTimer> ManualMainQueue::scheduleRepeating(Duration interval, Job job) {
  auto alive = std::make_shared<bool>(true);
  schedule(now_ + interval, Scheduled{std::move(job), interval, alive});
  return std::make_unique<Timer>(alive, liveTimers_);
}

void ManualMainQueue::schedule(Duration deadline, Scheduled entry) {
  // The sequence number breaks ties, so entries with equal deadlines run in the order scheduled.
  scheduled_.emplace(std::make_pair(deadline, ++sequence_), std::move(entry));
}

int ManualMainQueue::runPending() {
  int ran = 0;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(asyncMutex_);
      if (queued_.empty()) return ran;
      job = std::move(queued_.front());
      queued_.pop_front();
    }
    // Runs unlocked, because the job may call async().
    job();
    ++ran;
  }
}

// With a 10-unit timer set at 0, advancing by 25 ticks at 10 and 20, leaves the next at 30 and
// ends with now_ at 25.
void ManualMainQueue::advance(Duration by) {
  const Duration until = now_ + by;
  runPending();
  while (!scheduled_.empty() && scheduled_.begin()->first.first <= until) {
    auto node = scheduled_.extract(scheduled_.begin());
    // Set before the job runs, so delays it asks for count from its own deadline, not from the end
    // of the advance.
    now_ = node.key().first;
    Scheduled& entry = node.mapped();
    if (!*entry.alive) continue;
    if (entry.interval.count() > 0) {
      // Re-arm first, so a tick that invalidates its own timer is honoured.
      Scheduled next{entry.job, entry.interval, entry.alive};
      schedule(now_ + entry.interval, std::move(next));
      entry.job();
    } else {
      entry.job();
    }
    runPending();
  }
  now_ = until;
}

ManualMainQueue& manualMainQueue() {
  static ManualMainQueue queue;
  return queue;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
MainQueue& mainQueue() {
  return fake::manualMainQueue();
}
}  // namespace stillhand::platform
