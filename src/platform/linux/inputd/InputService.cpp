/*
 * Serves callers on the system bus who want input blocked, keeping one record per caller and one
 * input tap shared between them. A method call, or a signal that a bus name, session or session
 * state changed, moves records through nextHoldState(). update() then drops the finished records,
 * creates or removes the tap to match what is left, and sets the idle timer. The tap calls back
 * into this class for each device's scroll method and settings, which are looked up in the records
 * in effect. Property changes are announced on the bus, and with no record left for a while the
 * process ends.
 */
#include "platform/linux/inputd/InputService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "blocker/ScrollMethod.h"
#include "blocker/Verdict.h"
#include "platform/linux/evdev/NodeReport.h"
#include "platform/linux/inputd/BusHandles.h"
#include "platform/linux/inputd/Protocol.h"

#ifndef STILLHAND_VERSION
#define STILLHAND_VERSION "0"
#endif

namespace stillhand::platform::inputd {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";

// The one service of this process: the tap's callback is a plain function and finds it here.
InputService* theService = nullptr;

// Used only for the message nextHoldState() prints. The switch has no default label, so a compiler
// can warn about a newly added state, and "?" covers a value outside the enum.
constexpr const char* toString(HoldState s) {
  switch (s) {
    case HoldState::inEffect:
      return "inEffect";
    case HoldState::suspended:
      return "suspended";
    case HoldState::gone:
      return "gone";
  }
  return "?";
}

constexpr const char* toString(HoldEvent e) {
  switch (e) {
    case HoldEvent::sessionActive:
      return "sessionActive";
    case HoldEvent::sessionInactive:
      return "sessionInactive";
    case HoldEvent::released:
      return "released";
    case HoldEvent::nameLost:
      return "nameLost";
  }
  return "?";
}

// The result is the negative errno sd-bus derives from the error name, so `return refuse(...)`
// both fills in the D-Bus error and makes the caller's `< 0` test succeed.
int refuse(sd_bus_error* error, const char* why) {
  return sd_bus_error_set(error, kErrorNotAuthorized, why);
}

}  // namespace

// A pure function, with no effect on the tap. Repeated news changes nothing: sessionActive while
// inEffect returns inEffect. A suspended hold returns to inEffect on sessionActive, but nothing
// leads out of gone.
HoldState nextHoldState(HoldState state, HoldEvent event) {
  switch (state) {
    case HoldState::inEffect:
      switch (event) {
        case HoldEvent::sessionInactive:
          return HoldState::suspended;
        case HoldEvent::released:
        case HoldEvent::nameLost:
          return HoldState::gone;
        case HoldEvent::sessionActive:
          return state;
      }
      break;
    case HoldState::suspended:
      switch (event) {
        case HoldEvent::sessionActive:
          return HoldState::inEffect;
        case HoldEvent::released:
        case HoldEvent::nameLost:
          return HoldState::gone;
        case HoldEvent::sessionInactive:
          return state;
      }
      break;
    // No event is expected here, because update() erases gone holders before the next event can
    // reach them. One that does arrive is reported below and the state stays gone.
    case HoldState::gone:
      break;
  }
  std::fprintf(stderr, "stillhand-inputd: bug: hold: event %s in state %s\n", toString(event),
               toString(state));
  return state;
}

// Takes its own references to the event loop and the bus, which the destructor drops. The paths
// are read from options_, not from the parameter, which has been moved from by then; this relies
// on options_ being declared before taps_ in the class.
InputService::InputService(sd_event* event, sd_bus* bus, ServiceOptions options)
    : event_(sd_event_ref(event)),
      bus_(sd_bus_ref(bus)),
      options_(std::move(options)),
      watcher_(event),
      taps_(watcher_, options_.paths) {
  theService = this;
  taps_.setOnChange([this] { devicesChanged(); });
  // "default", and anything a device cannot take, leaves libinput's default for it.
  taps_.setScrollMethods(
      [this](const std::string& name) { return parseScrollMethod(methodFor(name)); });
  // Both callbacks look the device up in holders_ at the moment they are called, so they answer
  // from the current holds and not from a copy made here. They capture `this`, which is why the
  // object must stay at one address.
  taps_.setDeviceConfigs([this](const std::string& name) { return configFor(name); });
}

