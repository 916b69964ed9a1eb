// The global shortcut through the GlobalShortcuts portal: a private bus daemon, and a fake
// portal on it that answers the way desktops do.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "model/Model.h"
#include "platform/fake/FakeAppActivity.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeKeyMonitor.h"
#include "platform/fake/FakeKeyValueStore.h"
#include "platform/fake/FakeKeyboardLayout.h"
#include "platform/fake/ManualMainQueue.h"
#include "platform/linux/portal/PortalHotKeyService.h"
#include "platform/linux/portal/PortalShortcut.h"
#include "support/BusDaemon.h"

extern char** environ;

namespace stillhand::testing {
namespace {

namespace fake = platform::fake;
const QString kPath = "/org/freedesktop/portal/desktop";

// A bus daemon of our own; ends with the test program.
using stillhand::test::BusDaemon;

using Shortcut = platform::PortalShortcut;

// The desktop's side: sessions, binding (or refusing), and pressing a bound shortcut. Like
// the desktops, it remembers what was bound across sessions (the desktop's shortcut store)
// and lists it in every later session.
class FakePortal : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

  bool refuseBinding = false;
  bool grantNothing = false;      // binds answer yes but list no shortcut
  bool hostRegistry = true;       // offers org.freedesktop.host.portal.Registry
  uint version = 1;               // GlobalShortcuts' version
  std::vector<QString> calls;     // the methods called, in order
  std::vector<QString> triggers;  // preferred triggers asked for by BindShortcuts, in order
  std::vector<QString> offered;   // preferred triggers in CreateSession's options, in order
  std::vector<QString> openSessions;
  QList<Shortcut> stored;  // what the desktop holds for us
  QString registeredAppId;

  void press(const QString& session) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, "org.freedesktop.portal.GlobalShortcuts", "Activated");
    signal << QVariant::fromValue(QDBusObjectPath(session)) << QString("toggle")
           << QVariant::fromValue<qulonglong>(0) << QVariantMap{};
    bus_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    calls.push_back(member);
    if (member == "Register" && hostRegistry) {
      registeredAppId = args.value(0).toString();
      connection.send(message.createReply());
      return true;
    }
    if (member == "Get") {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
      return true;
    }
    if (member == "Close") {
      std::erase(openSessions, message.path());
      connection.send(message.createReply());
      return true;
    }
    QString sender = message.service().mid(1);
    sender.replace('.', '_');
    if (member == "CreateSession") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.at(0));
      const QString session =
          kPath + "/session/" + sender + "/" + options.value("session_handle_token").toString();
      openSessions.push_back(session);
      for (const Shortcut& s : qdbus_cast<QList<Shortcut>>(options.value("shortcuts")))
        offered.push_back(s.properties.value("preferred_trigger").toString());
      respond(connection, message, sender, options, 0, {{"session_handle", session}});
      return true;
    }
    if (member == "ListShortcuts") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.at(1));
      respond(connection, message, sender, options, 0,
              {{"shortcuts", QVariant::fromValue(stored)}});
      return true;
    }
    if (member == "BindShortcuts") {
      const auto shortcuts = qdbus_cast<QList<Shortcut>>(args.at(1));
      for (const Shortcut& s : shortcuts)
        triggers.push_back(s.properties.value("preferred_trigger").toString());
      const QVariantMap options = qdbus_cast<QVariantMap>(args.at(3));
      if (refuseBinding) {
        respond(connection, message, sender, options, 1, {});
      } else if (grantNothing) {
        respond(connection, message, sender, options, 0,
                {{"shortcuts", QVariant::fromValue(QList<Shortcut>{})}});
      } else {
        stored = shortcuts;
        respond(connection, message, sender, options, 0,
                {{"shortcuts", QVariant::fromValue(shortcuts)}});
      }
      return true;
    }
    return false;
  }

 private:
  void respond(const QDBusConnection& connection, const QDBusMessage& call, const QString& sender,
               const QVariantMap& options, uint code, const QVariantMap& results) {
    const QString request =
        kPath + "/request/" + sender + "/" + options.value("handle_token").toString();
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response =
        QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    response << code << results;
    connection.send(response);
  }
  QDBusConnection bus_;
};

class PortalHotKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "hotkey_portal_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    daemon_ = new BusDaemon;
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete app_;
  }
  void SetUp() override {
    ASSERT_FALSE(daemon_->address.empty()) << "dbus-daemon did not start";
    const QString address = QString::fromStdString(daemon_->address);
    clientName_ = QString("client%1").arg(++connections_);
    client_ =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, clientName_));
    ASSERT_TRUE(client_->isConnected());
    access.granted = true;
  }
  void TearDown() override {
    model_.reset();
    service_.reset();
    client_.reset();
    QDBusConnection::disconnectFromBus(clientName_);
    if (portal) {
      portalBus_->unregisterObject(kPath);
      portalBus_->unregisterService("org.freedesktop.portal.Desktop");
      portal.reset();
      portalBus_.reset();
      QDBusConnection::disconnectFromBus("portal");
    }
  }

  void offerPortal() {
    portalBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(daemon_->address), "portal"));
    portal = std::make_unique<FakePortal>(*portalBus_);
    ASSERT_TRUE(portalBus_->registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(portalBus_->registerVirtualObject(kPath, portal.get(), QDBusConnection::SubPath));
  }
  // The app ends (its session closes) and starts again with the same store.
  void restart() {
    model_.reset();
    service_.reset();
    settle();
  }
  Model& start() {
    service_ = std::make_unique<platform::PortalHotKeyService>(*client_, std::chrono::seconds(10));
    model_ = std::make_unique<Model>(
        ModelServices{access, blocker, queue, store, *service_, monitor, layout, activity, [] {}});
    return *model_;
  }
  // Waits until the portal has handled everything the client sent so far: a bus delivers one
  // sender's messages in order, so the answer to a last call comes after all of them.
  void settle() {
    QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", kPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.freedesktop.portal.GlobalShortcuts") << QString("version");
    QDBusPendingCall pending = client_->asyncCall(get);
    QElapsedTimer clock;
    clock.start();
    while (!pending.isFinished() && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  // Runs the event loop until `done` holds; false after 5 s.
  static bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 5000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // The desktop reports a press of the session's shortcut; true when blocking flipped.
  bool pressToggles(const QString& session) {
    const bool before = model_->enabled();
    portal->press(session);
    QElapsedTimer clock;
    clock.start();
    // Long enough for a wrong press to arrive too, when it is expected not to toggle.
    while (clock.elapsed() < 300)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return model_->enabled() != before;
  }

  static inline QCoreApplication* app_ = nullptr;
  static inline BusDaemon* daemon_ = nullptr;
  static inline int connections_ = 0;
  fake::FakeInputAccess access;
  fake::FakeEventTapService tap;
  SwipeBlocker blocker{tap};
  fake::ManualMainQueue queue;
  fake::FakeKeyValueStore store;
  fake::FakeKeyMonitor monitor;
  fake::FakeKeyboardLayout layout;
  fake::FakeAppActivity activity;
  std::unique_ptr<FakePortal> portal;

 private:
  QString clientName_;
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<QDBusConnection> portalBus_;
  std::unique_ptr<platform::PortalHotKeyService> service_;
  std::unique_ptr<Model> model_;
};

// Registration never waits: the portal's answers arrive on the event loop.
TEST_F(PortalHotKey, WithoutAPortalTheErrorComesLaterAndGoesWhenItAppears) {
  Model& model = start();
  EXPECT_FALSE(model.error()) << "pending: no error yet";
  EXPECT_TRUE(waitFor([&] { return model.error().has_value(); }));
  EXPECT_EQ(model.error(), std::string(kNoShortcutServiceText));

  // The portal starts after us: we register then, and the error goes.
  offerPortal();
  EXPECT_TRUE(waitFor([&] { return portal->openSessions.size() == 1; }));
  EXPECT_TRUE(waitFor([&] { return !model.error().has_value(); }));
  // The error goes when the portal appears; the binding follows on the portal's answer.
  EXPECT_TRUE(waitFor([&] { return !portal->triggers.empty(); }));
  settle();
  EXPECT_EQ(portal->triggers, std::vector<QString>{"CTRL+ALT+LOGO+l"});
  EXPECT_TRUE(pressToggles(portal->openSessions.front()));
}

TEST_F(PortalHotKey, StartUpBindsOnceInOneSessionAfterTellingTheHostWhoAsks) {
  offerPortal();
  Model& model = start();
  EXPECT_FALSE(model.error());
  ASSERT_TRUE(waitFor([&] { return !portal->triggers.empty(); }));
  settle();
  EXPECT_FALSE(model.error());
  ASSERT_EQ(portal->openSessions.size(), 1u);
  EXPECT_EQ(portal->triggers, std::vector<QString>{"CTRL+ALT+LOGO+l"})
      << "the second registration of start-up reuses the binding";
  ASSERT_FALSE(portal->calls.empty());
  EXPECT_EQ(portal->calls.front(), "Register") << "the host registry is told first";
  EXPECT_EQ(portal->registeredAppId, "io.stillhand.Stillhand");
  EXPECT_TRUE(pressToggles(portal->openSessions.front()));
  EXPECT_TRUE(model.enabled());
}

