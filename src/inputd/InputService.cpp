/*
 * Serves Hold and Release on the bus and, while a hold is in effect, keeps a tap on the input
 * devices. A Hold is bounded, then its caller goes through a chain of asynchronous questions to
 * the bus driver, logind and polkit; finish() ends the chain by refusing or by calling
 * grantHold(). Holds change state through apply(), and update() then turns the list of holders
 * into the tap, the Blocking property and the idle timer. The holders live on the bus loop's
 * thread, while wanted_ and tap_ are reached through input_.run, so the two threads meet there.
 * Handlers run by timers or deferred sources must call busLoop_.changed() after using the bus.
 */
#include "inputd/InputService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "blocker/Verdict.h"
#include "blocker/libinput/ScrollMethod.h"
#include "inputd/Protocol.h"
#include "platform/linux/evdev/CloneIdentity.h"
#include "platform/linux/evdev/NodeReport.h"

#ifndef STILLHAND_VERSION
#define STILLHAND_VERSION "0"
#endif

namespace stillhand::platform::inputd {
namespace {

// Serves as bus name, interface name and the sender that fromDriver() compares with, since the bus
// driver uses the same string for all three.
constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";

// The one service of this process: the tap's callback is a plain function and finds it here.
InputService* theService = nullptr;

constexpr const char* toString(HoldState s) {
  switch (s) {
    case HoldState::inEffect:
      return "inEffect";
    case HoldState::suspended:
      return "suspended";
    case HoldState::gone:
      return "gone";
  }
  // The switch has no default, so a compiler can warn when a state is added without a name; a
  // value outside the enum ends up here.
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

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string& text) {
  // Works byte by byte: the lead byte gives the sequence length and the smallest code point that
  // length may carry. A length of 0 marks a byte that cannot start a sequence, such as a stray
  // continuation byte.
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    // The length test comes before the continuation bytes are read, so a sequence cut off by the
    // end of the text is rejected without reading past it.
    bool ok = len > 0 && i + len <= n;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E2 82 AC that gives 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which
    // is U+20AC.
    std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
    ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && (len > 1 || c != 0);
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      // Skips one byte rather than the whole claimed sequence, so valid text right after a bad
      // lead byte survives. C0 80 decodes to 0, below the minimum 0x80, so C0 is replaced, and
      // then 80 is replaced as a stray byte: two replacements. A NUL byte is replaced too, as a
      // bus string cannot hold one.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Fills the error and returns the negative errno sd-bus maps it to; a method handler that returns
// this makes sd-bus send the error as the reply.
int refuse(sd_bus_error* error, const char* why) {
  return sd_bus_error_set(error, kErrorNotAuthorized, why);
}

}  // namespace

// Pure transition table of a hold: inEffect and suspended alternate with the session's activity,
// and both end in gone. It changes nothing itself; apply() stores the result.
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
          // Repeats are expected here: a caller that renews its hold sends sessionActive to a hold
          // already in effect, and logind may confirm what was known.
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
    // gone is final. Holders in it are erased by the next update(), so an event that still reaches
    // one is logged as a bug and leaves the state as it was.
    case HoldState::gone:
      break;
  }
  std::fprintf(stderr, "stillhand-inputd: bug: hold: event %s in state %s\n", toString(event),
               toString(state));
  return state;
}

// Wires the callbacks but publishes nothing; that waits for start(). The seat, scroll-method and
// config callbacks read wanted_, which update() replaces inside input_.run, so they must be called
// on the input thread too.
InputService::InputService(sd_event* event, sd_bus* bus, ServiceOptions options)
    : event_(sd_event_ref(event)),
      bus_(sd_bus_ref(bus)),
      busLoop_(bus, event, SD_EVENT_PRIORITY_NORMAL),
      options_(std::move(options)),
      taps_(input_.watcher(), options_.paths) {
  theService = this;
  // On the input thread; the report is rebuilt on this one.
  taps_.setOnChange([this] {
    // An eventfd takes exactly eight bytes and adds them to its counter, so several changes before
    // the loop wakes merge into one notice.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(tapChanged_, &one, sizeof one);
  });
  taps_.setSeats([this](const std::string& seat) { return wanted_.seats.count(seat) > 0; });
  // "default", and anything a device cannot take, leaves libinput's default for it.
  taps_.setScrollMethods(
      [this](const std::string& name) { return parseScrollMethod(methodFor(wanted_, name)); });
  taps_.setDeviceConfigs([this](const std::string& name) { return configFor(wanted_, name); });
}

// The order matters: the tap is dropped while the input thread still runs, the thread is stopped,
// and then everything that could call back into this object is released before the bus and the
// event loop are let go.
InputService::~InputService() {
  shutdown();
  // Nothing runs on the input thread from here on; what it held goes on this one.
  input_.stop();
  // Releasing a slot cancels its callback. These were registered with this object as userdata, so
  // none may outlive it.
  sd_bus_slot_unref(object_);
  sd_bus_slot_unref(nameMatch_);
  sd_bus_slot_unref(sessionMatch_);
  sd_bus_slot_unref(removedMatch_);
  sd_bus_slot_unref(logindOwnerCall_);
  for (ActiveQuery& q : activeQueries_)
    sd_bus_slot_unref(q.slot);
  // A check still waiting for an answer owns three things: the slot of its pending question, a
  // reference to the caller's message and possibly a pidfd.
  for (Check& c : checks_) {
    sd_bus_slot_unref(c.slot);
    sd_bus_message_unref(c.call);
    if (c.pidfd >= 0) ::close(c.pidfd);
  }
  sd_event_source_disable_unref(idle_);
  sd_event_source_disable_unref(devicesDefer_);
  sd_event_source_disable_unref(nodesWatch_);
  sd_event_source_disable_unref(tapChangedSource_);
  // Closed after its event source is gone, so the loop does not keep watching a descriptor number
  // that may be reused.
  if (tapChanged_ >= 0) ::close(tapChanged_);
  taps_.setOnChange(nullptr);
  if (theService == this) theService = nullptr;
  // Drops this object's own reference. busLoop_ took another in its constructor and gives it back
  // when the members are destroyed, after this body.
  sd_bus_unref(bus_);
  sd_event_unref(event_);
}

