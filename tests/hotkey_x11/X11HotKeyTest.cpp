// The global shortcut on a real X server: the model over the X11 hot key, keys typed with
// xdotool, other X clients holding grabs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <array>
#include <memory>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "XvfbDisplay.h"
#include "model/Model.h"
#include "platform/fake/FakeAppActivity.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeKeyMonitor.h"
#include "platform/fake/FakeKeyValueStore.h"
#include "platform/fake/FakeKeyboardLayout.h"
#include "platform/fake/ManualMainQueue.h"
#include "platform/linux/desktop/XkbKeyboardLayout.h"
#include "platform/linux/x11/X11HotKeyService.h"

namespace stillhand::testing {
namespace {

namespace fake = platform::fake;

constexpr xcb_keycode_t kXL = 46;  // evdev KEY_L + 8
// Mod1 carries Alt and Mod4 carries Super in the usual X modifier map. The mask has to equal the
// one the service grabs for the default shortcut, or the conflict test would hold a different
// combination and meet no refusal.
constexpr std::uint16_t kCtrlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Another X client, as another program would be.
class OtherClient {
 public:
  // A null display name makes xcb read DISPLAY, which the suite's set-up has pointed at the
  // private server, so a client may be built only after that.
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~OtherClient() { xcb_disconnect(connection_); }
  // The checked request waits for the server's verdict, so on return the grab is either in force
  // or refused. The server refuses a key and modifier pair that another client already holds,
  // which is what the partial-grab test relies on.
  bool grab(xcb_keycode_t key, std::uint16_t modifiers) {
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, key,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    free(error);
    return error == nullptr;
  }
  // The lock and modifier state the server holds now.
  std::uint16_t modifierState() {
    auto* reply =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    // A failed query counts as no modifier held, so a check that a lock is on fails rather than
    // passing by accident.
    const std::uint16_t mask = reply ? reply->mask : 0;
    free(reply);
    return mask;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

// The X server and the Qt application live for the whole suite, while the service, model and fakes
// are made anew for each test. Whatever a test changes inside the server, such as locks or the
// keyboard layout, therefore reaches the next test unless it is put back.
class X11HotKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they must
    // outlast this function.
    static int argc = 1;
    static char name[] = "hotkey_x11_test";
    static char* argv[] = {name, nullptr};
    xvfb_ = new XvfbDisplay;
    if (xvfb_->error().empty()) app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete xvfb_;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not start
    // fails each test with its reason instead of crashing it.
    ASSERT_TRUE(xvfb_->error().empty()) << xvfb_->error();
    access.granted = true;
    service = std::make_unique<platform::X11HotKeyService>();
    ASSERT_TRUE(service->connected());
  }

