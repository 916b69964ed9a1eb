// Input access on Linux: whether the input service may hold blocking for us, and the prompt
// that installs (or updates) the service once, through pkexec.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/InputAccess.h"
#include "platform/linux/inputd/Client.h"

namespace stillhand::platform::access {

struct AccessPaths {
  std::string pkexec = "/usr/bin/pkexec";
  std::string helper;          // empty: stillhand-grant-access next to our executable
  std::string bundledService;  // empty: stillhand-inputd next to our executable
  // What the system bus says; the real check unless a test hands in another.
  std::function<inputd::Trust()> trust = inputd::checkTrust;
  // The installed service's version; asked only when a prompt is considered.
  std::function<std::optional<std::string>()> serviceVersion = inputd::serviceVersion;
  std::string ownVersion;  // the bundled service's version; empty: this build's
};

// The helper's place: the folder of /proc/self/exe, never PATH or the environment. Empty when
// the executable cannot be found.
std::string helperNextToExecutable();
// The same folder's stillhand-inputd.
std::string serviceNextToExecutable();

class LinuxInputAccess final : public InputAccess {
 public:
  explicit LinuxInputAccess(AccessPaths paths = {});
  ~LinuxInputAccess() override = default;

  // The input service is installed and polkit lets this session hold blocking without
  // asking, and a newer service beside us, if any, has been offered this run.
  bool trusted() override;
  // Runs pkexec with the helper, which installs the service from the copy beside us, when
  // the service is missing or older than that copy. Nothing runs when a prompt is open, when
  // there is no pkexec, no helper or no service beside us (a package install), or when the
  // installed service is current: a password would not change polkit's answer then.
  void requestAccess() override;

  // Whether the prompt we started still runs. It is reaped the moment it ends, by a thread
  // that waits for it alone, so no zombie is left for the rest of the run.
  bool promptOpen();
  // Why the last check found no access.
  const std::string& reason() const { return reason_; }
  // Whether the copy beside us is newer than the installed service.
  bool bundledServiceNewer();

 private:
  AccessPaths paths_;
  // Set by the waiting thread once the prompt has ended and is reaped.
  struct PromptWatch {
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<PromptWatch> prompt_;
  // Whether the copy beside us is newer than the installed service, once known.
  std::optional<bool> bundledNewer_;
  // Whether the prompt has offered that newer copy this run.
  bool updateOffered_ = false;
  bool updateAvailable();
  // The helper and the bundled service: the paths given, else the ones beside us.
  std::string helperPath() const;
  std::string bundledServicePath() const;
  std::string reason_;
};

}  // namespace stillhand::platform::access
