#include "platform/linux/inputd/Client.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "inputd/Protocol.h"
#include "platform/linux/inputd/BusHandles.h"

namespace stillhand::platform::inputd {
namespace {

constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;  // room for the service to start

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
  int open() {
    const int rc = sd_bus_open_system(&bus);
    if (rc >= 0) sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    return rc;
  }
};

bool listHas(sd_bus* bus, const char* method, const char* name) {
  BusError e;
  Message reply;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", method, &e.e, &reply.m, "") < 0) {
    return false;
  }
  char** names = nullptr;
  if (sd_bus_message_read_strv(reply.m, &names) < 0 || !names) return false;
  bool found = false;
  for (char** n = names; *n; ++n) {
    found = found || std::strcmp(*n, name) == 0;
    free(*n);
  }
  free(names);
  return found;
}

// Reads "a(ssssss)" from `m`, positioned at the array.
int readDeviceArray(sd_bus_message* m, std::vector<DeviceReport>& out) {
  int rc = sd_bus_message_enter_container(m, 'a', "(ssssss)");
  if (rc < 0) return rc;
  for (;;) {
    const char* f[6] = {};
    rc = sd_bus_message_read(m, "(ssssss)", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    if (rc < 0) return rc;
    if (rc == 0) break;
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return sd_bus_message_exit_container(m);
}

}  // namespace

// A hold in the service, for as long as this tap is on. When the service goes away under a
// hold (it crashed, or was restarted), the hold is taken again: at once, which starts the
// service anew through the bus, or else when the service is back on the bus. While it holds,
// a change of the scroll methods is handed over as a new hold, which replaces the old map.
// Anyone on the bus may send us a signal addressed to us alone: only the bus driver's word
// counts for the service's name, and only the service's current unique name for its
// properties. When the service drops the hold (its session went, say), it is taken again;
// a hold that can't be taken back is reported lost, so the app doesn't show blocking on.
class ServiceTap final : public Tap {
 public:
  static constexpr int kMaxRetakes = 3;  // a service that keeps dying is not started forever
  // A hold that lasted this long before the service went counts as a success: the retakes
  // start over.
  static constexpr auto kSteadyHold = std::chrono::seconds(30);

  ServiceTap(sd_bus* bus, evdev::IoWatcher& watcher, ServiceTapService& service)
      : bus_(bus), service_(service) {
    sd_bus_match_signal(bus_, &ownerMatch_, kDriver, "/org/freedesktop/DBus", kDriver,
                        "NameOwnerChanged", &ServiceTap::onOwnerChanged, this);
    sd_bus_match_signal(bus_, &devicesMatch_, kBusName, kObjectPath,
                        "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        &ServiceTap::onPropertiesChanged, this);
    watch_ = watcher.watch(sd_bus_get_fd(bus_), [this] {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
    });
    service_.taps_.push_back(this);
  }
  ~ServiceTap() override {
    std::erase(service_.taps_, this);
    watch_.reset();
    sd_bus_slot_unref(devicesMatch_);
    sd_bus_slot_unref(ownerMatch_);
    if (holding_) release();
    // Closing the connection would end the hold anyway; Release says so at once.
    sd_bus_flush_close_unref(bus_);
  }
  ServiceTap(const ServiceTap&) = delete;
  ServiceTap& operator=(const ServiceTap&) = delete;

  // Takes the hold for the app, or takes it anew, with the methods for the service's devices.
  int hold(std::string& error) {
    want_ = true;
    retakes_ = 0;
    return take(error);
  }

  void setOnLost(std::function<void()> lost) override { onLost_ = std::move(lost); }

  void enable(bool on) override {
    if (on && !holding_) {
      std::string ignored;
      hold(ignored);
    } else if (!on) {
      want_ = false;
      if (holding_) release();
    }
  }

  // The source may answer differently: a new map goes to the service, the same one nowhere.
  void refresh() {
    if (!service_.follows()) return;
    ScrollMethods methods = service_.methodsFor(devices_);
    DeviceSettings settings = service_.settingsFor(devices_);
    if (methods == methods_ && settings == settings_) return;
    methods_ = std::move(methods);
    settings_ = std::move(settings);
    if (holding_) {
      std::string ignored;
      sendHold(ignored);
    }
  }

 private:
  int take(std::string& error) {
    readDevices();
    methods_ = service_.methodsFor(devices_);
    settings_ = service_.settingsFor(devices_);
    return sendHold(error);
  }

  // The versioned hold, with every device's settings; nothing sent when there are none.
  int sendHoldWithSettings(BusError& e) {
    DeviceSettings all = settings_;
    for (const auto& [name, method] : methods_)
      all[name][std::string(kSettingScrollMethod)] = method;
    Message call, reply;
    int rc = sd_bus_message_new_method_call(bus_, &call.m, kBusName, kObjectPath, kInterface,
                                            kHoldWithSettings);
    if (rc >= 0) rc = sd_bus_message_open_container(call.m, 'a', "{sa{ss}}");
    for (const auto& [name, values] : all) {
      if (rc >= 0) rc = sd_bus_message_open_container(call.m, 'e', "sa{ss}");
      if (rc >= 0) rc = sd_bus_message_append(call.m, "s", name.c_str());
      if (rc >= 0) rc = sd_bus_message_open_container(call.m, 'a', "{ss}");
      for (const auto& [key, value] : values) {
        if (rc >= 0) rc = sd_bus_message_append(call.m, "{ss}", key.c_str(), value.c_str());
      }
      if (rc >= 0) rc = sd_bus_message_close_container(call.m);
      if (rc >= 0) rc = sd_bus_message_close_container(call.m);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(call.m);
    if (rc >= 0) rc = sd_bus_call(bus_, call.m, 0, &e.e, &reply.m);
    return rc;
  }

  int sendHold(std::string& error) {
    BusError e;
    if (!settings_.empty()) {
      const int rc = sendHoldWithSettings(e);
      if (rc >= 0) {
        holding_ = true;
        return 0;
      }
      // A service of the previous version: the scroll methods alone.
      if (!sd_bus_error_has_name(&e.e, SD_BUS_ERROR_UNKNOWN_METHOD)) {
        error = e.text("the input service refused to hold blocking", rc);
        return rc;
      }
      sd_bus_error_free(&e.e);
      e.e = SD_BUS_ERROR_NULL;
    }
    Message call, reply;
    int rc =
        sd_bus_message_new_method_call(bus_, &call.m, kBusName, kObjectPath, kInterface, "Hold");
    if (rc >= 0) rc = sd_bus_message_open_container(call.m, 'a', "{ss}");
    for (const auto& [name, method] : methods_) {
      if (rc >= 0) rc = sd_bus_message_append(call.m, "{ss}", name.c_str(), method.c_str());
    }
    if (rc >= 0) rc = sd_bus_message_close_container(call.m);
    if (rc >= 0) rc = sd_bus_call(bus_, call.m, 0, &e.e, &reply.m);
    if (rc < 0) {
      error = e.text("the input service refused to hold blocking", rc);
      holding_ = false;
      return rc;
    }
    // The name that answered is the service we hold in.
    const char* sender = sd_bus_message_get_sender(reply.m);
    owner_ = sender ? sender : "";
    holding_ = true;
    heldSince_ = std::chrono::steady_clock::now();
    return 0;
  }

  // The unique name that owns the service's name now, asked of the bus driver; "" for none.
  std::string currentOwner() {
    BusError e;
    Message reply;
    const char* owner = nullptr;
    if (sd_bus_call_method(bus_, kDriver, "/org/freedesktop/DBus", kDriver, "GetNameOwner", &e.e,
                           &reply.m, "s", kBusName) < 0 ||
        sd_bus_message_read(reply.m, "s", &owner) < 0 || !owner) {
      return {};
    }
    return owner;
  }

  // The service's devices, which the methods are for; the last list known when it cannot say.
  void readDevices() {
    if (!service_.follows()) return;  // a fixed answer needs no devices
    BusError e;
    Message reply;
    std::vector<DeviceReport> devices;
    if (sd_bus_get_property(bus_, kBusName, kObjectPath, kInterface, "Devices", &e.e, &reply.m,
                            kDevicesSignature) >= 0 &&
        readDeviceArray(reply.m, devices) >= 0) {
      devices_ = std::move(devices);
    }
  }

  void release() {
    BusError e;
    sd_bus_call_method(bus_, kBusName, kObjectPath, kInterface, "Release", &e.e, nullptr, "");
    holding_ = false;
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<ServiceTap*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (!sender || std::strcmp(sender, kDriver) != 0 ||
        sd_bus_message_read(m, "sss", &name, &before, &after) < 0 ||
        std::strcmp(name, kBusName) != 0) {
      return 0;
    }
    // A vanish is confirmed with the driver before it costs a retake: while the copy we
    // hold in still owns the name, the hold stands.
    const std::string owner = self.currentOwner();
    if (self.holding_ && !owner.empty() && owner == self.owner_) return 0;
    if (self.holding_) {
      self.holding_ = false;  // our hold went with the copy that had it
      if (std::chrono::steady_clock::now() - self.heldSince_ >= kSteadyHold) self.retakes_ = 0;
    }
    self.owner_ = owner;
    self.retake();
    return 0;
  }

  // Without a hold although the app wants one. Still wanted: a service that comes back on
  // the bus is held again, if the app has not given up on this tap by then.
  void retake() {
    if (!want_ || holding_) return;
    std::string ignored;
    if (retakes_ >= kMaxRetakes) {
      lost();
      return;
    }
    ++retakes_;
    if (take(ignored) < 0) lost();
  }

  void lost() {
    if (onLost_) onLost_();
  }

  // Whether logind calls this process's session active; true when it can't say, so that a
  // refusal then counts as a loss. Asked only when a hold was refused.
  bool sessionActive() {
    BusError e;
    Message reply;
    const char* path = nullptr;
    if (sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSessionByPID", &e.e, &reply.m, "u",
                           static_cast<std::uint32_t>(::getpid())) < 0 ||
        sd_bus_message_read(reply.m, "o", &path) < 0 || !path) {
      return true;
    }
    BusError propertyError;
    int active = 1;
    sd_bus_get_property_trivial(bus_, kLogind, path, "org.freedesktop.login1.Session", "Active",
                                &propertyError.e, 'b', &active);
    return active != 0;
  }

  // The service's devices changed (one came or went, or a hold changed their state).
  static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<ServiceTap*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* interface = nullptr;
    if (!sender || self.owner_.empty() || self.owner_ != sender ||
        sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, kInterface) != 0 ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
      return 0;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* property = nullptr;
      if (sd_bus_message_read(m, "s", &property) < 0) return 0;
      if (std::strcmp(property, "Blocking") == 0) {
        int on = 0;
        if (sd_bus_message_read(m, "v", "b", &on) < 0) return 0;
        // Nothing is blocked any more although we want it: our hold was dropped (its session
        // ended) or paused (another session is active: it takes effect again by itself when
        // ours is back). Asked again: taken, or refused, and then lost unless paused.
        if (self.want_ && (!on || !self.holding_)) {
          std::string ignored;
          if (self.take(ignored) < 0 && self.sessionActive()) self.lost();
        }
      } else if (std::strcmp(property, "Devices") != 0) {
        if (sd_bus_message_skip(m, "v") < 0) return 0;
      } else {
        std::vector<DeviceReport> devices;
        if (sd_bus_message_enter_container(m, 'v', kDevicesSignature) < 0 ||
            readDeviceArray(m, devices) < 0) {
          return 0;
        }
        self.devices_ = std::move(devices);
        self.refresh();
        return 0;
      }
      sd_bus_message_exit_container(m);
    }
    return 0;
  }

  sd_bus* bus_;
  ServiceTapService& service_;
  std::vector<DeviceReport> devices_;
  ScrollMethods methods_;
  DeviceSettings settings_;
  bool want_ = false;
  bool holding_ = false;
  int retakes_ = 0;
  std::string owner_;  // the unique name of the copy we hold in
  std::chrono::steady_clock::time_point heldSince_;
  sd_bus_slot* ownerMatch_ = nullptr;
  sd_bus_slot* devicesMatch_ = nullptr;
  std::unique_ptr<evdev::IoWatcher::Watch> watch_;
  std::function<void()> onLost_;
};