// Ends blocking without going through update(), so no property signal is sent and the idle timer
// is not armed. It may be called again, as the destructor does: dropTap() does nothing without a
// tap.
void InputService::shutdown() {
  holders_.clear();
  input_.run([this] { dropTap(); });
  blocking_ = false;
}

// Returns 0, or a negative errno with `error` saying which step failed. What was set up before a
// failure stays in the members and is released by the destructor.
int InputService::start(std::string& error) {
  if (!busLoop_.ok()) {
    error = "driving the bus on the event loop: out of memory or no connection";
    return -ENOMEM;
  }
  if (!input_.ok()) {
    error = "starting the input thread: out of memory";
    return -ENOMEM;
  }
  // Non-blocking, so the writer on the input thread cannot be held up by the counter, nor the
  // reader on the loop by an empty one.
  tapChanged_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (tapChanged_ < 0) {
    // Saved first, because building the message may allocate and change errno.
    const int err = errno;
    error = std::string("the input thread's notices (eventfd): ") + std::strerror(err);
    return -err;
  }
  if (const int rc = sd_event_add_io(event_, &tapChangedSource_, tapChanged_, EPOLLIN,
                                     &InputService::onTapChanged, this);
      rc < 0) {
    error = std::string("watching the input thread's notices: ") + std::strerror(-rc);
    return rc;
  }
  // Static because sd-bus keeps a pointer to the table instead of copying it. The handlers that
  // take holds are marked unprivileged, so any bus user may call them as far as sd-bus is
  // concerned; startCheck() decides who gets a hold.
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
  // hold is taken, so no departure can slip between a hold and its watch. Anyone may send
  // us a signal addressed to us alone, whatever its match rule says: each handler checks
  // who sent it (the bus driver, or logind's current unique name).
  rc = sd_bus_match_signal(bus_, &nameMatch_, kDriver, "/org/freedesktop/DBus", kDriver,
                           "NameOwnerChanged", &InputService::onNameOwnerChanged, this);
  // Each registration runs only if the one before succeeded, so a single test at the end reports
  // the first failure.
  if (rc >= 0) {
    // A written-out rule, since sd_bus_match_signal cannot filter on arg0. The filter keeps
    // property changes of logind's other objects, such as users and seats, from waking the
    // service.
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
  // logind's unique name now; NameOwnerChanged keeps it current from here on.
  if (rc >= 0) {
    rc =
        sd_bus_call_method_async(bus_, &logindOwnerCall_, kDriver, "/org/freedesktop/DBus", kDriver,
                                 "GetNameOwner", &InputService::onLogindOwner, this, "s", kLogind);
  }
  if (rc < 0) {
    error = std::string("watching the bus: ") + std::strerror(-rc);
    return rc;
  }
  // Nodes that come, go or change their access: the kept report follows, blocking or not.
  if (sd_event_add_inotify(event_, &nodesWatch_, options_.paths.devInput.c_str(),
                           IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM,
                           &InputService::onNodesChanged, this) < 0) {
    // Not fatal: the report is still rebuilt when the tap reports a change or a hold is taken.
    std::fprintf(stderr, "stillhand-inputd: cannot watch %s; the device report may lag\n",
                 options_.paths.devInput.c_str());
  }
  // Records a crashed copy left behind: none of its clones exists any more.
  evdev::removeStaleRecords(options_.paths);
  // Starts the countdown at once, so a copy that is started and never gets a hold still exits
  // after idleExit.
  armIdle();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Methods and properties

// Refusal costs the loop next to nothing: the argument is bounded (entries, duplicates
// included, and bytes) before anything else, and the caller is authorised before it is read
// in full. The checks run asynchronously, so frames keep flowing while a caller is asked
// about; the reply goes out once logind and polkit have answered.
int InputService::onHold(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<InputService*>(userdata);
  // A negative return ends the call with the error that was filled in; no check has been created
  // by then, so nothing needs undoing.
  if (const int rc = boundHoldArgument(m, error); rc < 0) return rc;
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender) return refuse(error, "no sender");
  return self.startCheck(m, sender, error);
}

// Reads the whole argument without storing any of it, then rewinds. The strings point into the
// message, so even a large argument costs no copies here.
int InputService::boundHoldArgument(sd_bus_message* m, sd_bus_error* error) {
  int rc = sd_bus_message_enter_container(m, 'a', "{ss}");
  if (rc < 0) return rc;
  for (std::size_t entries = 0;; ++entries) {
    const char* name = nullptr;
    const char* method = nullptr;
    rc = sd_bus_message_read(m, "{ss}", &name, &method);
    if (rc < 0) return rc;
    if (rc == 0) break;
    // The count is tested after an entry was read, so with a limit of 2 the indexes 0 and 1 pass
    // and the third entry, index 2, is refused. The same device named twice counts as two.
    if (entries >= kMaxScrollMethods || std::strlen(name) > kMaxDeviceNameLength ||
        !isScrollMethod(method)) {
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                               "scroll methods: at most %zu devices, names up to %zu bytes, "
                               "methods default, two-finger, edge, button or none",
                               kMaxScrollMethods, kMaxDeviceNameLength);
    }
  }
  // Back to the start of the message: grantHold() reads the same argument again once the checks
  // are done, and would otherwise find it already consumed.
  return sd_bus_message_rewind(m, 1);
}

