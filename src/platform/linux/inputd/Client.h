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
};
std::optional<std::vector<DeviceReport>> serviceDevices(std::string& error);

class ServiceTapService final : public EventTapService {
 public:
  explicit ServiceTapService(evdev::IoWatcher& watcher);
  ~ServiceTapService() override;

  // Holds blocking in the service. The service filters on its own; the callback is not
  // called in this process. Null, with the reason in lastError(), when the service refuses
  // or cannot be reached.
  std::unique_ptr<Tap> createTap(TapCallback callback) override;
  const std::string& lastError() const { return lastError_; }

  // Where the desktop's scroll methods come from; none by default.
  void setScrollMethods(std::function<ScrollMethods()> source) {
    scrollMethods_ = std::move(source);
  }

 private:
  evdev::IoWatcher& watcher_;
  std::string lastError_;
  std::function<ScrollMethods()> scrollMethods_;
};

}  // namespace stillhand::platform::inputd
