// The whole program on a private X server, with trayer as the tray host and a private
// session bus: the padlock it shows in the tray, the panel a click opens under it, the
// command line, the one running copy, and the panel as a window where there is no tray.
// Everything it starts ends with it, and every wait has a deadline, so it runs as root in
// CI without a display.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "app/Padlock.h"
#include "hotkey_x11/XvfbDisplay.h"
#include "model/Model.h"
#include "support/BusDaemon.h"

extern char** environ;

namespace stillhand::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds or the deadline passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
  const auto end = Clock::now() + deadline;
  while (true) {
    if (done()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(40ms);
  }
}

struct Output {
  int status = -1;  // exit status; -1 when it could not run or was killed at the deadline
  std::string out;
};

// Runs a program to its end (at most `deadline`) and returns its exit status and stdout.
Output capture(std::vector<std::string> args, std::chrono::milliseconds deadline = 15s) {
  Output result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return result;
  }
  const auto end = Clock::now() + deadline;
  char buffer[512];
  while (Clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;  // closed: the program is done
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fds[0]);
  int status = 0;
  if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::max(end - Clock::now(), Clock::duration(100ms))))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program running beside the test; ended with SIGTERM when the object goes.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& log = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once it has ended by itself within the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds deadline = 10s) {
    if (pid_ <= 0) return exitStatus_;
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) {
      return std::nullopt;
    }
    pid_ = 0;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!waitForExit(5s) && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> exitStatus_;
};

// A session bus of our own, whose address the test and its children use. With a config
// file, the daemon runs by that instead of the usual session setup.
using stillhand::test::BusDaemon;

struct Window {
  unsigned long id = 0;
  QRect geometry;
};

// The visible windows of our program (the tray icon, the panel), by xdotool.
std::vector<Window> visibleWindows() {
  std::vector<Window> windows;
  std::istringstream ids(
      capture({"xdotool", "search", "--onlyvisible", "--class", "stillhand"}).out);
  for (std::string id; ids >> id;) {
    const std::string shell = capture({"xdotool", "getwindowgeometry", "--shell", id}).out;
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") x = value;
      if (key == "Y") y = value;
      if (key == "WIDTH") w = value;
      if (key == "HEIGHT") h = value;
    }
    windows.push_back({std::stoul(id), QRect(x, y, w, h)});
  }
  return windows;
}

// The tray icon is the small one; the panel is 280 wide.
std::optional<Window> trayIcon() {
  for (const Window& w : visibleWindows()) {
    if (w.geometry.width() > 0 && w.geometry.width() <= 64) return w;
  }
  return std::nullopt;
}
std::optional<Window> panel() {
  for (const Window& w : visibleWindows()) {
    if (w.geometry.width() > 64) return w;
  }
  return std::nullopt;
}