// The versioned hold: each device's settings. Bounded before anything else, as Hold's
// argument is, duplicates included; the caller is then checked as for Hold.
int InputService::onHoldWithSettings(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<InputService*>(userdata);
  if (const int rc = boundSettingsArgument(m, error); rc < 0) return rc;
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender) return refuse(error, "no sender");
  return self.startCheck(m, sender, error);
}

int InputService::boundSettingsArgument(sd_bus_message* m, sd_bus_error* error) {
  auto invalid = [&] {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                             "device settings: at most %zu devices, names up to %zu bytes, at "
                             "most %zu settings each: scroll-method, click-method, tap, drag, "
                             "drag-lock with their values",
                             kMaxScrollMethods, kMaxDeviceNameLength, kMaxSettingsPerDevice);
  };
  // Two nested loops over a map of maps. Entering or reading at the end of an array gives 0, which
  // ends that loop, while a negative value is a malformed message and is returned as it is.
  int rc = sd_bus_message_enter_container(m, 'a', "{sa{ss}}");
  if (rc < 0) return rc;
  for (std::size_t devices = 0;; ++devices) {
    rc = sd_bus_message_enter_container(m, 'e', "sa{ss}");
    if (rc < 0) return rc;
    if (rc == 0) break;
    const char* name = nullptr;
    if ((rc = sd_bus_message_read(m, "s", &name)) < 0) return rc;
    // Tested before the inner map is opened, so a device over the limit is refused without reading
    // its settings.
    if (devices >= kMaxScrollMethods || std::strlen(name) > kMaxDeviceNameLength) return invalid();
    if ((rc = sd_bus_message_enter_container(m, 'a', "{ss}")) < 0) return rc;
    for (std::size_t entries = 0;; ++entries) {
      const char* key = nullptr;
      const char* value = nullptr;
      rc = sd_bus_message_read(m, "{ss}", &key, &value);
      if (rc < 0) return rc;
      if (rc == 0) break;
      if (entries >= kMaxSettingsPerDevice || !isSetting(key, value)) return invalid();
    }
    // Leaves the inner array, then the device's dict entry. Both are needed before the outer loop
    // can enter the next entry.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_rewind(m, 1);
}

// The caller is authorised: its hold is taken with what it handed over, read from either
// form of the hold (its argument was bounded and checked before).
void InputService::grantHold(sd_bus_message* m, const std::string& sender,
                             const std::string& session, const std::string& seat) {
  // The scroll method is kept apart from the other settings for either form of the call, so
  // methodFor() and update() need not know which form a caller used.
  std::map<std::string, std::string> methods;
  std::map<std::string, std::map<std::string, std::string>> settings;
  const char* member = sd_bus_message_get_member(m);
  if (member && std::strcmp(member, kHoldWithSettings) == 0) {
    if (sd_bus_message_enter_container(m, 'a', "{sa{ss}}") >= 0) {
      while (sd_bus_message_enter_container(m, 'e', "sa{ss}") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) > 0 &&
            sd_bus_message_enter_container(m, 'a', "{ss}") >= 0) {
          // Creates the device's entry even if no setting follows. configFor() stops at the first
          // holder with such an entry, so naming a device is enough to decide its config, with
          // defaults for what is not given.
          std::map<std::string, std::string>& mine = settings[name];
          const char* key = nullptr;
          const char* value = nullptr;
          while (sd_bus_message_read(m, "{ss}", &key, &value) > 0) {
            // If a key or device appears more than once, the last value read replaces the earlier
            // ones.
            if (key == std::string_view(kSettingScrollMethod)) {
              methods[name] = value;
            } else {
              mine[key] = value;
            }
          }
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
  } else if (sd_bus_message_enter_container(m, 'a', "{ss}") >= 0) {
    const char* name = nullptr;
    const char* method = nullptr;
    while (sd_bus_message_read(m, "{ss}", &name, &method) > 0)
      methods[name] = method;
    sd_bus_message_exit_container(m);
  }

  // One hold per bus name: a second Hold from the same caller replaces what the first handed over
  // and keeps its place in the list, which matters because earlier holders win over later ones.
  auto it = std::find_if(holders_.begin(), holders_.end(),
                         [&](const Holder& h) { return h.name == sender; });
  if (it == holders_.end()) {
    holders_.push_back(Holder{sender, session, seat, HoldState::inEffect, std::move(methods),
                              std::move(settings)});
  } else {
    // Authorised just now, so its session is active.
    it->session = session;
    it->seat = seat;
    it->scrollMethods = std::move(methods);
    it->settings = std::move(settings);
    apply(*it, HoldEvent::sessionActive);
  }
  // Tries to take the devices before the caller is answered, so the reply can say whether it
  // worked.
  update();
  if (!blocking_) {
    // No tap could be made, so this caller's hold is taken back, a renewed one included, and the
    // caller is not left with a hold that its error reply denies.
    std::erase_if(holders_, [&](const Holder& h) { return h.name == sender; });
    // Copied before the next update(): if other holds are in effect, that call tries to make the
    // tap again and may overwrite tapError_.
    const std::string why = tapError_;
    update();
    sd_bus_reply_method_errorf(m, kErrorNoDevices, "cannot take the input devices: %s",
                               why.c_str());
    return;
  }
  // Blocking may have been on already, in which case update() asked for no new report; the
  // settings brought by this hold can still change it.
  devicesChanged();
  sd_bus_reply_method_return(m, "");
}

// Needs no check, since a caller can end only the hold under its own bus name. A caller without
// one gets the same empty success reply, so Release may be repeated.
int InputService::onRelease(sd_bus_message* m, void* userdata, sd_bus_error*) {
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
  // An int, not a bool: sd-bus reads a boolean from the variable arguments as an int.
  const int on = static_cast<InputService*>(userdata)->blocking() ? 1 : 0;
  return sd_bus_message_append(reply, "b", on);
}

int InputService::getDevices(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  // Read from what the service keeps: a read costs no rescan, whoever asks and how often.
  if (!self.reportKnown_) self.refreshReport();
  int rc = sd_bus_message_open_container(reply, 'a', "(ssssss)");
  if (rc < 0) return rc;
  for (const evdev::DeviceStatus& d : self.report_) {
    rc = sd_bus_message_append(reply, "(ssssss)", d.node.c_str(), d.name.c_str(), d.kind.c_str(),
                               d.state.c_str(), d.clone.c_str(), d.method.c_str());
    if (rc < 0) return rc;
  }
  return sd_bus_message_close_container(reply);
}

int InputService::getDeviceSettings(sd_bus*, const char*, const char*, const char*,
                                    sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  if (!self.reportKnown_) self.refreshReport();
  int rc = sd_bus_message_open_container(reply, 'a', "(sssss)");
  if (rc < 0) return rc;
  for (const evdev::DeviceStatus& d : self.report_) {
    // Devices without a click method are left out, so this list can be shorter than Devices.
    // Entries of the two are matched by node, not by position.
    if (d.click.empty()) continue;
    rc = sd_bus_message_append(reply, "(sssss)", d.node.c_str(), d.click.c_str(), d.tap.c_str(),
                               d.drag.c_str(), d.dragLock.c_str());
    if (rc < 0) return rc;
  }
  return sd_bus_message_close_container(reply);
}

// Rebuilds the report and returns whether it differs from the kept one; the first call counts as a
// difference even if there are no devices.
bool InputService::refreshReport() {
  std::vector<evdev::DeviceStatus> fresh = devices();
  // The bus takes only valid UTF-8; a device may name itself in any bytes.
  for (evdev::DeviceStatus& d : fresh) {
    for (std::string* text : {&d.node, &d.name, &d.state, &d.clone})
      *text = validUtf8(*text);
  }
  // Compared after the text was made valid, because the kept report is stored that way. Comparing
  // raw bytes would make a device with a badly encoded name look changed every time.
  if (reportKnown_ && fresh == report_) return false;
  report_ = std::move(fresh);
  reportKnown_ = true;
  return true;
}

int InputService::getVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", STILLHAND_VERSION);
}

