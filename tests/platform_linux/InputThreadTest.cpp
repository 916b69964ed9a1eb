// The service's input thread: a watched fd is served there while the thread that owns the
// service runs no loop at all, work handed over runs there and is done when `run` returns,
// and neither work handed over from the input thread itself nor a stopped thread deadlocks.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "inputd/InputThread.h"

namespace stillhand::platform::inputd {
namespace {

using namespace std::chrono_literals;

TEST(InputThread, ServesItsWatchesWhileTheMainThreadRunsNoLoop) {
  InputThread input;
  ASSERT_TRUE(input.ok());
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::promise<std::thread::id> served;
  std::unique_ptr<evdev::IoWatcher::Watch> watch;
  std::thread::id inputId;
  input.run([&] {
    inputId = std::this_thread::get_id();
    watch = input.watcher().watch(fds[0], [&] {
      char c;
      while (read(fds[0], &c, 1) > 0) {
      }
      served.set_value(std::this_thread::get_id());
    });
  });
  ASSERT_NE(inputId, std::this_thread::get_id()) << "work runs on the input thread";
  ASSERT_TRUE(watch);
  // This thread only waits: the fd is served by the input thread's own loop, or never.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  auto result = served.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the fd was never served";
  EXPECT_EQ(result.get(), inputId);
  input.run([&] { watch.reset(); });
  close(fds[0]);
  close(fds[1]);
}

TEST(InputThread, WorkIsDoneWhenRunReturnsAndNeverDeadlocks) {
  InputThread input;
  ASSERT_TRUE(input.ok());
  int done = 0;
  for (int i = 0; i < 100; ++i)
    input.run([&] { ++done; });  // no lock around `done`: run orders it
  EXPECT_EQ(done, 100);

  bool nested = false;
  input.run([&] { input.run([&] { nested = true; }); });
  EXPECT_TRUE(nested) << "work handed over from the input thread runs at once";

  input.stop();
  EXPECT_FALSE(input.ok());
  std::thread::id ranOn;
  input.run([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "after stop, on the caller's thread";
  input.stop();  // twice is harmless
}

}  // namespace
}  // namespace stillhand::platform::inputd
