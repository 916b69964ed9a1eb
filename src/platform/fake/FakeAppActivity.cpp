#include "platform/fake/FakeAppActivity.h"

#include "platform/fake/FakeJournal.h"

namespace stillhand::platform::fake {

void FakeAppActivity::onResignActive(std::function<void()> handler) {
  journal().push_back("activity.subscribe");
  handlers_.push_back(std::move(handler));
}

void FakeAppActivity::resignActive() {
  const auto handlers = handlers_;  // a handler may subscribe another
  for (const auto& handler : handlers)
    handler();
}

FakeAppActivity& fakeAppActivity() {
  static FakeAppActivity activity;
  return activity;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
AppActivity& appActivity() {
  return fake::fakeAppActivity();
}
}  // namespace stillhand::platform
