#include "platform/linux/evdev/EvdevTap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include <linux/uinput.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>

#include <fcntl.h>
#include <unistd.h>

#include "blocker/EvdevFrameFilter.h"
#include "platform/linux/evdev/LibevdevDevice.h"

namespace stillhand::platform::evdev {
namespace {

std::string errnoText(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// One source device's life under a tap.
//
//   idle ──on──► (at rest?) ──yes──► filtering ◄──on── interrupted
//                    │no                 │  └──SYN_DROPPED──┘
//                    ▼                   │
//               awaitingRest ──rest──────┘
//   any ──off / gone──► closed
//
// A device is grabbed only when nothing is down on it: a grab in the middle of a touch or
// a click would leave that touch or button down in the compositor's view of the device
// for as long as the grab lasts.
enum class DeviceState : std::uint8_t { idle, awaitingRest, filtering, interrupted, closed };
enum class DeviceEvent : std::uint8_t { tapOn, tapOff, atRest, dropped, vanished };

constexpr const char* toString(DeviceState s) {
  switch (s) {
    case DeviceState::idle:
      return "idle";
    case DeviceState::awaitingRest:
      return "awaitingRest";
    case DeviceState::filtering:
      return "filtering";
    case DeviceState::interrupted:
      return "interrupted";
    case DeviceState::closed:
      return "closed";
  }
  return "?";
}

constexpr const char* toString(DeviceEvent e) {
  switch (e) {
    case DeviceEvent::tapOn:
      return "tapOn";
    case DeviceEvent::tapOff:
      return "tapOff";
    case DeviceEvent::atRest:
      return "atRest";
    case DeviceEvent::dropped:
      return "dropped";
    case DeviceEvent::vanished:
      return "vanished";
  }
  return "?";
}

void destroyClone(libevdev_uinput* clone, int fd) {
  if (clone) libevdev_uinput_destroy(clone);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CloneRetirer

CloneRetirer::CloneRetirer(IoWatcher& watcher) : watcher_(watcher) {}

CloneRetirer::~CloneRetirer() {
  watch_.reset();
  for (const Pending& p : pending_)
    destroy(p);
  if (timerFd_ >= 0) ::close(timerFd_);
}

void CloneRetirer::destroy(const Pending& p) {
  destroyClone(p.clone, p.fd);
}

void CloneRetirer::retire(libevdev_uinput* clone, int fd) {
  if (!watch_) {
    if (timerFd_ < 0) timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ >= 0) watch_ = watcher_.watch(timerFd_, [this] { expire(); });
  }
  const Pending p{std::chrono::steady_clock::now() + kLinger, clone, fd};
  if (!watch_) {
    destroy(p);  // nothing to wait with
    return;
  }
  pending_.push_back(p);
  arm();
}

void CloneRetirer::arm() {
  itimerspec spec{};
  if (!pending_.empty()) {
    auto due = pending_.front().due;
    for (const Pending& p : pending_)
      due = std::min(due, p.due);
    const auto wait = std::max<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now(),
                                                         std::chrono::nanoseconds(1));
    spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
  }
  ::timerfd_settime(timerFd_, 0, &spec, nullptr);
}

void CloneRetirer::expire() {
  std::uint64_t ticks = 0;
  while (::read(timerFd_, &ticks, sizeof ticks) > 0) {
  }
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(pending_, [now](const Pending& p) {
    if (p.due > now) return false;
    destroy(p);
    return true;
  });
  arm();
}

// ---------------------------------------------------------------------------------------
// The tap

class EvdevTap final : public ReportingTap {
 public:
  EvdevTap(IoWatcher& watcher, const InputPaths& paths, CloneRetirer& retirer, TapCallback callback,
           const std::function<void()>& onChange, const ScrollMethodLookup& scrollMethods)
      : watcher_(watcher),
        paths_(paths),
        retirer_(retirer),
        callback_(callback),
        onChange_(onChange),
        scrollMethods_(scrollMethods) {}
  ~EvdevTap() override;
  EvdevTap(const EvdevTap&) = delete;
  EvdevTap& operator=(const EvdevTap&) = delete;