// Only what the tap may take has a scroll method to speak of: the tap names the method of
// what it holds, and the report resolves the rest from sysfs as the tap would.
std::vector<evdev::DeviceStatus> InputService::devices() {
  std::vector<evdev::DeviceStatus> out;
  // tap_ belongs to the input thread, so the choice between the two sources is made there. `out`
  // is used right after, so this relies on run() returning once the function has finished.
  input_.run([&] {
    // Not blocking: every node as sysfs describes it, without opening anything.
    out = tap_ ? tap_->status()
               : evdev::reportNodes(options_.paths, {}, evdev::state::kBlockingOff,
                                    &taps_.scrollMethods());
  });
  return out;
}

// The first hold that names the device wins, and the holds are in the order of holders_. If the
// first asks for edge and the second for button, the device gets edge until the first hold ends,
// then button.
std::string InputService::methodFor(const Wanted& wanted, const std::string& deviceName) {
  for (const Holder& h : wanted.holds) {
    if (auto it = h.scrollMethods.find(deviceName); it != h.scrollMethods.end()) return it->second;
  }
  return "default";
}

// The first hold with an entry for the device decides its whole config; holds are not merged
// setting by setting. If one hold gives tap on and a later one drag off for the same device, the
// result is tap on with drag unset.
evdev::DeviceConfig InputService::configFor(const Wanted& wanted, const std::string& deviceName) {
  evdev::DeviceConfig config;
  for (const Holder& h : wanted.holds) {
    const auto it = h.settings.find(deviceName);
    // A hold taken by the plain Hold method has no such entries, so it is passed over here even if
    // it named the device's scroll method.
    if (it == h.settings.end()) continue;
    // Three outcomes: unset when the key is absent or "default", true for "on", and false for any
    // other value. The values were checked by isSetting() before the hold was granted.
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

int InputService::startCheck(sd_bus_message* m, const char* sender, sd_bus_error* error) {
  // One check per caller at a time, and only so many at once: a caller cannot queue work.
  if (checks_.size() >= kMaxChecks ||
      std::any_of(checks_.begin(), checks_.end(),
                  [&](const Check& c) { return c.sender == sender; })) {
    return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                            "another Hold is being checked; try again");
  }
  // The address of the check is the userdata of every question in the chain, so checks_ must be a
  // container that does not move its elements when others come or go.
  Check& check = checks_.emplace_back();
  check.service = this;
  check.call = sd_bus_message_ref(m);
  check.sender = sender;
  // The connection's credentials: its user, and its process as a pidfd where the bus gives
  // one, which can't come to mean another process.
  const int rc = sd_bus_call_method_async(bus_, &check.slot, kDriver, "/org/freedesktop/DBus",
                                          kDriver, "GetConnectionCredentials",
                                          &InputService::onCredentials, &check, "s", sender);
  // finish() has already replied and destroyed the check here, so the result is still 1; an error
  // return would make sd-bus answer a second time.
  if (rc < 0) {
    finish(check, "the caller's process is unknown");
    return 1;
  }
  return 1;  // answered when the checks are done
}

// The first thing each answer handler does. A null result means the check was refused and
// destroyed, so the handler must return without touching it.
InputService::Check* InputService::step(sd_bus_message* reply, void* userdata) {
  auto* check = static_cast<Check*>(userdata);
  // The question is answered, so its slot is released and cleared, ready for ask() to store the
  // next one.
  check->slot = sd_bus_slot_unref(check->slot);
  if (check->gone) {
    check->service->finish(*check, "the caller left");
    return nullptr;
  }
  (void)reply;
  return check;
}

// Sends the next question of a check; a check that can't ask is refused with `why`.
template <typename... Args>
void InputService::ask(Check& check, const char* why, sd_bus_message_handler_t then,
                       const char* destination, const char* path, const char* interface,
                       const char* member, const char* types, Args... args) {
  // If the question cannot be sent, finish() destroys the check. A caller therefore cannot use
  // `check` after ask() and should return at once.
  if (sd_bus_call_method_async(bus_, &check.slot, destination, path, interface, member, then,
                               &check, types, args...) < 0) {
    finish(check, why);
  }
}

// Collects the caller's user, pid and, if offered, pidfd from a map whose keys may come in any
// order. A user and a non-zero pid are required; a missing pidfd is opened from the pid.
int InputService::onCredentials(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Check* check = step(m, userdata);
  if (!check) return 0;
  InputService& self = *check->service;
  bool haveUid = false, havePid = false;
  if (!sd_bus_message_is_method_error(m, nullptr) &&
      sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) break;
      if (std::strcmp(key, "UnixUserID") == 0) {
        haveUid = sd_bus_message_read(m, "v", "u", &check->uid) >= 0;
      } else if (std::strcmp(key, "ProcessID") == 0) {
        havePid = sd_bus_message_read(m, "v", "u", &check->pid) >= 0;
      } else if (std::strcmp(key, "ProcessFD") == 0) {
        int fd = -1;
        if (sd_bus_message_read(m, "v", "h", &fd) >= 0 && fd >= 0) {
          // The descriptor read from a message belongs to the message and is closed with it, so
          // the check keeps a duplicate. The minimum of 3 keeps it clear of the standard streams.
          check->pidfd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
  }
  if (!haveUid || !havePid || check->pid == 0) {
    self.finish(*check, "the caller's process is unknown");
    return 0;
  }
  // Pinned now, before logind is asked: while the pidfd's process lives, its pid is not
  // reused, so logind's answer is about the caller.
  if (check->pidfd < 0) {
    check->pidfd = static_cast<int>(syscall(SYS_pidfd_open, check->pid, 0));
  }
  // Reached when the process has already ended or the kernel cannot open a pidfd. The later test
  // that the caller is still alive depends on one, so there is no way on without it.
  if (check->pidfd < 0) {
    self.finish(*check, "the caller's process is unknown");
    return 0;
  }
  // logind over the bus, so that whatever answers for logind is asked, never its files.
  self.ask(*check, "logind cannot be asked", &InputService::onSessionOfPid, kLogind,
           "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID", "u",
           check->pid);
  return 0;
}

// Two ways to a session: the one logind names for the pid leads straight to askSession(), and an
// error leads through GetUser and the user's Display property before joining the same path.
int InputService::onSessionOfPid(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Check* check = step(m, userdata);
  if (!check) return 0;
  InputService& self = *check->service;
  const char* path = nullptr;
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "o", &path) > 0 &&
      path) {
    check->session = path;
    self.askSession(*check);
    return 0;
  }
  // Desktops start apps in scopes of the user's service manager, outside the login session:
  // such a caller speaks for its user's graphical session, as polkit takes it.
  self.ask(*check, "the caller is in no login session", &InputService::onUser, kLogind,
           "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetUser", "u", check->uid);
  return 0;
}

