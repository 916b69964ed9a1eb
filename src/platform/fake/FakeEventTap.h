// A fake event-tap service with state: it counts taps made and live, can refuse, records
// enable calls, and lets a test push events through the installed callback.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/EventTap.h"

namespace stillhand::platform::fake {

class FakeEventTapService final : public EventTapService {
 public:
  std::unique_ptr<Tap> createTap(TapCallback callback) override;

  // What a test controls.
  bool refuse = false;  // createTap returns null while set

  // What a test observes.
  int created = 0;
  int live = 0;
  std::vector<bool> enableCalls;  // every enable(), in order, across taps

  // Runs one event through the live tap's callback, as the platform would. Without a tap
  // the event is not intercepted and passes.
  TapVerdict deliver(std::uint32_t type, const ScrollFields& fields = {});
  // The live tap stops blocking by itself and says it was lost, as a tap whose hold the
  // input service dropped and refused again. False without a live tap.
  bool lose();

 private:
  class FakeTap;
  FakeTap* current_ = nullptr;
};

// The fake linked as the process-wide service in test builds.
FakeEventTapService& fakeEventTapService();

}  // namespace stillhand::platform::fake
