// The event-tap service: intercepts the user's scroll and swipe input before any
// application sees it and asks a callback, event by event, what to do with it.
#pragma once

#include <functional>
#include <memory>

#include "blocker/Verdict.h"

namespace stillhand::platform {

// One installed tap. While it exists, intercepted events run through the callback on the
// main thread. Destroying it detaches it from the main loop and hands every device back in
// a neutral state (no contact or button left down).
class Tap {
 public:
  virtual ~Tap() = default;
  // Off: events stop being intercepted. On: intercepting resumes, resynchronising any
  // device whose stream was interrupted.
  virtual void enable(bool on) = 0;
  // `lost` runs on the main thread, from inside the tap, when it stops blocking by itself
  // while on and could not take the devices back (the input service dropped its hold and
  // refused it again, or is gone for good). The tap may not be destroyed from inside
  // `lost`. A tap that holds its devices itself is never lost as a whole and ignores it.
  virtual void setOnLost(std::function<void()> lost) { (void)lost; }
};

class EventTapService {
 public:
  virtual ~EventTapService() = default;
  // Installs a tap and attaches it to the main loop. Null when no tap can be made (no
  // access to the input devices, for instance).
  virtual std::unique_ptr<Tap> createTap(TapCallback callback) = 0;
};

// The service this build links: the evdev tap in the app, the fake in tests.
EventTapService& eventTapService();

}  // namespace stillhand::platform