  // Opens every candidate. False, with the reason, when one cannot be opened for lack of
  // permission.
  bool openAll(std::string& error);
  void enable(bool on) override;
  std::vector<DeviceStatus> status() const override;
  void scrollMethodsChanged() override;

 private:
  class Device;
  enum class Opened : std::uint8_t { yes, skipped, denied };

  // Work that may close devices runs under this; closed devices are removed only once the
  // outermost piece of work is over, never under a device's own feet.
  class Busy {
   public:
    explicit Busy(EvdevTap& tap) : tap_(tap) { ++tap_.depth_; }
    ~Busy() {
      if (--tap_.depth_ == 0) tap_.sweep();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    EvdevTap& tap_;
  };

  Opened openNode(const std::string& node, std::string& error);
  Device* find(std::string_view node);
  void startHotplug();
  void stopHotplug();
  void onHotplug();
  void onNode(std::string_view node, bool created);
  void sweep();
  void changed() {
    if (onChange_) onChange_();
  }
  std::optional<ScrollMethod> methodFor(const std::string& name) const {
    return scrollMethods_ ? scrollMethods_(name) : std::nullopt;
  }
  // A device that could not be taken, and why; kept for reports until it is tried again.
  void refused(const Device& device, std::string why);

  IoWatcher& watcher_;
  const InputPaths& paths_;
  CloneRetirer& retirer_;
  const TapCallback callback_;
  const std::function<void()>& onChange_;
  const ScrollMethodLookup& scrollMethods_;
  std::vector<DeviceStatus> refused_;
  std::vector<std::unique_ptr<Device>> devices_;
  bool on_ = false;
  int depth_ = 0;
  int inotifyFd_ = -1;
  std::unique_ptr<IoWatcher::Watch> inotifyWatch_;
};

class EvdevTap::Device {
 public:
  Device(EvdevTap& tap, std::string node, int fd, LibevdevPtr dev)
      : tap_(tap), node_(std::move(node)), fd_(fd), dev_(std::move(dev)) {}
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void handle(DeviceEvent event);
  // Reads everything the device has queued.
  void drain();

  bool closed() const { return state_ == DeviceState::closed; }
  const std::string& node() const { return node_; }
  DeviceStatus status() const;
  std::string name() const;
  void scrollMethodChanged();

 private:
  void take();
  void watch();
  void primeClone(std::int32_t currentSlot);
  void forward(std::span<const input_event> frame);
  void resync();
  void skipSync();
  void release(bool ungrab);
  void becomeClosed();

