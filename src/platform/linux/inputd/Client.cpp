#include "platform/linux/inputd/Client.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/eventfd.h>

#include <dbus/dbus.h>
#include <unistd.h>

#include "inputd/Protocol.h"

namespace stillhand::platform::inputd {
namespace {

// The app's Qt already has libdbus resident for its own bus traffic, so the client speaks
// through it too rather than bringing in a second bus library of its own.

constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr int kCallTimeoutMs = 10'000;  // room for the service to start

struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  bool is(const char* name) const { return dbus_error_has_name(&e, name); }
  // The bus's message, else its name.
  std::string message() const {
    return e.message ? e.message : (e.name ? e.name : "no answer from the bus");
  }
  // "what: " and the message.
  std::string text(const char* what) const { return std::string(what) + ": " + message(); }
};

struct Message {
  DBusMessage* m = nullptr;
  Message() = default;
  explicit Message(DBusMessage* message) : m(message) {}
  ~Message() {
    if (m) dbus_message_unref(m);
  }
  Message(Message&& other) noexcept : m(std::exchange(other.m, nullptr)) {}
  Message& operator=(Message&& other) noexcept {
    std::swap(m, other.m);
    return *this;
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

void closeBus(DBusConnection* bus) {
  dbus_connection_flush(bus);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

// A connection of our own to the system bus, which the process must not exit with. The
// address is read at each connection: the library's own lookup keeps the first it saw.
DBusConnection* openSystemBus(std::string& error) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  Error e;
  DBusConnection* bus = dbus_connection_open_private(
      address && *address ? address : "unix:path=/run/dbus/system_bus_socket", &e.e);
  if (!bus) {
    error = e.text("the system bus");
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(bus, false);
  if (!dbus_bus_register(bus, &e.e)) {
    error = e.text("the system bus");
    closeBus(bus);
    return nullptr;
  }
  return bus;
}

struct Bus {
  DBusConnection* bus = nullptr;
  Bus() = default;
  ~Bus() {
    if (bus) closeBus(bus);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  bool open(std::string& error) { return (bus = openSystemBus(error)) != nullptr; }
};

Message methodCall(const char* destination, const char* path, const char* interface,
                   const char* member) {
  return Message(dbus_message_new_method_call(destination, path, interface, member));
}

// The reply to `request`, or null with `e` set.
Message call(DBusConnection* bus, const Message& request, Error& e) {
  if (!request.m) {
    dbus_set_error_const(&e.e, DBUS_ERROR_NO_MEMORY, "no memory for the call");
    return {};
  }
  return Message(dbus_connection_send_with_reply_and_block(bus, request.m, kCallTimeoutMs, &e.e));
}

bool appendString(DBusMessageIter* into, const std::string& s) {
  // The library refuses (and may abort on) text that is not UTF-8: check it first.
  if (!dbus_validate_utf8(s.c_str(), nullptr)) return false;
  const char* p = s.c_str();
  return dbus_message_iter_append_basic(into, DBUS_TYPE_STRING, &p);
}

// {key: value} as "a{ss}".
bool appendStringMap(DBusMessageIter* into, const std::map<std::string, std::string>& map) {
  DBusMessageIter array;
  if (!dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "{ss}", &array)) return false;
  bool ok = true;
  for (const auto& [key, value] : map) {
    DBusMessageIter entry;
    if (!dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) {
      ok = false;
      break;
    }
    ok = appendString(&entry, key) && appendString(&entry, value);
    if (!dbus_message_iter_close_container(&array, &entry) || !ok) {
      ok = false;
      break;
    }
  }
  return dbus_message_iter_close_container(into, &array) && ok;
}

bool hasSignature(DBusMessageIter* it, const char* signature) {
  char* actual = dbus_message_iter_get_signature(it);
  const bool same = actual && std::strcmp(actual, signature) == 0;
  dbus_free(actual);
  return same;
}

// The string at `it`, which moves on; null when it holds none.
const char* nextString(DBusMessageIter* it) {
  const int type = dbus_message_iter_get_arg_type(it);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return nullptr;
  const char* s = nullptr;
  dbus_message_iter_get_basic(it, &s);
  dbus_message_iter_next(it);
  return s;
}

// The first argument of `reply`, when it has `signature`.
bool firstArgument(const Message& reply, const char* signature, DBusMessageIter* it) {
  return reply.m && dbus_message_iter_init(reply.m, it) && hasSignature(it, signature);
}

// A property's reply; `value` is inside its variant and has `signature`. Null with `e` set
// when it can't be had.
Message getProperty(DBusConnection* bus, const char* destination, const char* path,
                    const char* interface, const char* name, const char* signature, Error& e,
                    DBusMessageIter* value) {
  Message request = methodCall(destination, path, kProperties, "Get");
  if (request.m && !dbus_message_append_args(request.m, DBUS_TYPE_STRING, &interface,
                                             DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    request = Message();
  }
  Message reply = call(bus, request, e);
  DBusMessageIter top;
  if (!reply.m) return {};
  if (!firstArgument(reply, "v", &top)) {
    dbus_set_error_const(&e.e, DBUS_ERROR_INVALID_SIGNATURE, "the property is no variant");
    return {};
  }
  dbus_message_iter_recurse(&top, value);
  if (!hasSignature(value, signature)) {
    dbus_set_error_const(&e.e, DBUS_ERROR_INVALID_SIGNATURE, "the property has another type");
    return {};
  }
  return reply;
}

bool listHas(DBusConnection* bus, const char* method, const char* name) {
  Error e;
  const Message reply = call(bus, methodCall(kDriver, kDriverPath, kDriver, method), e);
  DBusMessageIter it, names;
  if (!firstArgument(reply, "as", &it)) return false;
  dbus_message_iter_recurse(&it, &names);
  while (const char* n = nextString(&names)) {
    if (std::strcmp(n, name) == 0) return true;
  }
  return false;
}

// Reads "a(ssssss)" at `it`, whose signature the caller checked.
void readDeviceArray(DBusMessageIter* it, std::vector<DeviceReport>& out) {
  DBusMessageIter array;
  dbus_message_iter_recurse(it, &array);
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&array, &fields);
    const char* f[6] = {};
    for (const char*& field : f)
      field = nextString(&fields);
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    dbus_message_iter_next(&array);
  }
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

  ServiceTap(DBusConnection* bus, evdev::IoWatcher& watcher, ServiceTapService& service)
      : bus_(bus), service_(service) {
    dbus_connection_add_filter(bus_, &ServiceTap::onMessage, this, nullptr);
    // The rules only spare us other traffic: each handler still checks who sent it.
    const std::string owners = std::string("type='signal',sender='") + kDriver + "',path='" +
                               kDriverPath + "',interface='" + kDriver +
                               "',member='NameOwnerChanged',arg0='" + kBusName + "'";
    const std::string properties = std::string("type='signal',sender='") + kBusName + "',path='" +
                                   kObjectPath + "',interface='" + kProperties +
                                   "',member='PropertiesChanged'";
    dbus_bus_add_match(bus_, owners.c_str(), nullptr);
    dbus_bus_add_match(bus_, properties.c_str(), nullptr);
    int fd = -1;
    if (dbus_connection_get_unix_fd(bus_, &fd)) watch_ = watcher.watch(fd, [this] { process(); });
    // A call of ours reads whatever came before its answer and queues it; the socket then
    // has nothing more to say, so the queue gets a wakeup of its own.
    queued_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (queued_ >= 0) {
      queuedWatch_ = watcher.watch(queued_, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(queued_, &count, sizeof count);
        dispatchQueued();
      });
      dbus_connection_set_dispatch_status_function(bus_, &ServiceTap::onDispatchStatus, this,
                                                   nullptr);
      // It is told of changes only: the bus's greeting may be queued already.
      onDispatchStatus(bus_, dbus_connection_get_dispatch_status(bus_), this);
    }
    service_.taps_.push_back(this);
  }
  ~ServiceTap() override {
    std::erase(service_.taps_, this);
    watch_.reset();
    dbus_connection_set_dispatch_status_function(bus_, nullptr, nullptr, nullptr);
    queuedWatch_.reset();
    if (queued_ >= 0) ::close(queued_);
    dbus_connection_remove_filter(bus_, &ServiceTap::onMessage, this);
    if (holding_) release();
    // Closing the connection would end the hold anyway; Release says so at once.
    closeBus(bus_);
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
  // What the bus sent since: each message to its handler.
  void process() {
    if (!dbus_connection_read_write(bus_, 0)) {
      // The system bus went, and our hold with it; its fd would only ever say so again.
      watch_.reset();
      holding_ = false;
      if (want_) lost();
      return;
    }
    dispatchQueued();
  }

  void dispatchQueued() {
    while (dbus_connection_dispatch(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }

  // Called by libdbus inside its own calls, where nothing may be dispatched: the loop does it.
  static void onDispatchStatus(DBusConnection*, DBusDispatchStatus status, void* userdata) {
    const auto& self = *static_cast<const ServiceTap*>(userdata);
    if (status != DBUS_DISPATCH_DATA_REMAINS) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(self.queued_, &one, sizeof one);
  }

  int take(std::string& error) {
    readDevices();
    methods_ = service_.methodsFor(devices_);
    settings_ = service_.settingsFor(devices_);
    return sendHold(error);
  }

  // The versioned hold, with every device's settings; nothing sent when there are none.
  Message sendHoldWithSettings(Error& e) {
    DeviceSettings all = settings_;
    for (const auto& [name, method] : methods_)
      all[name][std::string(kSettingScrollMethod)] = method;
    Message request = methodCall(kBusName, kObjectPath, kInterface, kHoldWithSettings);
    DBusMessageIter args;
    DBusMessageIter array = DBUS_MESSAGE_ITER_INIT_CLOSED;  // abandoned below if left open
    bool ok = request.m != nullptr;
    if (ok) {
      dbus_message_iter_init_append(request.m, &args);
      ok = dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sa{ss}}", &array);
    }
    for (auto entry = all.begin(); ok && entry != all.end(); ++entry) {
      DBusMessageIter device;
      ok = dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &device);
      if (!ok) break;
      ok = appendString(&device, entry->first) && appendStringMap(&device, entry->second);
      ok = dbus_message_iter_close_container(&array, &device) && ok;
    }
    if (request.m && ok) ok = dbus_message_iter_close_container(&args, &array);
    if (!ok) {
      if (request.m) dbus_message_iter_abandon_container_if_open(&args, &array);
      dbus_set_error_const(&e.e, DBUS_ERROR_INVALID_ARGS, "a device's settings are not text");
      return {};
    }
    return call(bus_, request, e);
  }

  int sendHold(std::string& error) {
    Error e;
    if (!settings_.empty()) {
      if (const Message reply = sendHoldWithSettings(e); reply.m) return held(reply);
      // A service of the previous version: the scroll methods alone.
      if (!e.is(DBUS_ERROR_UNKNOWN_METHOD)) {
        error = e.text("the input service refused to hold blocking");
        return -1;
      }
      dbus_error_free(&e.e);
    }
    Message request = methodCall(kBusName, kObjectPath, kInterface, "Hold");
    Message reply;
    DBusMessageIter args;
    if (request.m) dbus_message_iter_init_append(request.m, &args);
    if (!request.m || appendStringMap(&args, methods_)) {
      reply = call(bus_, request, e);  // which reports a request that could not be made
    } else {
      dbus_set_error_const(&e.e, DBUS_ERROR_INVALID_ARGS, "a scroll method is not text");
    }
    if (!reply.m) {
      error = e.text("the input service refused to hold blocking");
      holding_ = false;
      return -1;
    }
    return held(reply);
  }

  int held(const Message& reply) {
    // The name that answered is the service we hold in, whichever hold it took.
    const char* sender = dbus_message_get_sender(reply.m);
    owner_ = sender ? sender : "";
    holding_ = true;
    heldSince_ = std::chrono::steady_clock::now();
    return 0;
  }

  // The unique name that owns the service's name now, asked of the bus driver; "" for none.
  std::string currentOwner() {
    Error e;
    Message request = methodCall(kDriver, kDriverPath, kDriver, "GetNameOwner");
    const char* name = kBusName;
    if (request.m &&
        !dbus_message_append_args(request.m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      return {};
    }
    const Message reply = call(bus_, request, e);
    DBusMessageIter it;
    const char* owner = firstArgument(reply, "s", &it) ? nextString(&it) : nullptr;
    return owner ? owner : "";
  }

  // The service's devices, which the methods are for; the last list known when it cannot say.
  void readDevices() {
    if (!service_.follows()) return;  // a fixed answer needs no devices
    Error e;
    DBusMessageIter value;
    const Message reply = getProperty(bus_, kBusName, kObjectPath, kInterface, "Devices",
                                      kDevicesSignature, e, &value);
    if (!reply.m) return;
    std::vector<DeviceReport> devices;
    readDeviceArray(&value, devices);
    devices_ = std::move(devices);
  }

  void release() {
    Error e;
    call(bus_, methodCall(kBusName, kObjectPath, kInterface, "Release"), e);
    holding_ = false;
  }

  static DBusHandlerResult onMessage(DBusConnection*, DBusMessage* m, void* userdata) {
    auto& self = *static_cast<ServiceTap*>(userdata);
    if (dbus_message_is_signal(m, kDriver, "NameOwnerChanged") &&
        dbus_message_has_path(m, kDriverPath)) {
      self.onOwnerChanged(m);
    } else if (dbus_message_is_signal(m, kProperties, "PropertiesChanged") &&
               dbus_message_has_path(m, kObjectPath)) {
      self.onPropertiesChanged(m);
    }
    // Others on this connection may want it too (the library's own Disconnected handling).
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  void onOwnerChanged(DBusMessage* m) {
    const char* sender = dbus_message_get_sender(m);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (!sender || std::strcmp(sender, kDriver) != 0 ||
        !dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                               DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) ||
        std::strcmp(name, kBusName) != 0) {
      return;
    }
    // A vanish is confirmed with the driver before it costs a retake: while the copy we
    // hold in still owns the name, the hold stands.
    const std::string owner = currentOwner();
    if (holding_ && !owner.empty() && owner == owner_) return;
    if (holding_) {
      holding_ = false;  // our hold went with the copy that had it
      if (std::chrono::steady_clock::now() - heldSince_ >= kSteadyHold) retakes_ = 0;
    }
    owner_ = owner;
    retake();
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
    Error e;
    Message request = methodCall(kLogind, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "GetSessionByPID");
    const dbus_uint32_t pid = static_cast<dbus_uint32_t>(::getpid());
    if (!request.m ||
        !dbus_message_append_args(request.m, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
      return true;
    }
    const Message reply = call(bus_, request, e);
    DBusMessageIter it;
    const char* path = firstArgument(reply, "o", &it) ? nextString(&it) : nullptr;
    if (!path) return true;
    Error propertyError;
    DBusMessageIter value;
    const Message active = getProperty(bus_, kLogind, path, "org.freedesktop.login1.Session",
                                       "Active", "b", propertyError, &value);
    if (!active.m) return true;
    dbus_bool_t on = true;
    dbus_message_iter_get_basic(&value, &on);
    return on;
  }

  // The service's devices changed (one came or went, or a hold changed their state).
  void onPropertiesChanged(DBusMessage* m) {
    const char* sender = dbus_message_get_sender(m);
    DBusMessageIter args, changed;
    if (!sender || owner_.empty() || owner_ != sender || !dbus_message_iter_init(m, &args)) {
      return;
    }
    const char* interface = nextString(&args);
    if (!interface || std::strcmp(interface, kInterface) != 0 || !hasSignature(&args, "a{sv}")) {
      return;
    }
    dbus_message_iter_recurse(&args, &changed);
    for (; dbus_message_iter_get_arg_type(&changed) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&changed)) {
      DBusMessageIter entry, value;
      dbus_message_iter_recurse(&changed, &entry);
      const char* property = nextString(&entry);
      dbus_message_iter_recurse(&entry, &value);
      if (std::strcmp(property, "Blocking") == 0) {
        if (!hasSignature(&value, "b")) return;
        dbus_bool_t on = false;
        dbus_message_iter_get_basic(&value, &on);
        // Nothing is blocked any more although we want it: our hold was dropped (its session
        // ended) or paused (another session is active: it takes effect again by itself when
        // ours is back). Asked again: taken, or refused, and then lost unless paused.
        if (want_ && (!on || !holding_)) {
          std::string ignored;
          if (take(ignored) < 0 && sessionActive()) lost();
        }
      } else if (std::strcmp(property, "Devices") == 0) {
        if (!hasSignature(&value, kDevicesSignature)) return;
        std::vector<DeviceReport> devices;
        readDeviceArray(&value, devices);
        devices_ = std::move(devices);
        refresh();
        return;
      }
    }
  }

  DBusConnection* bus_;
  ServiceTapService& service_;
  std::vector<DeviceReport> devices_;
  ScrollMethods methods_;
  DeviceSettings settings_;
  bool want_ = false;
  bool holding_ = false;
  int retakes_ = 0;
  std::string owner_;  // the unique name of the copy we hold in
  std::chrono::steady_clock::time_point heldSince_;
  std::unique_ptr<evdev::IoWatcher::Watch> watch_;
  int queued_ = -1;  // eventfd: messages wait in libdbus's queue
  std::unique_ptr<evdev::IoWatcher::Watch> queuedWatch_;
  std::function<void()> onLost_;
};

Trust checkTrust() {
  Trust trust;
  Bus bus;
  if (!bus.open(trust.reason)) return trust;
  trust.installed =
      listHas(bus.bus, "ListActivatableNames", kBusName) || listHas(bus.bus, "ListNames", kBusName);
  if (!trust.installed) {
    trust.reason = std::string("the input service ") + kBusName + " is not installed";
    return trust;
  }
  const char* self = dbus_bus_get_unique_name(bus.bus);
  if (!self) {
    trust.reason = "no name on the system bus";
    return trust;
  }
  // CheckAuthorization((sa{sv})sa{ss}us): this connection as the subject, no details, no
  // interaction, no cancellation id.
  Message request =
      methodCall("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                 "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
  bool ok = request.m != nullptr;
  if (ok) {
    DBusMessageIter args, subject, details, entry, variant, none;
    const char* kind = "system-bus-name";
    const char* key = "name";
    const char* action = kAction;
    const char* noCancel = "";
    const dbus_uint32_t flags = 0;
    dbus_message_iter_init_append(request.m, &args);
    ok = dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &subject) &&
         dbus_message_iter_append_basic(&subject, DBUS_TYPE_STRING, &kind) &&
         dbus_message_iter_open_container(&subject, DBUS_TYPE_ARRAY, "{sv}", &details) &&
         dbus_message_iter_open_container(&details, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
         dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
         dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant) &&
         dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &self) &&
         dbus_message_iter_close_container(&entry, &variant) &&
         dbus_message_iter_close_container(&details, &entry) &&
         dbus_message_iter_close_container(&subject, &details) &&
         dbus_message_iter_close_container(&args, &subject) &&
         dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &action) &&
         dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{ss}", &none) &&
         dbus_message_iter_close_container(&args, &none) &&
         dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags) &&
         dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &noCancel);
  }
  Error e;
  if (!ok) dbus_set_error_const(&e.e, DBUS_ERROR_NO_MEMORY, "no memory for the call");
  const Message reply = ok ? call(bus.bus, request, e) : Message();
  DBusMessageIter it, result;
  if (!firstArgument(reply, "(bba{ss})", &it)) {
    if (reply.m)
      dbus_set_error_const(&e.e, DBUS_ERROR_INVALID_SIGNATURE, "an answer of another type");
    trust.reason = e.text("polkit");
    return trust;
  }
  dbus_message_iter_recurse(&it, &result);
  dbus_bool_t authorised = false, challenge = false;
  dbus_message_iter_get_basic(&result, &authorised);
  dbus_message_iter_next(&result);
  dbus_message_iter_get_basic(&result, &challenge);
  trust.authorised = authorised != 0;
  if (!trust.authorised) {
    trust.reason = std::string("polkit does not grant ") + kAction + " to this session" +
                   (challenge ? " without a password" : "");
  }
  return trust;
}