// How far an image is from a padlock drawn over the icon's own background, as the tray
// icon draws it: the mean difference per channel, 0 to 255.
double distance(const QImage& shot, bool locked) {
  QImage reference(shot.size(), QImage::Format_RGB32);
  reference.fill(shot.pixelColor(0, 0));  // the icons leave their corners empty
  {
    QPainter painter(&reference);
    app::padlockIcon(locked).paint(&painter, reference.rect());
  }
  const QImage a = shot.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = reference.pixelColor(x, y);
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
             std::abs(p.blue() - q.blue());
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new QTemporaryDir();
    const QString home = home_->path();
    QDir(home).mkpath("runtime");
    QFile::setPermissions(home + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program and the test see the same desktop: an X11 session without an icon
    // theme of its own, a fresh home and settings.
    setenv("HOME", qPrintable(home), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home + "/config"), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(home + "/runtime"), 1);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORMTHEME");
    display_ = new XvfbDisplay();
    bus_ = new BusDaemon({}, true);
    if (!display_->error().empty() || bus_->address.empty()) return;
    static int argc = 1;
    static char name[] = "app_tray_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end: a GUI application torn down among static objects crashes on exit.
    gui_ = new QGuiApplication(argc, argv);
    const char* dir = std::getenv("STILLHAND_ARTEFACT_DIR");
    artefacts_ = dir ? dir : "artefacts/tray";
    QDir().mkpath(QString::fromStdString(artefacts_));
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete display_;
    delete home_;
  }

  void SetUp() override {
    ASSERT_TRUE(display_->error().empty()) << display_->error();
    ASSERT_FALSE(bus_->address.empty()) << "dbus-daemon did not start";
    ASSERT_NE(program(), "") << "STILLHAND_PROGRAM is not set";
  }

  static std::string program() {
    const char* p = std::getenv("STILLHAND_PROGRAM");
    return p ? p : "";
  }
  static std::string fakesProgram() {
    const char* p = std::getenv("STILLHAND_FAKES_PROGRAM");
    return p ? p : "";
  }
  static std::string log(const std::string& name) { return artefacts_ + "/" + name + ".log"; }

  // trayer on the top edge, at the right, as a desktop would run it.
  static std::unique_ptr<Child> startTray() {
    auto tray = std::make_unique<Child>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "24", "--SetDockType", "true",
                                 "--SetPartialStrut", "true", "--expand", "true"},
        log("trayer"));
    EXPECT_TRUE(waitUntil([] {
      return !capture({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).out.empty();
    })) << "trayer did not come up";
    return tray;
  }

  static std::string status(const std::string& which = program()) {
    return capture({which, "--status"}).out;
  }
  static bool statusBecomes(const std::string& expected, const std::string& which = program()) {
    return waitUntil([&] { return status(which) == expected + "\n"; }, 5s);
  }

  QImage grab(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
  }
  void save(const QImage& image, const std::string& name) {
    EXPECT_TRUE(image.save(QString::fromStdString(artefacts_ + "/" + name + ".png"))) << name;
  }
  // The icon as it is drawn, and the tray around it for people to look at.
  void expectPadlock(bool locked, const std::string& shot) {
    std::optional<Window> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon()).has_value(); })) << "no tray icon";
    // Drawn on the next turn of the app's loop: wait until it looks like one of the two.
    double expected = 0, other = 0;
    waitUntil(
        [&] {
          const QImage image = grab(icon->geometry);
          expected = distance(image, locked);
          other = distance(image, !locked);
          return expected * 3 < other;
        },
        5s);
    EXPECT_LT(expected * 3, other) << (locked ? "closed" : "open") << " padlock expected";
    EXPECT_LT(expected, 10) << "the drawing differs from the padlock";
    const QRect tray = icon->geometry.adjusted(-40, -1, 8, 1)
                           .intersected(QGuiApplication::primaryScreen()->geometry());
    save(grab(tray), shot);
  }

  static inline XvfbDisplay* display_ = nullptr;
  static inline BusDaemon* bus_ = nullptr;
  static inline QTemporaryDir* home_ = nullptr;
  static inline QGuiApplication* gui_ = nullptr;
  static inline std::string artefacts_;
};

