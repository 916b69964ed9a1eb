/*
 * Hands out one LinuxInputAccess with default paths, built on first use and never destroyed.
 */
#include "platform/linux/access/LinuxInputAccess.h"

namespace stillhand::platform {

InputAccess& inputAccess() {
  static access::LinuxInputAccess* const instance = new access::LinuxInputAccess();
  return *instance;
}

}  // namespace stillhand::platform
