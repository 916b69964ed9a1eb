// The main queue on the Qt event loop. Delayed jobs and timers use precise timers, so a
// deadline is never met early (coarse timers may fire up to 5% before it).
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "platform/MainQueue.h"

namespace stillhand::platform {
namespace {

class QtRepeatingTimer final : public RepeatingTimer {
 public:
  QtRepeatingTimer(Duration interval, Job job) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(interval);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(job));
    timer_->start();
  }
  ~QtRepeatingTimer() override {
    invalidate();
    delete timer_.data();
  }
  void invalidate() override {
    if (timer_) timer_->stop();
  }

 private:
  // Parented to the application so it dies with the loop even if we are leaked.
  QPointer<QTimer> timer_ = new QTimer(QCoreApplication::instance());
};

class QtMainQueue final : public MainQueue {
 public:
  void async(Job job) override {
    // Queued onto the application object, which lives on the main thread: safe from any thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
  }
  void asyncAfter(Duration delay, Job job) override {
    QObject* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
      QTimer::singleShot(delay, Qt::PreciseTimer, app, std::move(job));
      return;
    }
    // From another thread the timer has to start on the main thread; it can only be late.
    QMetaObject::invokeMethod(
        app,
        [app, delay, job = std::move(job)]() mutable {
          QTimer::singleShot(delay, Qt::PreciseTimer, app, std::move(job));
        },
        Qt::QueuedConnection);
  }
  // Main thread only, like every timer owner here.
  std::unique_ptr<RepeatingTimer> scheduleRepeating(Duration interval, Job job) override {
    return std::make_unique<QtRepeatingTimer>(interval, std::move(job));
  }
};

}  // namespace

MainQueue& mainQueue() {
  static QtMainQueue queue;
  return queue;
}

}  // namespace stillhand::platform