InputService::~InputService() {
  // The tap goes first, while the bus and the event loop are still referenced. The unref calls
  // below accept null, so an object whose start() failed or was never called can be destroyed too.
  shutdown();
  sd_bus_slot_unref(object_);
  sd_bus_slot_unref(nameMatch_);
  sd_bus_slot_unref(sessionMatch_);
  sd_bus_slot_unref(removedMatch_);
  sd_event_source_disable_unref(idle_);
  sd_event_source_disable_unref(devicesDefer_);
  // taps_ is a member and so outlives this body. A change it reported from now on would reach
  // devicesChanged(), whose event source has just been released.
  taps_.setOnChange(nullptr);
  if (theService == this) theService = nullptr;
  sd_bus_unref(bus_);
  sd_event_unref(event_);
}

void InputService::shutdown() {
  // The holds are dropped directly, without update(), so no signal is sent and the idle timer is
  // not set. A second call finds no tap and does nothing.
  holders_.clear();
  if (tap_) {
    tap_->enable(false);
    tap_.reset();
  }
}

int InputService::start(std::string& error) {
  // Static because sd-bus keeps a pointer to the table and does not copy it. The UNPRIVILEGED flag
  // lets ordinary users reach the methods at all; whether a caller may hold is decided in
  // authorise().
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD_WITH_ARGS("Hold", SD_BUS_ARGS("a{ss}", scroll_methods), SD_BUS_NO_RESULT,
                              &InputService::onHold, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS(kHoldWithSettings, SD_BUS_ARGS("a{sa{ss}}", settings),
                              SD_BUS_NO_RESULT, &InputService::onHoldWithSettings,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Release", "", "", &InputService::onRelease, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("Blocking", "b", &InputService::getBlocking, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Devices", "a(ssssss)", &InputService::getDevices, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("DeviceSettings", "a(sssss)", &InputService::getDeviceSettings, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Version", "s", &InputService::getVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  int rc = sd_bus_add_object_vtable(bus_, &object_, kObjectPath, kInterface, vtable, this);
  if (rc < 0) {
    error = std::string("publishing ") + kObjectPath + ": " + std::strerror(-rc);
    return rc;
  }
  // Callers that leave the bus, sessions that change or end. Watched before the first
  // hold is taken, so no departure can slip between a hold and its watch.
  rc = sd_bus_match_signal(bus_, &nameMatch_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameOwnerChanged",
                           &InputService::onNameOwnerChanged, this);
  // Each further match is added only if the one before succeeded, so the first failure falls
  // through to the shared error return below.
  if (rc >= 0) {
    rc = sd_bus_add_match(bus_, &sessionMatch_,
                          "type='signal',sender='org.freedesktop.login1',"
                          "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                          "arg0='org.freedesktop.login1.Session'",
                          &InputService::onSessionChanged, this);
  }
  if (rc >= 0) {
    rc = sd_bus_match_signal(bus_, &removedMatch_, kLogind, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "SessionRemoved",
                             &InputService::onSessionRemoved, this);
  }
  if (rc < 0) {
    error = std::string("watching the bus: ") + std::strerror(-rc);
    return rc;
  }
  // The countdown starts with the service, so one that was started but never given a hold also
  // ends after idleExit.
  armIdle();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Methods and properties

int InputService::onHold(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  // The whole argument is read and checked before hold() is called, so a malformed or oversized
  // request leaves an existing hold of the same caller as it was.
  auto& self = *static_cast<InputService*>(userdata);
  std::map<std::string, std::string> methods;
  int rc = sd_bus_message_enter_container(m, 'a', "{ss}");
  if (rc < 0) return rc;
  for (;;) {
    const char* name = nullptr;
    const char* method = nullptr;
    rc = sd_bus_message_read(m, "{ss}", &name, &method);
    if (rc < 0) return rc;
    if (rc == 0) break;
    if (methods.size() >= kMaxScrollMethods || std::strlen(name) > kMaxDeviceNameLength ||
        !isScrollMethod(method)) {
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                               "scroll methods: at most %zu devices, names up to %zu bytes, "
                               "methods default, two-finger, edge, button or none",
                               kMaxScrollMethods, kMaxDeviceNameLength);
    }
    // Copies both strings, which point into the message. A name that occurs twice keeps its last
    // method.
    methods[name] = method;
  }
  sd_bus_message_exit_container(m);
  // The empty settings replace whatever the same caller gave earlier through HoldWithSettings: a
  // new hold call replaces the old data and does not add to it.
  return self.hold(m, std::move(methods), {}, error);
}

// The versioned hold: each device's settings, bounded as Hold's methods are.
int InputService::onHoldWithSettings(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<InputService*>(userdata);
  std::map<std::string, std::string> methods;
  std::map<std::string, std::map<std::string, std::string>> settings;
  auto invalid = [&] {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                             "device settings: at most %zu devices, names up to %zu bytes, at "
                             "most %zu settings each: scroll-method, click-method, tap, drag, "
                             "drag-lock with their values",
                             kMaxScrollMethods, kMaxDeviceNameLength, kMaxSettingsPerDevice);
  };
  int rc = sd_bus_message_enter_container(m, 'a', "{sa{ss}}");
  if (rc < 0) return rc;
  for (;;) {
    rc = sd_bus_message_enter_container(m, 'e', "sa{ss}");
    if (rc < 0) return rc;
    if (rc == 0) break;
    const char* name = nullptr;
    if ((rc = sd_bus_message_read(m, "s", &name)) < 0) return rc;
    if (settings.size() >= kMaxScrollMethods || std::strlen(name) > kMaxDeviceNameLength) {
      return invalid();
    }
    // Creates the device's entry even if no setting follows or only a scroll method does.
    // configFor() then finds that entry and stops there, with libinput's defaults for click and
    // tapping.
    std::map<std::string, std::string>& mine = settings[name];
    if ((rc = sd_bus_message_enter_container(m, 'a', "{ss}")) < 0) return rc;
    for (;;) {
      const char* key = nullptr;
      const char* value = nullptr;
      rc = sd_bus_message_read(m, "{ss}", &key, &value);
      if (rc < 0) return rc;
      if (rc == 0) break;
      if (mine.size() >= kMaxSettingsPerDevice || !isSetting(key, value)) return invalid();
      // The scroll method goes to the same map that Hold fills, the rest stays per device. {"pad":
      // {"scroll-method": "edge", "tap": "on"}} gives methods["pad"] = "edge" and settings["pad"]
      // = {"tap": "on"}.
      if (key == kSettingScrollMethod) {
        methods[name] = value;
      } else {
        mine[key] = value;
      }
    }
    // Leaves the inner array and then the dict entry. Both must be closed, innermost first, before
    // the loop can enter the next device's entry.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return self.hold(m, std::move(methods), std::move(settings), error);
}

// The common end of both hold methods. Authorisation comes before any change to holders_, so a
// refused caller neither gains a hold nor alters the one it has. A caller has at most one record:
// a repeated call renews it.
int InputService::hold(sd_bus_message* m, std::map<std::string, std::string> methods,
                       std::map<std::string, std::map<std::string, std::string>> settings,
                       sd_bus_error* error) {
  InputService& self = *this;
  int rc = 0;
  // The unique name the bus itself puts on the message, not something the caller writes. It is
  // also the name NameOwnerChanged reports when the connection ends.
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender) return refuse(error, "no sender");
  std::string session;
  if ((rc = self.authorise(sender, session, error)) < 0) return rc;

  auto it = std::find_if(self.holders_.begin(), self.holders_.end(),
                         [&](const Holder& h) { return h.name == sender; });
  if (it == self.holders_.end()) {
    self.holders_.push_back(
        Holder{sender, session, HoldState::inEffect, std::move(methods), std::move(settings)});
  } else {
    // Authorised just now, so its session is active.
    it->session = session;
    it->scrollMethods = std::move(methods);
    it->settings = std::move(settings);
    // A suspended hold is in effect again at once, without waiting for logind's signal; one
    // already in effect stays so.
    self.apply(*it, HoldEvent::sessionActive);
  }
  self.update();
  // update() wanted a tap and could not get one. The caller is told of the failure, so its record
  // must not stay behind and start blocking later; the second update() also restarts the idle
  // timer if no holder is left.
  if (!self.tap_) {
    std::erase_if(self.holders_, [&](const Holder& h) { return h.name == sender; });
    self.update();
    return sd_bus_error_setf(error, kErrorNoDevices, "cannot take the input devices: %s",
                             self.taps_.lastError().c_str());
  }
  // update() announces devices only when blocking switches on or off. A renewed hold can change
  // methods or settings while blocking stays on, so the change is announced here as well.
  self.devicesChanged();
  return sd_bus_reply_method_return(m, "");
}

int InputService::onRelease(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // Needs no authorisation, since only records under the sender's own name are touched. A caller
  // without a hold gets a normal reply too.
  auto& self = *static_cast<InputService*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  for (Holder& h : self.holders_) {
    if (sender && h.name == sender) self.apply(h, HoldEvent::released);
  }
  self.update();
  return sd_bus_reply_method_return(m, "");
}

int InputService::getBlocking(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
  const int on = static_cast<InputService*>(userdata)->blocking() ? 1 : 0;
  return sd_bus_message_append(reply, "b", on);
}

int InputService::getDevices(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
  const auto& self = *static_cast<InputService*>(userdata);
  int rc = sd_bus_message_open_container(reply, 'a', "(ssssss)");
  if (rc < 0) return rc;
  for (const evdev::DeviceStatus& d : self.devices()) {
    rc = sd_bus_message_append(reply, "(ssssss)", d.node.c_str(), d.name.c_str(), d.kind.c_str(),
                               d.state.c_str(), d.clone.c_str(), d.method.c_str());
    if (rc < 0) return rc;
  }
  return sd_bus_message_close_container(reply);
}

int InputService::getDeviceSettings(sd_bus*, const char*, const char*, const char*,
                                    sd_bus_message* reply, void* userdata, sd_bus_error*) {
  const auto& self = *static_cast<InputService*>(userdata);
  int rc = sd_bus_message_open_container(reply, 'a', "(sssss)");
  if (rc < 0) return rc;
  for (const evdev::DeviceStatus& d : self.devices()) {
    // Devices with no click method to report are left out, so this array can be shorter than
    // Devices. Match the two by node, not by position.
    if (d.click.empty()) continue;
    rc = sd_bus_message_append(reply, "(sssss)", d.node.c_str(), d.click.c_str(), d.tap.c_str(),
                               d.drag.c_str(), d.dragLock.c_str());
    if (rc < 0) return rc;
  }
  return sd_bus_message_close_container(reply);
}

int InputService::getVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", STILLHAND_VERSION);
}

// Only what the tap may take has a scroll method to speak of: the tap names the method of
// what it holds, and the report resolves the rest from sysfs as the tap would.
std::vector<evdev::DeviceStatus> InputService::devices() const {
  // While blocking, the tap's own view is reported, including the state and clone of what it
  // holds.
  if (tap_) return tap_->status();
  // Not blocking: every node as sysfs describes it, without opening anything.
  return evdev::reportNodes(options_.paths, {}, evdev::state::kBlockingOff, &taps_.scrollMethods());
}

// Holders are searched in the order they first came, and the first one in effect that names the
// device decides. If the first says "default" for a pad and the second "edge", the answer is
// "default"; if the first does not name the pad, it is "edge".
std::string InputService::methodFor(const std::string& deviceName) const {
  for (const Holder& h : holders_) {
    if (h.state != HoldState::inEffect) continue;
    if (auto it = h.scrollMethods.find(deviceName); it != h.scrollMethods.end()) return it->second;
  }
  return "default";
}

// The first holder in effect with an entry for the device supplies the whole config; entries of
// several holders are not merged. methodFor() searches separately, so the scroll method may come
// from another holder.
evdev::DeviceConfig InputService::configFor(const std::string& deviceName) const {
  evdev::DeviceConfig config;
  for (const Holder& h : holders_) {
    if (h.state != HoldState::inEffect) continue;
    const auto it = h.settings.find(deviceName);
    if (it == h.settings.end()) continue;
    // Three outcomes: a missing key or "default" gives no value, which leaves libinput's default;
    // "on" gives true; any other value gives false.
    auto flag = [&](std::string_view key) -> std::optional<bool> {
      const auto v = it->second.find(std::string(key));
      if (v == it->second.end() || v->second == "default") return std::nullopt;
      return v->second == "on";
    };
    if (const auto c = it->second.find(std::string(kSettingClickMethod)); c != it->second.end()) {
      config.clickMethod = parseClickMethod(c->second);
    }
    config.tap = {flag(kSettingTap), flag(kSettingDrag), flag(kSettingDragLock)};
    return config;
  }
  return config;
}

// ---------------------------------------------------------------------------------------
// Who may hold

int InputService::authorise(const char* sender, std::string& session, sd_bus_error* error) {
  // Every failed question ends in a refusal, so an unreachable logind or polkit means no hold.
  // `session` is filled in before the later checks, so it counts only when the result is 0.
  BusError e;
  Message reply;
  std::uint32_t pid = 0;
  int rc = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID", &e.e, &reply.m,
                              "s", sender);
  if (rc < 0 || sd_bus_message_read(reply.m, "u", &pid) < 0) {
    return refuse(error, "the caller's process is unknown");
  }

  // logind over the bus, so that whatever answers for logind is asked, never its files.
  Message sessionReply;
  rc =
      sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSessionByPID", &e.e, &sessionReply.m, "u", pid);
  const char* path = nullptr;
  if (rc < 0 || sd_bus_message_read(sessionReply.m, "o", &path) < 0 || !path) {
    // Desktops start apps in scopes of the user's service manager, outside the login
    // session: such a caller speaks for its user's graphical session, as polkit takes it.
    sd_bus_error_free(&e.e);
    if (!displaySessionOf(sender, session)) {
      return refuse(error, "the caller is in no login session");
    }
  } else {
    session = path;
  }
  path = session.c_str();
  // sd-bus writes a D-Bus boolean as an int, so these must not be bool.
  int active = 0, remote = 0;
  if (sd_bus_get_property_trivial(bus_, kLogind, path, kSessionInterface, "Active", &e.e, 'b',
                                  &active) < 0 ||
      sd_bus_get_property_trivial(bus_, kLogind, path, kSessionInterface, "Remote", &e.e, 'b',
                                  &remote) < 0) {
    return refuse(error, "the caller's session cannot be asked about");
  }
  Message seatReply;
  const char* seat = nullptr;
  const char* seatPath = nullptr;
  if (sd_bus_get_property(bus_, kLogind, path, kSessionInterface, "Seat", &e.e, &seatReply.m,
                          "(so)") < 0 ||
      sd_bus_message_read(seatReply.m, "(so)", &seat, &seatPath) < 0) {
    return refuse(error, "the caller's seat is unknown");
  }
  if (!active) return refuse(error, "the caller's session is not the active one");
  if (remote) return refuse(error, "the caller's session is remote");
  // With the default seat, a session on "seat1" is refused, and so is one that logind reports
  // without a seat.
  if (!seat || options_.seat != seat) {
    return refuse(error, "the caller's session is not on the input devices' seat");
  }

  // polkit, about the caller's bus name (not its pid, which could be reused), never asking.
  Message auth;
  // The subject is the kind "system-bus-name" with one detail, "name", holding the sender. After
  // the action come zero details and flags 0, which leaves out user interaction: an action that
  // needs a password prompt counts as not authorised.
  rc = sd_bus_call_method(bus_, kPolkit, "/org/freedesktop/PolicyKit1/Authority",
                          "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", &e.e,
                          &auth.m, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", sender,
                          kAction, 0, 0U, "");
  int authorized = 0, challenge = 0;
  if (rc < 0 || sd_bus_message_enter_container(auth.m, 'r', "bba{ss}") < 0 ||
      sd_bus_message_read(auth.m, "bb", &authorized, &challenge) < 0) {
    return refuse(error, "polkit did not answer");
  }
  if (!authorized) return refuse(error, "polkit does not allow this caller to block input");
  return 0;
}

