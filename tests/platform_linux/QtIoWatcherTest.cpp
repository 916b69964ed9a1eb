// The Qt fd watcher on a pipe, in a real event loop: a handler runs when the fd is readable
// and may end its own watch, after which it never runs again.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/evdev/IoWatcher.h"

namespace stillhand::platform::evdev {
namespace {

bool spinUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(QtIoWatcher, RunsOnTheLoopAndAWatchMayEndInItsOwnHandler) {
  int argc = 1;
  char name[] = "qt_io_watcher_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  int runs = 0;
  std::unique_ptr<IoWatcher::Watch> watch;
  watch = ioWatcher().watch(fds[0], [&] {
    char buffer[8];
    while (read(fds[0], buffer, sizeof buffer) > 0) {
    }
    ++runs;
    watch.reset();
  });
  ASSERT_TRUE(watch);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(spinUntil([&] { return runs == 1; }));
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  spinUntil([] { return false; }, 300);  // a while, for a run that must not come
  EXPECT_EQ(runs, 1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace stillhand::platform::evdev
