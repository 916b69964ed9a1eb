/*
 * Counts each reported fault for the life of the process and prints it to stderr.
 */
#include "model/Bug.h"

#include <cstdio>

namespace stillhand {
namespace {
int count = 0;
}

void reportBug(std::string_view what) {
  ++count;
  std::fprintf(stderr, "stillhand: bug: %.*s\n", static_cast<int>(what.size()), what.data());
}

int reportedBugs() {
  return count;
}

}  // namespace stillhand