Trust checkTrust() {
  Trust trust;
  Bus bus;
  if (const int rc = bus.open(); rc < 0) {
    trust.reason = std::string("the system bus: ") + std::strerror(-rc);
    return trust;
  }
  trust.installed =
      listHas(bus.bus, "ListActivatableNames", kBusName) || listHas(bus.bus, "ListNames", kBusName);
  if (!trust.installed) {
    trust.reason = std::string("the input service ") + kBusName + " is not installed";
    return trust;
  }
  const char* self = nullptr;
  if (sd_bus_get_unique_name(bus.bus, &self) < 0 || !self) {
    trust.reason = "no name on the system bus";
    return trust;
  }
  BusError e;
  Message reply;
  const int rc = sd_bus_call_method(
      bus.bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
      "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", &e.e, &reply.m,
      "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", self, kAction, 0, 0U, "");
  int authorised = 0, challenge = 0;
  if (rc < 0 || sd_bus_message_enter_container(reply.m, 'r', "bba{ss}") < 0 ||
      sd_bus_message_read(reply.m, "bb", &authorised, &challenge) < 0) {
    trust.reason = e.text("polkit", rc);
    return trust;
  }
  trust.authorised = authorised != 0;
  if (!trust.authorised) {
    trust.reason = std::string("polkit does not grant ") + kAction + " to this session" +
                   (challenge ? " without a password" : "");
  }
  return trust;
}