TEST_F(Tray, CommandsWithoutARunningCopy) {
  for (const char* option : {"--status", "--toggle", "--on", "--off"}) {
    SCOPED_TRACE(option);
    const Output out = capture({program(), option});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "not running\n");
  }
  const Output version = capture({program(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Stillhand ", 0), 0u) << version.out;
  const Output help = capture({program(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--toggle"), std::string::npos);
  EXPECT_EQ(capture({program(), "--bogus"}).status, 2);
}

TEST_F(Tray, TheProgramInTheTray) {
  auto tray = startTray();
  Child app({program()}, log("stillhand"));
  ASSERT_TRUE(app.started());
  expectPadlock(false, "tray-started");
  EXPECT_EQ(status(), "off\n");

  // On this machine there is no input device to take (and normally no /dev/uinput), so
  // switching on waits for access, as on a desktop before the user allowed it.
  const std::string switchedOn =
      access("/dev/uinput", W_OK) == 0 ? "on" : "waiting for input access";
  const Output toggled = capture({program(), "--toggle"});
  EXPECT_EQ(toggled.status, switchedOn == "on" ? 0 : 3) << "0 when on, 3 when waiting";
  EXPECT_EQ(toggled.out, switchedOn + "\n") << "the status it ends in";
  EXPECT_TRUE(statusBecomes(switchedOn)) << status();
  // Waiting is not on: the padlock stays open until access comes.
  if (switchedOn != "on") expectPadlock(false, "tray-waiting");
  const Output on = capture({program(), "--on"});
  EXPECT_EQ(on.status, switchedOn == "on" ? 0 : 3);
  EXPECT_EQ(on.out, switchedOn + "\n");
  const Output off = capture({program(), "--off"});
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "off\n");
  EXPECT_TRUE(statusBecomes("off")) << status();

  // The global shortcut.
  EXPECT_EQ(capture({"xdotool", "key", "ctrl+alt+super+l"}).status, 0);
  EXPECT_TRUE(statusBecomes(switchedOn)) << status();
  EXPECT_EQ(capture({program(), "--off"}).status, 0);
  EXPECT_TRUE(statusBecomes("off"));

  // A click on the icon opens the panel under it; another closes it.
  const auto icon = trayIcon();
  ASSERT_TRUE(icon);
  const QPoint centre = icon->geometry.center();
  const auto clickIcon = [&] {
    capture({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()),
             "click", "1"});
  };
  clickIcon();
  std::optional<Window> shown;
  ASSERT_TRUE(waitUntil([&] { return (shown = panel()).has_value(); })) << "no panel";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(shown->geometry.width(), 280);
  EXPECT_TRUE(screen.contains(shown->geometry)) << "kept on the screen";
  EXPECT_GT(shown->geometry.top(), icon->geometry.bottom()) << "under the icon";
  EXPECT_LE(shown->geometry.top(), icon->geometry.bottom() + 10);
  save(grab(screen), "tray-panel-open");
  // The global shortcut still works while the panel holds the keyboard.
  EXPECT_EQ(capture({"xdotool", "key", "ctrl+alt+super+l"}).status, 0);
  EXPECT_TRUE(statusBecomes(switchedOn)) << status();
  EXPECT_EQ(capture({program(), "--off"}).status, 0);
  clickIcon();
  EXPECT_TRUE(waitUntil([] { return !panel(); })) << "a second click closes it";

  // A second start opens the first one's panel and ends.
  const Output second = capture({program()});
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(waitUntil([] { return panel().has_value(); })) << "the running copy's panel";
  EXPECT_EQ(visibleWindows().size(), 2u) << "one icon and one panel, not a second copy";
  // Escape closes it; Ctrl+Q in it quits the program.
  capture({"xdotool", "key", "Escape"});
  EXPECT_TRUE(waitUntil([] { return !panel(); }));
  clickIcon();
  ASSERT_TRUE(waitUntil([] { return panel().has_value(); }));
  capture({"xdotool", "key", "ctrl+q"});
  EXPECT_EQ(app.waitForExit(), std::optional<int>(0)) << "Ctrl+Q quits";
  EXPECT_EQ(capture({program(), "--status"}).out, "not running\n");
}

TEST_F(Tray, OnTheFakeTapTheClosedPadlockShows) {
  ASSERT_NE(fakesProgram(), "");
  auto tray = startTray();
  Child app({fakesProgram()}, log("stillhand-with-fakes"));
  expectPadlock(false, "tray-off");
  EXPECT_EQ(capture({fakesProgram(), "--toggle"}).status, 0);
  EXPECT_TRUE(statusBecomes("on", fakesProgram())) << status(fakesProgram());
  expectPadlock(true, "tray-on");
  EXPECT_EQ(capture({"xdotool", "key", "ctrl+alt+super+l"}).status, 0);
  EXPECT_TRUE(statusBecomes("off", fakesProgram()));
  expectPadlock(false, "tray-off-again");
}

TEST_F(Tray, WithoutATrayThePanelIsAWindow) {
  Child app({program()}, log("stillhand-no-tray"));
  std::optional<Window> shown;
  ASSERT_TRUE(waitUntil([&] { return (shown = panel()).has_value(); })) << "no window";
  EXPECT_EQ(shown->geometry.width(), 280);
  save(grab(QGuiApplication::primaryScreen()->geometry()), "no-tray-window");
  EXPECT_FALSE(trayIcon());
  EXPECT_EQ(status(), "off\n") << "the command line reaches it all the same";
  // A tray that comes later gets the icon.
  auto tray = startTray();
  expectPadlock(false, "tray-came-later");
}

// Lines of a stand-in's log.
std::string readFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}
bool nameOwned(const std::string& name) {
  return capture({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name})
             .out.find("boolean true") != std::string::npos;
}
std::string standIns() {
  const char* p = std::getenv("STILLHAND_STAND_INS");
  return p ? p : "";
}

// Sets (or, given null, removes) an environment variable for the programs started while it
// lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The desktop's own services as the peers: a session bus of the test's own that can start
// just the named ones, from their installed .service files, and the session bus of
// everything started while it lives. What it started ends with it.
class PeerBus {
 public:
  explicit PeerBus(const std::vector<std::string>& names)
      : names_(names), bus_({}, false, serviceFiles(names)) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    if (!bus_.address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.c_str(), 1);
  }
  ~PeerBus() {
    for (const std::string& name : names_) {
      const std::string reply =
          capture({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                   "string:" + name},
                  2s)
              .out;
      const auto at = reply.find("uint32 ");
      if (at != std::string::npos) kill(std::atoi(reply.c_str() + at + 7), SIGTERM);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
  }
  PeerBus(const PeerBus&) = delete;
  PeerBus& operator=(const PeerBus&) = delete;

  // Empty when up; otherwise what is missing.
  std::string error() const {
    for (const std::string& file : serviceFiles(names_)) {
      if (!std::filesystem::exists(file)) return file + " is missing (scripts/deps.sh gui)";
    }
    return bus_.address.empty() ? "dbus-daemon did not start" : "";
  }

 private:
  static std::vector<std::string> serviceFiles(const std::vector<std::string>& names) {
    std::vector<std::string> files;
    for (const std::string& name : names)
      files.push_back("/usr/share/dbus-1/services/" + name + ".service");
    return files;
  }
  std::vector<std::string> names_;
  std::string old_;
  BusDaemon bus_;
};

// The desktop portal as a desktop sets it up: which desktop this is, and only the named
// backend's description, so the portal picks that one. Its backend may open URLs (the KDE
// one opens System Settings on each binding): `xdg-open` only notes them in `opened`.
class PortalDesktop {
 public:
  PortalDesktop(const QTemporaryDir& dir, const char* desktop, const std::string& backend)
      : opened(dir.filePath("xdg-open.log").toStdString()),
        desktop_("XDG_CURRENT_DESKTOP", desktop),
        portals_("XDG_DESKTOP_PORTAL_DIR", prepare(dir, backend, opened).c_str()),
        path_("PATH", (dir.filePath("bin").toStdString() + ":" + std::getenv("PATH")).c_str()) {}

  const std::string opened;

 private:
  static std::string prepare(const QTemporaryDir& dir, const std::string& backend,
                             const std::string& opened) {
    namespace fs = std::filesystem;
    const fs::path portals = dir.filePath("portals").toStdString();
    const fs::path bin = dir.filePath("bin").toStdString();
    fs::create_directories(portals);
    fs::create_directories(bin);
    std::error_code error;
    fs::copy_file("/usr/share/xdg-desktop-portal/portals/" + backend, portals / backend, error);
    QFile open(QString::fromStdString((bin / "xdg-open").string()));
    if (open.open(QIODevice::WriteOnly)) {
      open.write(("#!/bin/sh\necho \"$*\" >>'" + opened + "'\n").c_str());
      open.close();
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    return portals.string();
  }
  ScopedEnv desktop_;
  ScopedEnv portals_;
  ScopedEnv path_;
};

// Watches the calls to the portal's GlobalShortcuts on the current session bus.
class PortalCalls {
 public:
  explicit PortalCalls(const QTemporaryDir& dir)
      : log_(dir.filePath("portal-calls.log").toStdString()),
        monitor_({"dbus-monitor", "--session",
                  "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"},
                 log_) {
    waitUntil([&] { return !readFile(log_).empty(); }, 5s);  // it says hello first
  }
  int count(const std::string& method) const { return countOf(readFile(log_), "member=" + method); }
  std::string all() const { return readFile(log_); }

 private:
  std::string log_;
  Child monitor_;
};

// Presses the shortcut on the X server until blocking changes to `expected`: the portal's
// binding takes a moment after the start, and a press before it does nothing.
bool shortcutSwitches(const std::string& expected, const std::string& which) {
  for (int i = 0; i < 10; ++i) {
    capture({"xdotool", "key", "ctrl+alt+super+l"});
    if (waitUntil([&] { return capture({which, "--status"}).out == expected + "\n"; }, 1500ms)) {
      return true;
    }
  }
  return false;
}

// Plasma's portal (xdg-desktop-portal with its KDE backend, and kglobalaccel holding the
// keys on the X server): the shortcut is granted, a key press toggles blocking, and a second
// start finds it bound, so nothing is bound again and System Settings never opens.
TEST_F(Tray, OnPlasmasPortalTheShortcutIsGrantedAndAKeyPressToggles) {
  ASSERT_NE(fakesProgram(), "");
  QTemporaryDir dir;
  PortalDesktop kde(dir, "KDE", "kde.portal");
  PeerBus bus({"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.kde",
               "org.kde.kglobalaccel", "org.freedesktop.impl.portal.PermissionStore"});
  ASSERT_EQ(bus.error(), "");
  PortalCalls calls(dir);
  auto tray = startTray();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run == 1 ? "first start" : "second start");
    std::unique_ptr<Child> app;
    {
      ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
      app = std::make_unique<Child>(std::vector<std::string>{fakesProgram()}, log("stillhand-kde"));
    }
    ASSERT_TRUE(statusBecomes("off", fakesProgram()));
    EXPECT_TRUE(shortcutSwitches("on", fakesProgram())) << calls.all();
    EXPECT_TRUE(shortcutSwitches("off", fakesProgram()));
    app->stop();
  }
  EXPECT_EQ(calls.count("CreateSession"), 2) << "one session each run";
  EXPECT_LE(calls.count("BindShortcuts"), 1) << "bound once at most: " << calls.all();
  EXPECT_EQ(readFile(kde.opened), "") << "no settings opened";
}

// A portal whose backend has no GlobalShortcuts (GNOME before 48, here the GTK backend):
// the text says so as soon as the portal has answered, and every command is answered.
TEST_F(Tray, APortalWithoutGlobalShortcutsSaysSo) {
  QTemporaryDir dir;
  PortalDesktop gnome(dir, "GNOME", "gtk.portal");
  PeerBus bus({"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gtk",
               "org.freedesktop.impl.portal.PermissionStore"});
  ASSERT_EQ(bus.error(), "");
  const std::string appLog = dir.filePath("stillhand.log").toStdString();
  std::unique_ptr<Child> app;
  {
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    app = std::make_unique<Child>(std::vector<std::string>{program()}, appLog);
  }
  EXPECT_TRUE(waitUntil([&] {
    return readFile(appLog).find("stillhand: shortcut: " + std::string(kNoShortcutServiceText)) !=
           std::string::npos;
  })) << readFile(appLog);
  EXPECT_EQ(status(), "off\n");
  const Output toggled = capture({program(), "--toggle"}, 5s);
  EXPECT_TRUE(toggled.out == "on\n" || toggled.out == "waiting for input access\n") << toggled.out;
  EXPECT_EQ(capture({program(), "--off"}, 5s).out, "off\n");
  EXPECT_EQ(capture({program()}, 5s).status, 0) << "a second start reaches its panel";
  EXPECT_TRUE(waitUntil([] { return panel().has_value(); }));
}

// dunst, a notification daemon as desktops run it: with no tray icon to show it, each change
// of blocking is one notification that takes the place of the last, with the padlock's
// icon name (ours, since the test's icon theme has no padlock).
TEST_F(Tray, DunstShowsEachChangeInPlaceOfTheLast) {
  ASSERT_NE(fakesProgram(), "");
  QTemporaryDir dir;
  PeerBus bus({});
  ASSERT_EQ(bus.error(), "");
  const std::string config = dir.filePath("dunstrc").toStdString();
  QFile(QString::fromStdString(config)).open(QIODevice::WriteOnly);  // dunst's defaults
  const std::string shown = dir.filePath("dunst.log").toStdString();
  Child dunst({"stdbuf", "-oL", "dunst", "-print", "-config", config}, shown);
  ASSERT_TRUE(waitUntil([] { return nameOwned("org.freedesktop.Notifications"); }));
  Child app({fakesProgram(), "--login"}, log("stillhand-dunst"));
  ASSERT_TRUE(statusBecomes("off", fakesProgram()));

  // What dunst printed of each notification: `key: 'value'` or `key: value` lines.
  const auto fields = [&](const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(readFile(shown));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("\t" + key + ": ");
      if (at != 0) continue;
      std::string value = line.substr(key.size() + 3);
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      values.push_back(value);
    }
    return values;
  };
  EXPECT_EQ(capture({fakesProgram(), "--toggle"}).out, "on\n");
  ASSERT_TRUE(waitUntil([&] { return fields("summary").size() == 1; })) << readFile(shown);
  EXPECT_EQ(capture({fakesProgram(), "--toggle"}).out, "off\n");
  ASSERT_TRUE(waitUntil([&] { return fields("summary").size() == 2; })) << readFile(shown);
  EXPECT_EQ(capture({"dunstctl", "count", "displayed"}).out, "1\n")
      << "the second replaced the first";
  EXPECT_EQ(fields("summary"), (std::vector<std::string>{"Left and right swipes are blocked",
                                                         "Swipes work normally"}));
  EXPECT_EQ(fields("appname"), (std::vector<std::string>{"Stillhand", "Stillhand"}));
  EXPECT_EQ(fields("icon"), (std::vector<std::string>{"stillhand-locked", "stillhand-unlocked"}));
  const auto ids = fields("id");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]) << "the same notification, replaced";
}

