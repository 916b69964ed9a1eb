#include "platform/linux/portal/PortalHotKeyService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <algorithm>
#include <memory>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/portal/PortalShortcut.h"
#include "shortcut/KeyCodes.h"
#include "shortcut/Shortcut.h"

namespace stillhand::platform {
namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";
const QString kInterface = "org.freedesktop.portal.GlobalShortcuts";
const QString kShortcutId = "toggle";

// Whether a portal's answer lists our shortcut.
bool listsOurs(const QVariantMap& results) {
  const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(results.value("shortcuts"));
  return std::any_of(shortcuts.begin(), shortcuts.end(),
                     [](const auto& s) { return s.id == kShortcutId; });
}

}  // namespace

PortalHotKeyService::PortalHotKeyService(QDBusConnection bus, std::chrono::milliseconds answerLimit)
    : bus_(std::move(bus)),
      answerLimit_(answerLimit),
      watcher_(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
  bus_.connect(kService, kPath, kInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
  connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
}

PortalHotKeyService::~PortalHotKeyService() {
  if (!session_.isEmpty()) closeSession(session_);
}

void PortalHotKeyService::installHandler(const HotKeyHandlers& handlers, void* userData) {
  handlers_ = handlers;
  userData_ = userData;
}

void PortalHotKeyService::removeHandler() {
  handlers_ = {};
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

HotKeyStatus PortalHotKeyService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                 HotKeyRef& ref) {
  if (!bus_.isConnected()) return kHotKeyNoService;
  const QString trigger = preferredTrigger(keyCode, modifiers);
  if (trigger.isEmpty()) return kHotKeyUnsupported;
  if (presence_ == Presence::absent) return kHotKeyNoService;

  const Combination combination{keyCode, modifiers};
  ref = ++lastRef_;
  wanted_ = Wanted{ref, combination, trigger};
  // The binding we have serves again, without a dialog.
  if (presence_ == Presence::present && sessionState_ == SessionState::open && !binding_ &&
      bound_ == combination) {
    wanted_->answered = true;
    return kHotKeyRegistered;
  }
  advance();  // only starts requests: every answer comes from the event loop
  return kHotKeyPending;
}

void PortalHotKeyService::unregisterHotKey(HotKeyRef ref) {
  // The binding stays; without a registration its presses are ignored.
  if (wanted_ && wanted_->ref == ref) wanted_.reset();
}

void PortalHotKeyService::advance() {
  if (!wanted_ || wanted_->answered) return;
  switch (presence_) {
    case Presence::unknown:
      checkPresence();
      return;
    case Presence::checking:
      return;
    case Presence::absent:
      answer(kHotKeyNoService);
      return;
    case Presence::present:
      break;
  }
  switch (sessionState_) {
    case SessionState::none:
      createSession();
      return;
    case SessionState::creating:
    case SessionState::listing:
      return;
    case SessionState::open:
      break;
  }
  if (binding_) return;  // its answer comes back here
  if (bound_ == wanted_->combination) {
    answer(kHotKeyRegistered);
    return;
  }
  bind();
}

void PortalHotKeyService::answer(HotKeyStatus status) {
  if (!wanted_) return;
  const HotKeyRef ref = wanted_->ref;
  if (status == kHotKeyRegistered) {
    wanted_->answered = true;
  } else {
    wanted_.reset();
  }
  if (handlers_.answer) handlers_.answer(userData_, ref, status);
}

void PortalHotKeyService::checkPresence() {
  presence_ = Presence::checking;
  const unsigned epoch = epoch_;
  const auto askVersion = [this, epoch] {
    if (epoch != epoch_) return;
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << kInterface << QString("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, epoch] {
      watcher->deleteLater();
      if (epoch != epoch_) return;
      presence_ = watcher->isError() ? Presence::absent : Presence::present;
      if (presence_ == Presence::absent) lost_ = true;
      const QList<QVariant> reply = watcher->reply().arguments();
      version_ = reply.isEmpty() ? 0 : reply.first().value<QDBusVariant>().variant().toUInt();
      advance();
    });
  };
  if (hostRegistered_) {
    askVersion();
    return;
  }
  // Desktops that bind shortcuts per app learn who asks: the host registry wants to be told
  // before anything else is asked. Portals without it answer with an error, which is fine.
  QDBusMessage registerApp = QDBusMessage::createMethodCall(
      kService, kPath, "org.freedesktop.host.portal.Registry", "Register");
  registerApp << QString(kPortalAppId) << QVariant::fromValue(QVariantMap{});
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(registerApp), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, askVersion] {
    watcher->deleteLater();
    hostRegistered_ = true;
    askVersion();
  });
}

void PortalHotKeyService::createSession() {
  sessionState_ = SessionState::creating;
  const QString token = nextToken();
  const QVariantMap options{
      {"handle_token", token}, {"session_handle_token", token}, {"shortcuts", shortcutsArgument()}};
  request("CreateSession", {QVariant::fromValue(options)}, token,
          [this](int code, const QVariantMap& results) {
            const QVariant handle = results.value("session_handle");
            const QString session = handle.canConvert<QDBusObjectPath>() &&
                                            !handle.value<QDBusObjectPath>().path().isEmpty()
                                        ? handle.value<QDBusObjectPath>().path()
                                        : handle.toString();
            if (code != 0 || session.isEmpty()) {
              sessionState_ = SessionState::none;
              if (wanted_ && !wanted_->answered) answer(kHotKeyRefused);
              return;
            }
            session_ = session;
            listShortcuts();
          });
}

