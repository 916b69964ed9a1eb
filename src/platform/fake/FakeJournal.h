// One running record of the calls the fakes receive, so a test can check the order in which
// different services were used. Main thread only, like the services themselves.
#pragma once

#include <string>
#include <vector>

namespace stillhand::platform::fake {

std::vector<std::string>& journal();

}  // namespace stillhand::platform::fake