int InputService::onUser(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Check* check = step(m, userdata);
  if (!check) return 0;
  const char* user = nullptr;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "o", &user) <= 0 ||
      !user) {
    check->service->finish(*check, "the caller is in no login session");
    return 0;
  }
  check->service->ask(*check, "the caller is in no login session", &InputService::onDisplay,
                      kLogind, user, "org.freedesktop.DBus.Properties", "Get", "ss",
                      "org.freedesktop.login1.User", "Display");
  return 0;
}

// The answer is a pair of session id and object path. An empty id counts as no graphical session,
// even though a path comes with it.
int InputService::onDisplay(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Check* check = step(m, userdata);
  if (!check) return 0;
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_is_method_error(m, nullptr) ||
      sd_bus_message_read(m, "v", "(so)", &id, &path) < 0 || !id || !*id || !path) {
    check->service->finish(*check, "the caller is in no login session");
    return 0;
  }
  check->session = path;
  check->service->askSession(*check);
  return 0;
}

void InputService::askSession(Check& check) {
  ask(check, "the caller's session cannot be asked about", &InputService::onSessionProperties,
      kLogind, check.session.c_str(), "org.freedesktop.DBus.Properties", "GetAll", "s",
      kSessionInterface);
}

// Decides on the session's own properties, then on whether the caller still runs, and last asks
// polkit. A local refusal thus costs no question to polkit.
int InputService::onSessionProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Check* check = step(m, userdata);
  if (!check) return 0;
  InputService& self = *check->service;
  // -1 means logind gave no usable answer, which is refused with another reason than a plain no.
  // The seat has the same split: absent is unknown, while an empty name is a session without a
  // seat.
  int active = -1, remote = -1;
  bool seatKnown = false;
  if (!sd_bus_message_is_method_error(m, nullptr) &&
      sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) break;
      if (std::strcmp(key, "Active") == 0) {
        if (sd_bus_message_read(m, "v", "b", &active) < 0) active = -1;
      } else if (std::strcmp(key, "Remote") == 0) {
        if (sd_bus_message_read(m, "v", "b", &remote) < 0) remote = -1;
      } else if (std::strcmp(key, "Seat") == 0) {
        const char* seat = nullptr;
        const char* seatPath = nullptr;
        seatKnown = sd_bus_message_read(m, "v", "(so)", &seat, &seatPath) >= 0 && seat;
        if (seatKnown) check->seat = seat;
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
  }
  if (active < 0 || remote < 0) {
    self.finish(*check, "the caller's session cannot be asked about");
  } else if (!seatKnown) {
    self.finish(*check, "the caller's seat is unknown");
  } else if (!active) {
    self.finish(*check, "the caller's session is not the active one");
  } else if (remote) {
    self.finish(*check, "the caller's session is remote");
  } else if (check->seat.empty()) {
    self.finish(*check, "the caller's session has no seat");
  } else if (!alive(check->pidfd)) {
    // It ended while logind was asked; its pid may name another process by now.
    self.finish(*check, "the caller's process ended");
  } else {
    // polkit, about the caller's bus name (not its pid, which could be reused), never asking.
    self.ask(*check, "polkit did not answer", &InputService::onPolkit, kPolkit,
             "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
             "CheckAuthorization", "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
             check->sender.c_str(), kAction, 0, 0U, "");
  }
  return 0;
}

