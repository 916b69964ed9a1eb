// The app's side of the input service: the event-tap service on Linux holds blocking
// through it, and the trust check asks the bus and polkit about it. Nothing here opens an
// input device.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/EventTap.h"
#include "platform/linux/evdev/IoWatcher.h"

namespace stillhand::platform::inputd {

// Device name to scroll method ("two-finger", "edge", ...), as the desktop sets them.
using ScrollMethods = std::map<std::string, std::string>;
// Device name to its other settings, {setting: value}: "click-method" (none, buttonareas,
// clickfinger), "tap", "drag", "drag-lock" (on, off); "default" or nothing for libinput's.
using DeviceSettings = std::map<std::string, std::map<std::string, std::string>>;

// What the system bus says of the service for this process.
struct Trust {
  bool installed = false;   // activatable on the system bus, or running
  bool authorised = false;  // polkit grants the action to this process without asking
  std::string reason;       // why not, when either is false
  bool trusted() const { return installed && authorised; }
};
Trust checkTrust();

// The running (or started) service's build version; nothing when it cannot be reached or
// speaks no protocol version we know.
std::optional<std::string> serviceVersion();

// One line per device: what `stillhand --devices` prints.
struct DeviceReport {
  std::string node, name, kind, state, clone, method;
  // While taken, from a service that reports them: click method and tapping.
  std::string click{}, tap{}, drag{}, dragLock{};
};
std::optional<std::vector<DeviceReport>> serviceDevices(std::string& error);

// Where the scroll methods handed to the service come from: the desktop's settings.
class ScrollMethodSource {
 public:
  virtual ~ScrollMethodSource() = default;
  // The methods for `devices`, as the service reports them.
  virtual ScrollMethods methodsFor(const std::vector<DeviceReport>& devices) = 0;
  // The click method and tapping for `devices`; none by default.
  virtual DeviceSettings settingsFor(const std::vector<DeviceReport>& /*devices*/) { return {}; }
  // `changed` runs on the main loop whenever methodsFor may answer differently from now on.
  virtual void setOnChange(std::function<void()> changed) = 0;
};

class ServiceTap;

class ServiceTapService final : public EventTapService {
 public:
  explicit ServiceTapService(evdev::IoWatcher& watcher);
  ~ServiceTapService() override;

  // Holds blocking in the service. The service filters on its own; the callback is not
  // called in this process. Null, with the reason in lastError(), when the service refuses
  // or cannot be reached.
  std::unique_ptr<Tap> createTap(TapCallback callback) override;
  const std::string& lastError() const { return lastError_; }

  // Where the desktop's scroll methods come from; none by default. A tap that holds hands
  // the service a new map whenever the source's answer changes, or the service's devices do.
  // The source outlives this service.
  void setScrollMethodSource(ScrollMethodSource* source);
  // A fixed answer instead, asked each time a hold is taken and never followed; null goes
  // back to the source.
  void setScrollMethods(std::function<ScrollMethods()> methods) { fixed_ = std::move(methods); }
  // Each device's click method and tapping, asked each time a hold is taken. With any, the
  // hold goes as HoldWithSettings; a service that lacks it gets Hold with the methods alone.
  void setDeviceSettings(std::function<DeviceSettings()> settings) {
    settings_ = std::move(settings);
  }

 private:
  friend class ServiceTap;
  ScrollMethods methodsFor(const std::vector<DeviceReport>& devices);
  DeviceSettings settingsFor(const std::vector<DeviceReport>& devices);
  bool follows() const { return !fixed_ && source_; }

  evdev::IoWatcher& watcher_;
  std::string lastError_;
  ScrollMethodSource* source_ = nullptr;
  std::function<ScrollMethods()> fixed_;
  std::function<DeviceSettings()> settings_;
  std::vector<ServiceTap*> taps_;  // the live ones, told of changes
};

}  // namespace stillhand::platform::inputd