  Model& start() {
    model_ = std::make_unique<Model>(
        ModelServices{access, blocker, queue, store, *service, monitor, layout, activity, [] {}});
    return *model_;
  }
  // ASSERT_EQ returns from this helper and not from the test: a failed xdotool is recorded, and
  // the caller carries on.
  static void type(const char* keys) { ASSERT_EQ(runProgram({"xdotool", "key", keys}), 0) << keys; }
  // Types the keys and waits until the model's state flips, or a generous limit.
  bool toggles(const char* keys) {
    const bool before = model_->enabled();
    type(keys);
    QElapsedTimer clock;
    clock.start();
    // A working shortcut ends the loop at once and a dead one costs the full 5000 ms. Checks that
    // expect no toggle therefore use togglesAtOnce(), which replaces the wait with sync().
    while (model_->enabled() == before && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return model_->enabled() != before;
  }
  // Types the keys and makes sure every event they caused has been handled.
  bool togglesAtOnce(const char* keys) {
    const bool before = model_->enabled();
    type(keys);
    service->sync();
    return model_->enabled() != before;
  }

  static inline XvfbDisplay* xvfb_ = nullptr;
  static inline QCoreApplication* app_ = nullptr;
  fake::FakeInputAccess access;
  fake::FakeEventTapService tap;
  SwipeBlocker blocker{tap};
  fake::ManualMainQueue queue;
  fake::FakeKeyValueStore store;
  fake::FakeKeyMonitor monitor;
  fake::FakeKeyboardLayout layout;
  fake::FakeAppActivity activity;
  std::unique_ptr<platform::X11HotKeyService> service;
  // Declared last so that it is destroyed first: the model is built on the service and the fakes
  // above.
  std::unique_ptr<Model> model_;
};

TEST_F(X11HotKey, DefaultShortcutTogglesBlocking) {
  Model& model = start();
  EXPECT_FALSE(model.error());
  EXPECT_TRUE(toggles("ctrl+alt+super+l"));
  EXPECT_TRUE(model.enabled());
  EXPECT_TRUE(toggles("ctrl+alt+super+l"));
  EXPECT_FALSE(model.enabled());
  EXPECT_FALSE(togglesAtOnce("ctrl+alt+l")) << "Super missing";
  EXPECT_FALSE(togglesAtOnce("ctrl+alt+super+shift+l")) << "Shift extra";
}

// X compares a grab's modifiers with the whole state, and Num Lock (Mod2) and Caps Lock (Lock) are
// part of that state. One shortcut thus needs four grabs: plain, with Lock, with Mod2, and with
// both.
TEST_F(X11HotKey, LockKeysDoNotStopIt) {
  start();
  OtherClient probe;
  struct Row {
    const char* name;
    const char* key;
    std::uint16_t stateBit;
  };
  // Num Lock is not switched off after its round, so the Caps Lock round already runs with both
  // locks on.
  for (const Row& row : {Row{"Num Lock", "Num_Lock", XCB_MOD_MASK_2},
                         Row{"Caps Lock", "Caps_Lock", XCB_MOD_MASK_LOCK}}) {
    SCOPED_TRACE(row.name);
    type(row.key);
    // Without this look at the server's state, a lock key that did nothing would let the toggle
    // pass and prove nothing.
    ASSERT_TRUE(probe.modifierState() & row.stateBit) << "the lock is on";
    EXPECT_TRUE(toggles("ctrl+alt+super+l"));
  }
  // Both locks on at once.
  EXPECT_TRUE(toggles("ctrl+alt+super+l"));
  // A second press turns each lock off again; the server would otherwise carry them into later
  // tests.
  type("Num_Lock");
  type("Caps_Lock");
  EXPECT_EQ(probe.modifierState() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK), 0) << "locks off again";
  EXPECT_TRUE(toggles("ctrl+alt+super+l"));
}

TEST_F(X11HotKey, HeldByAnotherClientIsRefusedAndLeavesNoPartialGrab) {
  {
    // The inner scope ends this client's connection, and with it the server drops its grab, before
    // the next client tries the same key.
    OtherClient holder;
    // Only the Num Lock variant: our first grabs succeed before the refusal.
    ASSERT_TRUE(holder.grab(kXL, kCtrlAltSuper | XCB_MOD_MASK_2));
    Model& model = start();
    EXPECT_EQ(model.error(), std::string(kRefusedShortcutText));
    EXPECT_FALSE(togglesAtOnce("ctrl+alt+super+l"));
  }
  // The holder is gone. Had we kept the grabs that succeeded, this would fail.
  OtherClient next;
  // Our service is still connected here, so these grabs succeed because it released its own and
  // not because it went away.
  EXPECT_TRUE(next.grab(kXL, kCtrlAltSuper));
  EXPECT_TRUE(next.grab(kXL, kCtrlAltSuper | XCB_MOD_MASK_LOCK));
}

TEST_F(X11HotKey, ReRecordingMovesTheShortcut) {
  Model& model = start();
  model.startRecording();
  EXPECT_FALSE(togglesAtOnce("ctrl+alt+super+l")) << "released while recording";
  // Recording hears keys through the fake monitor, not through X. Code 40 with Control and Option
  // is what the label below shows as Ctrl+Alt+K.
  monitor.type(platform::KeyDown{40, platform::kEventFlagControl | platform::kEventFlagOption});
  ASSERT_EQ(model.shortcut()->label, "Ctrl+Alt+K");
  EXPECT_FALSE(model.error());
  EXPECT_FALSE(togglesAtOnce("ctrl+alt+super+l")) << "the old combination";
  EXPECT_TRUE(toggles("ctrl+alt+k"));
  EXPECT_TRUE(model.enabled());
}

TEST_F(X11HotKey, CombinationsWithoutAnX11EquivalentAreRefused) {
  platform::HotKeyRef ref = 0;
  EXPECT_EQ(service->registerHotKey(0x34, kCommandKey, ref), platform::kHotKeyUnsupported)
      << "a code no key has";
  EXPECT_EQ(service->registerHotKey(0x3F, kCommandKey, ref), platform::kHotKeyUnsupported)
      << "Fn lies beyond X keycodes";
  EXPECT_EQ(service->registerHotKey(37, kCommandKey | 0x400, ref), platform::kHotKeyUnsupported)
      << "a modifier bit X has no equivalent for";
  // The control for the line before: the same key 37 without the extra 0x400 bit registers, so
  // that refusal came from the bit.
  EXPECT_EQ(service->registerHotKey(37, kCommandKey, ref), platform::kHotKeyRegistered);
}

// Key texts come from the server's active layout, read at each lookup.
TEST_F(X11HotKey, KeyTextsFollowTheActiveLayout) {
  // Built once, before any layout is set, so a layout cached at construction would fail the rows
  // below.
  platform::XkbKeyboardLayout keys(true);
  struct Row {
    const char* layout;
    std::uint16_t keyCode;
    const char* text;
  };
  // Key codes name positions, not letters: code 16 gives "y" under us and "z" under de.
  const Row rows[] = {
      {"us", 16, "y"}, {"us", 39, "'"}, {"us", 18, "1"},  // unshifted: "1", not "!"
      {"de", 16, "z"}, {"de", 39, "ä"}, {"fr", 0, "q"},  {"fr", 18, "&"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.layout) + " " + std::to_string(row.keyCode));
    ASSERT_EQ(runProgram({"setxkbmap", row.layout}), 0);
    EXPECT_EQ(keys.unshiftedText(row.keyCode), row.text);
  }
  EXPECT_EQ(keys.unshiftedText(115), std::nullopt) << "Home prints nothing";
  EXPECT_EQ(keys.upperCased("ä"), "Ä");
  // One letter becomes two, so upper-casing has to work on whole strings.
  EXPECT_EQ(keys.upperCased("ß"), "SS");
  // The layout belongs to the shared server, and tests that type afterwards expect us.
  ASSERT_EQ(runProgram({"setxkbmap", "us"}), 0);
}

}  // namespace
}  // namespace stillhand::testing