std::optional<std::string> serviceVersion() {
  Bus bus;
  if (bus.open() < 0) return std::nullopt;
  BusError e;
  char* version = nullptr;
  if (sd_bus_get_property_string(bus.bus, kBusName, kObjectPath, kInterface, "Version", &e.e,
                                 &version) < 0 ||
      !version) {
    return std::nullopt;
  }
  std::string out = version;
  free(version);
  return out;
}

std::optional<std::vector<DeviceReport>> serviceDevices(std::string& error) {
  Bus bus;
  if (const int rc = bus.open(); rc < 0) {
    error = std::string("the system bus: ") + std::strerror(-rc);
    return std::nullopt;
  }
  BusError e;
  Message reply;
  int rc = sd_bus_get_property(bus.bus, kBusName, kObjectPath, kInterface, "Devices", &e.e,
                               &reply.m, kDevicesSignature);
  if (rc < 0) {
    error = e.e.message ? e.e.message : (e.e.name ? e.e.name : std::strerror(-rc));
    return std::nullopt;
  }
  std::vector<DeviceReport> out;
  if ((rc = readDeviceArray(reply.m, out)) < 0) {
    error = std::string("reading its Devices property: ") + std::strerror(-rc);
    return std::nullopt;
  }
  // A service of the previous version has no DeviceSettings: those columns stay empty.
  BusError settingsError;
  Message settings;
  if (sd_bus_get_property(bus.bus, kBusName, kObjectPath, kInterface, "DeviceSettings",
                          &settingsError.e, &settings.m, kDeviceSettingsReportSignature) >= 0 &&
      sd_bus_message_enter_container(settings.m, 'a', "(sssss)") >= 0) {
    const char *node = nullptr, *click = nullptr, *tap = nullptr, *drag = nullptr, *lock = nullptr;
    while (sd_bus_message_read(settings.m, "(sssss)", &node, &click, &tap, &drag, &lock) > 0) {
      for (DeviceReport& d : out) {
        if (d.node != node) continue;
        d.click = click;
        d.tap = tap;
        d.drag = drag;
        d.dragLock = lock;
      }
    }
  }
  return out;
}

