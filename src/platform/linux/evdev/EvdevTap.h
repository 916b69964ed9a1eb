// The event tap on evdev: every candidate device (touchpads, sideways wheels) is grabbed
// with EVIOCGRAB and gets a uinput clone; the grabbed device's frames run through the frame
// filter on the watcher's loop and what it returns is written to the clone, which is what the
// compositor reads.
//
//   createTap   /dev/uinput and every candidate opened (no grab yet); null when access
//               is missing
//   enable on   devices taken (grab + clone) as soon as each is at rest; /dev/input watched
//               for devices plugged in later; a device interrupted by SYN_DROPPED resyncs
//   enable off  each clone gets the neutral frame, then the device is released
//   destroyed   as off
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libevdev/libevdev-uinput.h>

#include "blocker/EvdevFrameFilter.h"
#include "blocker/libinput/ActiveTouches.h"
#include "blocker/libinput/ScrollMethod.h"
#include "platform/EventTap.h"
#include "platform/linux/evdev/InputNodes.h"
#include "platform/linux/evdev/IoWatcher.h"

namespace stillhand::platform::evdev {

// Destroys clones a moment after their last (neutral) frame: a reader of a removed device
// gets ENODEV at once and loses whatever it had not read yet, so the clone stays until the
// compositor has had time to read that frame.
class CloneRetirer {
 public:
  static constexpr std::chrono::milliseconds kLinger{200};

  explicit CloneRetirer(IoWatcher& watcher);
  ~CloneRetirer();
  CloneRetirer(const CloneRetirer&) = delete;
  CloneRetirer& operator=(const CloneRetirer&) = delete;

  // Takes the clone and its uinput fd; both are gone after the linger.
  void retire(libevdev_uinput* clone, int fd);
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    libevdev_uinput* clone;
    int fd;
  };
  void expire();
  void arm();
  static void destroy(const Pending& p);

  IoWatcher& watcher_;
  int timerFd_ = -1;
  std::unique_ptr<IoWatcher::Watch> watch_;
  std::vector<Pending> pending_;
};

// What a tap makes of one candidate device, for reports (`stillhand --devices`).
struct DeviceStatus {
  std::string node;  // "/dev/input/event5"
  std::string name;
  std::string kind;    // "touchpad", "pointing stick", "sideways wheel"
  std::string state;   // "taken", or why not
  std::string clone;   // the clone's node while taken
  std::string method;  // the scroll method in effect: "two-finger", "edge", "button", "none"
  // While taken: the click method in effect ("none", "buttonareas", "clickfinger") and
  // tapping, tap-and-drag and drag lock ("on", "off"); empty otherwise.
  std::string click{}, tap{}, drag{}, dragLock{};
  bool operator==(const DeviceStatus&) const = default;
};

// What else libinput is told of a device, by its name: click method and tapping (libinput's
// defaults for what is unset).
struct DeviceConfig {
  std::optional<ClickMethod> clickMethod;
  TapSettings tap;
};
using DeviceConfigLookup = std::function<DeviceConfig(const std::string& name)>;

// The scroll method a device is to have, by its name; nothing for libinput's default.
using ScrollMethodLookup = std::function<std::optional<ScrollMethod>(const std::string& name)>;

// A tap that can say what it holds.
class ReportingTap : public Tap {
 public:
  virtual std::vector<DeviceStatus> status() const = 0;
  // The lookup's answers changed: each device takes its method as libinput would, once
  // nothing is down on it.
  virtual void scrollMethodsChanged() = 0;
};

// The kind of device a candidate is, in words.
std::string deviceKind(const EvdevDevice& device);

class EvdevTapService final : public EventTapService {
 public:
  explicit EvdevTapService(IoWatcher& watcher, InputPaths paths = {});
  ~EvdevTapService() override;

  // A tap must not outlive this service, nor be destroyed from inside its own callback.
  std::unique_ptr<Tap> createTap(TapCallback callback) override;
  std::unique_ptr<ReportingTap> createReportingTap(TapCallback callback);

  // Runs whenever a tap of this service takes, refuses or loses a device (never per frame).
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Where taps learn each device's scroll method (libinput's default without one).
  void setScrollMethods(ScrollMethodLookup lookup) { scrollMethods_ = std::move(lookup); }
  const ScrollMethodLookup& scrollMethods() const { return scrollMethods_; }
  // Where taps learn each device's click method and tapping; they follow it when told that
  // the scroll methods changed.
  void setDeviceConfigs(DeviceConfigLookup lookup) { configs_ = std::move(lookup); }
  // Which seats' devices taps take, by udev's ID_SEAT (seat0 where unset); all without.
  void setSeats(std::function<bool(const std::string& seat)> takes) { seats_ = std::move(takes); }
  const InputPaths& paths() const { return paths_; }

  // Why the last createTap returned null: the path that failed and the errno text.
  const std::string& lastError() const { return lastError_; }

 private:
  IoWatcher& watcher_;
  InputPaths paths_;
  CloneRetirer retirer_;
  std::string lastError_;
  std::function<void()> onChange_;
  ScrollMethodLookup scrollMethods_;
  DeviceConfigLookup configs_;
  std::function<bool(const std::string& seat)> seats_;
};

}  // namespace stillhand::platform::evdev