  EvdevTap& tap_;
  const std::string node_;
  const int fd_;
  LibevdevPtr dev_;
  DeviceState state_ = DeviceState::idle;
  std::unique_ptr<IoWatcher::Watch> watch_;
  EvdevDevice description_;  // the filter keeps a reference
  std::unique_ptr<EvdevFrameFilter> filter_;
  libevdev_uinput* clone_ = nullptr;
  int cloneFd_ = -1;
  std::string cloneNode_;
};

std::string EvdevTap::Device::name() const {
  const char* name = libevdev_get_name(dev_.get());
  return name ? name : "";
}

// While filtering, the filter's method is the one in effect; libinput takes it the same way.
void EvdevTap::Device::scrollMethodChanged() {
  if (filter_) filter_->setScrollMethod(tap_.methodFor(name()));
}

DeviceStatus EvdevTap::Device::status() const {
  DeviceStatus s;
  s.node = tap_.paths_.devInput + "/" + node_;
  s.name = name();
  const EvdevDevice description = describe(dev_.get());
  s.kind = deviceKind(description);
  const ScrollMethod method =
      filter_ ? filter_->scrollMethod() : resolveScrollMethod(description, tap_.methodFor(s.name));
  s.method = std::string(toString(method));
  switch (state_) {
    case DeviceState::idle:
      s.state = "not taken yet";
      break;
    case DeviceState::awaitingRest:
      s.state = "waiting until nothing is down on it";
      break;
    case DeviceState::filtering:
      s.state = "taken";
      s.clone = cloneNode_;
      break;
    case DeviceState::interrupted:
      s.state = "taken, resynchronising";
      s.clone = cloneNode_;
      break;
    case DeviceState::closed:
      s.state = "released";
      break;
  }
  return s;
}

EvdevTap::Device::~Device() {
  watch_.reset();
  if (clone_) tap_.retirer_.retire(clone_, cloneFd_);
  dev_.reset();
  ::close(fd_);  // also ends a grab that is still held
}

void EvdevTap::Device::handle(DeviceEvent event) {
  switch (state_) {
    case DeviceState::idle:
      switch (event) {
        case DeviceEvent::tapOn:
          if (atRest(dev_.get())) {
            take();
          } else {
            state_ = DeviceState::awaitingRest;
            watch();
          }
          return;
        case DeviceEvent::tapOff:
        case DeviceEvent::vanished:
          becomeClosed();
          return;
        case DeviceEvent::atRest:
        case DeviceEvent::dropped:
          break;
      }
      break;
    case DeviceState::awaitingRest:
      switch (event) {
        case DeviceEvent::tapOn:
          return;
        case DeviceEvent::atRest:
          take();
          return;
        case DeviceEvent::dropped:
          skipSync();
          return;
        case DeviceEvent::tapOff:
        case DeviceEvent::vanished:
          becomeClosed();
          return;
      }
      break;
    case DeviceState::filtering:
      switch (event) {
        case DeviceEvent::tapOn:
          return;
        case DeviceEvent::dropped:
          // As a tap switched off by the system: the device pauses, its events waiting in
          // the kernel, until the tap is switched on again, which hands the synced state
          // on. The callback is the last thing done here: it may switch the tap on at once.
          state_ = DeviceState::interrupted;
          watch_.reset();
          tap_.callback_(kTapDisabledByTimeout, ScrollFields{});
          return;
        case DeviceEvent::tapOff:
          release(true);
          becomeClosed();
          return;
        case DeviceEvent::vanished:
          release(false);
          becomeClosed();
          return;
        case DeviceEvent::atRest:
          break;
      }
      break;
    case DeviceState::interrupted:
      switch (event) {
        case DeviceEvent::tapOn:
          state_ = DeviceState::filtering;
          resync();
          if (state_ == DeviceState::filtering) watch();
          return;
        case DeviceEvent::tapOff:
          release(true);
          becomeClosed();
          return;
        case DeviceEvent::vanished:
          release(false);
          becomeClosed();
          return;
        case DeviceEvent::atRest:
        case DeviceEvent::dropped:
          break;
      }
      break;
    case DeviceState::closed:
      break;
  }
  std::fprintf(stderr, "stillhand: bug: evdev tap: %s: event %s in state %s\n", node_.c_str(),
               toString(event), toString(state_));
}

void EvdevTap::Device::watch() {
  if (watch_) return;
  watch_ = tap_.watcher_.watch(fd_, [this] {
    Busy busy(tap_);
    drain();
  });
  // Without a watch the device would be grabbed and never read: give it back.
  if (!watch_) handle(DeviceEvent::vanished);
}

void EvdevTap::Device::take() {
  if (const int rc = libevdev_grab(dev_.get(), LIBEVDEV_GRAB); rc < 0) {
    // EBUSY: another program holds it; it is left to that program.
    tap_.refused(*this, rc == -EBUSY ? "grabbed by another program" : errnoText("grab", -rc));
    becomeClosed();
    return;
  }
  description_ = describe(dev_.get());
  const EvdevStartState start = startState(dev_.get());

  const int uinputFd = ::open(tap_.paths_.uinput.c_str(), O_RDWR | O_CLOEXEC);
  if (uinputFd < 0) {
    tap_.refused(*this, errnoText(tap_.paths_.uinput, errno));
    libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
    becomeClosed();
    return;
  }
  // The mark that keeps every tap off our clones; libevdev does not copy phys, so it is
  // set on the uinput fd before the device is made. No mark, no clone.
  const char* phys = libevdev_get_phys(dev_.get());
  const std::string clonePhys = std::string(kClonePhysPrefix) + (phys ? phys : "");
  libevdev_uinput* clone = nullptr;
  if (::ioctl(uinputFd, UI_SET_PHYS, clonePhys.c_str()) < 0 ||
      libevdev_uinput_create_from_device(dev_.get(), uinputFd, &clone) < 0) {
    tap_.refused(*this, errnoText("making its clone", errno));
    ::close(uinputFd);
    libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
    becomeClosed();
    return;
  }
  clone_ = clone;
  cloneFd_ = uinputFd;
  const char* cloneNode = libevdev_uinput_get_devnode(clone);
  cloneNode_ = cloneNode ? cloneNode : "";
  primeClone(start.currentSlot);
  filter_ = std::make_unique<EvdevFrameFilter>(description_, tap_.callback_, start,
                                               tap_.methodFor(name()));
  state_ = DeviceState::filtering;
  watch();
  tap_.changed();
}

// A new clone's slots hold zeros, the device's hold their last values, and the kernel does
// not send a value equal to the last one again: a contact beginning without, say, its
// pressure would differ between the two. The clone starts with the device's slot values.
void EvdevTap::Device::primeClone(std::int32_t currentSlot) {
  const int slots = libevdev_get_num_slots(dev_.get());
  if (slots <= 0) return;
  std::vector<input_event> frame;
  auto add = [&frame](unsigned type, unsigned code, std::int32_t value) {
    input_event e{};
    e.type = static_cast<std::uint16_t>(type);
    e.code = static_cast<std::uint16_t>(code);
    e.value = value;
    frame.push_back(e);
  };
  for (int slot = 0; slot < slots; ++slot) {
    add(EV_ABS, ABS_MT_SLOT, slot);
    for (unsigned code = ABS_MT_SLOT + 1; code <= ABS_MT_TOOL_Y; ++code) {
      if (code == ABS_MT_TRACKING_ID || !libevdev_has_event_code(dev_.get(), EV_ABS, code)) {
        continue;
      }
      add(EV_ABS, code, libevdev_get_slot_value(dev_.get(), static_cast<unsigned>(slot), code));
    }
  }
  add(EV_ABS, ABS_MT_SLOT, currentSlot);
  add(EV_SYN, SYN_REPORT, 0);
  forward(frame);
}

void EvdevTap::Device::forward(std::span<const input_event> frame) {
  if (frame.empty()) return;
  // One write per frame, so readers of the clone never see half of one. A failed write
  // loses this frame only; there is no one to tell on this path.
  [[maybe_unused]] const ssize_t written = ::write(cloneFd_, frame.data(), frame.size_bytes());
}

void EvdevTap::Device::drain() {
  input_event ev{};
  for (;;) {
    if (state_ != DeviceState::filtering && state_ != DeviceState::awaitingRest) return;
    const int rc = libevdev_next_event(dev_.get(), LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc == -EAGAIN) return;
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
      if (state_ == DeviceState::filtering) {
        forward(filter_->push(ev));
      } else if (ev.type == EV_SYN && ev.code == SYN_REPORT && atRest(dev_.get())) {
        handle(DeviceEvent::atRest);
      }
      continue;
    }
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      // ev is the SYN_DROPPED itself.
      if (state_ == DeviceState::filtering) filter_->push(ev);
      handle(DeviceEvent::dropped);
      if (state_ == DeviceState::awaitingRest && atRest(dev_.get())) {
        handle(DeviceEvent::atRest);
      }
      continue;
    }
    // ENODEV when unplugged; any other read error leaves us nothing to read either.
    handle(DeviceEvent::vanished);
    return;
  }
}

// Hands libevdev's synced state (the difference since the drop) to the filter as one frame.
void EvdevTap::Device::resync() {
  input_event ev{};
  for (;;) {
    const int rc = libevdev_next_event(dev_.get(), LIBEVDEV_READ_FLAG_SYNC, &ev);
    if (rc == -EAGAIN) return;
    if (rc < 0) {
      handle(DeviceEvent::vanished);
      return;
    }
    forward(filter_->push(ev));
  }
}

// Not forwarding yet: libevdev only has to catch up with the device's state.
void EvdevTap::Device::skipSync() {
  input_event ev{};
  while (libevdev_next_event(dev_.get(), LIBEVDEV_READ_FLAG_SYNC, &ev) ==
         LIBEVDEV_READ_STATUS_SYNC) {
  }
}

// The clone is brought to rest before it goes, so no reader is left with a touch or a
// button down; then the device is handed back.
void EvdevTap::Device::release(bool ungrab) {
  if (clone_) {
    if (filter_) forward(filter_->neutral());
    tap_.retirer_.retire(clone_, cloneFd_);
    clone_ = nullptr;
    cloneFd_ = -1;
  }
  if (ungrab) libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
}

void EvdevTap::Device::becomeClosed() {
  watch_.reset();
  state_ = DeviceState::closed;
  cloneNode_.clear();
  tap_.changed();
}

// ---------------------------------------------------------------------------------------

EvdevTap::~EvdevTap() {
  ++depth_;  // nothing is swept under the loop below
  stopHotplug();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (!devices_[i]->closed()) devices_[i]->handle(DeviceEvent::tapOff);
  }
  devices_.clear();
}

