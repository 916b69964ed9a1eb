// Programs started with posix_spawn. No shell and no search path: the tool is an absolute
// path and its arguments go to it as they are.
#pragma once

#include "platform/Processes.h"

namespace stillhand::platform {

class PosixProcesses final : public Processes {
 public:
  ProcessResult run(const std::string& tool, const std::vector<std::string>& args) override;
  int spawn(const std::string& tool, const std::vector<std::string>& args) override;
};

}  // namespace stillhand::platform
