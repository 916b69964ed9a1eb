// The input service's logic: the one tap, held on behalf of callers on the system bus.
//
// A caller may hold blocking only from an active, local login session on a seat, as logind
// says, and only when polkit grants the action to that caller without asking; its hold
// covers the devices of that seat alone (udev's ID_SEAT, seat0 where unset). Each caller's
// hold lives as long as its bus name: when the name goes (quit, crash, kill -9) the hold
// goes; while its session is not the active one the hold is suspended, so another user's
// input is never ours to read. Blocking is on while any hold is in effect.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "inputd/BusOnLoop.h"
#include "inputd/InputThread.h"
#include "platform/linux/evdev/EvdevTap.h"

namespace stillhand::platform::inputd {

struct ServiceOptions {
  evdev::InputPaths paths;
  // With no hold at all for this long, the service ends; D-Bus starts it again on demand.
  std::chrono::milliseconds idleExit{std::chrono::seconds(60)};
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
  // Drives `bus` on `event` itself (see BusOnLoop): the bus must not be attached to a loop.
  InputService(sd_event* event, sd_bus* bus, ServiceOptions options = {});
  ~InputService();
  InputService(const InputService&) = delete;
  InputService& operator=(const InputService&) = delete;

  // Publishes the object and watches the bus and logind. A negative errno on failure, with
  // what failed in `error`.
  int start(std::string& error);
  // Lets every device go (neutral clones, no grab) before the process ends.
  void shutdown();

  bool blocking() const { return blocking_; }
  std::size_t holders() const { return holders_.size(); }

 private:
  struct Holder {
    std::string name;     // unique bus name
    std::string session;  // logind session object path
    std::string seat;     // its session's seat: the hold covers that seat's devices only
    HoldState state = HoldState::inEffect;
    std::map<std::string, std::string> scrollMethods;  // device name -> method
    // device name -> {setting: value}: click method and tapping (HoldWithSettings)
    std::map<std::string, std::map<std::string, std::string>> settings;
  };

  static int onHold(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onHoldWithSettings(sd_bus_message* m, void* userdata, sd_bus_error* error);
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
  static int onLogindOwner(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onActiveAnswer(sd_bus_message* m, void* userdata, sd_bus_error*);
  // Whether a signal comes from the bus driver, or from logind's current unique name to all.
  static bool fromDriver(sd_bus_message* m);
  bool fromLogind(sd_bus_message* m) const;
  // Asks logind whether `session` is active, then suspends or resumes its holds.
  void askActive(const std::string& session);
  void sessionIs(const std::string& session, bool active);
  static int onIdle(sd_event_source*, uint64_t, void* userdata);
  static int onDevicesChanged(sd_event_source*, void* userdata);
  static int onNodesChanged(sd_event_source*, const struct inotify_event*, void* userdata);
  // Builds the device report anew; whether it reads differently from the kept one.
  bool refreshReport();
  void dropTap();
  // Runs on the input thread, per frame.
  static TapVerdict decide(std::uint32_t type, const ScrollFields& fields);
  // Told by the input thread that the tap took, refused or lost a device.
  static int onTapChanged(sd_event_source*, int, uint32_t, void* userdata);

  // One Hold being checked: the driver's credentials, then logind, then polkit, each
  // answer arriving on the loop like any other message.
  struct Check {
    InputService* service = nullptr;
    sd_bus_message* call = nullptr;  // the Hold, answered when the check ends
    std::string sender;
    std::uint32_t uid = 0, pid = 0;
    int pidfd = -1;  // the caller's process, pinned
    std::string session, seat;
    sd_bus_slot* slot = nullptr;  // the question in flight
    bool gone = false;            // the caller left the bus meanwhile
    bool sessionGone = false;     // its session ended meanwhile
    bool sessionChanged = false;  // its session's state changed meanwhile
  };
  static constexpr std::size_t kMaxChecks = 16;

  static int boundHoldArgument(sd_bus_message* m, sd_bus_error* error);
  static int boundSettingsArgument(sd_bus_message* m, sd_bus_error* error);
  void grantHold(sd_bus_message* m, const std::string& sender, const std::string& session,
                 const std::string& seat);
  int startCheck(sd_bus_message* m, const char* sender, sd_bus_error* error);
  static Check* step(sd_bus_message* reply, void* userdata);
  template <typename... Args>
  void ask(Check& check, const char* why, sd_bus_message_handler_t then, const char* destination,
           const char* path, const char* interface, const char* member, const char* types,
           Args... args);
  void askSession(Check& check);
  static int onCredentials(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSessionOfPid(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onUser(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onDisplay(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSessionProperties(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onPolkit(sd_bus_message* m, void* userdata, sd_bus_error*);
  static bool alive(int pidfd);
  // Ends a check: the hold is granted, or refused with `refusal`.
  void finish(Check& check, const char* refusal);
  void apply(Holder& holder, HoldEvent event);
  // Brings the tap and the idle timer in line with the holds; tells the bus what changed.
  void update();
  void devicesChanged();
  void armIdle();
  std::vector<evdev::DeviceStatus> devices();

  // What the holds in effect ask of the devices, as the input thread knows it.
  struct Wanted {
    std::set<std::string> seats;
    std::vector<Holder> holds;  // copies of the holds in effect
  };
  static std::string methodFor(const Wanted& wanted, const std::string& deviceName);
  static evdev::DeviceConfig configFor(const Wanted& wanted, const std::string& deviceName);

  sd_event* event_;
  sd_bus* bus_;
  // Outside the bus's own dispatch, the service calls sd-bus only from its own loop
  // callbacks (the device report's, the idle exit's), each telling busLoop_; the tap's
  // device callbacks never touch the bus.
  BusOnLoop busLoop_;
  ServiceOptions options_;

  // The input thread's side: touched only on that thread (through input_.run on this one).
  InputThread input_;
  evdev::EvdevTapService taps_;
  std::unique_ptr<evdev::ReportingTap> tap_;
  Wanted wanted_;

  int tapChanged_ = -1;  // an eventfd the input thread writes when the tap's devices change
  sd_event_source* tapChangedSource_ = nullptr;
  bool blocking_ = false;  // whether the tap is on, as this thread last made it
  std::string tapError_;   // why the tap could not be made, when it last could not
  std::vector<Holder> holders_;
  sd_bus_slot* object_ = nullptr;
  sd_bus_slot* nameMatch_ = nullptr;
  sd_bus_slot* sessionMatch_ = nullptr;
  sd_bus_slot* removedMatch_ = nullptr;
  sd_bus_slot* logindOwnerCall_ = nullptr;
  std::string logindOwner_;  // logind's unique name; empty while it has none
  struct ActiveQuery {
    InputService* service;
    std::string session;
    sd_bus_slot* slot;
  };
  std::list<ActiveQuery> activeQueries_;
  std::list<Check> checks_;
  sd_event_source* idle_ = nullptr;
  sd_event_source* devicesDefer_ = nullptr;
  sd_event_source* nodesWatch_ = nullptr;
  std::vector<evdev::DeviceStatus> report_;  // what Devices reads
  bool reportKnown_ = false;
  std::map<std::string, std::string> methodsApplied_;  // the scroll methods the tap runs with
  std::set<std::string> seatsHeld_;                    // the seats whose devices the tap takes
};

}  // namespace stillhand::platform::inputd