// lxqt-panel with its status-notifier plugin alone, a StatusNotifierItem host with no XEmbed
// tray: the icon registers there, the panel draws it and redraws it when blocking changes,
// and its menu and a click work through the host.
// lxqt-panel with its status notifier plugin alone: a StatusNotifierItem host with no XEmbed
// tray, on the session bus of the moment, with its settings in `dir` and its output in `logFile`.
std::unique_ptr<Child> startStatusNotifierPanel(const QTemporaryDir& dir,
                                                const std::string& logFile) {
  const QString config = dir.filePath("config");
  QDir().mkpath(config + "/lxqt");
  QFile panelConf(config + "/lxqt/panel.conf");
  if (!panelConf.open(QIODevice::WriteOnly)) return nullptr;
  panelConf.write(
      "[General]\n__userfile__=true\n\n"
      "[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\n\n"
      "[statusnotifier]\ntype=statusnotifier\nalignment=Left\n");
  panelConf.close();
  ScopedEnv ownConfig("XDG_CONFIG_HOME", qPrintable(config));
  return std::make_unique<Child>(std::vector<std::string>{"lxqt-panel"}, logFile);
}

// The items registered with the StatusNotifierItem watcher, as dbus-send prints them.
std::string registeredItems() {
  return capture({"dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                  "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                  "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"})
      .out;
}