TEST_F(PortalHotKey, APortalWithoutTheHostRegistryBindsAllTheSame) {
  offerPortal();
  portal->hostRegistry = false;
  Model& model = start();
  ASSERT_TRUE(waitFor([&] { return portal->openSessions.size() == 1; }));
  // Presses count once the binding's answer is in.
  ASSERT_TRUE(waitFor([&] { return !portal->triggers.empty(); }));
  settle();
  EXPECT_FALSE(model.error());
  EXPECT_TRUE(pressToggles(portal->openSessions.front()));
}

// The session is created with the shortcut among its options (KDE Plasma 5.27 and 6.0 read
// it only there), and on a version 1 portal a session that already holds it is not bound
// again: binding opens the desktop's dialog or settings there.
TEST_F(PortalHotKey, ASecondStartFindsTheShortcutHeldAndBindsNothing) {
  offerPortal();
  start();
  ASSERT_TRUE(waitFor([&] { return !portal->triggers.empty(); }));
  settle();
  EXPECT_EQ(portal->offered, std::vector<QString>{"CTRL+ALT+LOGO+l"});
  EXPECT_EQ(std::count(portal->calls.begin(), portal->calls.end(), "ListShortcuts"), 1)
      << "asked before binding";
  restart();
  Model& model = start();
  ASSERT_TRUE(waitFor([&] {
    return std::count(portal->calls.begin(), portal->calls.end(), "ListShortcuts") == 2;
  }));
  settle();
  EXPECT_EQ(std::count(portal->calls.begin(), portal->calls.end(), "CreateSession"), 2);
  EXPECT_EQ(portal->openSessions.size(), 1u) << "the first run's session closed with it";
  EXPECT_EQ(portal->triggers.size(), 1u) << "no second binding";
  EXPECT_FALSE(model.error());
  EXPECT_TRUE(pressToggles(portal->openSessions.back()));
}

// Version 2 portals (Plasma 6.5 and later) bind a held shortcut again without asking, and
// from Plasma 6.7.4 make it active only then: a second start binds it again.
TEST_F(PortalHotKey, OnAVersion2PortalAHeldShortcutIsBoundAgain) {
  offerPortal();
  portal->version = 2;
  start();
  ASSERT_TRUE(waitFor([&] { return !portal->triggers.empty(); }));
  settle();
  restart();
  Model& model = start();
  ASSERT_TRUE(waitFor([&] { return portal->triggers.size() == 2; }));
  settle();
  EXPECT_FALSE(model.error());
  EXPECT_TRUE(pressToggles(portal->openSessions.back()));
}

// Yes with nothing granted (Plasma 5.27 when the session's options lack the shortcut) is
// no refusal of this combination: its text says what the user can do instead.
TEST_F(PortalHotKey, AnEmptyGrantSaysWhereToBindTheShortcut) {
  offerPortal();
  portal->grantNothing = true;
  Model& model = start();
  EXPECT_TRUE(waitFor([&] { return model.error().has_value(); }));
  EXPECT_EQ(model.error(), std::string(kNotGrantedShortcutText));
  EXPECT_FALSE(pressToggles(portal->openSessions.front()));
}

TEST_F(PortalHotKey, ARefusalShowsOnceAnsweredAndTheSessionStays) {
  offerPortal();
  portal->refuseBinding = true;
  Model& model = start();
  EXPECT_FALSE(model.error()) << "pending: no error yet";
  EXPECT_TRUE(waitFor([&] { return model.error().has_value(); }));
  EXPECT_EQ(model.error(), std::string(kRefusedShortcutText));
  settle();
  EXPECT_EQ(portal->openSessions.size(), 1u) << "one session for the whole run";
}

TEST_F(PortalHotKey, RecordingIgnoresPressesAndOnlyAChangedShortcutBindsAgain) {
  offerPortal();
  Model& model = start();
  ASSERT_TRUE(waitFor([&] { return portal->openSessions.size() == 1; }));
  // Presses count once the binding's answer is in.
  ASSERT_TRUE(waitFor([&] { return !portal->triggers.empty(); }));
  settle();
  const QString session = portal->openSessions.front();

  // While recording the binding stays, but a press must never toggle blocking.
  model.startRecording();
  EXPECT_FALSE(pressToggles(session));
  model.cancelRecording();
  settle();
  EXPECT_EQ(portal->triggers.size(), 1u) << "the same shortcut again: no new binding";
  EXPECT_TRUE(pressToggles(session));

  model.startRecording();
  monitor.type(platform::KeyDown{40, platform::kEventFlagControl | platform::kEventFlagOption});
  EXPECT_FALSE(model.error());
  ASSERT_TRUE(waitFor([&] { return portal->triggers.size() == 2; }));
  EXPECT_EQ(portal->triggers.back(), "CTRL+ALT+k");
  settle();
  EXPECT_FALSE(model.error());
  EXPECT_EQ(portal->openSessions, std::vector<QString>{session}) << "bound in the same session";
  EXPECT_TRUE(pressToggles(session));
}

}  // namespace
}  // namespace stillhand::testing
