// The fd-watch seam on the Qt event loop: one QSocketNotifier per fd, so the evdev tap's
// handlers run on the main thread between other main-loop work. Defines ioWatcher() for the
// app.
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include "platform/linux/evdev/IoWatcher.h"

namespace stillhand::platform::evdev {
namespace {

class QtWatch final : public IoWatcher::Watch {
 public:
  QtWatch(int fd, IoWatcher::Handler handler)
      : notifier_(new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read,
                                      QCoreApplication::instance())) {
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [h = std::move(handler)] { h(); });
  }
  // The watch may end inside its own handler: the notifier is only switched off then, and
  // deleted once control is back in the loop.
  ~QtWatch() override {
    if (!notifier_) return;
    notifier_->setEnabled(false);
    notifier_->deleteLater();
  }
  QtWatch(const QtWatch&) = delete;
  QtWatch& operator=(const QtWatch&) = delete;

 private:
  QPointer<QSocketNotifier> notifier_;
};

class QtIoWatcher final : public IoWatcher {
 public:
  std::unique_ptr<Watch> watch(int fd, Handler handler) override {
    if (fd < 0 || !handler || !QCoreApplication::instance()) return nullptr;
    return std::make_unique<QtWatch>(fd, std::move(handler));
  }
};

}  // namespace

IoWatcher& ioWatcher() {
  static QtIoWatcher* const instance = new QtIoWatcher();
  return *instance;
}

}  // namespace stillhand::platform::evdev
