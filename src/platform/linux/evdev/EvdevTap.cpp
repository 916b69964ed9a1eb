#include "platform/linux/evdev/EvdevTap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include <linux/uinput.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>

#include <fcntl.h>
#include <unistd.h>

#include "blocker/EvdevFrameFilter.h"
#include "blocker/libinput/LibinputQuirks.h"
#include "platform/linux/evdev/CloneIdentity.h"
#include "platform/linux/evdev/EventReader.h"
#include "platform/linux/evdev/LibevdevDevice.h"
#include "platform/linux/evdev/NodeReport.h"

namespace stillhand::platform::evdev {
namespace {

// The udev types libinput's quirks match on, from the node's ID_INPUT_* properties.
unsigned udevTypesOf(const UdevProperties& p) {
  struct Type {
    const char* key;
    unsigned bit;
  };
  constexpr Type kTypes[] = {
      {"ID_INPUT_MOUSE", kUdevMouse},          {"ID_INPUT_POINTINGSTICK", kUdevPointingStick},
      {"ID_INPUT_TOUCHPAD", kUdevTouchpad},    {"ID_INPUT_TABLET", kUdevTablet},
      {"ID_INPUT_TABLET_PAD", kUdevTabletPad}, {"ID_INPUT_JOYSTICK", kUdevJoystick},
      {"ID_INPUT_KEYBOARD", kUdevKeyboard},    {"ID_INPUT_KEY", kUdevKeyboard}};
  unsigned types = 0;
  for (const Type& t : kTypes) {
    if (p.contains(t.key)) types |= t.bit;
  }
  return types;
}

// What libinput's quirks say of the device, read afresh when it is taken, as a compositor's
// libinput reads them when it starts.
DeviceQuirks quirksOf(const EvdevDevice& d, int fd, const InputPaths& paths) {
  const UdevProperties props = udevPropertiesOf(fd, paths);
  const unsigned types = props.empty() ? guessUdevTypes(d) : udevTypesOf(props);
  const LibinputQuirks quirks = LibinputQuirks::load(
      paths.quirksDir, paths.quirksOverride, QuirksMachine::fromSystem(),
      [&](const std::string& line) {
        std::fprintf(stderr, "stillhand: %s: libinput quirks: %s\n", d.name.c_str(), line.c_str());
      });
  return quirks.match({d.name, d.bustype, d.vendor, d.product, d.version, types});
}

// One source device's life under a tap.
//
//   idle ──on──► (at rest?) ──yes──► grab ──at rest then──► filtering ◄──on── interrupted
//                    │no               │ │                      │  └──SYN_DROPPED──┘
//                    ▼                 │ └─left rest before it─┐│
//               awaitingRest ◄─────────┼───────────────────────┘│
//                    │  └──rest──► grab│                        │
//                    │                 └─EBUSY─► busy ──rest──► grab
//   any ──off / gone──► closed
//
// A device is grabbed only when nothing is down on it: a grab in the middle of a touch or
// a click would leave that touch or button down in the compositor's view of the device
// for as long as the grab lasts. The frame that shows it at rest may have events queued
// behind it, already delivered to everyone else; if those left rest, the grab is given
// back at once. A device another program has grabbed stays open, and the first input that
// reaches us shows that the other grab is gone.
enum class DeviceState : std::uint8_t { idle, awaitingRest, busy, filtering, interrupted, closed };
enum class DeviceEvent : std::uint8_t { tapOn, tapOff, atRest, dropped, vanished };

constexpr const char* toString(DeviceState s) {
  switch (s) {
    case DeviceState::idle:
      return "idle";
    case DeviceState::awaitingRest:
      return "awaitingRest";
    case DeviceState::busy:
      return "busy";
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
  evdev::destroyClone(clone);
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
           const std::function<void()>& onChange, const ScrollMethodLookup& scrollMethods,
           const DeviceConfigLookup& configs, const std::function<bool(const std::string&)>& seats)
      : watcher_(watcher),
        paths_(paths),
        retirer_(retirer),
        callback_(callback),
        onChange_(onChange),
        scrollMethods_(scrollMethods),
        configs_(configs),
        seats_(seats) {}
  ~EvdevTap() override;
  EvdevTap(const EvdevTap&) = delete;
  EvdevTap& operator=(const EvdevTap&) = delete;

  // Opens every candidate present. One that can't be opened is reported, and never keeps
  // the others from being taken.
  void openAll();
  void enable(bool on) override;
  std::vector<DeviceStatus> status() const override;
  void scrollMethodsChanged() override;

 private:
  class Device;
  enum class Opened : std::uint8_t { yes, skipped };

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

  Opened openNode(const std::string& node);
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
  DeviceConfig configFor(const std::string& name) const {
    return configs_ ? configs_(name) : DeviceConfig{};
  }
  // A device that could not be taken, and why; kept for reports until it is tried again.
  void refused(const Device& device, std::string why);
  void refused(DeviceStatus status);

  IoWatcher& watcher_;
  const InputPaths& paths_;
  CloneRetirer& retirer_;
  const TapCallback callback_;
  const std::function<void()>& onChange_;
  const ScrollMethodLookup& scrollMethods_;
  const DeviceConfigLookup& configs_;
  const std::function<bool(const std::string&)>& seats_;
  std::vector<DeviceStatus> refused_;
  std::vector<std::unique_ptr<Device>> devices_;
  bool on_ = false;
  int depth_ = 0;
  bool closedSome_ = false;  // a device closed since the last sweep
  int inotifyFd_ = -1;
  std::unique_ptr<IoWatcher::Watch> inotifyWatch_;
};

class EvdevTap::Device {
 public:
  Device(EvdevTap& tap, std::string node, int fd, LibevdevPtr dev)
      : tap_(tap), fd_(fd), dev_(std::move(dev)), reader_(fd), node_(std::move(node)) {}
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
  // After the grab: whether the events queued from before it leave the device at rest.
  enum class AtGrab : std::uint8_t { atRest, leftRest, vanished };
  AtGrab restAtGrab(const timespec& grabbed, EvdevStartState& start,
                    std::optional<input_event>& after);
  void makeClone(const EvdevStartState& start, const std::optional<input_event>& after);
  void watch();
  void primeClone(std::int32_t currentSlot);
  void forward(std::span<const input_event> frame);
  // What readers write to the clone (LEDs, sounds, repeat settings, force feedback) goes on
  // to the device.
  void watchClone();
  void fromClone();
  void toDevice(std::span<const input_event> events);
  void stopOwnRepeat();
  void uploadEffect(std::int32_t request);
  void eraseEffect(std::int32_t request);
  void resync();
  void skipSync();
  void release(bool ungrab);
  void becomeClosed();

