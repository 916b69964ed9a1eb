// The desktop layer's own logic: choosing the shortcut service, and key presses from Qt.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <cstdlib>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "platform/linux/desktop/QtKeyMonitor.h"
#include "platform/linux/desktop/SessionChoice.h"

namespace stillhand::platform {
namespace {

// The rows expect a session type of x11 or wayland to settle the matter. With any other type, a
// non-empty Wayland display means the portal, then a non-empty X display means X11. Null and empty
// both count as unset, so tty with "" and ":0" gives X11.
TEST(SessionChoice, TheSessionDecidesNotWhatHappensToBeReachable) {
  struct Row {
    const char* name;
    const char* type;
    const char* wayland;
    const char* display;
    HotKeyBackend expected;
  };
  const Row rows[] = {
      {"X11 session", "x11", nullptr, ":0", HotKeyBackend::x11},
      {"Wayland with XWayland", "wayland", "wayland-0", ":0", HotKeyBackend::portal},
      {"Wayland session type alone", "wayland", nullptr, ":1", HotKeyBackend::portal},
      {"X11 session with a stray WAYLAND_DISPLAY", "x11", "wayland-0", ":0", HotKeyBackend::x11},
      {"no type, Wayland reachable", nullptr, "wayland-0", ":0", HotKeyBackend::portal},
      {"tty type, X reachable", "tty", "", ":0", HotKeyBackend::x11},
      {"empty values", "", "", "", HotKeyBackend::none},
      {"nothing", nullptr, nullptr, nullptr, HotKeyBackend::none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(chooseHotKeyBackend(row.type, row.wayland, row.display), row.expected);
  }
}

class KeyMonitorTest : public ::testing::Test {
 protected:
  // Runs once for the suite, because Qt allows only one application object at a time and the tests
  // here share it.
  static void SetUpTestSuite() {
    // Must be set before the application is created, which is when Qt picks its platform plugin.
    // Offscreen lets the tests run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps referring to argc and argv for as long as the application lives, so they are
    // static, not locals.
    static int argc = 1;
    static char name[] = "platform_desktop_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end: a GUI application torn down among static objects crashes on exit.
    static QGuiApplication* const app = new QGuiApplication(argc, argv);
    (void)app;
  }
  // Native scan codes on X11 and Wayland are the evdev code plus 8: KEY_L is 38 and is sent as 46.
  // The Qt key is left unknown, so the translation has to rely on the native code.
  static QKeyEvent press(int evdev, Qt::KeyboardModifiers modifiers) {
    return QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, modifiers, static_cast<quint32>(evdev + 8),
                     0, 0);
  }
};

TEST_F(KeyMonitorTest, TranslatesKeysAndModifiers) {
  const auto key = keyDownFromQt(
      press(KEY_L, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->keyCode, 37);
  // The keypad modifier has no counterpart here and must drop out, leaving just the three flags.
  EXPECT_EQ(key->modifierFlags, kEventFlagControl | kEventFlagOption | kEventFlagCommand);
  EXPECT_EQ(keyDownFromQt(press(KEY_ESC, Qt::ShiftModifier))->modifierFlags, kEventFlagShift);
  EXPECT_FALSE(keyDownFromQt(press(KEY_SYSRQ, Qt::ControlModifier))) << "not in the table";
  EXPECT_FALSE(keyDownFromQt(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier)))
      << "no native code";
}

TEST_F(KeyMonitorTest, SeesEachPressOnceAndCanDropIt) {
  QtKeyMonitor monitor;
  QWindow window;
  std::vector<KeyDown> seen;
  // Stays false, so the callback asks for each press to be dropped.
  bool pass = false;
  const auto token = monitor.addKeyDownMonitor([&](const KeyDown& key) {
    seen.push_back(key);
    return pass;
  });
  ASSERT_TRUE(token);
  QKeyEvent dropped = press(KEY_K, Qt::MetaModifier);
  QCoreApplication::sendEvent(&window, &dropped);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].keyCode, 40);

  // Qt can offer one press to several objects in turn. Only the delivery to a window may count, or
  // a single press would be recorded twice.
  QObject notAWindow;  // where a press travels on to after the window
  QKeyEvent onward = press(KEY_K, Qt::MetaModifier);
  QCoreApplication::sendEvent(&notAWindow, &onward);
  EXPECT_EQ(seen.size(), 1u);

  monitor.removeMonitor(*token);
  QKeyEvent after = press(KEY_K, Qt::MetaModifier);
  QCoreApplication::sendEvent(&window, &after);
  EXPECT_EQ(seen.size(), 1u) << "removed monitors see nothing";
}

}  // namespace
}  // namespace stillhand::platform