bool EvdevTap::openAll(std::string& error) {
  for (const std::string& node : eventNodes(paths_)) {
    if (find(node)) continue;
    std::string reason;
    if (openNode(node, reason) == Opened::denied) {
      error = reason;
      return false;
    }
  }
  return true;
}

EvdevTap::Opened EvdevTap::openNode(const std::string& node, std::string& error) {
  const auto info = readNodeInfo(paths_, node, error);
  if (!info || !isTapCandidate(*info)) return Opened::skipped;
  const std::string path = paths_.devInput + "/" + node;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    error = errnoText(path, err);
    return err == EACCES || err == EPERM ? Opened::denied : Opened::skipped;
  }
  libevdev* raw = nullptr;
  if (const int rc = libevdev_new_from_fd(fd, &raw); rc < 0) {
    error = errnoText(path, -rc);
    ::close(fd);
    return Opened::skipped;
  }
  LibevdevPtr dev(raw);
  // The kernel's own description decides; sysfs only spared opening the others.
  const char* phys = libevdev_get_phys(dev.get());
  const bool clone =
      phys && std::string_view(phys).substr(0, kClonePhysPrefix.size()) == kClonePhysPrefix;
  if (clone || !describe(dev.get()).isCandidate()) {
    dev.reset();
    ::close(fd);
    return Opened::skipped;
  }
  std::erase_if(refused_, [&](const DeviceStatus& r) { return r.node == path; });
  devices_.push_back(std::make_unique<Device>(*this, node, fd, std::move(dev)));
  changed();
  return Opened::yes;
}