TEST_F(Tray, AStatusNotifierHostShowsTheIconAndItsMenu) {
  ASSERT_NE(fakesProgram(), "");
  QTemporaryDir dir;
  PeerBus bus({});
  ASSERT_EQ(bus.error(), "");
  const auto host = startStatusNotifierPanel(dir, log("lxqt-panel"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitUntil([] { return nameOwned("org.kde.StatusNotifierWatcher"); }));
  std::optional<Window> bar;
  ASSERT_TRUE(waitUntil([&] {
    const std::string id =
        capture({"xdotool", "search", "--onlyvisible", "--class", "lxqt-panel"}).out;
    if (id.empty()) return false;
    bar = Window{std::stoul(id), QRect(0, 0, QGuiApplication::primaryScreen()->size().width(), 0)};
    std::istringstream lines(capture({"xdotool", "getwindowgeometry", "--shell", id}).out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("HEIGHT=", 0) == 0) bar->geometry.setHeight(std::atoi(line.c_str() + 7));
    return bar->geometry.height() > 0;
  })) << "lxqt-panel did not come up";

  Child app({fakesProgram()}, log("stillhand-lxqt"));
  ASSERT_TRUE(waitUntil([] {
    return registeredItems().find("StatusNotifierItem") != std::string::npos;
  })) << "registered with the host: "
      << registeredItems();
  ASSERT_TRUE(statusBecomes("off", fakesProgram()));
  EXPECT_TRUE(visibleWindows().empty()) << "no XEmbed icon, no fallback window";

  // Where the host drew the icon: what differs from the bar's own background.
  const auto iconArea = [&] {
    const QImage image = grab(bar->geometry);
    const QColor background = image.pixelColor(image.width() - 1, image.height() / 2);
    QRect area;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) != background) area |= QRect(x, y, 1, 1);
    return area;
  };
  QRect icon;
  ASSERT_TRUE(waitUntil([&] { return (icon = iconArea()).isValid(); })) << "nothing drawn";
  const QImage open = grab(icon);
  save(grab(bar->geometry), "lxqt-off");

  ASSERT_EQ(capture({fakesProgram(), "--on"}).out, "on\n");
  EXPECT_TRUE(waitUntil([&] { return grab(icon) != open; }, 5s)) << "the host redrew the icon";
  save(grab(bar->geometry), "lxqt-on");

  // The menu, as the host builds it from ours: its first entry switches blocking.
  const QPoint centre = icon.center();
  capture({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click",
           "3"});
  std::this_thread::sleep_for(500ms);  // the host asks us for the menu first
  save(grab(QGuiApplication::primaryScreen()->geometry()), "lxqt-menu");
  capture({"xdotool", "key", "--delay", "100", "Down", "Return"});
  EXPECT_TRUE(statusBecomes("off", fakesProgram())) << "Block Sideways Swipes, unchecked";
  capture({"xdotool", "mousemove", "600", "400"});  // no hover highlight on the icon
  EXPECT_TRUE(waitUntil([&] { return grab(icon) == open; }, 5s)) << "the open padlock again";

  // A click on it opens our panel.
  capture({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click",
           "1"});
  EXPECT_TRUE(waitUntil([] { return panel().has_value(); })) << "the panel opens";
}

