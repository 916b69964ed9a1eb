// The hot key on Wayland: the desktop's GlobalShortcuts portal over D-Bus. Each registration
// is one portal session with one bound shortcut; closing the session releases it.
//
// The portal answers through Response signals, and binding may show the user a dialog, so a
// registration waits for the answer in a local event loop that leaves user input queued.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>

#include "platform/HotKeys.h"

class QDBusMessage;

namespace stillhand::platform {

// A plain lambda can't be a D-Bus slot: this forwards a portal's Response to one.
class ResponseCatcher : public QObject {
  Q_OBJECT

 public:
  std::function<void(const QDBusMessage&)> onResponse;

 public slots:
  void response(const QDBusMessage& message) {
    if (onResponse) onResponse(message);
  }
};

class PortalHotKeyService final : public QObject, public HotKeyService {
  Q_OBJECT

 public:
  // On the session bus, or on the given connection (tests).
  explicit PortalHotKeyService(QDBusConnection bus = QDBusConnection::sessionBus(),
                               std::chrono::milliseconds answerLimit = std::chrono::seconds(90));
  ~PortalHotKeyService() override;

  void installHandler(HotKeyCallback callback, void* userData) override;
  void removeHandler() override;
  // kHotKeyNoService without a portal (or one without GlobalShortcuts); kHotKeyRefused when
  // the portal or the user says no, or gives no answer in time.
  HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyRef& ref) override;
  void unregisterHotKey(HotKeyRef ref) override;

  // The trigger the portal is offered, as "CTRL+ALT+LOGO+l"; empty when the key has none.
  static QString preferredTrigger(std::uint32_t keyCode, std::uint32_t modifiers);

 private slots:
  void onActivated(const QDBusMessage& message);

 private:
  bool portalPresent();
  // Calls a portal method that answers with a Response signal; the response code (0 is
  // success, -1 no answer) and its results.
  std::pair<int, QVariantMap> request(const QString& method, QList<QVariant> arguments,
                                      const QString& token);
  void closeSession(const QString& session);

  QDBusConnection bus_;
  std::chrono::milliseconds answerLimit_;
  HotKeyCallback callback_ = nullptr;
  void* userData_ = nullptr;
  HotKeyRef lastRef_ = 0;
  std::map<HotKeyRef, QString> sessions_;  // the session handle of each registration
  unsigned tokens_ = 0;
};

}  // namespace stillhand::platform
