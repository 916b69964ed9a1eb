/*
 * Detects a system tray by two routes, D-Bus and the X11 tray selection, and reports when one
 * appears. The constructor subscribes to both; every announcement ends in check(), which asks for
 * the present state before it calls onAppeared. The X11 half stays off when Qt has no working xcb
 * connection.
 */
#include "platform/linux/desktop/TrayWatcher.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

namespace stillhand::platform {
namespace {

const QString kWatcherService = "org.kde.StatusNotifierWatcher";
const QString kWatcherPath = "/StatusNotifierWatcher";

// Waits for the server's answer. The 0 makes the server create a missing atom, so a tray that
// starts later uses the same number.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

}  // namespace

TrayWatcher::TrayWatcher(QDBusConnection bus)
    : bus_(std::move(bus)),
      watcher_(kWatcherService, bus_, QDBusServiceWatcher::WatchForRegistration) {
  connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { check(); });
  // The watcher's name can appear before it has a host; this signal covers a host that comes
  // later.
  bus_.connect(kWatcherService, kWatcherPath, kWatcherService, "StatusNotifierHostRegistered", this,
               SLOT(hostRegistered()));

  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Other platforms (offscreen, Wayland) may still hand out the interface, but without a
  // connection: then only the StatusNotifierItem host counts.
  auto* c = x11 ? x11->connection() : nullptr;
  if (c != nullptr && xcb_connection_has_error(c) == 0) {
    x_ = c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Qt's default screen is the first one of the display on the X servers we meet.
    root_ = screens.data ? screens.data->root : 0;
    managerAtom_ = atom(c, "MANAGER");
    selectionAtom_ = atom(c, "_NET_SYSTEM_TRAY_S0");
    // A tray announces itself with a client message to the root window's structure
    // listeners: add that to whatever Qt listens for there.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root_), nullptr);
    // Setting the event mask replaces this client's whole selection on the root window, so Qt's
    // own bits are read first and kept.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::free(attributes);
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

TrayWatcher::~TrayWatcher() {
  // The application may be gone before this object is.
  if (x_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool TrayWatcher::present() {
  return xembedTray() || statusNotifierHost();
}

bool TrayWatcher::statusNotifierHost() {
  if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << kWatcherService << QString("IsStatusNotifierHostRegistered");
  // Blocks the caller for at most a second; a timeout or an error counts as no host.
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Properties.Get wraps its value in a D-Bus variant, which has to be opened before the bool can
  // be read.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool TrayWatcher::xembedTray() {
  if (!x_ || selectionAtom_ == XCB_ATOM_NONE) return false;
  auto* c = static_cast<xcb_connection_t*>(x_);
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selectionAtom_), nullptr);
  // A running tray owns the selection, so having an owner is the test.
  const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

void TrayWatcher::hostRegistered() {
  check();
}

void TrayWatcher::check() {
  // Can fire more than once, for example when both routes announce a tray.
  if (onAppeared && present()) onAppeared();
}

bool TrayWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client, as this announcement is: 161 & 0x7f gives 33,
  // a client message.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  // In a MANAGER message the second word names the selection taken; others than the tray's are
  // ignored.
  if (client->type == managerAtom_ && client->format == 32 &&
      client->data.data32[1] == selectionAtom_) {
    // After Qt has seen it too.
    QMetaObject::invokeMethod(
        this, [this] { check(); }, Qt::QueuedConnection);
  }
  return false;
}

}  // namespace stillhand::platform