// Headless starts (Qt's offscreen platform, as in scripts and some desktops' sessions), with
// and without an X display, in each kind of session: the program runs and answers every
// command, its panel included.
TEST_F(Tray, StartsAnywhere) {
  struct Case {
    const char* session;  // XDG_SESSION_TYPE, or null
    bool display;         // DISPLAY kept
  };
  for (const Case c : {Case{"x11", false}, Case{"wayland", false}, Case{nullptr, false},
                       Case{"x11", true}, Case{"wayland", true}}) {
    SCOPED_TRACE(std::string(c.session ? c.session : "no session type") +
                 (c.display ? ", with DISPLAY" : ", no DISPLAY"));
    std::unique_ptr<Child> app;
    {
      ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
      ScopedEnv session("XDG_SESSION_TYPE", c.session);
      ScopedEnv display("DISPLAY", c.display ? std::getenv("DISPLAY") : nullptr);
      app = std::make_unique<Child>(std::vector<std::string>{program()}, log("stillhand-headless"));
      ASSERT_TRUE(statusBecomes("off")) << "it runs";
      const Output toggled = capture({program(), "--toggle"}, 5s);
      EXPECT_TRUE(toggled.status == 0 || toggled.status == 3) << toggled.status;
      EXPECT_TRUE(toggled.out == "on\n" || toggled.out == "waiting for input access\n")
          << toggled.out;
      EXPECT_EQ(capture({program(), "--on"}, 5s).out, toggled.out);
      EXPECT_EQ(capture({program(), "--off"}, 5s).out, "off\n");
      EXPECT_EQ(capture({program()}, 5s).status, 0) << "a second start reaches its panel";
      EXPECT_EQ(status(), "off\n");
    }
    EXPECT_FALSE(app->waitForExit(300ms)) << "still running";
    app->stop();
    EXPECT_EQ(status(), "not running\n");
  }
}

