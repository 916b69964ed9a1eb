/*
 * Asks the X server for each input device's scroll, click and tapping properties and keeps the
 * answers by device name. The constructor connects, checks for XInput 2, makes the property atoms
 * and does the first read; if a step fails it disconnects, and both maps stay empty. With a
 * watcher, onReadable() drains the connection's events, relevant() picks those that matter by the
 * opcode and atoms the constructor stored, and read() then rebuilds both maps from scratch. The
 * callback runs once after that, and only if a map differs.
 */
#include "platform/linux/scrollsettings/X11InputProperties.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "platform/linux/inputd/DesktopScrollMethods.h"
#include "platform/linux/scrollsettings/LoadedLibrary.h"

namespace stillhand::platform::scrollsettings {
namespace {

// The X server's input extension, loaded only once the service asks for the X11 settings
// (Qt doesn't map it). Where it is missing, the settings read as nothing, as on a server
// without XInput 2.
#define STILLHAND_XINPUT_SYMBOLS(X)           \
  X(xcb_input_id)                             \
  X(xcb_input_xi_device_info_name)            \
  X(xcb_input_xi_device_info_name_length)     \
  X(xcb_input_xi_device_info_next)            \
  X(xcb_input_xi_get_property)                \
  X(xcb_input_xi_get_property_items)          \
  X(xcb_input_xi_get_property_reply)          \
  X(xcb_input_xi_query_device)                \
  X(xcb_input_xi_query_device_infos_iterator) \
  X(xcb_input_xi_query_device_reply)          \
  X(xcb_input_xi_query_version)               \
  X(xcb_input_xi_query_version_reply)         \
  X(xcb_input_xi_select_events)

STILLHAND_LOADED_LIBRARY(XInput, "libxcb-xinput.so.0", STILLHAND_XINPUT_SYMBOLS)

constexpr const char* kNames[] = {
    X11InputProperties::kProperty, X11InputProperties::kClickMethodProperty,
    X11InputProperties::kTapProperty, X11InputProperties::kDragProperty,
    X11InputProperties::kDragLockProperty};
// The setting each property after the scroll method's is, in the service's words.
constexpr const char* kSettings[] = {"click-method", "tap", "drag", "drag-lock"};

}  // namespace

X11InputProperties::X11InputProperties(evdev::IoWatcher* watcher, std::function<void()> changed)
    : changed_(std::move(changed)) {
  const XInput* const input = XInput::get();
  if (!input) return;
  connection_ = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even when it fails, so failure shows only here, and that object
  // still has to be released.
  if (xcb_connection_has_error(connection_)) {
    disconnect();
    return;
  }
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(connection_, input->xcb_input_id);
  xcb_input_xi_query_version_reply_t* version = nullptr;
  if (xi && xi->present) {
    version = input->xcb_input_xi_query_version_reply(
        connection_, input->xcb_input_xi_query_version(connection_, 2, 0), nullptr);
  }
  const bool xi2 = version && version->major_version >= 2;
  std::free(version);
  // The atoms are made when missing: a libinput device plugged in later names the same ones.
  std::array<xcb_intern_atom_cookie_t, std::size(kNames)> atoms{};
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    atoms[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(kNames[i])),
                               kNames[i]);
  }
  // The loop goes on after a failure, so that each cookie's reply is collected and freed.
  bool named = true;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection_, atoms[i], nullptr);
    properties_[i] = atom ? atom->atom : 0;
    named = named && properties_[i] != 0;
    std::free(atom);
  }
  if (!xi2 || !named) {
    disconnect();
    return;
  }
  opcode_ = xi->major_opcode;
  if (watcher) {
    // The mask length of 1 counts 32-bit words, and the request takes them from directly behind
    // the head, so `mask` must follow it without a gap.
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } select = {{XCB_INPUT_DEVICE_ALL, 1},
                XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_PROPERTY};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    input->xcb_input_xi_select_events(connection_, root, 1, &select.head);
    xcb_flush(connection_);
    watch_ = watcher->watch(xcb_get_file_descriptor(connection_), [this] { onReadable(); });
  }
  read();
}

X11InputProperties::~X11InputProperties() {
  disconnect();
}

// The watch goes first because its descriptor belongs to the connection. The null left behind is
// what connected() reports, and it lets the destructor call this again after an earlier
// disconnect.
void X11InputProperties::disconnect() {
  watch_.reset();
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
}

