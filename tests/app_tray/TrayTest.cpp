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
