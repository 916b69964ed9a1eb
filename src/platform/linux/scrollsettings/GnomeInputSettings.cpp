#include "platform/linux/scrollsettings/GnomeInputSettings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <gio/gio.h>

#include "platform/linux/inputd/DesktopScrollMethods.h"
#include "platform/linux/scrollsettings/LoadedLibrary.h"

namespace stillhand::platform::scrollsettings {
namespace {

// GIO and GObject are loaded only once a GNOME session asks for its settings, so they cost
// nothing on other desktops. Where they are missing, GNOME's settings read as nothing, as on
// a system without the schemas.
#define STILLHAND_GIO_FUNCTIONS(X)        \
  X(g_bus_get_sync)                       \
  X(g_dbus_connection_set_exit_on_close)  \
  X(g_free)                               \
  X(g_main_context_acquire)               \
  X(g_main_context_check)                 \
  X(g_main_context_dispatch)              \
  X(g_main_context_iteration)             \
  X(g_main_context_new_with_flags)        \
  X(g_main_context_pop_thread_default)    \
  X(g_main_context_prepare)               \
  X(g_main_context_push_thread_default)   \
  X(g_main_context_query)                 \
  X(g_main_context_release)               \
  X(g_main_context_unref)                 \
  X(g_object_get)                         \
  X(g_object_unref)                       \
  X(g_settings_get_boolean)               \
  X(g_settings_get_string)                \
  X(g_settings_new_full)                  \
  X(g_settings_schema_has_key)            \
  X(g_settings_schema_source_get_default) \
  X(g_settings_schema_source_lookup)      \
  X(g_settings_schema_unref)              \
  X(g_signal_connect_data)                \
  X(g_signal_handlers_disconnect_matched)

STILLHAND_LOADED_LIBRARY(Gio, "libgio-2.0.so.0", STILLHAND_GIO_FUNCTIONS)

const Gio* gio() {
  return Gio::get();
}

constexpr const char* kTouchpadSchema = "org.gnome.desktop.peripherals.touchpad";
constexpr const char* kPointingStickSchema = "org.gnome.desktop.peripherals.pointingstick";
constexpr const char* kTwoFinger = "two-finger-scrolling-enabled";
constexpr const char* kEdge = "edge-scrolling-enabled";
constexpr const char* kScrollMethod = "scroll-method";  // GNOME 43 and later
// What libinput is told of clicking and tapping on every touchpad; click-method's default
// is "fingers".
constexpr const char* kClickMethod = "click-method";
constexpr std::string_view kTapKeys[] = {"tap-to-click", "tap-and-drag", "tap-and-drag-lock"};

// The settings of `id` where its schema is installed and has every key in `keys`.
GSettings* settingsWith(const Gio* g, const char* id, std::initializer_list<const char*> keys) {
  GSettingsSchemaSource* source = g->g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g->g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return nullptr;
  bool complete = true;
  for (const char* key : keys)
    complete = complete && g->g_settings_schema_has_key(schema, key);
  GSettings* settings = complete ? g->g_settings_new_full(schema, nullptr, nullptr) : nullptr;
  g->g_settings_schema_unref(schema);
  return settings;
}

}  // namespace

GnomeInputSettings::GnomeInputSettings(evdev::IoWatcher* watcher, std::function<void()> changed)
    : changed_(std::move(changed)) {
  const Gio* const g = gio();
  if (!g) return;
  if (watcher) {
    // dconf follows changes over GIO's shared session-bus connection, which by default ends
    // the whole process with SIGTERM when the bus goes; a settings reader must not. Held
    // here, as GIO keeps that connection only while someone does.
    bus_ = g->g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) g->g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // Owned by no thread between our turns, so a signal posted to it must wake its fd.
    context_ = g->g_main_context_new_with_flags(G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING);
    g->g_main_context_push_thread_default(context_);
  }
  touchpad_ = settingsWith(g, kTouchpadSchema, {kTwoFinger, kEdge});
  pointingStick_ = settingsWith(g, kPointingStickSchema, {kScrollMethod});
  if (!watcher) return;
  last_ = read();
  for (GSettings* s : {touchpad_, pointingStick_}) {
    if (s) {
      g->g_signal_connect_data(s, "changed", G_CALLBACK(&GnomeInputSettings::onChanged), this,
                               nullptr, GConnectFlags(0));
    }
  }
  g->g_main_context_pop_thread_default(context_);
  if (!touchpad_ && !pointingStick_) return;  // nothing to follow