// Queries in two passes: the device list, then the properties of all the devices together.
// cookies[i] belongs to devices[i], and p indexes kNames, so these must stay in step.
void X11InputProperties::read() {
  // Only read once connected, which needs the extension loaded.
  const XInput* const input = XInput::get();
  std::vector<inputd::X11Device> devices;
  xcb_input_xi_query_device_reply_t* list = input->xcb_input_xi_query_device_reply(
      connection_, input->xcb_input_xi_query_device(connection_, XCB_INPUT_DEVICE_ALL), nullptr);
  // With no list nothing is known of any device, so older answers are dropped rather than kept.
  if (!list) {
    methods_.clear();
    settings_.clear();
    return;
  }
  std::vector<std::array<xcb_input_xi_get_property_cookie_t, std::size(kNames)>> cookies;
  for (auto it = input->xcb_input_xi_query_device_infos_iterator(list); it.rem;
       input->xcb_input_xi_device_info_next(&it)) {
    const xcb_input_xi_device_info_t* info = it.data;
    // The drivers' devices; the master devices are the server's own.
    if (info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER &&
        info->type != XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE) {
      continue;
    }
    devices.push_back(
        {info->deviceid,
         std::string(input->xcb_input_xi_device_info_name(info),
                     static_cast<std::size_t>(input->xcb_input_xi_device_info_name_length(info))),
         std::nullopt,
         {}});
    // Asked all at once, read after: one round trip.
    auto& asked = cookies.emplace_back();
    for (std::size_t p = 0; p < asked.size(); ++p) {
      // Reads without deleting, from offset 0, at most 2 four-byte units, which is 8 bytes. A
      // device without the property still replies, but with no type, and so fails the integer test
      // below.
      asked[p] = input->xcb_input_xi_get_property(connection_, info->deviceid, 0, properties_[p],
                                                  XCB_ATOM_ANY, 0, 2);
    }
  }
  std::free(list);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t p = 0; p < cookies[i].size(); ++p) {
      xcb_input_xi_get_property_reply_t* reply =
          input->xcb_input_xi_get_property_reply(connection_, cookies[i][p], nullptr);
      if (!reply) continue;  // the device went between the two requests
      if (reply->type == XCB_ATOM_INTEGER) {
        const auto* items =
            static_cast<const std::uint8_t*>(input->xcb_input_xi_get_property_items(reply));
        // `length` counts four-byte units, padding included. Three 8-bit items arrive as length 1:
        // 4 bytes are available, and the smaller count, 3, leaves the padding out.
        const std::size_t available = std::size_t{reply->length} * 4;
        const std::span bytes(items, std::min<std::size_t>(available, reply->num_items));
        std::optional<std::string> value;
        if (p == 0) {
          devices[i].method = inputd::methodFromX11Property(reply->format, reply->num_items, bytes);
        } else if (p == 1) {
          value = inputd::clickMethodFromX11Property(reply->format, reply->num_items, bytes);
        } else {
          value = inputd::flagFromX11Property(reply->format, reply->num_items, bytes);
        }
        // For p == 0 `value` is still empty, so p - 1 is used from 1 up: p == 1 gives
        // "click-method", p == 4 "drag-lock".
        if (value) devices[i].settings[kSettings[p - 1]] = *value;
      }
      std::free(reply);
    }
  }
  // Must come before the next line, which moves `devices` away.
  settings_ = inputd::x11SettingsByName(devices);
  methods_ = inputd::x11MethodsByName(std::move(devices));
}

bool X11InputProperties::relevant(const void* e) const {
  const auto* event = static_cast<const xcb_ge_generic_event_t*>(e);
  // The top bit of the response type only marks an event sent by another client, so it is masked
  // off. XInput 2 events share one generic type and are told apart by the extension's opcode.
  if ((event->response_type & 0x7f) != XCB_GE_GENERIC || event->extension != opcode_) return false;
  if (event->event_type == XCB_INPUT_HIERARCHY) return true;
  if (event->event_type != XCB_INPUT_PROPERTY) return false;
  const auto property = reinterpret_cast<const xcb_input_property_event_t*>(event)->property;
  return std::find(properties_.begin(), properties_.end(), property) != properties_.end();
}

bool X11InputProperties::takeEvents(bool queuedOnly) {
  const auto poll = queuedOnly ? xcb_poll_for_queued_event : xcb_poll_for_event;
  bool dirty = false;
  while (xcb_generic_event_t* event = poll(connection_)) {
    // Once `dirty` is set, later events are no longer examined, but they are still taken and
    // freed, so the queue ends up empty.
    dirty = dirty || relevant(event);
    std::free(event);
  }
  return dirty;
}

void X11InputProperties::onReadable() {
  bool dirty = takeEvents(/*queuedOnly=*/false);
  // The poll returns null both when no event is left and when the connection broke, so the error
  // has to be asked for separately.
  if (xcb_connection_has_error(connection_)) {
    // The server went away, and with it its devices and what they were told.
    disconnect();
    if (!methods_.empty() || !settings_.empty()) {
      methods_.clear();
      settings_.clear();
      if (changed_) changed_();
    }
    return;
  }
  const auto before = methods_;
  const auto settingsBefore = settings_;
  // Waiting for replies pulls new events off the socket into xcb's queue, where they no longer
  // make the descriptor readable. Without another look they would wait for some later, unrelated
  // wake-up. Comparing with the copies from before the loop gives one callback for several passes,
  // and none if a value changed and changed back.
  while (dirty) {
    read();
    // Events that came in with the replies are in the queue, not on the socket any more.
    dirty = takeEvents(/*queuedOnly=*/true);
  }
  if ((methods_ != before || settings_ != settingsBefore) && changed_) changed_();
}

}  // namespace stillhand::platform::scrollsettings
