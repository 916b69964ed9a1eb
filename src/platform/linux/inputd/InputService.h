// The input service's logic: the one tap, held on behalf of callers on the system bus.
//
// A caller may hold blocking only from the active, local login session of our seat, as
// logind says, and only when polkit grants the action to that caller without asking. Each
// caller's hold lives as long as its bus name: when the name goes (quit, crash, kill -9)
// the hold goes; while its session is not the active one the hold is suspended, so another
// user's input is never ours to read. Blocking is on while any hold is in effect.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "platform/linux/evdev/EvdevTap.h"
#include "platform/linux/inputd/SdEventIoWatcher.h"

namespace stillhand::platform::inputd {

struct ServiceOptions {
  evdev::InputPaths paths;
  // With no hold at all for this long, the service ends; D-Bus starts it again on demand.
  std::chrono::milliseconds idleExit{std::chrono::seconds(60)};
  // The seat our devices belong to.
  std::string seat = "seat0";
};

// One caller's hold.
//
//   inEffect ──session inactive──► suspended ──session active──► inEffect
//   inEffect / suspended ──released / name lost / session gone──► gone
enum class HoldState : std::uint8_t { inEffect, suspended, gone };
enum class HoldEvent : std::uint8_t { sessionActive, sessionInactive, released, nameLost };
// The next state; an event that makes no sense in a state leaves it as it is (and says so).
HoldState nextHoldState(HoldState state, HoldEvent event);

class InputService {
 public:
  InputService(sd_event* event, sd_bus* bus, ServiceOptions options = {});
  ~InputService();
  InputService(const InputService&) = delete;
  InputService& operator=(const InputService&) = delete;

  // Publishes the object and watches the bus and logind. A negative errno on failure, with
  // what failed in `error`.
  int start(std::string& error);
  // Lets every device go (neutral clones, no grab) before the process ends.
  void shutdown();

  bool blocking() const { return tap_ != nullptr; }
  std::size_t holders() const { return holders_.size(); }

 private:
  struct Holder {
    std::string name;     // unique bus name
    std::string session;  // logind session object path
    HoldState state = HoldState::inEffect;
    std::map<std::string, std::string> scrollMethods;  // device name -> method
    // device name -> {setting: value}: click method and tapping (HoldWithSettings)
    std::map<std::string, std::map<std::string, std::string>> settings;
  };

  static int onHold(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onHoldWithSettings(sd_bus_message* m, void* userdata, sd_bus_error* error);
  int hold(sd_bus_message* m, std::map<std::string, std::string> methods,
           std::map<std::string, std::map<std::string, std::string>> settings, sd_bus_error* error);
  static int getDeviceSettings(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* userdata, sd_bus_error*);
  static int onRelease(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int getBlocking(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* userdata, sd_bus_error*);
  static int getDevices(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*);
  static int getVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*);
  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSessionChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSessionRemoved(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onIdle(sd_event_source*, uint64_t, void* userdata);
  static int onDevicesChanged(sd_event_source*, void* userdata);
  static TapVerdict decide(std::uint32_t type, const ScrollFields& fields);

  // The session path of an authorised caller, or a D-Bus error set in `error`.
  int authorise(const char* sender, std::string& session, sd_bus_error* error);
  // The graphical session of the caller's user, for a caller outside any session.
  bool displaySessionOf(const char* sender, std::string& session);
  void apply(Holder& holder, HoldEvent event);
  // Brings the tap and the idle timer in line with the holds; tells the bus what changed.
  void update();
  void devicesChanged();
  void armIdle();
  std::vector<evdev::DeviceStatus> devices() const;
  std::string methodFor(const std::string& deviceName) const;
  evdev::DeviceConfig configFor(const std::string& deviceName) const;

  sd_event* event_;
  sd_bus* bus_;
  ServiceOptions options_;
  SdEventIoWatcher watcher_;
  evdev::EvdevTapService taps_;
  std::unique_ptr<evdev::ReportingTap> tap_;
  std::vector<Holder> holders_;
  sd_bus_slot* object_ = nullptr;
  sd_bus_slot* nameMatch_ = nullptr;
  sd_bus_slot* sessionMatch_ = nullptr;
  sd_bus_slot* removedMatch_ = nullptr;
  sd_event_source* idle_ = nullptr;
  sd_event_source* devicesDefer_ = nullptr;
};

}  // namespace stillhand::platform::inputd
