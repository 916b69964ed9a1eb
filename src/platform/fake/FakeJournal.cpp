/*
 * Keeps one list for every caller; entries stay until a caller clears them.
 */
#include "platform/fake/FakeJournal.h"

namespace stillhand::platform::fake {

std::vector<std::string>& journal() {
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace stillhand::platform::fake
