// stillhand-guest: runs inside the qemu guest, as root, with udevd running.
//
//   stillhand-guest tests [CASE...]   the kernel cases, then the latency run
//   stillhand-guest view RECORDING    the compositor's view of an evemu recording
//   stillhand-guest compare RECORDING...   the comparing check, one case a recording
//
// Exit status: 0 all passed, 1 a case failed, 2 the program could not set up.
#include <cstdio>
#include <string>
#include <vector>

#include "Guest.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "tests") {
    const std::vector<std::string> only(args.empty() ? args.end() : args.begin() + 1, args.end());
    const int cases = stillhand::guest::runCases(only);
    if (cases == 2) return 2;
    const int latency = only.empty() ? stillhand::guest::runLatency() : 0;
    return cases != 0 ? cases : (latency != 0 ? 2 : 0);
  }
  if (args[0] == "view" && args.size() == 2) return stillhand::guest::runView(args[1]);
  if (args[0] == "compare" && args.size() >= 2) {
    return stillhand::guest::runCompare({args.begin() + 1, args.end()});
  }
  std::fprintf(stderr,
               "usage: stillhand-guest tests [CASE...] | view RECORDING | compare RECORDING...\n");
  return 2;
}