std::optional<std::string> serviceVersion() {
  Bus bus;
  std::string ignored;
  if (!bus.open(ignored)) return std::nullopt;
  Error e;
  DBusMessageIter value;
  const Message reply =
      getProperty(bus.bus, kBusName, kObjectPath, kInterface, "Version", "s", e, &value);
  const char* version = reply.m ? nextString(&value) : nullptr;
  if (!version) return std::nullopt;
  return std::string(version);
}

std::optional<std::vector<DeviceReport>> serviceDevices(std::string& error) {
  Bus bus;
  if (!bus.open(error)) return std::nullopt;
  Error e;
  DBusMessageIter value;
  const Message reply = getProperty(bus.bus, kBusName, kObjectPath, kInterface, "Devices",
                                    kDevicesSignature, e, &value);
  if (!reply.m) {
    error = e.message();
    return std::nullopt;
  }
  std::vector<DeviceReport> out;
  readDeviceArray(&value, out);
  // A service of the previous version has no DeviceSettings: those columns stay empty.
  Error settingsError;
  DBusMessageIter settingsValue, array;
  const Message settings =
      getProperty(bus.bus, kBusName, kObjectPath, kInterface, "DeviceSettings",
                  kDeviceSettingsReportSignature, settingsError, &settingsValue);
  if (!settings.m) return out;
  dbus_message_iter_recurse(&settingsValue, &array);
  for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&array)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&array, &fields);
    const char* node = nextString(&fields);
    const char* click = nextString(&fields);
    const char* tap = nextString(&fields);
    const char* drag = nextString(&fields);
    const char* lock = nextString(&fields);
    for (DeviceReport& d : out) {
      if (d.node != node) continue;
      d.click = click;
      d.tap = tap;
      d.drag = drag;
      d.dragLock = lock;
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
  DBusConnection* bus = openSystemBus(lastError_);
  if (!bus) return nullptr;
  auto tap = std::make_unique<ServiceTap>(bus, watcher_, *this);
  if (tap->hold(lastError_) < 0) return nullptr;
  return tap;
}

}  // namespace stillhand::platform::inputd