bool InputService::displaySessionOf(const char* sender, std::string& session) {
  // Goes from bus name to uid, from uid to logind's user object, and from there to its Display
  // property. A local error object is used, so the caller only sees true or false. The session
  // found here still has to pass the active, remote, seat and polkit checks in authorise().
  BusError e;
  Message uidReply, userReply, displayReply;
  std::uint32_t uid = 0;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixUser", &e.e, &uidReply.m, "s",
                         sender) < 0 ||
      sd_bus_message_read(uidReply.m, "u", &uid) < 0) {
    return false;
  }
  const char* user = nullptr;
  if (sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetUser", &e.e, &userReply.m, "u", uid) < 0 ||
      sd_bus_message_read(userReply.m, "o", &user) < 0 || !user) {
    return false;
  }
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_get_property(bus_, kLogind, user, "org.freedesktop.login1.User", "Display", &e.e,
                          &displayReply.m, "(so)") < 0 ||
      sd_bus_message_read(displayReply.m, "(so)", &id, &path) < 0 || !id || !*id || !path) {
    return false;  // no graphical session
  }
  session = path;
  return true;
}

// ---------------------------------------------------------------------------------------
// Holds over time

void InputService::apply(Holder& holder, HoldEvent event) {
  holder.state = nextHoldState(holder.state, event);
}

