// `stillhand --check-updates`: one update check without the tray, for scripts and for
// trying a feed.
#pragma once

#include <functional>
#include <ostream>

#include "platform/MainQueue.h"
#include "updater/Updater.h"

namespace stillhand {

// Starts a check (or waits for the one running) and, once its result is applied, writes
// the message and a line feed to `out` and calls `finish` with 0 when the feed was reached
// and held a valid document, 1 when not, also for a copy that never checks (it says where
// its updates come from). Main thread; `queue` is the updater's main queue.
void runCheckCommand(Updater& updater, platform::MainQueue& queue, std::ostream& out,
                     std::function<void(int status)> finish);

}  // namespace stillhand
