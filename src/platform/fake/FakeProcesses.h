// Scripted programs: every start is recorded, and the test decides what a run does (an
// archive tool that makes folders, one that fails, one that cannot start).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Processes.h"

namespace stillhand::platform::fake {

class FakeProcesses final : public Processes {
 public:
  struct Call {
    std::string tool;
    std::vector<std::string> args;
  };

  ProcessResult run(const std::string& tool, const std::vector<std::string>& args) override;
  int spawn(const std::string& tool, const std::vector<std::string>& args) override;

  std::vector<Call> runs() const;
  std::vector<Call> spawns() const;

  // What a run does; without one, the tool starts and exits 0 having done nothing.
  std::function<ProcessResult(const Call&)> tool;
  // The errno a spawn fails with; 0 lets it start.
  int spawnError = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> runs_;
  std::vector<Call> spawns_;
};

FakeProcesses& fakeProcesses();

}  // namespace stillhand::platform::fake