// On Wayland the hot key goes through the portal, whose dialog may stay open for long. The
// command line and a second start are answered all the same, and start-up binds once.
TEST_F(Tray, APortalHoldingItsAnswerBlocksNothing) {
  ASSERT_NE(standIns(), "");
  QTemporaryDir dir;
  const std::string portalLog = dir.filePath("portal.log").toStdString();
  Child portal({standIns(), "portal", "5000", portalLog}, log("stand-in-portal"));
  ASSERT_TRUE(waitUntil([] { return nameOwned("org.freedesktop.portal.Desktop"); }));
  auto tray = startTray();
  std::unique_ptr<Child> app;
  {
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    app = std::make_unique<Child>(std::vector<std::string>{program()}, log("stillhand-portal"));
  }
  // The portal's "dialog" is open from here on.
  ASSERT_TRUE(waitUntil([&] { return countOf(readFile(portalLog), "BindShortcuts") == 1; }))
      << readFile(portalLog);
  const auto opened = Clock::now();

  const Output st = capture({program(), "--status"}, 3s);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, "off\n");
  const Output toggled = capture({program(), "--toggle"}, 3s);
  EXPECT_TRUE(toggled.status == 0 || toggled.status == 3) << toggled.status;
  EXPECT_TRUE(toggled.out == "on\n" || toggled.out == "waiting for input access\n") << toggled.out;
  const Output second = capture({program()}, 3s);
  EXPECT_EQ(second.status, 0) << "the second start handed over";
  EXPECT_TRUE(waitUntil([] { return panel().has_value(); }, 3s)) << "the running copy's panel";
  EXPECT_LT(Clock::now() - opened, 5s) << "all of it while the portal held its answer";
  EXPECT_EQ(countOf(readFile(portalLog), "answered"), 0) << readFile(portalLog);

  ASSERT_TRUE(waitUntil([&] { return countOf(readFile(portalLog), "answered") == 1; }));
  EXPECT_EQ(capture({program(), "--off"}, 3s).out, "off\n");
  const std::string calls = readFile(portalLog);
  EXPECT_EQ(calls.rfind("Register io.stillhand.Stillhand\n", 0), 0u) << calls;
  EXPECT_EQ(countOf(calls, "CreateSession"), 1) << calls;
  EXPECT_EQ(countOf(calls, "BindShortcuts CTRL+ALT+LOGO+l"), 1) << "one dialog: " << calls;
}

// The icon's menu: the switch, start at login (the autostart entry, written and removed),
// and quit. Screenshots of it go with the others.
TEST_F(Tray, TheMenuSwitchesStartsAtLoginAndQuits) {
  ASSERT_NE(fakesProgram(), "");
  auto tray = startTray();
  Child app({fakesProgram()}, log("stillhand-menu"));
  expectPadlock(false, "menu-tray");
  const auto icon = trayIcon();
  ASSERT_TRUE(icon);
  const QPoint centre = icon->geometry.center();
  const auto openMenu = [&] {
    capture({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()),
             "click", "3"});
    return waitUntil([] { return panel().has_value(); });
  };
  const auto choose = [&](const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "key", "--delay", "100"};
    args.insert(args.end(), keys.begin(), keys.end());
    capture(args);
    EXPECT_TRUE(waitUntil([] { return !panel().has_value(); })) << "the menu closes";
  };
  const std::string entry =
      std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/stillhand.desktop";
  std::filesystem::remove(entry);

  ASSERT_TRUE(openMenu()) << "a right click opens the menu";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  save(grab(screen), "tray-menu");
  choose({"Down", "Return"});
  EXPECT_TRUE(statusBecomes("on", fakesProgram())) << "Block Sideways Swipes";

  ASSERT_TRUE(openMenu());
  choose({"Down", "Down", "Return"});
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(entry); })) << "Start at Login";
  const std::string text = readFile(entry);
  EXPECT_NE(
      text.find("Exec=\"" + std::filesystem::canonical(fakesProgram()).string() + "\" --login\n"),
      std::string::npos)
      << text;

  ASSERT_TRUE(openMenu());
  save(grab(screen), "tray-menu-checked");
  choose({"Down", "Down", "Return"});
  EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(entry); })) << "removed";

  ASSERT_TRUE(openMenu());
  choose({"Down", "Return"});
  EXPECT_TRUE(statusBecomes("off", fakesProgram()));

  ASSERT_TRUE(openMenu());
  choose({"Up", "Return"});
  EXPECT_EQ(app.waitForExit(), std::optional<int>(0)) << "Quit Stillhand";
}

