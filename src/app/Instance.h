// One running copy per session. The running copy owns a name on the session bus and
// answers there; a second start, and `stillhand --toggle` and its friends, talk to it.
//
// The session bus only lets in connections of the user it belongs to. Every call is
// checked once more: its sender must be a process of our own user, so nothing that
// reaches the bus some other way can switch blocking.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace stillhand::app {

inline constexpr const char* kBusName = "io.stillhand.Stillhand";
inline constexpr const char* kObjectPath = "/io/stillhand/Stillhand";
inline constexpr const char* kInterface = "io.stillhand.Stillhand";

// What the running copy does for a call.
// The switches return the status line they end in.
struct InstanceHandlers {
  std::function<std::string()> status;
  std::function<std::string(bool on)> setEnabled;
  std::function<std::string()> toggle;
  std::function<void()> showPanel;
};

// The object the running copy exports at kObjectPath.
class InstanceService final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.stillhand.Stillhand")

 public:
  explicit InstanceService(InstanceHandlers handlers);

 public slots:
  Q_SCRIPTABLE QString Status();
  Q_SCRIPTABLE QString SetEnabled(bool on);
  Q_SCRIPTABLE QString Toggle();
  Q_SCRIPTABLE void ShowPanel();

 private:
  bool callerAllowed();

  InstanceHandlers handlers_;
};

enum class Claim {
  owned,   // this copy is the running one
  taken,   // another copy owns the name
  failed,  // no bus, or the bus refused; `why` says what
};

// Exports `service` and asks for the name, never queueing for it.
Claim claimInstance(QDBusConnection& bus, InstanceService& service, QString& why);

struct InstanceReply {
  enum class Kind { ok, notRunning, failed } kind = Kind::failed;
  QString text;  // the returned text for ok, the bus's error for failed
};

// Calls a method of the running copy, without starting anything.
InstanceReply callInstance(const QDBusConnection& bus, const QString& method,
                           const QVariantList& args = {});

}  // namespace stillhand::app
