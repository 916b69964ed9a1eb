// The hot key on Wayland: the desktop's GlobalShortcuts portal over D-Bus.
//
// One portal session per run, bound at most once: the portal may show the user a dialog (or
// open the desktop's shortcut settings) for each binding. The session is created with our
// shortcut among its options, since some desktops (KDE Plasma 5.27, 6.0) take a session's
// shortcuts only from there; then the portal is asked what the session already holds, and
// (where binding it again would ask the user again) only what it doesn't hold is bound. A
// registration of the combination already bound reuses the binding, and only a changed combination
// binds again. Releasing the hot key keeps the binding and ignores its activations until the next
// registration.
//
// Nothing here waits. A registration is pending until the portal has answered each step
// (presence, session, binding); its answer then goes to the installed answer handler.
// Calls to us from elsewhere are answered meanwhile, since the event loop runs on.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/HotKeys.h"

class QDBusMessage;

namespace stillhand::platform {

// The app id the portal's host registry is told, and the name of our desktop file.
inline constexpr const char* kPortalAppId = "io.stillhand.Stillhand";

// A plain lambda can't be a D-Bus slot: this forwards a portal's Response to one.
class ResponseCatcher : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  std::function<void(const QDBusMessage&)> onResponse;
  bool finished = false;

 public slots:
  void response(const QDBusMessage& message) {
    if (onResponse) onResponse(message);
  }
};

class PortalHotKeyService final : public QObject, public HotKeyService {
  Q_OBJECT

 public:
  // On the session bus, or on the given connection (tests). A request the portal leaves
  // unanswered for `answerLimit` counts as refused.
  explicit PortalHotKeyService(QDBusConnection bus = QDBusConnection::sessionBus(),
                               std::chrono::milliseconds answerLimit = std::chrono::seconds(90));
  ~PortalHotKeyService() override;

  void installHandler(const HotKeyHandlers& handlers, void* userData) override;
  void removeHandler() override;
  // kHotKeyRegistered at once when the combination is the one bound already; otherwise
  // kHotKeyPending, and the answer later: kHotKeyNoService without a portal (or one without
  // GlobalShortcuts), kHotKeyRefused when the portal or the user says no, or gives no
  // answer in time, kHotKeyNotGranted when it answers yes but grants nothing.
  // kHotKeyUnsupported at once for a key the portal can't name.
  HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyRef& ref) override;
  void unregisterHotKey(HotKeyRef ref) override;

  // The trigger the portal is offered, as "CTRL+ALT+LOGO+l"; empty when the key has none.
  static QString preferredTrigger(std::uint32_t keyCode, std::uint32_t modifiers);

 private slots:
  void onActivated(const QDBusMessage& message);

 private:
  enum class Presence { unknown, checking, present, absent };
  // listing: asking the portal what a new session already holds.
  enum class SessionState { none, creating, listing, open };
  struct Combination {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const Combination&) const = default;
  };
  struct Wanted {
    HotKeyRef ref = 0;
    Combination combination;
    QString trigger;
    bool answered = false;  // held, and reported so
    bool retried = false;   // a fresh session was tried after the portal failed a rebinding
  };

  // Takes the next step towards binding what is wanted, or answers it.
  void advance();
  void answer(HotKeyStatus status);
  void checkPresence();
  void createSession();
  void listShortcuts();
  void bind();
  // Our one shortcut as the portal takes it, for the wanted combination.
  QVariant shortcutsArgument() const;
  void ownerChanged(const QString& owner);
  void forgetSession();
  // Calls a portal method that answers with a Response signal. `done` gets the response
  // code (0 is success; kCallFailed when the call itself failed, kNoAnswer after the
  // answer limit) and its results, unless the portal has been replaced since.
  static constexpr int kCallFailed = -1;
  static constexpr int kOtherError = 2;  // the portal's own "failed" response
  static constexpr int kNoAnswer = -2;
  void request(const QString& method, const QList<QVariant>& arguments, const QString& token,
               std::function<void(int, const QVariantMap&)> done);
  void closeSession(const QString& session);
  QString nextToken();

  QDBusConnection bus_;
  std::chrono::milliseconds answerLimit_;
  HotKeyHandlers handlers_;
  void* userData_ = nullptr;
  HotKeyRef lastRef_ = 0;
  unsigned tokens_ = 0;

  Presence presence_ = Presence::unknown;
  unsigned version_ = 0;  // the portal's GlobalShortcuts version
  bool hostRegistered_ = false;
  // The portal was found missing, or went away: its return is news for the handler.
  bool lost_ = false;
  // Counts portal owners, so answers from a portal that has gone are dropped.
  unsigned epoch_ = 0;
  SessionState sessionState_ = SessionState::none;
  QString session_;
  std::optional<Combination> bound_;    // what the session holds
  std::optional<Combination> binding_;  // asked for, not answered yet
  std::optional<Wanted> wanted_;        // the registration we hold, pending or answered
  QDBusServiceWatcher watcher_;
};

}  // namespace stillhand::platform
