/*
 * Records runs and spawns in separate lists under one mutex instead of starting programs. Only a
 * run calls the test's function; a spawn just returns spawnError, and is recorded even when that
 * is an error.
 */
#include "platform/fake/FakeProcesses.h"

namespace stillhand::platform::fake {

ProcessResult FakeProcesses::run(const std::string& tool_, const std::vector<std::string>& args) {
  Call call{tool_, args};
  {
    std::lock_guard lock(mutex_);
    runs_.push_back(call);
  }
  // Called outside the lock, so the function may itself call runs() or start another run.
  return tool ? tool(call) : ProcessResult{true, 0};
}

int FakeProcesses::spawn(const std::string& tool_, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  spawns_.push_back({tool_, args});
  return spawnError;
}

std::vector<FakeProcesses::Call> FakeProcesses::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::vector<FakeProcesses::Call> FakeProcesses::spawns() const {
  std::lock_guard lock(mutex_);
  return spawns_;
}

FakeProcesses& fakeProcesses() {
  static FakeProcesses processes;
  return processes;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
Processes& processes() {
  return fake::fakeProcesses();
}
}  // namespace stillhand::platform
