// The running copy of the program: where it was started from, its process id, a private
// place for unpacking updates, and quitting.
#pragma once

#include <filesystem>
#include <optional>

namespace stillhand::platform {

class RunningApp {
 public:
  virtual ~RunningApp() = default;
  // The Stillhand.app folder this copy runs from, or nothing for a copy that a package
  // manager installed, which must not replace itself.
  virtual std::optional<std::filesystem::path> bundlePath() = 0;
  // A directory that only this user can reach, or nothing when none can be had.
  virtual std::optional<std::filesystem::path> privateDirectory() = 0;
  virtual int processId() = 0;
  // Ends the program in order once the current job is done. Main thread.
  virtual void quit() = 0;
};

// The service this build links: the Linux process in the app, a fake in tests.
RunningApp& runningApp();

}  // namespace stillhand::platform