// At login the tray host often comes after us: no window meanwhile, then the icon.
TEST_F(Tray, ALoginStartWaitsForTheTray) {
  Child app({program(), "--login"}, log("stillhand-login"));
  ASSERT_TRUE(statusBecomes("off")) << "it runs";
  const auto start = Clock::now();
  while (Clock::now() - start < 5s) {
    ASSERT_TRUE(visibleWindows().empty()) << "no fallback window, no icon without a tray";
    std::this_thread::sleep_for(250ms);
  }
  auto tray = startTray();
  expectPadlock(false, "login-tray-came-later");
  EXPECT_FALSE(panel()) << "still no window";
  // Its panel is still a start away.
  EXPECT_EQ(capture({program()}).status, 0);
  EXPECT_TRUE(waitUntil([] { return panel().has_value(); }));
}

// At login a panel with both kinds of tray (xfce4-panel) may take the XEmbed selection a
// moment before its StatusNotifierItem host registers. Qt picks the kind once, when the
// icon is made, so the icon waits for the host and becomes its item, not an XEmbed icon.
TEST_F(Tray, ALoginStartBecomesTheItemOfAHostThatFollowsTheXEmbedTray) {
  ASSERT_NE(fakesProgram(), "");
  QTemporaryDir dir;
  PeerBus bus({});
  ASSERT_EQ(bus.error(), "");
  Child app({fakesProgram(), "--login"}, log("stillhand-login-both"));
  ASSERT_TRUE(statusBecomes("off", fakesProgram())) << "it runs";
  auto tray = startTray();
  const auto host = startStatusNotifierPanel(dir, log("lxqt-panel-after-trayer"));
  ASSERT_TRUE(host);
  EXPECT_TRUE(waitUntil([] {
    return registeredItems().find("StatusNotifierItem") != std::string::npos;
  })) << "registered with the host: "
      << registeredItems();
  EXPECT_FALSE(trayIcon()) << "no XEmbed icon in trayer";
}

// Where no tray icon shows, a change made from the command line shows as a notification,
// each replacing the one before; without a notification service nothing happens.
TEST_F(Tray, WithoutATrayChangesShowAsNotifications) {
  ASSERT_NE(fakesProgram(), "");
  ASSERT_NE(standIns(), "");
  Child app({fakesProgram(), "--login"}, log("stillhand-notify"));
  ASSERT_TRUE(statusBecomes("off", fakesProgram()));
  EXPECT_EQ(capture({fakesProgram(), "--on"}).status, 0) << "no notification service: no harm";
  EXPECT_EQ(capture({fakesProgram(), "--off"}).status, 0);

  QTemporaryDir dir;
  const std::string shown = dir.filePath("notifications.log").toStdString();
  Child service({standIns(), "notifications", shown}, log("stand-in-notifications"));
  ASSERT_TRUE(waitUntil([] { return nameOwned("org.freedesktop.Notifications"); }));
  EXPECT_EQ(capture({fakesProgram(), "--toggle"}).out, "on\n");
  ASSERT_TRUE(waitUntil([&] { return countOf(readFile(shown), "Notify") == 1; }));
  EXPECT_EQ(capture({fakesProgram(), "--toggle"}).out, "off\n");
  ASSERT_TRUE(waitUntil([&] { return countOf(readFile(shown), "Notify") == 2; }));
  EXPECT_EQ(readFile(shown),
            "Notify replaces=0 id=1 expire=2000 summary=Left and right swipes are blocked\n"
            "Notify replaces=1 id=1 expire=2000 summary=Swipes work normally\n");
  EXPECT_EQ(capture({fakesProgram(), "--off"}).out, "off\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countOf(readFile(shown), "Notify"), 2) << "no change, no notification";
}

// The session bus lets in only its own user; should another user's process reach the bus
// all the same, the running copy still refuses it. A bus that lets everyone in stands for
// that case.
TEST_F(Tray, OtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  ASSERT_NE(fakesProgram(), "");
  QTemporaryDir dir;
  const std::string config = dir.filePath("bus.conf").toStdString();
  {
    QFile file(QString::fromStdString(config));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stillhand::test::openBusConfig("session").c_str());
  }
  const std::string usual = bus_->address;
  BusDaemon open(config, true);
  ASSERT_FALSE(open.address.empty()) << "dbus-daemon did not start with " << config;
  {
    Child app({fakesProgram()}, log("stillhand-open-bus"));
    ASSERT_TRUE(statusBecomes("off", fakesProgram()));
    const auto asNobody = [&](const char* option) {
      return capture({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                      fakesProgram(), option});
    };
    for (const char* option : {"--toggle", "--on", "--status"}) {
      SCOPED_TRACE(option);
      const Output refused = asNobody(option);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.out, "") << "no status for another user";
    }
    EXPECT_EQ(status(fakesProgram()), "off\n") << "nothing switched";
    EXPECT_EQ(capture({fakesProgram(), "--toggle"}).status, 0) << "our own user still may";
    EXPECT_TRUE(statusBecomes("on", fakesProgram()));
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", usual.c_str(), 1);
}

}  // namespace
}  // namespace stillhand::testing
