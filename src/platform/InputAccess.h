// Access to the input devices: whether we may grab and clone them, and asking the user
// to allow it.
#pragma once

namespace stillhand::platform {

class InputAccess {
 public:
  virtual ~InputAccess() = default;
  // Whether blocking could take the devices now. Never prompts.
  virtual bool trusted() = 0;
  // Asks the system to let the user allow access, unless such a prompt is already open.
  // Returns at once; the outcome shows in a later trusted().
  virtual void requestAccess() = 0;
};

// The service this build links: the Linux check in the app, the fake in tests.
InputAccess& inputAccess();

}  // namespace stillhand::platform
