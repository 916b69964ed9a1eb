#include "inputd/SdEventIoWatcher.h"

#include <memory>

#include <sys/epoll.h>

namespace stillhand::platform::inputd {
namespace {

class SdWatch final : public evdev::IoWatcher::Watch {
 public:
  explicit SdWatch(evdev::IoWatcher::Handler handler)
      : handler_(std::make_shared<evdev::IoWatcher::Handler>(std::move(handler))) {}
  // sd-event keeps a source that is being dispatched until its dispatch is over, so a watch
  // may end inside its own handler.
  ~SdWatch() override { sd_event_source_disable_unref(source_); }
  SdWatch(const SdWatch&) = delete;
  SdWatch& operator=(const SdWatch&) = delete;

  [[gnu::hot]] static int onIo(sd_event_source*, int, uint32_t, void* userdata) {
    // The handler may destroy this watch; the handler itself lives on until it returns.
    const std::shared_ptr<evdev::IoWatcher::Handler> handler =
        static_cast<SdWatch*>(userdata)->handler_;
    (*handler)();
    return 0;
  }

  sd_event_source* source_ = nullptr;

 private:
  std::shared_ptr<evdev::IoWatcher::Handler> handler_;
};

}  // namespace

std::unique_ptr<evdev::IoWatcher::Watch> SdEventIoWatcher::watch(int fd, Handler handler) {
  if (fd < 0 || !handler) return nullptr;
  auto w = std::make_unique<SdWatch>(std::move(handler));
  if (sd_event_add_io(event_, &w->source_, fd, EPOLLIN, &SdWatch::onIo, w.get()) < 0) {
    return nullptr;
  }
  // Input goes before bus traffic when both are ready.
  sd_event_source_set_priority(w->source_, SD_EVENT_PRIORITY_IMPORTANT);
  return w;
}

}  // namespace stillhand::platform::inputd
