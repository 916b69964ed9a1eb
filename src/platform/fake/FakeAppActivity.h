// A fake of the program's standing on the desktop: counts beeps, and lets a test make the
// program lose focus.
#pragma once

#include <vector>

#include "platform/AppActivity.h"

namespace stillhand::platform::fake {

class FakeAppActivity final : public AppActivity {
 public:
  void beep() override { ++beeps; }
  void onResignActive(std::function<void()> handler) override;

  // Another application becomes active.
  void resignActive();

  int beeps = 0;
  std::size_t subscriptions() const { return handlers_.size(); }

 private:
  std::vector<std::function<void()>> handlers_;
};

FakeAppActivity& fakeAppActivity();

}  // namespace stillhand::platform::fake