ServiceTapService::ServiceTapService(evdev::IoWatcher& watcher) : watcher_(watcher) {}

ServiceTapService::~ServiceTapService() {
  if (source_) source_->setOnChange(nullptr);
}

void ServiceTapService::setScrollMethodSource(ScrollMethodSource* source) {
  if (source_) source_->setOnChange(nullptr);
  source_ = source;
  if (source_) {
    source_->setOnChange([this] {
      for (ServiceTap* tap : std::vector<ServiceTap*>(taps_))
        tap->refresh();
    });
  }
}

DeviceSettings ServiceTapService::settingsFor(const std::vector<DeviceReport>& devices) {
  if (settings_) return settings_();
  return !fixed_ && source_ ? source_->settingsFor(devices) : DeviceSettings{};
}

ScrollMethods ServiceTapService::methodsFor(const std::vector<DeviceReport>& devices) {
  if (fixed_) return fixed_();
  return source_ ? source_->methodsFor(devices) : ScrollMethods{};
}

std::unique_ptr<Tap> ServiceTapService::createTap(TapCallback callback) {
  lastError_.clear();
  if (!callback) {
    lastError_ = "no callback";
    return nullptr;
  }
  sd_bus* bus = nullptr;
  if (const int rc = sd_bus_open_system(&bus); rc < 0) {
    lastError_ = std::string("the system bus: ") + std::strerror(-rc);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  auto tap = std::make_unique<ServiceTap>(bus, watcher_, *this);
  if (tap->hold(lastError_) < 0) return nullptr;
  return tap;
}

}  // namespace stillhand::platform::inputd
