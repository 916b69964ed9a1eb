#include "platform/linux/portal/PortalHotKeyService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <memory>

#include <xkbcommon/xkbcommon.h>

#include "shortcut/KeyCodes.h"
#include "shortcut/Shortcut.h"

namespace stillhand::platform {
namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";
const QString kInterface = "org.freedesktop.portal.GlobalShortcuts";
const QString kShortcutId = "toggle";

// One shortcut as the portal takes it: (id, {description, preferred_trigger}).
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& s) {
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

}  // namespace
}  // namespace stillhand::platform

Q_DECLARE_METATYPE(stillhand::platform::PortalShortcut)
Q_DECLARE_METATYPE(QList<stillhand::platform::PortalShortcut>)

namespace stillhand::platform {

PortalHotKeyService::PortalHotKeyService(QDBusConnection bus, std::chrono::milliseconds answerLimit)
    : bus_(std::move(bus)), answerLimit_(answerLimit) {
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
  bus_.connect(kService, kPath, kInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
}

PortalHotKeyService::~PortalHotKeyService() {
  for (const auto& [ref, session] : sessions_)
    closeSession(session);
}

void PortalHotKeyService::installHandler(HotKeyCallback callback, void* userData) {
  callback_ = callback;
  userData_ = userData;
}

void PortalHotKeyService::removeHandler() {
  callback_ = nullptr;
  userData_ = nullptr;
}

QString PortalHotKeyService::preferredTrigger(std::uint32_t keyCode, std::uint32_t modifiers) {
  const auto evdev = evdevFromKeyCode(keyCode);
  constexpr std::uint32_t known = kCommandKey | kShiftKey | kOptionKey | kControlKey;
  if (!evdev || (modifiers & ~known) != 0) return {};
  // The key's name by position, from a US keymap: the trigger names physical keys.
  using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
  using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
  Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
  if (!context) return {};
  const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
  Keymap keymap(xkb_keymap_new_from_names(context.get(), &us, XKB_KEYMAP_COMPILE_NO_FLAGS),
                &xkb_keymap_unref);
  if (!keymap) return {};
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap.get(), *evdev + kX11KeycodeOffset, 0, 0, &syms) < 1) {
    return {};
  }
  char name[64];
  if (xkb_keysym_get_name(syms[0], name, sizeof name) <= 0) return {};
  QString trigger;
  if (modifiers & kControlKey) trigger += "CTRL+";
  if (modifiers & kOptionKey) trigger += "ALT+";
  if (modifiers & kShiftKey) trigger += "SHIFT+";
  if (modifiers & kCommandKey) trigger += "LOGO+";
  return trigger + QString::fromLatin1(name);
}

bool PortalHotKeyService::portalPresent() {
  if (!bus_.isConnected()) return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
  get << kInterface << QString("version");
  QEventLoop loop;
  QDBusPendingCallWatcher watcher(bus_.asyncCall(get, 5000));
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return !watcher.isError();
}

std::pair<int, QVariantMap> PortalHotKeyService::request(const QString& method,
                                                         QList<QVariant> arguments,
                                                         const QString& token) {
  // The portal answers on a request object whose path we know in advance; listening there
  // before calling means the answer can't slip past.
  QString sender = bus_.baseService().mid(1);
  sender.replace('.', '_');
  const QString requestPath = kPath + "/request/" + sender + "/" + token;

  QEventLoop loop;
  int code = -1;
  QVariantMap results;
  ResponseCatcher catcher;
  catcher.onResponse = [&](const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() >= 2) {
      code = static_cast<int>(args.at(0).toUInt());
      results = qdbus_cast<QVariantMap>(args.at(1));
    }
    loop.quit();
  };
  bus_.connect(kService, requestPath, "org.freedesktop.portal.Request", "Response", &catcher,
               SLOT(response(QDBusMessage)));

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(arguments);
  QDBusPendingCallWatcher watcher(bus_.asyncCall(call, 10000));
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
    if (watcher.isError()) loop.quit();
  });
  QTimer::singleShot(answerLimit_, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  bus_.disconnect(kService, requestPath, "org.freedesktop.portal.Request", "Response", &catcher,
                  SLOT(response(QDBusMessage)));
  return {code, results};
}

HotKeyStatus PortalHotKeyService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                 HotKeyRef& ref) {
  if (!portalPresent()) return kHotKeyNoService;
  const QString trigger = preferredTrigger(keyCode, modifiers);
  if (trigger.isEmpty()) return kHotKeyUnsupported;

  const QString token = QString("stillhand%1").arg(++tokens_);
  QVariantMap sessionOptions{{"handle_token", token}, {"session_handle_token", token}};
  const auto [created, createdResults] =
      request("CreateSession", {QVariant::fromValue(sessionOptions)}, token);
  if (created != 0) return kHotKeyRefused;
  const QVariant handle = createdResults.value("session_handle");
  const QString session =
      handle.canConvert<QDBusObjectPath>() && !handle.value<QDBusObjectPath>().path().isEmpty()
          ? handle.value<QDBusObjectPath>().path()
          : handle.toString();
  if (session.isEmpty()) return kHotKeyRefused;

  const QString bindToken = QString("stillhand%1").arg(++tokens_);
  const QList<PortalShortcut> shortcuts{
      {kShortcutId,
       {{"description", QString("Switch blocking of sideways swipes on or off")},
        {"preferred_trigger", trigger}}}};
  const auto [bound, boundResults] =
      request("BindShortcuts",
              {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts),
               QString(), QVariant::fromValue(QVariantMap{{"handle_token", bindToken}})},
              bindToken);
  const auto granted = qdbus_cast<QList<PortalShortcut>>(boundResults.value("shortcuts"));
  const bool ours = std::any_of(granted.begin(), granted.end(),
                                [](const PortalShortcut& s) { return s.id == kShortcutId; });
  if (bound != 0 || !ours) {
    closeSession(session);
    return kHotKeyRefused;
  }
  ref = ++lastRef_;
  sessions_[ref] = session;
  return kHotKeyRegistered;
}

void PortalHotKeyService::unregisterHotKey(HotKeyRef ref) {
  const auto it = sessions_.find(ref);
  if (it == sessions_.end()) return;
  closeSession(it->second);
  sessions_.erase(it);
}

void PortalHotKeyService::closeSession(const QString& session) {
  bus_.asyncCall(
      QDBusMessage::createMethodCall(kService, session, "org.freedesktop.portal.Session", "Close"));
}

void PortalHotKeyService::onActivated(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 2 || args.at(1).toString() != kShortcutId) return;
  const QString session = args.at(0).value<QDBusObjectPath>().path();
  const bool ours = std::any_of(sessions_.begin(), sessions_.end(),
                                [&](const auto& entry) { return entry.second == session; });
  if (ours && callback_ != nullptr) callback_(userData_);
}

}  // namespace stillhand::platform
