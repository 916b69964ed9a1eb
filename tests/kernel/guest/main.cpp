// stillhand-guest: runs inside the qemu guest, as root, with udevd running.
//
//   stillhand-guest tests [CASE...]   the kernel cases
//   stillhand-guest view [--scroll-method M] RECORDING
//                                     the compositor's view of an evemu recording
//   stillhand-guest compare RECORDING...   the comparing check, one case a recording
//   stillhand-guest latency           only the latency run
//   stillhand-guest forward NODE      the bare forwarder the latency run compares with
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
    stillhand::guest::stopSystemBus();
    return cases;
  }
  if (args[0] == "view" && args.size() >= 2) {
    return stillhand::guest::runView(args.back(), {args.begin() + 1, args.end() - 1});
  }
  if (args[0] == "compare" && args.size() >= 2) {
    // libinput's options first, then the recordings.
    auto first = args.begin() + 1;
    while (first != args.end() && first->rfind("--", 0) == 0)
      ++first;
    return stillhand::guest::runCompare({first, args.end()}, {args.begin() + 1, first});
  }
  if (args[0] == "forward" && args.size() == 2) return stillhand::guest::runForwarder(args[1]);
  if (args[0] == "latency") {
    // Only the measurement, on a system bus of its own.
    std::string error;
    if (!stillhand::guest::loadModule("uinput") || !stillhand::guest::startSystemBus(60, error)) {
      std::fprintf(stderr, "latency: no uinput or no system bus %s\n", error.c_str());
      return 2;
    }
    const int rc = stillhand::guest::runLatency();
    stillhand::guest::stopSystemBus();
    return rc;
  }
  std::fprintf(stderr,
               "usage: stillhand-guest tests [CASE...] | view [LIBINPUT OPTION...] RECORDING | "
               "compare [LIBINPUT OPTION...] RECORDING... | "
               "latency | forward NODE\n");
  return 2;
}