  // The context's fds, its own wake-up among them, from one full turn of it.
  if (!g->g_main_context_acquire(context_)) return;
  gint priority = 0;
  gint timeout = 0;
  g->g_main_context_prepare(context_, &priority);
  GPollFD fds[8];
  const gint n = g->g_main_context_query(context_, priority, &timeout, fds, 8);
  g->g_main_context_check(context_, priority, fds, n < 8 ? n : 8);
  g->g_main_context_dispatch(context_);
  g->g_main_context_release(context_);
  for (gint i = 0; i < n && i < 8; ++i) {
    if (auto w = watcher->watch(fds[i].fd, [this] { dispatch(); })) {
      watches_.push_back(std::move(w));
    }
  }
}

GnomeInputSettings::~GnomeInputSettings() {
  watches_.clear();
  // Only made when GIO was loaded.
  const Gio* const g = gio();
  for (GSettings* s : {touchpad_, pointingStick_}) {
    if (!s) continue;
    g->g_signal_handlers_disconnect_matched(s, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g->g_object_unref(s);
  }
  if (context_) {
    // Signals already posted to the context go with it, unheard.
    dispatch();
    g->g_main_context_unref(context_);
  }
  if (bus_) g->g_object_unref(bus_);
}

std::optional<std::string> GnomeInputSettings::touchpad() const {
  if (!touchpad_) return std::nullopt;
  const Gio* const g = gio();
  return inputd::gnomeTouchpadMethod(g->g_settings_get_boolean(touchpad_, kTwoFinger) != 0,
                                     g->g_settings_get_boolean(touchpad_, kEdge) != 0);
}

std::map<std::string, std::string> GnomeInputSettings::touchpadKeys() const {
  std::map<std::string, std::string> keys;
  if (!touchpad_) return keys;
  const Gio* const g = gio();
  GSettingsSchema* schema = nullptr;
  g->g_object_get(touchpad_, "settings-schema", &schema, nullptr);
  if (!schema) return keys;
  if (g->g_settings_schema_has_key(schema, kClickMethod)) {
    gchar* value = g->g_settings_get_string(touchpad_, kClickMethod);
    if (value) keys[kClickMethod] = value;
    g->g_free(value);
  }
  for (const std::string_view key : kTapKeys) {
    // The names are literals, so their data ends in a NUL.
    if (g->g_settings_schema_has_key(schema, key.data())) {
      keys[std::string(key)] =
          g->g_settings_get_boolean(touchpad_, key.data()) != 0 ? "true" : "false";
    }
  }
  g->g_settings_schema_unref(schema);
  return keys;
}

std::optional<std::string> GnomeInputSettings::pointingStick() const {
  if (!pointingStick_) return std::nullopt;
  const Gio* const g = gio();
  gchar* value = g->g_settings_get_string(pointingStick_, kScrollMethod);
  auto method = inputd::gnomePointingStickMethod(value ? value : "");
  g->g_free(value);
  return method;
}

void GnomeInputSettings::onChanged(GSettings*, const char* key, void* self) {
  auto& me = *static_cast<GnomeInputSettings*>(self);
  const std::string_view k = key ? key : "";
  const bool tapKey = std::find(std::begin(kTapKeys), std::end(kTapKeys), k) != std::end(kTapKeys);
  if (!(k == kTwoFinger || k == kEdge || k == kScrollMethod || k == kClickMethod || tapKey) ||
      !me.changed_) {
    return;
  }
  Reading now = me.read();
  if (now == me.last_) return;
  me.last_ = std::move(now);
  me.changed_();
}

GnomeInputSettings::Reading GnomeInputSettings::read() const {
  return Reading{touchpad(), pointingStick(), touchpadKeys()};
}

void GnomeInputSettings::dispatch() {
  // Also takes the wake-up off its fd.
  const Gio* const g = gio();
  while (g->g_main_context_iteration(context_, FALSE)) {
  }
}

}  // namespace stillhand::platform::scrollsettings
