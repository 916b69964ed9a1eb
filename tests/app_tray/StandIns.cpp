// Stand-ins for desktop services on the test's session bus, each logging what it is asked,
// one line per call, to a file:
//   stand-ins portal HOLD_MS LOG       the GlobalShortcuts portal with the host registry,
//                                      holding its answer to BindShortcuts for HOLD_MS
//   stand-ins notifications LOG        org.freedesktop.Notifications
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "platform/linux/portal/PortalShortcut.h"

using stillhand::platform::PortalShortcut;

namespace {

// Answers D-Bus calls as one of two fake desktop services, chosen by the first argument. main
// registers a virtual object on the session bus, then claims the service name and enters the event
// loop, where Qt passes each incoming call to handleMessage. The handlers dispatch on the member
// name, write to a shared Log and build replies by hand. Portal calls that need a Response signal
// go through respond, which replies at once and signals later from a timer.
const QString kPortalPath = "/org/freedesktop/portal/desktop";

class Log {
 public:
  explicit Log(const QString& path) : file_(path) { file_.open(QIODevice::Append); }
  void line(const QString& text) {
    file_.write(text.toUtf8() + "\n");
    // Without the flush a line could sit in the buffer while another process polls the file for
    // it.
    file_.flush();
  }

 private:
  QFile file_;
};

class Portal : public QDBusVirtualObject {
 public:
  Portal(int holdMs, Log& log) : holdMs_(holdMs), log_(log) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (member == "Register") {
      log_.line("Register " + args.value(0).toString());
      connection.send(message.createReply());
      return true;
    }
    if (member == "Get") {
      // The inner QDBusVariant makes the reply carry a variant, as Properties.Get requires; a bare
      // 1u would go out as a plain uint. Any property gets this answer.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
      return true;
    }
    if (member == "Close") {
      log_.line("Close");
      connection.send(message.createReply());
      return true;
    }
    // Portal handle paths embed the caller's unique name without its colon and with dots as
    // underscores: ":1.42" becomes "1_42".
    QString sender = message.service().mid(1);
    sender.replace('.', '_');
    if (member == "CreateSession") {
      log_.line("CreateSession");
      const QVariantMap options = qdbus_cast<QVariantMap>(args.at(0));
      const QString session = kPortalPath + "/session/" + sender + "/" +
                              options.value("session_handle_token").toString();
      respond(connection, message, sender, options, {{"session_handle", session}}, 0);
      return true;
    }
    if (member == "BindShortcuts") {
      const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(args.at(1));
      // value(0) yields a default entry for an empty list, so the line then has no trigger. Only
      // the first shortcut's trigger is logged.
      log_.line("BindShortcuts " +
                shortcuts.value(0).properties.value("preferred_trigger").toString());
      const QVariantMap options = qdbus_cast<QVariantMap>(args.at(3));
      respond(connection, message, sender, options, {{"shortcuts", QVariant::fromValue(shortcuts)}},
              holdMs_);
      return true;
    }
    // False tells Qt the call was not handled, so the caller gets an error reply.
    return false;
  }

 private:
  void respond(const QDBusConnection& connection, const QDBusMessage& call, const QString& sender,
               const QVariantMap& options, const QVariantMap& results, int delayMs) {
    const QString request =
        kPortalPath + "/request/" + sender + "/" + options.value("handle_token").toString();
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // A timer rather than a sleep keeps the event loop free, so other calls are answered during
    // the hold. Even a delay of 0 fires only after the method reply above has been sent.
    QTimer::singleShot(delayMs, [this, connection, request, results, delayMs] {
      QDBusMessage response =
          QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
      response << 0u << results;
      QDBusConnection(connection).send(response);
      // Only a held answer is logged, so CreateSession, with its delay of 0, leaves no such line.
      if (delayMs > 0) log_.line("answered");
    });
  }
  int holdMs_;
  Log& log_;
};

class Notifications : public QDBusVirtualObject {
 public:
  explicit Notifications(Log& log) : log_(log) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.member() == "Notify" && args.size() == 8) {
      const uint replaces = args.at(1).toUInt();
      // A first call with replaces 0 gets id 1; a call replacing 1 keeps id 1 and leaves last_
      // alone, so the next new one gets 2.
      const uint id = replaces != 0 ? replaces : ++last_;
      log_.line(QString("Notify replaces=%1 id=%2 expire=%3 summary=%4")
                    .arg(replaces)
                    .arg(id)
                    .arg(args.at(7).toInt())
                    .arg(args.at(3).toString()));
      connection.send(message.createReply(QVariant::fromValue(id)));
      return true;
    }
    if (message.member() == "GetCapabilities") {
      connection.send(message.createReply(QVariant::fromValue(QStringList{"body"})));
      return true;
    }
    return false;
  }

 private:
  Log& log_;
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Both types must be registered before calls arrive, since BindShortcuts decodes the list and
  // sends it back in its results.
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
  const QStringList args = app.arguments();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (args.size() == 4 && args[1] == "portal") {
    // Static, because the objects must outlive this block and serve calls during exec; log comes
    // first as portal keeps a reference to it.
    static Log log(args[3]);
    static Portal portal(args[2].toInt(), log);
    // SubPath also routes calls on the session and request paths below to this object. The name is
    // claimed last, so whoever sees it owned finds the object in place.
    if (!bus.registerVirtualObject(kPortalPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.portal.Desktop")) {
      return 1;
    }
  } else if (args.size() == 3 && args[1] == "notifications") {
    static Log log(args[2]);
    static Notifications notifications(log);
    if (!bus.registerVirtualObject("/org/freedesktop/Notifications", &notifications) ||
        !bus.registerService("org.freedesktop.Notifications")) {
      return 1;
    }
  } else {
    std::fprintf(stderr, "usage: stand-ins portal HOLD_MS LOG | notifications LOG\n");
    return 2;
  }
  return QCoreApplication::exec();
}
