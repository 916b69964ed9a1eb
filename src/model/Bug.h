// Reporting our own faults: a transition that can't happen, a broken invariant. They go to
// stderr with the word "bug", and tests check that none was reported.
#pragma once

#include <string_view>

namespace stillhand {

void reportBug(std::string_view what);
// How many bugs this process has reported.
int reportedBugs();

}  // namespace stillhand
