/*
 * Sends a notification over D-Bus without blocking and remembers the id the server answers with.
 * The next call passes that id back, which makes the server replace the old bubble.
 */
#include "platform/linux/desktop/Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace stillhand::platform {

Notifier::Notifier(QDBusConnection bus, std::chrono::milliseconds expiry)
    : bus_(std::move(bus)), expiry_(expiry) {}

void Notifier::show(const QString& summary, const QString& icon) {
  if (!bus_.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
  const QVariantMap hints{{"desktop-entry", QString("io.stillhand.Stillhand")},
                          {"transient", true}};
  // An id of 0, as on the first call, asks for a new notification. The casts and types matter:
  // Notify expects a 32-bit timeout in milliseconds, 2000 by default.
  notify << QString("Stillhand") << last_ << icon << summary << QString() << QStringList() << hints
         << static_cast<int>(expiry_.count());
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    // An error reply leaves the earlier id in place.
    if (!reply.isError()) last_ = reply.value();
  });
}

}  // namespace stillhand::platform
