/*
 * Runs handlers for ready descriptors from a ppoll() loop that the caller drives through
 * runOnce(). watch() stores a shared entry and returns an EntryWatch, whose destruction removes
 * that entry again. wait() collects the ready entries before it runs any handler, so handlers can
 * add or remove watches without disturbing the pass.
 */
#include "platform/linux/evdev/PollIoWatcher.h"

#include <algorithm>
#include <utility>

namespace stillhand::platform::evdev {

struct PollIoWatcher::Entry {
  int fd = -1;
  std::uint64_t id = 0;
  Handler handler;
  // Cleared by remove(), so that a pass already under way skips an entry still queued in ready_.
  bool live = true;
};

class PollIoWatcher::EntryWatch final : public Watch {
 public:
  EntryWatch(PollIoWatcher& owner, std::shared_ptr<bool> alive, std::uint64_t id)
      : owner_(owner), alive_(std::move(alive)), id_(id) {}
  ~EntryWatch() override {
    // The flag is shared and outlives the watcher; owner_ may dangle once it is false, so it is
    // tested first.
    if (*alive_) owner_.remove(id_);
  }

 private:
  PollIoWatcher& owner_;
  std::shared_ptr<bool> alive_;
  std::uint64_t id_;
};

PollIoWatcher::PollIoWatcher() : alive_(std::make_shared<bool>(true)) {}

PollIoWatcher::~PollIoWatcher() {
  *alive_ = false;
}

std::unique_ptr<IoWatcher::Watch> PollIoWatcher::watch(int fd, Handler handler) {
  if (fd < 0 || !handler) return nullptr;
  auto entry = std::make_shared<Entry>();
  entry->fd = fd;
  // Ids are not reused, so two watches on one fd, or on a recycled fd number, stay distinct in
  // remove().
  entry->id = nextId_++;
  entry->handler = std::move(handler);
  entries_.push_back(entry);
  return std::make_unique<EntryWatch>(*this, alive_, entry->id);
}

void PollIoWatcher::remove(std::uint64_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [id](const std::shared_ptr<Entry>& e) { return e->id == id; });
  if (it == entries_.end()) return;
  // A handler being run keeps its entry (and so its handler) alive through ready_.
  (*it)->live = false;
  entries_.erase(it);
}

std::size_t PollIoWatcher::watchCount() const {
  return entries_.size();
}

int PollIoWatcher::runOnce(int timeoutMs) {
  if (timeoutMs < 0) return wait(nullptr);
  // 1500 ms becomes 1 s and 500'000'000 ns, because ppoll() wants the nanoseconds below one
  // second.
  const timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
  return wait(&limit);
}

int PollIoWatcher::runOnce(std::chrono::nanoseconds timeout) {
  // A negative time becomes 0 and returns at once, unlike the millisecond overload, where it means
  // no limit.
  const auto ns = std::max<std::chrono::nanoseconds::rep>(timeout.count(), 0);
  const timespec limit{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
  return wait(&limit);
}

int PollIoWatcher::wait(const timespec* timeout) {
  fds_.clear();
  // Built in the order of entries_, so fds_[i] belongs to entries_[i] until a handler changes the
  // list.
  for (const auto& e : entries_)
    fds_.push_back(pollfd{e->fd, POLLIN, 0});
  const int n = ::ppoll(fds_.data(), fds_.size(), timeout, nullptr);
  if (n <= 0) return n;
  ready_.clear();
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    // Hang-ups and errors are reported in revents even though only POLLIN was requested.
    if (fds_[i].revents != 0) ready_.push_back(entries_[i]);
  }
  int ran = 0;
  for (std::size_t i = 0; i < ready_.size(); ++i) {
    // A handler may remove any watch, its own included; a removed one is not run.
    const std::shared_ptr<Entry> entry = ready_[i];
    if (!entry->live) continue;
    entry->handler();
    ++ran;
  }
  // Lets go of entries removed during the pass, so their handlers are destroyed now and not at the
  // next run.
  ready_.clear();
  return ran;
}

PollIoWatcher& pollIoWatcher() {
  // Never destroyed: watches held by static objects may outlive static teardown.
  static PollIoWatcher* const instance = new PollIoWatcher();
  return *instance;
}

IoWatcher& ioWatcher() {
  return pollIoWatcher();
}

}  // namespace stillhand::platform::evdev