// The last answer of the chain. A caller who could be authorised after a password challenge is
// refused like any other, as the decision rests on `authorized` alone.
int InputService::onPolkit(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Check* check = step(m, userdata);
  if (!check) return 0;
  int authorized = 0, challenge = 0;
  if (sd_bus_message_is_method_error(m, nullptr) ||
      sd_bus_message_enter_container(m, 'r', "bba{ss}") < 0 ||
      sd_bus_message_read(m, "bb", &authorized, &challenge) < 0) {
    check->service->finish(*check, "polkit did not answer");
  } else if (!authorized) {
    check->service->finish(*check, "polkit does not allow this caller to block input");
  } else {
    check->service->finish(*check, nullptr);
  }
  return 0;
}

bool InputService::alive(int pidfd) {
  // A timeout of 0 makes this a look, not a wait. A result of 0 means not readable, so still
  // running; a poll that fails or a negative descriptor counts as not alive.
  pollfd p{pidfd, POLLIN, 0};
  // A pidfd turns readable when its process exits.
  return pidfd >= 0 && ::poll(&p, 1, 0) == 0;
}

// The one way out of a check: it answers the caller once, frees what the check owned and grants
// the hold if there is no refusal. `check` is dead when it returns.
void InputService::finish(Check& check, const char* refusal) {
  // What is needed later is copied first, because removing the check from the list destroys it.
  // The message reference passes to this function and is given up at the end.
  sd_bus_message* call = check.call;
  const std::string sender = check.sender;
  const std::string session = check.session;
  const std::string seat = check.seat;
  const bool recheck = check.sessionChanged;
  // These flags were set by signals that came in while a question was under way. Testing them here
  // catches a departure during the last question as well, before a hold is created that no later
  // signal would end.
  if (!refusal && check.sessionGone) refusal = "the caller's session ended";
  if (!refusal && check.gone) refusal = "the caller left";
  // Cancels a question still in flight, whose answer would otherwise arrive with a pointer to a
  // destroyed check.
  sd_bus_slot_unref(check.slot);
  if (check.pidfd >= 0) ::close(check.pidfd);
  // Removed before grantHold() runs, so by the time the caller has its reply it no longer counts
  // as being checked and may call again.
  checks_.remove_if([&](const Check& c) { return &c == &check; });
  if (refusal) {
    sd_bus_reply_method_errorf(call, kErrorNotAuthorized, "%s", refusal);
  } else {
    grantHold(call, sender, session, seat);
    // The session changed while it was checked: logind says how it is now.
    if (recheck) askActive(session);
  }
  sd_bus_message_unref(call);
}

// ---------------------------------------------------------------------------------------
// Holds over time

void InputService::apply(Holder& holder, HoldEvent event) {
  // Changes the state and nothing else. The effect comes with update(), which callers run once
  // after applying their events.
  holder.state = nextHoldState(holder.state, event);
}