void InputService::update() {
  std::erase_if(holders_, [](const Holder& h) { return h.state == HoldState::gone; });
  const bool want = std::any_of(holders_.begin(), holders_.end(),
                                [](const Holder& h) { return h.state == HoldState::inEffect; });
  // Remembered before the tap is touched, so the change can be seen at the end. A second holder
  // joining leaves blocking on, and no Blocking signal is sent.
  const bool was = blocking();
  if (want && !tap_) {
    // This may yield no tap. blocking() then stays false, which is how hold() notices the failure.
    tap_ = taps_.createReportingTap(&InputService::decide);
    if (tap_) tap_->enable(true);
  } else if (want) {
    // Holds came, went or were renewed with other methods: the running filters follow.
    tap_->scrollMethodsChanged();
  } else if (tap_) {
    // Every clone gets its neutral frame and every grab goes, before anything else runs.
    tap_->enable(false);
    tap_.reset();
  }
  if (was != blocking()) {
    sd_bus_emit_properties_changed(bus_, kObjectPath, kInterface, "Blocking", nullptr);
    devicesChanged();
  }
  armIdle();
}

// Static because the tap takes a plain function. The verdict itself comes from swipeVerdict();
// only the re-enable request is acted on here, through theService.
TapVerdict InputService::decide(std::uint32_t type, const ScrollFields& fields) {
  const TapVerdict verdict = swipeVerdict(type, fields);
  // A device interrupted by SYN_DROPPED resyncs as soon as the tap is switched on again.
  if (verdict == TapVerdict::reenableTap && theService && theService->tap_) {
    theService->tap_->enable(true);
  }
  return verdict;
}