void EvdevTap::refused(const Device& device, std::string why) {
  DeviceStatus s = device.status();
  s.state = std::move(why);
  s.clone.clear();
  std::erase_if(refused_, [&](const DeviceStatus& r) { return r.node == s.node; });
  refused_.push_back(std::move(s));
}

std::vector<DeviceStatus> EvdevTap::status() const {
  std::vector<DeviceStatus> out;
  for (const DeviceStatus& r : refused_) {
    if (::access(r.node.c_str(), F_OK) == 0) out.push_back(r);  // not unplugged since
  }
  for (const auto& d : devices_) {
    if (!d->closed()) out.push_back(d->status());
  }
  std::sort(out.begin(), out.end(),
            [](const DeviceStatus& a, const DeviceStatus& b) { return a.node < b.node; });
  return out;
}

void EvdevTap::scrollMethodsChanged() {
  for (const auto& d : devices_) {
    if (!d->closed()) d->scrollMethodChanged();
  }
  changed();
}

EvdevTap::Device* EvdevTap::find(std::string_view node) {
  for (const auto& d : devices_) {
    if (!d->closed() && d->node() == node) return d.get();
  }
  return nullptr;
}

void EvdevTap::enable(bool on) {
  Busy busy(*this);
  if (on) {
    if (!on_) {
      on_ = true;
      startHotplug();
      std::string ignored;
      openAll(ignored);  // devices plugged in while off; one we may not open is skipped
    }
    // Also the way out of an interruption: an interrupted device resyncs here.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (!devices_[i]->closed()) devices_[i]->handle(DeviceEvent::tapOn);
    }
    return;
  }
  on_ = false;
  stopHotplug();
  refused_.clear();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (!devices_[i]->closed()) devices_[i]->handle(DeviceEvent::tapOff);
  }
}