void InputService::update() {
  // Erases from holders_, so update() must not be called from inside a loop over that list.
  std::erase_if(holders_, [](const Holder& h) { return h.state == HoldState::gone; });
  // One hold in effect is enough to block; suspended ones keep their place in the list but
  // contribute nothing below.
  const bool want = std::any_of(holders_.begin(), holders_.end(),
                                [](const Holder& h) { return h.state == HoldState::inEffect; });
  const bool was = blocking();
  std::map<std::string, std::string> methods;
  Wanted wanted;
  for (const Holder& h : holders_) {
    if (h.state != HoldState::inEffect) continue;
    // A map insert leaves existing keys alone, so the first holder to name a device wins, the same
    // rule methodFor() applies.
    methods.insert(h.scrollMethods.begin(), h.scrollMethods.end());
    wanted.seats.insert(h.seat);
    wanted.holds.push_back(h);
  }
  // A seat came or went: the tap starts over with the seats held now.
  const bool restart = want && blocking_ && wanted.seats != seatsHeld_;
  // Compares the merged result, not the holders: a new hold that asks for what is already applied
  // does not disturb the running filters.
  const bool methodsChanged = methods != methodsApplied_;
  seatsHeld_ = wanted.seats;
  std::string error;
  bool on = false;
  // All work on the tap happens in this one function on the input thread. It writes to `on` and
  // `error`, which are read right after, so run() must not return before it has finished.
  input_.run([&] {
    // Replaced before a tap is made or told of new methods, because the callbacks given to taps_
    // answer from wanted_.
    wanted_ = std::move(wanted);
    if (restart) dropTap();
    // Also true right after a restart, since dropTap() has cleared tap_; that is how the new set
    // of seats takes effect.
    if (want && !tap_) {
      tap_ = taps_.createReportingTap(&InputService::decide);
      if (tap_) {
        tap_->enable(true);
      } else {
        error = taps_.lastError();
      }
    } else if (want) {
      // Holds came, went or were renewed with other methods: the running filters follow.
      if (methodsChanged) tap_->scrollMethodsChanged();
    } else {
      dropTap();
    }
    on = tap_ != nullptr;
  });
  blocking_ = on;
  // An earlier error stays in place when there is no new one. grantHold() reads it only when
  // blocking could not be turned on.
  if (!error.empty()) tapError_ = std::move(error);
  methodsApplied_ = std::move(methods);
  // A restart that succeeds is true before and after, so it sends no Blocking signal although the
  // tap was briefly gone.
  if (was != blocking()) {
    // The callers of update() are bus handlers, so the refresh after their dispatch gets this
    // signal sent. A caller outside bus dispatch would have to call busLoop_.changed() itself.
    sd_bus_emit_properties_changed(bus_, kObjectPath, kInterface, "Blocking", nullptr);
    devicesChanged();
  }
  // Runs on every update, because the list may have just become empty or stopped being so.
  armIdle();
}

// On the input thread: every clone gets its neutral frame and every grab goes, before
// anything else runs there.
void InputService::dropTap() {
  // Does nothing without a tap, so callers need not look first. It must run on the input thread,
  // where tap_ is used.
  if (!tap_) return;
  tap_->enable(false);
  tap_.reset();
}

// Called for input events as a plain function, so it reaches the tap through theService. It must
// stay cheap: the verdict comes from swipeVerdict(), and only a reenableTap verdict touches the
// service.
[[gnu::hot]] TapVerdict InputService::decide(std::uint32_t type, const ScrollFields& fields) {
  const TapVerdict verdict = swipeVerdict(type, fields);
  // A device interrupted by SYN_DROPPED resyncs as soon as the tap is switched on again.
  if (verdict == TapVerdict::reenableTap && theService && theService->tap_) {
    theService->tap_->enable(true);
  }
  return verdict;
}

// The bus fills in the sender, and no other connection can own the driver's name, so the
// comparison is enough.
bool InputService::fromDriver(sd_bus_message* m) {
  const char* sender = sd_bus_message_get_sender(m);
  return sender && std::strcmp(sender, kDriver) == 0;
}

// Messages carry their sender's unique name, not the name it owns, so the comparison is with the
// owner learned from the driver. While that is empty, no signal passes.
bool InputService::fromLogind(sd_bus_message* m) const {
  const char* sender = sd_bus_message_get_sender(m);
  const char* destination = sd_bus_message_get_destination(m);
  // logind broadcasts what we follow; a copy addressed to us alone is nobody's news.
  return sender && !logindOwner_.empty() && logindOwner_ == sender &&
         (!destination || !*destination);
}

// Stores the answer to the question asked in start(), but only into an empty field: if
// NameOwnerChanged has already named an owner, that is the newer news.
int InputService::onLogindOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  self.logindOwnerCall_ = sd_bus_slot_unref(self.logindOwnerCall_);
  const char* owner = nullptr;
  // Not running yet: NameOwnerChanged tells us when it is.
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &owner) > 0 &&
      owner && self.logindOwner_.empty()) {
    self.logindOwner_ = owner;
  }
  return 0;
}

// Follows two things in one signal: who owns logind's name, and which callers have left the bus.
int InputService::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  if (!fromDriver(m)) return 0;
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || !after) return 0;
  if (std::strcmp(name, kLogind) == 0) {
    // Empty when logind has stopped. Session signals are then ignored until a new owner is
    // announced, and the holds keep the state they had.
    self.logindOwner_ = after;
    return 0;
  }
  // A new owner means the name was taken or passed on; only an empty one means that its holder
  // left.
  if (*after != '\0') return 0;
  // Marked rather than ended, as a check has a question under way; step() or finish() sees the
  // flag when the answer comes.
  for (Check& c : self.checks_) {
    if (c.sender == name) c.gone = true;
  }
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

// Uses the signal as a hint that a session's Active property may have changed, first noting it on
// running checks and then looking for holders concerned.
int InputService::onSessionChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  if (!self.fromLogind(m) || !path) return 0;
  // A check that does not know its session yet is marked as well, since the change may turn out to
  // be about it. The cost is at most one more question to logind after the hold is granted.
  for (Check& c : self.checks_) {
    if (c.session == path || c.session.empty()) c.sessionChanged = true;
  }
  if (std::none_of(self.holders_.begin(), self.holders_.end(),
                   [&](const Holder& h) { return h.session == path; })) {
    return 0;
  }
  // The signal carries the interface, a map of changed properties with values, and a list of names
  // whose values were left out. Active may be in either, so both are searched.
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
  bool named = false;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* property = nullptr;
    if (sd_bus_message_read(m, "s", &property) < 0) return 0;
    named = named || std::strcmp(property, "Active") == 0;
    sd_bus_message_skip(m, "v");
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  const char* invalidated = nullptr;
  if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
    while (sd_bus_message_read(m, "s", &invalidated) > 0) {
      named = named || std::strcmp(invalidated, "Active") == 0;
    }
  }
  // Whatever the signal says, logind is asked: a hold resumes on logind's word alone.
  if (named) self.askActive(path);
  return 0;
}