int InputService::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || !after) return 0;
  // A name that still has an owner has only appeared or changed hands. An empty new owner means
  // the connection is gone.
  if (*after != '\0') return 0;
  bool any = false;
  for (Holder& h : self.holders_) {
    if (h.name == name) {
      self.apply(h, HoldEvent::nameLost);
      any = true;
    }
  }
  if (any) self.update();
  return 0;
}

int InputService::onSessionChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  // The match covers every logind session, so signals for sessions without a holder are dropped
  // before the body is read.
  const char* path = sd_bus_message_get_path(m);
  if (!path || std::none_of(self.holders_.begin(), self.holders_.end(),
                            [&](const Holder& h) { return h.session == path; })) {
    return 0;
  }
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
  // -1 means the signal has not given a value for Active; 0 and 1 are real answers. Without that
  // third value, a change to some other property would look like the session going inactive.
  int active = -1;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* property = nullptr;
    if (sd_bus_message_read(m, "s", &property) < 0) return 0;
    if (std::strcmp(property, "Active") == 0) {
      int value = 0;
      if (sd_bus_message_read(m, "v", "b", &value) < 0) return 0;
      active = value;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  if (active < 0) {
    // Invalidated without a value: ask.
    const char* invalidated = nullptr;
    bool named = false;
    if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
      while (sd_bus_message_read(m, "s", &invalidated) > 0) {
        named = named || std::strcmp(invalidated, "Active") == 0;
      }
    }
    if (!named) return 0;
    BusError e;
    int value = 0;
    // A session that cannot be asked about counts as not active.
    active = sd_bus_get_property_trivial(self.bus_, kLogind, path, kSessionInterface, "Active",
                                         &e.e, 'b', &value) >= 0 &&
             value;
  }
  // Several callers can share one session, so all of its holders change state before the single
  // update().
  for (Holder& h : self.holders_) {
    if (h.session == path) {
      self.apply(h, active ? HoldEvent::sessionActive : HoldEvent::sessionInactive);
    }
  }
  self.update();
  return 0;
}