  // What every frame uses comes first, together; the device's description (some 4 KB) last.
  EvdevTap& tap_;
  const int fd_;
  DeviceState state_ = DeviceState::idle;
  int cloneFd_ = -1;
  LibevdevPtr dev_;
  std::unique_ptr<EvdevFrameFilter> filter_;  // keeps a reference to description_
  EventReader reader_;                        // every normal read of the device goes through it
  const std::string node_;
  std::unique_ptr<IoWatcher::Watch> watch_;
  libevdev_uinput* clone_ = nullptr;
  std::unique_ptr<IoWatcher::Watch> cloneWatch_;
  // Force-feedback effects uploaded through the clone: the clone's id and the device's.
  std::vector<std::pair<std::int16_t, std::int16_t>> effects_;
  std::string cloneNode_;
  EvdevDevice description_;
};

std::string EvdevTap::Device::name() const {
  const char* name = libevdev_get_name(dev_.get());
  return name ? name : "";
}

// While filtering, the filter's method is the one in effect; libinput takes it the same way.
void EvdevTap::Device::scrollMethodChanged() {
  if (!filter_) return;
  filter_->setScrollMethod(tap_.methodFor(name()));
  const DeviceConfig config = tap_.configFor(name());
  filter_->setClickMethod(config.clickMethod);
  filter_->setTapSettings(config.tap);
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
  if (filter_ && description.isTouchpad()) {
    s.click = std::string(toString(filter_->clickMethod()));
    const ResolvedTapSettings& t = filter_->tapSettings();
    s.tap = t.tap ? "on" : "off";
    s.drag = t.drag ? "on" : "off";
    s.dragLock = t.dragLock ? "on" : "off";
  }
  switch (state_) {
    case DeviceState::idle:
      s.state = state::kNotTakenYet;
      break;
    case DeviceState::awaitingRest:
      s.state = s.kind == "touchpad" ? state::kWaitingForFingers : state::kWaitingForButtons;
      break;
    case DeviceState::busy:
      s.state = state::kBusy;
      break;
    case DeviceState::filtering:
      s.state = state::kTaken;
      s.clone = cloneNode_;
      break;
    case DeviceState::interrupted:
      s.state = state::kResynchronising;
      s.clone = cloneNode_;
      break;
    case DeviceState::closed:
      s.state = "released";
      break;
  }
  return s;
}

EvdevTap::Device::~Device() {
  filter_.reset();  // before the description it refers to
  watch_.reset();
  cloneWatch_.reset();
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
    case DeviceState::busy:
      switch (event) {
        case DeviceEvent::tapOn:
        case DeviceEvent::atRest:
          // Input reached us, so the other grab may be gone; or a switch-on asks again.
          if (atRest(dev_.get())) take();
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
    if (rc == -EBUSY) {
      // Left to the program that holds it, and watched: it is tried again once input
      // reaches us, which happens only when that grab is gone.
      const bool changed = state_ != DeviceState::busy;
      state_ = DeviceState::busy;
      watch();
      if (changed && state_ == DeviceState::busy) tap_.changed();
      return;
    }
    tap_.refused(*this, errnoText("grab", -rc));
    becomeClosed();
    return;
  }
  timespec grabbed{};
  ::clock_gettime(CLOCK_MONOTONIC, &grabbed);
  EvdevStartState start;
  std::optional<input_event> after;
  switch (restAtGrab(grabbed, start, after)) {
    case AtGrab::atRest:
      makeClone(start, after);
      return;
    case AtGrab::leftRest:
      // Something went down in the events queued behind the frame we took it at, and the
      // compositor has seen it. Held, it would stay down there for the whole grab; so the
      // device goes back and is taken at its next rest.
      libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
      state_ = DeviceState::awaitingRest;
      watch();
      if (state_ != DeviceState::awaitingRest) return;
      tap_.changed();
      if (after && after->type == EV_SYN && after->code == SYN_REPORT && atRest(dev_.get())) {
        handle(DeviceEvent::atRest);
      }
      return;
    case AtGrab::vanished:
      libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
      handle(DeviceEvent::vanished);
      return;
  }
}

// Reads what is queued up to the first event stamped after the grab (the fd runs on the
// monotonic clock, as `grabbed` does). Every event stamped before it may have reached the
// other readers of the device; `start` is the state they leave, `after` the first later
// event, already read.
EvdevTap::Device::AtGrab EvdevTap::Device::restAtGrab(const timespec& grabbed,
                                                      EvdevStartState& start,
                                                      std::optional<input_event>& after) {
  const auto before = [&grabbed](const input_event& e) {
    return e.input_event_sec < grabbed.tv_sec ||
           (e.input_event_sec == grabbed.tv_sec &&
            static_cast<long>(e.input_event_usec) * 1000 < grabbed.tv_nsec);
  };
  input_event ev{};
  for (;;) {
    start = startState(dev_.get());
    const bool rest = atRest(dev_.get());
    const int rc = reader_.next(dev_.get(), ev);
    if (rc == -EAGAIN) return rest ? AtGrab::atRest : AtGrab::leftRest;
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      // Events were lost before the grab; libevdev catches up with the kernel's state.
      skipSync();
      continue;
    }
    if (rc != LIBEVDEV_READ_STATUS_SUCCESS) return AtGrab::vanished;
    if (!before(ev)) {
      after = ev;
      return rest ? AtGrab::atRest : AtGrab::leftRest;
    }
  }
}

void EvdevTap::Device::makeClone(const EvdevStartState& start,
                                 const std::optional<input_event>& after) {
  description_ = describe(dev_.get());

  const int uinputFd = ::open(tap_.paths_.uinput.c_str(), O_RDWR | O_CLOEXEC);
  if (uinputFd < 0) {
    tap_.refused(*this, errnoText(tap_.paths_.uinput, errno));
    libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
    becomeClosed();
    return;
  }
  std::string error;
  const Clone clone = evdev::makeClone(dev_.get(), fd_, uinputFd, tap_.paths_, error);
  if (!clone.device) {
    tap_.refused(*this, error);
    ::close(uinputFd);
    libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
    becomeClosed();
    return;
  }
  clone_ = clone.device;
  cloneFd_ = uinputFd;
  cloneNode_ = clone.devnode;
  primeClone(start.currentSlot);
  stopOwnRepeat();
  watchClone();
  filter_ = std::make_unique<EvdevFrameFilter>(
      description_, tap_.callback_, start, tap_.methodFor(name()),
      quirksOf(description_, fd_, tap_.paths_), tap_.configFor(name()).clickMethod);
  filter_->setTapSettings(tap_.configFor(name()).tap);
  state_ = DeviceState::filtering;
  // The first event from after the grab, read while looking back: the filter's first.
  if (after) forward(filter_->push(*after));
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

[[gnu::hot]] void EvdevTap::Device::forward(std::span<const input_event> frame) {
  if (frame.empty()) return;
  // One write per frame, so readers of the clone never see half of one. A failed write
  // loses this frame only; there is no one to tell on this path.
  [[maybe_unused]] const ssize_t written =
      writeNoCancel(cloneFd_, frame.data(), frame.size_bytes());
}

// The kernel repeats the keys of any device with EV_REP by itself, the clone too; but the
// device's own repeats are forwarded as they come, so the clone would repeat every key
// twice. A repeat period of 0 stops the kernel's repeat on the clone and nothing else.
void EvdevTap::Device::stopOwnRepeat() {
  if (!libevdev_has_event_type(dev_.get(), EV_REP)) return;
  input_event e{};
  e.type = EV_REP;
  e.code = REP_PERIOD;
  e.value = 0;
  [[maybe_unused]] const ssize_t written = ::write(cloneFd_, &e, sizeof e);
}

void EvdevTap::Device::watchClone() {
  // Readers' writes arrive on the uinput fd; it is read only when they do.
  const int flags = ::fcntl(cloneFd_, F_GETFL);
  if (flags < 0 || ::fcntl(cloneFd_, F_SETFL, flags | O_NONBLOCK) < 0) return;
  cloneWatch_ = tap_.watcher_.watch(cloneFd_, [this] { fromClone(); });
}

void EvdevTap::Device::fromClone() {
  input_event events[32];
  for (;;) {
    const ssize_t n = ::read(cloneFd_, events, sizeof events);
    if (n <= 0) return;
    const std::size_t count = static_cast<std::size_t>(n) / sizeof(input_event);
    std::size_t batch = 0;  // events[0, batch) go to the device together
    for (std::size_t i = 0; i < count; ++i) {
      const input_event& e = events[i];
      switch (e.type) {
        case EV_LED:
        case EV_SND:
          events[batch++] = e;
          break;
        case EV_REP:
          // A period of 0 is our own, echoed back; any other setting is the reader's, for
          // the device, and the clone goes back to not repeating by itself.
          if (e.code == REP_PERIOD && e.value == 0) break;
          events[batch++] = e;
          if (e.code == REP_PERIOD) stopOwnRepeat();
          break;
        case EV_FF:
          events[batch] = e;
          if (e.code < FF_GAIN) {
            // Play and stop name the clone's effect; the device knows it by its own id.
            const auto it = std::find_if(effects_.begin(), effects_.end(),
                                         [&](const auto& m) { return m.first == e.code; });
            if (it == effects_.end()) break;
            events[batch].code = static_cast<std::uint16_t>(it->second);
          }
          ++batch;
          break;
        case EV_UINPUT:
          if (e.code == UI_FF_UPLOAD) uploadEffect(e.value);
          if (e.code == UI_FF_ERASE) eraseEffect(e.value);
          break;
        default:
          break;
      }
    }
    toDevice({events, batch});
  }
}

void EvdevTap::Device::toDevice(std::span<const input_event> events) {
  if (events.empty()) return;
  input_event frame[33];
  const std::size_t count = std::min<std::size_t>(events.size(), 32);
  std::copy_n(events.begin(), count, frame);
  frame[count] = input_event{};
  frame[count].type = EV_SYN;
  frame[count].code = SYN_REPORT;
  // Fails only where the node could be opened read-only; the device then keeps its state.
  [[maybe_unused]] const ssize_t written = ::write(fd_, frame, (count + 1) * sizeof(input_event));
}

// A reader uploads an effect to the clone: the kernel waits, holding that reader, until it
// is uploaded to the device and the outcome handed back.
void EvdevTap::Device::uploadEffect(std::int32_t request) {
  uinput_ff_upload upload{};
  upload.request_id = static_cast<std::uint32_t>(request);
  if (::ioctl(cloneFd_, UI_BEGIN_FF_UPLOAD, &upload) < 0) return;
  ff_effect effect = upload.effect;
  const auto known = std::find_if(effects_.begin(), effects_.end(),
                                  [&](const auto& m) { return m.first == upload.effect.id; });
  effect.id = known != effects_.end() ? known->second : -1;  // -1: a new one
  if (::ioctl(fd_, EVIOCSFF, &effect) < 0) {
    upload.retval = -errno;
  } else {
    upload.retval = 0;
    if (known == effects_.end()) effects_.emplace_back(upload.effect.id, effect.id);
  }
  ::ioctl(cloneFd_, UI_END_FF_UPLOAD, &upload);
}

void EvdevTap::Device::eraseEffect(std::int32_t request) {
  uinput_ff_erase erase{};
  erase.request_id = static_cast<std::uint32_t>(request);
  if (::ioctl(cloneFd_, UI_BEGIN_FF_ERASE, &erase) < 0) return;
  const auto known = std::find_if(effects_.begin(), effects_.end(), [&](const auto& m) {
    return m.first == static_cast<std::int16_t>(erase.effect_id);
  });
  erase.retval = 0;
  if (known != effects_.end()) {
    if (::ioctl(fd_, EVIOCRMFF, static_cast<int>(known->second)) < 0) erase.retval = -errno;
    effects_.erase(known);
  }
  ::ioctl(cloneFd_, UI_END_FF_ERASE, &erase);
}

[[gnu::hot]] void EvdevTap::Device::drain() {
  input_event ev{};
  for (;;) {
    if (state_ != DeviceState::filtering && state_ != DeviceState::awaitingRest &&
        state_ != DeviceState::busy) {
      return;
    }
    const int rc = reader_.next(dev_.get(), ev);
    if (rc == -EAGAIN) return;
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
      if (state_ == DeviceState::filtering) {
        // Most events only complete a frame: no call for the others.
        if (const std::span<const input_event> out = filter_->push(ev); !out.empty()) forward(out);
      } else if (ev.type == EV_SYN && ev.code == SYN_REPORT && atRest(dev_.get())) {
        handle(DeviceEvent::atRest);
      }
      continue;
    }
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      // ev is the SYN_DROPPED itself.
      if (state_ == DeviceState::filtering) filter_->push(ev);
      handle(DeviceEvent::dropped);
      if ((state_ == DeviceState::awaitingRest || state_ == DeviceState::busy) &&
          atRest(dev_.get())) {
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
  reader_.libevdevRead();
  // Stamped as libevdev stamps them when it read every event itself: with the time of the
  // last one it read (the SYN_DROPPED), however long the device was paused since.
  const input_event dropped = reader_.last();
  input_event ev{};
  for (;;) {
    const int rc = libevdev_next_event(dev_.get(), LIBEVDEV_READ_FLAG_SYNC, &ev);
    if (rc == -EAGAIN) return;
    if (rc < 0) {
      handle(DeviceEvent::vanished);
      return;
    }
    ev.input_event_sec = dropped.input_event_sec;
    ev.input_event_usec = dropped.input_event_usec;
    forward(filter_->push(ev));
  }
}

// Not forwarding yet: libevdev only has to catch up with the device's state.
void EvdevTap::Device::skipSync() {
  reader_.libevdevRead();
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
    cloneWatch_.reset();
    tap_.retirer_.retire(clone_, cloneFd_);
    clone_ = nullptr;
    cloneFd_ = -1;
  }
  if (ungrab) libevdev_grab(dev_.get(), LIBEVDEV_UNGRAB);
}

void EvdevTap::Device::becomeClosed() {
  watch_.reset();
  state_ = DeviceState::closed;
  tap_.closedSome_ = true;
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

void EvdevTap::openAll() {
  for (const std::string& node : eventNodes(paths_)) {
    if (!find(node)) openNode(node);
  }
}

EvdevTap::Opened EvdevTap::openNode(const std::string& node) {
  std::string error;
  const auto info = readNodeInfo(paths_, node, error);
  if (!info || !isTapCandidate(*info)) return Opened::skipped;
  const std::string path = paths_.devInput + "/" + node;
  // Only the devices of a seat someone holds blocking at: another seat's are its users'.
  if (seats_) {
    const std::string seat = seatOf(paths_, path);
    if (!seats_(seat)) {
      refused(DeviceStatus{
          path, info->device.name, nodeKind(*info), state::otherSeat(seat), "",
          std::string(toString(resolveScrollMethod(info->device, methodFor(info->device.name))))});
      changed();
      return Opened::skipped;
    }
  }
  const auto cannotOpen = [&](int err) {
    // A node that went away while we opened it has nothing to report.
    if (err == ENOENT || err == ENODEV || err == ENXIO) return Opened::skipped;
    refused(DeviceStatus{
        path, info->device.name, nodeKind(*info),
        errnoText(std::string(state::kCannotOpen), err) + std::string(state::kRetryOpen), "",
        std::string(toString(resolveScrollMethod(info->device, methodFor(info->device.name))))});
    changed();
    return Opened::skipped;
  };
  // Read-write, so that what readers of the clone write (LEDs, repeat settings) can reach
  // the device; read-only is enough for everything else.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return cannotOpen(errno);
  libevdev* raw = nullptr;
  if (const int rc = libevdev_new_from_fd(fd, &raw); rc < 0) {
    ::close(fd);
    return cannotOpen(-rc);
  }
  LibevdevPtr dev(raw);
  // Event times on the clock the grab is timed with: events from before a grab are told
  // apart from those after it by their time.
  if (const int rc = libevdev_set_clock_id(dev.get(), CLOCK_MONOTONIC); rc < 0) {
    dev.reset();
    ::close(fd);
    return cannotOpen(-rc);
  }
  // The kernel's own description decides; sysfs only spared opening the others.
  if (!describe(dev.get()).isCandidate()) {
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
  refused(std::move(s));
}

void EvdevTap::refused(DeviceStatus status) {
  std::erase_if(refused_, [&](const DeviceStatus& r) { return r.node == status.node; });
  refused_.push_back(std::move(status));
}

std::vector<DeviceStatus> EvdevTap::status() const {
  std::vector<DeviceStatus> known = refused_;
  for (const auto& d : devices_) {
    if (!d->closed()) known.push_back(d->status());
  }
  // Nodes that are gone drop out here: only nodes present now are listed.
  return reportNodes(paths_, known, state::kNotTakenYet, &scrollMethods_);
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
      openAll();  // devices plugged in while off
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
      openAll();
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
  if (openNode(std::string(node)) == Opened::yes) {
    devices_.back()->handle(DeviceEvent::tapOn);
  }
}

void EvdevTap::sweep() {
  // Most work (every frame) closes nothing: the devices are looked at only when one closed.
  if (!closedSome_) return;
  closedSome_ = false;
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
  auto tap = std::make_unique<EvdevTap>(watcher_, paths_, retirer_, callback, onChange_,
                                        scrollMethods_, configs_, seats_);
  tap->openAll();
  return tap;
}

}  // namespace stillhand::platform::evdev
