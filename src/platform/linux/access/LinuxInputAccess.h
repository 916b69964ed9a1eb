// Input access on Linux: whether we may grab the input devices and make clones, and the
// prompt that lets the user allow it once (a udev rule installed through pkexec).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/InputAccess.h"
#include "platform/linux/evdev/InputNodes.h"

namespace stillhand::platform::access {

struct AccessPaths {
  evdev::InputPaths input;
  std::string pkexec = "/usr/bin/pkexec";
  std::string helper;  // empty: stillhand-grant-access next to our executable
};

// The helper's place: the folder of /proc/self/exe, never PATH or the environment. Empty when
// the executable cannot be found.
std::string helperNextToExecutable();

class LinuxInputAccess final : public InputAccess {
 public:
  explicit LinuxInputAccess(AccessPaths paths = {});
  ~LinuxInputAccess() override = default;

  // /dev/uinput opens for writing and every candidate device for reading.
  bool trusted() override;
  // Runs pkexec with the helper, unless access is there already, a prompt is open, or there
  // is no pkexec (then nothing runs).
  void requestAccess() override;

  // Whether the prompt we started still runs. It is reaped the moment it ends, by a thread
  // that waits for it alone, so no zombie is left for the rest of the run.
  bool promptOpen();
  // Why the last check found no access: the path and the errno text.
  const std::string& reason() const { return reason_; }

 private:
  AccessPaths paths_;
  // Set by the waiting thread once the prompt has ended and is reaped.
  struct PromptWatch {
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<PromptWatch> prompt_;
  std::string reason_;
};

}  // namespace stillhand::platform::access
