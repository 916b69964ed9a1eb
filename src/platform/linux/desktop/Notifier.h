// Desktop notifications through org.freedesktop.Notifications: each one replaces the one
// before and expires after a moment. Without a notification service nothing happens.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>

namespace stillhand::platform {

class Notifier final : public QObject {
 public:
  explicit Notifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                    std::chrono::milliseconds expiry = std::chrono::seconds(2));

  // Never waits: the server's id for the next replacement arrives with its reply.
  void show(const QString& summary, const QString& icon);

 private:
  QDBusConnection bus_;
  std::chrono::milliseconds expiry_;
  uint last_ = 0;  // the server's id of the one shown last
};

}  // namespace stillhand::platform