// Several questions about one session may be under way at once. Each has its own entry, whose
// address goes along as userdata, so activeQueries_ must not move its elements.
void InputService::askActive(const std::string& session) {
  ActiveQuery& ask = activeQueries_.emplace_back(ActiveQuery{this, session, nullptr});
  const int rc = sd_bus_call_method_async(
      bus_, &ask.slot, kLogind, session.c_str(), "org.freedesktop.DBus.Properties", "Get",
      &InputService::onActiveAnswer, &ask, "ss", kSessionInterface, "Active");
  if (rc < 0) {
    // The entry just added is still the last one, and no callback will come for a question that
    // was not sent.
    activeQueries_.pop_back();
    sessionIs(session, false);  // a session that cannot be asked about counts as not active
  }
}

int InputService::onActiveAnswer(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* ask = static_cast<ActiveQuery*>(userdata);
  InputService& self = *ask->service;
  int active = 0;
  const bool read =
      !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "v", "b", &active) >= 0;
  // Copied before the entry is removed, since `ask` points into the list and is gone after that.
  const std::string session = ask->session;
  sd_bus_slot_unref(ask->slot);
  self.activeQueries_.remove_if([&](const ActiveQuery& q) { return &q == ask; });
  // An error or unreadable answer counts as not active, so a hold is suspended rather than kept
  // when logind cannot say. A later session signal can bring it back.
  self.sessionIs(session, read && active);
  return 0;
}

// Several callers may hold from the same session. All of them are changed first and update() runs
// once, so the tap is not restarted in between.
void InputService::sessionIs(const std::string& session, bool active) {
  bool any = false;
  for (Holder& h : holders_) {
    if (h.session == session) {
      apply(h, active ? HoldEvent::sessionActive : HoldEvent::sessionInactive);
      any = true;
    }
  }
  if (any) update();
}

// The session is gone for good, so its holds end instead of being suspended.
int InputService::onSessionRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<InputService*>(userdata);
  if (!self.fromLogind(m)) return 0;
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(m, "so", &id, &path) < 0 || !path) return 0;
  for (Check& c : self.checks_) {
    if (c.session == path) c.sessionGone = true;
  }
  bool any = false;
  for (Holder& h : self.holders_) {
    if (h.session == path) {
      // Uses nameLost although the caller may still be on the bus: it leads to gone from either
      // live state, which is what the end of a session calls for.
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
  // Suspended holds count as well, so the service stays while a session is merely switched away
  // and can resume its hold later.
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
  // Leaves a running countdown alone. With idleExit at 10 s, a Release after 4 s from a caller
  // without a hold does not postpone the exit to 14 s.
  if (enabled != SD_EVENT_OFF) return;  // already counting down
  sd_event_source_set_time_relative(idle_, usec);
  sd_event_source_set_enabled(idle_, SD_EVENT_ONESHOT);
}

// Looks at the holders again, as the timer's firing alone does not prove that none has come since.
int InputService::onIdle(sd_event_source*, uint64_t, void* userdata) {
  auto& self = *static_cast<InputService*>(userdata);
  if (!self.holders_.empty()) return 0;
  // Let go of the name first, so a caller from now on starts a new copy.
  sd_bus_release_name(self.bus_, kBusName);
  // Written out now, because the loop is about to end and would not get round to sending what is
  // queued.
  sd_bus_flush(self.bus_);
  self.busLoop_.changed();
  return sd_event_exit(self.event_, 0);
}

// Asks for a new report on a coming loop turn instead of building it here. Any number of changes
// before then end in one rebuild, which matters when a device brings several nodes at once.
void InputService::devicesChanged() {
  if (devicesDefer_) {
    sd_event_source_set_enabled(devicesDefer_, SD_EVENT_ONESHOT);
    return;
  }
  sd_event_add_defer(event_, &devicesDefer_, &InputService::onDevicesChanged, this);
  if (devicesDefer_) sd_event_source_set_enabled(devicesDefer_, SD_EVENT_ONESHOT);
}

int InputService::onDevicesChanged(sd_event_source*, void* userdata) {
  auto& self = *static_cast<InputService*>(userdata);
  // Told only when the report reads differently now.
  if (self.refreshReport()) {
    sd_bus_emit_properties_changed(self.bus_, kObjectPath, kInterface, "Devices", "DeviceSettings",
                                   nullptr);
    // This runs from a deferred source, outside the bus's dispatch, so the bus's events have to be
    // asked for again or an unsent part of the signal could wait.
    self.busLoop_.changed();
  }
  return 0;
}

int InputService::onTapChanged(sd_event_source*, int fd, uint32_t, void* userdata) {
  // Reading sets the counter back to zero. Without it the descriptor would stay readable and the
  // loop would call this handler on every turn.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
  static_cast<InputService*>(userdata)->devicesChanged();
  return 0;
}

// The event itself is not looked at: the report is rebuilt from scratch, so which node changed and
// how makes no difference.
int InputService::onNodesChanged(sd_event_source*, const struct inotify_event*, void* userdata) {
  static_cast<InputService*>(userdata)->devicesChanged();
  return 0;
}

}  // namespace stillhand::platform::inputd
