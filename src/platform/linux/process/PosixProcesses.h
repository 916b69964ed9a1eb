// Programs started with posix_spawn. No shell and no search path: the tool is an absolute
// path and its arguments go to it as they are.
#pragma once

#include <sys/types.h>

#include "platform/Processes.h"

namespace stillhand::platform {

// Starts `tool` with `args`, reading from the null device and writing to `output` (a
// descriptor of ours), its errors where ours go, with no other descriptor of ours and a
// clean signal mask. 0 and the child's id in `pid`, or the errno.
int startWithOutput(const std::string& tool, const std::vector<std::string>& args, int output,
                    pid_t& pid);
// Waits for a child started here: its exit status, 128 plus the signal that ended it, or -1
// when its end could not be learnt.
int waitForExit(pid_t pid);

class PosixProcesses final : public Processes {
 public:
  ProcessResult run(const std::string& tool, const std::vector<std::string>& args) override;
  int spawn(const std::string& tool, const std::vector<std::string>& args) override;
};

}  // namespace stillhand::platform