void EvdevTap::startHotplug() {
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ < 0) return;  // devices present are still taken; new ones are not
  if (::inotify_add_watch(inotifyFd_, paths_.devInput.c_str(), IN_CREATE | IN_ATTRIB) < 0) {
    stopHotplug();
    return;
  }
  inotifyWatch_ = watcher_.watch(inotifyFd_, [this] {
    Busy busy(*this);
    onHotplug();
  });
  if (!inotifyWatch_) stopHotplug();
}

void EvdevTap::stopHotplug() {
  inotifyWatch_.reset();
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  inotifyFd_ = -1;
}

void EvdevTap::onHotplug() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
    if (n <= 0) return;
    bool overflow = false;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      if ((event.mask & IN_Q_OVERFLOW) != 0) overflow = true;
      if (event.len > 0 && (event.mask & IN_ISDIR) == 0) {
        onNode(std::string_view(name, ::strnlen(name, event.len)), (event.mask & IN_CREATE) != 0);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
    if (overflow) {
      std::string ignored;
      openAll(ignored);
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (!devices_[i]->closed()) devices_[i]->handle(DeviceEvent::tapOn);
      }
    }
  }
}

// A node appeared, or its owner or mode changed (udev grants access a moment after the
// node appears, so a device we could not open yet is tried again then).
void EvdevTap::onNode(std::string_view node, bool created) {
  if (!on_ || !isEventNode(node)) return;
  if (Device* held = find(node)) {
    if (!created) return;
    // The name was made anew, so the device we hold under it may be one that went away.
    held->drain();
    if (!held->closed()) return;
  }
  std::string ignored;
  if (openNode(std::string(node), ignored) == Opened::yes) {
    devices_.back()->handle(DeviceEvent::tapOn);
  }
}

void EvdevTap::sweep() {
  std::erase_if(devices_, [](const std::unique_ptr<Device>& d) { return d->closed(); });
}

// ---------------------------------------------------------------------------------------

EvdevTapService::EvdevTapService(IoWatcher& watcher, InputPaths paths)
    : watcher_(watcher), paths_(std::move(paths)), retirer_(watcher) {}

EvdevTapService::~EvdevTapService() = default;

std::string deviceKind(const EvdevDevice& device) {
  if (device.has(EV_KEY, BTN_TOOL_FINGER) && !device.properties.test(INPUT_PROP_DIRECT)) {
    return "touchpad";
  }
  if (device.properties.test(INPUT_PROP_POINTING_STICK)) return "pointing stick";
  if (device.hasSidewaysWheel()) return "sideways wheel";
  return "pointer";
}

std::unique_ptr<Tap> EvdevTapService::createTap(TapCallback callback) {
  return createReportingTap(callback);
}

std::unique_ptr<ReportingTap> EvdevTapService::createReportingTap(TapCallback callback) {
  lastError_.clear();
  if (!callback) {
    lastError_ = "no callback";
    return nullptr;
  }
  const int probe = ::open(paths_.uinput.c_str(), O_RDWR | O_CLOEXEC);
  if (probe < 0) {
    lastError_ = errnoText(paths_.uinput, errno);
    return nullptr;
  }
  ::close(probe);
  auto tap =
      std::make_unique<EvdevTap>(watcher_, paths_, retirer_, callback, onChange_, scrollMethods_);
  if (!tap->openAll(lastError_)) return nullptr;
  return tap;
}

}  // namespace stillhand::platform::evdev
