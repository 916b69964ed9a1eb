/*
 * Hands out one process-wide PosixProcesses, built on the first call.
 */
#include "platform/linux/process/PosixProcesses.h"

namespace stillhand::platform {

Processes& processes() {
  static PosixProcesses service;
  return service;
}

}  // namespace stillhand::platform