void PortalHotKeyService::listShortcuts() {
  // What the session holds already (bound in an earlier run, or from the session's
  // options) may need no binding, where binding again would open the desktop's dialog or
  // settings.
  sessionState_ = SessionState::listing;
  const QString token = nextToken();
  const std::optional<Combination> asked =
      wanted_ ? std::optional(wanted_->combination) : std::nullopt;
  request("ListShortcuts",
          {QVariant::fromValue(QDBusObjectPath(session_)),
           QVariant::fromValue(QVariantMap{{"handle_token", token}})},
          token, [this, asked](int code, const QVariantMap& results) {
            sessionState_ = SessionState::open;
            // Version 1 desktops (Plasma 5.27 to 6.4) make what a new session holds active
            // at once, and open their settings or a dialog on every binding: what is held
            // stays as it is, and the combination it was offered counts. Version 2 ones
            // (Plasma 6.5 and later) bind what they hold again without asking, and from
            // 6.7.4 make it active only then: bound as usual.
            if (code == 0 && listsOurs(results) && version_ < 2) bound_ = asked;
            advance();
          });
}

QVariant PortalHotKeyService::shortcutsArgument() const {
  const QList<PortalShortcut> shortcuts{
      {kShortcutId,
       {{"description", QString("Switch blocking of sideways swipes on or off")},
        {"preferred_trigger", wanted_->trigger}}}};
  return QVariant::fromValue(shortcuts);
}

void PortalHotKeyService::bind() {
  const Combination combination = wanted_->combination;
  binding_ = combination;
  const QString token = nextToken();
  const bool rebinding = bound_.has_value();
  request("BindShortcuts",
          {QVariant::fromValue(QDBusObjectPath(session_)), shortcutsArgument(), QString(),
           QVariant::fromValue(QVariantMap{{"handle_token", token}})},
          token, [this, combination, rebinding](int code, const QVariantMap& results) {
            binding_.reset();
            const bool held = code == 0 && listsOurs(results);
            bound_ = held ? std::optional(combination) : std::nullopt;
            if (!wanted_ || wanted_->answered) return;
            if ((code == kCallFailed || code == kOtherError) && rebinding && !wanted_->retried) {
              // A portal that binds a session only once: a fresh session for the new one.
              wanted_->retried = true;
              closeSession(session_);
              forgetSession();
              advance();
              return;
            }
            if (wanted_->combination == combination) {
              // Yes with nothing granted is no refusal of this combination: the desktop's
              // own settings or dialog decide.
              answer(held ? kHotKeyRegistered : code == 0 ? kHotKeyNotGranted : kHotKeyRefused);
              return;
            }
            advance();  // the shortcut changed meanwhile: bind that one
          });
}

void PortalHotKeyService::ownerChanged(const QString& owner) {
  if (owner.isEmpty()) {
    // Gone: its session went with it.
    ++epoch_;
    forgetSession();
    presence_ = Presence::unknown;
    hostRegistered_ = false;
    lost_ = true;
    return;
  }
  if (!lost_) return;  // started by our own first call, or nothing we were missing
  ++epoch_;
  lost_ = false;
  forgetSession();
  presence_ = Presence::unknown;
  hostRegistered_ = false;
  if (handlers_.serviceAppeared) handlers_.serviceAppeared(userData_);
}

void PortalHotKeyService::forgetSession() {
  session_.clear();
  sessionState_ = SessionState::none;
  bound_.reset();
  binding_.reset();
}

QString PortalHotKeyService::nextToken() {
  return QString("stillhand%1").arg(++tokens_);
}

void PortalHotKeyService::request(const QString& method, const QList<QVariant>& arguments,
                                  const QString& token,
                                  std::function<void(int, const QVariantMap&)> done) {
  // The portal answers on a request object whose path we know in advance; listening there
  // before calling means the answer can't slip past.
  QString sender = bus_.baseService().mid(1);
  sender.replace('.', '_');
  const QString requestPath = kPath + "/request/" + sender + "/" + token;

  auto* catcher = new ResponseCatcher(this);
  const unsigned epoch = epoch_;
  const auto finish = [this, catcher, requestPath, done = std::move(done), epoch](
                          int code, const QVariantMap& results) {
    if (catcher->finished) return;
    catcher->finished = true;
    bus_.disconnect(kService, requestPath, "org.freedesktop.portal.Request", "Response", catcher,
                    SLOT(response(QDBusMessage)));
    catcher->deleteLater();
    if (epoch == epoch_) done(code, results);
  };
  catcher->onResponse = [finish](const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2) {
      finish(kCallFailed, {});
      return;
    }
    finish(static_cast<int>(args.at(0).toUInt()), qdbus_cast<QVariantMap>(args.at(1)));
  };
  bus_.connect(kService, requestPath, "org.freedesktop.portal.Request", "Response", catcher,
               SLOT(response(QDBusMessage)));

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), catcher);
  connect(watcher, &QDBusPendingCallWatcher::finished, catcher, [finish, watcher] {
    if (watcher->isError()) finish(kCallFailed, {});
  });
  QTimer::singleShot(answerLimit_, catcher, [finish] { finish(kNoAnswer, {}); });
}

void PortalHotKeyService::closeSession(const QString& session) {
  bus_.asyncCall(
      QDBusMessage::createMethodCall(kService, session, "org.freedesktop.portal.Session", "Close"));
}

void PortalHotKeyService::onActivated(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 2 || args.at(1).toString() != kShortcutId) return;
  if (args.at(0).value<QDBusObjectPath>().path() != session_ || session_.isEmpty()) return;
  // Only while registered: a recording releases the key, and must never toggle blocking.
  if (!wanted_ || !wanted_->answered || bound_ != wanted_->combination) return;
  if (handlers_.press != nullptr) handlers_.press(userData_);
}

}  // namespace stillhand::platform
