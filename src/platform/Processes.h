// Starting other programs: the archive tool, waited for, and the hand-over script, which
// is left running and outlives us.
#pragma once

#include <string>
#include <vector>

namespace stillhand::platform {

struct ProcessResult {
  bool started = false;
  // errno when the tool could not be started, its exit status when it exited, 128 plus
  // the signal number when a signal ended it, and -1 when its end could not be learnt.
  int code = 0;

  bool succeeded() const { return started && code == 0; }
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `tool` (an absolute path, no search) with exactly `args`, reading from and
  // writing to the null device, and blocks the calling thread until it ends.
  virtual ProcessResult run(const std::string& tool, const std::vector<std::string>& args) = 0;
  // Starts `tool` with `args` and returns at once: 0, or the errno that kept it from
  // starting. Its output is not redirected and nobody waits for it.
  virtual int spawn(const std::string& tool, const std::vector<std::string>& args) = 0;
};

// The service this build links: posix_spawn in the app, a scripted one in tests.
Processes& processes();

}  // namespace stillhand::platform
