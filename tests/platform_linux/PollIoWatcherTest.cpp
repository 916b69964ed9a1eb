// The poll watcher on pipes: handlers run for ready fds only, and a watch may end from inside
// a handler, its own or another's.
#include <memory>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/evdev/PollIoWatcher.h"

namespace stillhand::platform::evdev {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    close(r);
    close(w);
  }
  void put() const { EXPECT_EQ(write(w, "x", 1), 1); }
  void drain() const {
    char buffer[16];
    while (read(r, buffer, sizeof buffer) > 0) {
    }
  }
};

TEST(PollIoWatcher, RunsTheHandlersOfReadyFdsOnly) {
  PollIoWatcher watcher;
  Pipe a, b;
  int ranA = 0, ranB = 0;
  auto watchA = watcher.watch(a.r, [&] { ++ranA, a.drain(); });
  auto watchB = watcher.watch(b.r, [&] { ++ranB, b.drain(); });
  ASSERT_TRUE(watchA && watchB);
  EXPECT_EQ(watcher.runOnce(0), 0);
  a.put();
  EXPECT_EQ(watcher.runOnce(1000), 1);
  EXPECT_EQ(ranA, 1);
  EXPECT_EQ(ranB, 0);
  watchA.reset();
  a.put();
  EXPECT_EQ(watcher.runOnce(0), 0);
  EXPECT_EQ(ranA, 1);
  EXPECT_EQ(watcher.watchCount(), 1U);
}

TEST(PollIoWatcher, AHandlerMayEndItsOwnWatchAndAnother) {
  PollIoWatcher watcher;
  Pipe a, b;
  int ranB = 0;
  std::unique_ptr<IoWatcher::Watch> watchA, watchB;
  watchA = watcher.watch(a.r, [&] {
    a.drain();
    watchA.reset();  // its own, while it runs
    watchB.reset();  // and one that is ready in the same round
  });
  watchB = watcher.watch(b.r, [&] { ++ranB; });
  a.put();
  b.put();
  EXPECT_EQ(watcher.runOnce(1000), 1);
  EXPECT_EQ(ranB, 0);
  EXPECT_EQ(watcher.watchCount(), 0U);
}

TEST(PollIoWatcher, AHungUpFdCountsAsReady) {
  PollIoWatcher watcher;
  auto pipe = std::make_unique<Pipe>();
  int ran = 0;
  auto watch = watcher.watch(pipe->r, [&] { ++ran; });
  close(pipe->w);
  pipe->w = -1;
  EXPECT_EQ(watcher.runOnce(1000), 1);
  EXPECT_EQ(ran, 1);
}

TEST(PollIoWatcher, RefusesWhatCannotBeWatched) {
  PollIoWatcher watcher;
  EXPECT_FALSE(watcher.watch(-1, [] {}));
  EXPECT_FALSE(watcher.watch(0, nullptr));
}

}  // namespace
}  // namespace stillhand::platform::evdev
