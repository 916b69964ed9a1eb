// The program's standing among the desktop's applications: the alert sound, and being told
// when the program stops being the active application.
#pragma once

#include <functional>

namespace stillhand::platform {

class AppActivity {
 public:
  virtual ~AppActivity() = default;
  // Plays the desktop's alert sound.
  virtual void beep() = 0;
  // Calls the handler on the main thread each time the program stops being the active
  // application, for the rest of the run.
  virtual void onResignActive(std::function<void()> handler) = 0;
};

AppActivity& appActivity();

}  // namespace stillhand::platform
