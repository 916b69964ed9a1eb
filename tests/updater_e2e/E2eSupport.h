// What the end-to-end tests share: a Qt application, waiting on its loop, and stand-ins for
// the two services whose real forms would end the test (starting the hand-over, quitting).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>

#include "platform/RunningApp.h"
#include "platform/linux/process/PosixProcesses.h"

namespace stillhand::test {

inline void ensureQtApp() {
  static int argc = 1;
  static char name[] = "updater_e2e_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the main loop until `done`, or gives up after `limit` so a fault fails the test.
// The loop blocks until an event comes; a slow tick makes sure the limit is looked at.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.start(100);
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The running copy as the test arranges it.
class TestApp final : public platform::RunningApp {
 public:
  std::optional<std::filesystem::path> bundlePath() override { return bundle; }
  std::optional<std::filesystem::path> privateDirectory() override { return privateDir; }
  int processId() override { return pid; }
  void quit() override { ++quits; }

  std::optional<std::filesystem::path> bundle;
  std::optional<std::filesystem::path> privateDir;
  int pid = 0;
  int quits = 0;
};

// Real programs, except that the hand-over is only written down: started for real it would
// wait for this test to end.
class RecordedHandOver final : public platform::Processes {
 public:
  struct Call {
    std::string tool;
    std::vector<std::string> args;
  };
  platform::ProcessResult run(const std::string& tool,
                              const std::vector<std::string>& args) override {
    return real_.run(tool, args);
  }
  int spawn(const std::string& tool, const std::vector<std::string>& args) override {
    spawns.push_back({tool, args});
    return 0;
  }
  std::vector<Call> spawns;  // main thread only

 private:
  platform::PosixProcesses real_;
};

}  // namespace stillhand::test
