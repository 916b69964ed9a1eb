/*
 * Runs both ends of the single-instance link over the session bus. claimInstance exports the
 * service object and then asks for the bus name, which tells the caller whether this copy is the
 * running one. Calls that arrive afterwards land in the service's slots, which check the sender
 * before running the matching handler and return its text. callInstance is the client end and
 * sorts the outcome into ok, notRunning or failed.
 */
#include "app/Instance.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

#include <unistd.h>

namespace stillhand::app {
namespace {

// An unanswered call must not hang a shortcut bound to `stillhand --toggle`.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

InstanceService::InstanceService(InstanceHandlers handlers) : handlers_(std::move(handlers)) {}

// Asks the bus itself which uid owns the sender's connection, so the answer doesn't rest on
// anything in the message. A failed lookup counts as a refusal. After a refusal the error has
// already been sent as the reply, so the slot's empty return value goes nowhere.
bool InstanceService::callerAllowed() {
  if (!calledFromDBus()) return true;  // a direct call from our own code
  const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
  if (uid.isValid() && uid.value() == static_cast<uint>(::getuid())) return true;
  sendErrorReply(QDBusError::AccessDenied,
                 QStringLiteral("only the user running Stillhand can control it"));
  return false;
}

QString InstanceService::Status() {
  if (!callerAllowed()) return {};
  return QString::fromStdString(handlers_.status());
}

QString InstanceService::SetEnabled(bool on) {
  if (!callerAllowed()) return {};
  return QString::fromStdString(handlers_.setEnabled(on));
}

QString InstanceService::Toggle() {
  if (!callerAllowed()) return {};
  return QString::fromStdString(handlers_.toggle());
}

void InstanceService::ShowPanel() {
  if (callerAllowed()) handlers_.showPanel();
}

Claim claimInstance(QDBusConnection& bus, InstanceService& service, QString& why) {
  if (!bus.isConnected()) {
    why = QStringLiteral("no session bus: ") + bus.lastError().message();
    return Claim::failed;
  }
  // Exported first: calls that come the moment we own the name wait in the event loop
  // until everything is up, instead of finding nothing.
  if (!bus.objectRegisteredAt(kObjectPath) &&
      !bus.registerObject(kObjectPath, &service, QDBusConnection::ExportScriptableSlots)) {
    why = QStringLiteral("can't export ") + kObjectPath + QStringLiteral(": ") +
          bus.lastError().message();
    return Claim::failed;
  }
  // Without queueing, a name held by another copy is answered at once, and that answer becomes
  // Claim::taken below.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(kBusName, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) {
    why = QStringLiteral("can't own ") + kBusName + QStringLiteral(": ") + reply.error().message();
    bus.unregisterObject(kObjectPath);
    return Claim::failed;
  }
  if (reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::owned;
  bus.unregisterObject(kObjectPath);
  return Claim::taken;
}

InstanceReply callInstance(const QDBusConnection& bus, const QString& method,
                           const QVariantList& args) {
  if (!bus.isConnected()) return {InstanceReply::Kind::notRunning, {}};
  QDBusMessage call = QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, method);
  call.setArguments(args);
  // With no running copy the call must fail rather than let the bus launch one.
  call.setAutoStartService(false);
  const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    const QList<QVariant> values = reply.arguments();
    // A method without a return value, such as ShowPanel, answers with no arguments and gives ok
    // with empty text.
    return {InstanceReply::Kind::ok, values.isEmpty() ? QString() : values.first().toString()};
  }
  const QString name = reply.errorName();
  // Both errors mean that nobody owns the name. Anything else, a timeout or a refused caller
  // included, is reported as failed.
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
    return {InstanceReply::Kind::notRunning, {}};
  }
  return {InstanceReply::Kind::failed, name + QStringLiteral(": ") + reply.errorMessage()};
}

}  // namespace stillhand::app
