#pragma once

#include "platform/InputAccess.h"

namespace stillhand::platform::fake {

class FakeInputAccess final : public InputAccess {
 public:
  bool trusted() override {
    ++checks;
    return granted;
  }
  void requestAccess() override { ++prompts; }

  bool granted = false;  // what the test sets
  int checks = 0;        // what the test observes
  int prompts = 0;
};

FakeInputAccess& fakeInputAccess();

}  // namespace stillhand::platform::fake
