#include "updater/CheckCommand.h"

#include <memory>

namespace stillhand {

void runCheckCommand(Updater& updater, platform::MainQueue& queue, std::ostream& out,
                     std::function<void(int status)> finish) {
  struct Watch {
    ObservableObject::Subscription subscription;
    bool lookPending = false;
    bool done = false;
  };
  auto watch = std::make_shared<Watch>();
  // Observers hear of a change before it is stored, so look once the job that makes it
  // has finished.
  auto look = [&updater, &out, finish = std::move(finish), watch] {
    watch->lookPending = false;
    if (watch->done || updater.checking()) return;
    watch->done = true;
    const std::string message = updater.message().value_or(std::string(Updater::kUnreachable));
    out << message << '\n';
    out.flush();
    watch->subscription.reset();
    finish(!updater.updatesItself() || message == Updater::kUnreachable ? 1 : 0);
  };
  watch->subscription = updater.subscribe([&queue, watch, look] {
    if (watch->lookPending || watch->done) return;
    watch->lookPending = true;
    queue.async(look);
  });
  updater.check();
}

}  // namespace stillhand