int InputService::onSessionRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(m, "so", &id, &path) < 0 || !path) return 0;
  bool any = false;
  for (Holder& h : self.holders_) {
    if (h.session == path) {
      // A removed session ends the hold for good, just as a lost name does, even if the caller is
      // still on the bus.
      self.apply(h, HoldEvent::nameLost);
      any = true;
    }
  }
  if (any) self.update();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Timers

void InputService::armIdle() {
  // A suspended hold counts as well, so the service stays alive to resume it when the session
  // becomes active again.
  if (!holders_.empty()) {
    if (idle_) sd_event_source_set_enabled(idle_, SD_EVENT_OFF);
    return;
  }
  const auto usec = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(options_.idleExit).count());
  if (!idle_) {
    sd_event_add_time_relative(event_, &idle_, CLOCK_MONOTONIC, usec, 0, &InputService::onIdle,
                               this);
    return;
  }
  int enabled = SD_EVENT_OFF;
  sd_event_source_get_enabled(idle_, &enabled);
  // Further update() calls without holders do not restart the countdown, so they cannot keep
  // postponing the exit.
  if (enabled != SD_EVENT_OFF) return;  // already counting down
  // The new time is set before the source is enabled; with the old, already passed time it would
  // fire at once.
  sd_event_source_set_time_relative(idle_, usec);
  sd_event_source_set_enabled(idle_, SD_EVENT_ONESHOT);
}

