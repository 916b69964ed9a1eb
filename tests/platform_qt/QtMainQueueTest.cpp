// The Qt main queue: what the model and the updater rely on from it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MainQueue.h"

namespace {

using stillhand::platform::Duration;
using stillhand::platform::mainQueue;

class QtMainQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they have to live as long as it does;
    // as statics made before it they outlast it.
    static int argc = 1;
    static char name[] = "qt_main_queue_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
  // Runs the loop until `done` or a generous limit, so a broken queue fails instead of hanging.
  static void spinUntil(const std::function<bool()>& done) {
    QTimer limit;
    limit.setSingleShot(true);
    // processEvents below blocks until some event comes. Without this timer a job that never
    // arrives would leave it waiting for ever.
    limit.start(5000);  // its expiry also wakes the loop
    while (!done() && limit.isActive()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
};

TEST_F(QtMainQueueTest, AsyncFromAWorkerRunsOnTheMainThreadInOrder) {
  std::vector<int> order;
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    mainQueue().async([&] { order.push_back(1); });
    mainQueue().async([&] {
      order.push_back(2);
      ranOn = QThread::currentThread();
    });
  });
  // No loop runs until both jobs are queued, so they wait for the spin below. The worker has ended
  // by then, and `order` and `ranOn` need no lock.
  worker.join();
  spinUntil([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

// The clock starts before the job is handed over, so what it reads in the job covers the whole
// delay: for 20 ms a reading of 19 fails. A late run passes, but one that misses the spin's limit
// leaves -1 and fails.
TEST_F(QtMainQueueTest, DelayedJobNeverRunsBeforeItsDeadline) {
  for (int delayMs : {1, 20, 60}) {
    SCOPED_TRACE(delayMs);
    QElapsedTimer clock;
    qint64 ranAfter = -1;
    clock.start();
    mainQueue().asyncAfter(Duration(delayMs), [&] { ranAfter = clock.elapsed(); });
    spinUntil([&] { return ranAfter >= 0; });
    EXPECT_GE(ranAfter, delayMs);
  }
}

TEST_F(QtMainQueueTest, RepeatingTimerStopsWhenInvalidatedOrDestroyed) {
  int ticks = 0;
  auto timer = mainQueue().scheduleRepeating(Duration(5), [&] { ++ticks; });
  spinUntil([&] { return ticks >= 3; });
  ASSERT_GE(ticks, 3);
  timer->invalidate();
  const int atStop = ticks;
  bool waited = false;
  // 40 ms is eight periods of the 5 ms timer, enough for a tick to show if invalidating did not
  // stop it.
  QTimer::singleShot(40, [&] { waited = true; });
  spinUntil([&] { return waited; });
  EXPECT_EQ(ticks, atStop);

  int other = 0;
  auto second = mainQueue().scheduleRepeating(Duration(5), [&] { ++other; });
  // Destroyed before the loop has run again, so not even the first tick may come.
  second.reset();
  waited = false;
  QTimer::singleShot(40, [&] { waited = true; });
  spinUntil([&] { return waited; });
  EXPECT_EQ(other, 0);
}

}  // namespace