int InputService::onIdle(sd_event_source*, uint64_t, void* userdata) {
  auto& self = *static_cast<InputService*>(userdata);
  if (!self.holders_.empty()) return 0;
  // Let go of the name first, so a caller from now on starts a new copy.
  sd_bus_release_name(self.bus_, kBusName);
  // The event loop is about to end and would not send what is still queued, so the release is
  // pushed out now.
  sd_bus_flush(self.bus_);
  return sd_event_exit(self.event_, 0);
}

void InputService::devicesChanged() {
  // The signal is sent from a deferred one-shot source. Several changes before the loop next runs
  // it, such as update() and hold() both reporting, give one signal. If the source could not be
  // created, the pointer stays null and the next change tries again.
  if (devicesDefer_) {
    sd_event_source_set_enabled(devicesDefer_, SD_EVENT_ONESHOT);
    return;
  }
  sd_event_add_defer(event_, &devicesDefer_, &InputService::onDevicesChanged, this);
  if (devicesDefer_) sd_event_source_set_enabled(devicesDefer_, SD_EVENT_ONESHOT);
}

int InputService::onDevicesChanged(sd_event_source*, void* userdata) {
  auto& self = *static_cast<InputService*>(userdata);
  // Only names are passed; sd-bus calls getDevices() and getDeviceSettings() to fill in the
  // values, so the signal carries the state at this moment and not that of the first change.
  sd_bus_emit_properties_changed(self.bus_, kObjectPath, kInterface, "Devices", "DeviceSettings",
                                 nullptr);
  return 0;
}

}  // namespace stillhand::platform::inputd
