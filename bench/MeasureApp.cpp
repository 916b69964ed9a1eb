// The tray app as shipped, with its updater pointed at a loopback server, for measuring
// memory across a check and a download (scripts/measure-app.sh). Everything is the real
// program's but the updater's settings and the fetch child, which comes from the e2e test
// so that it can trust the test's authority:
//   STILLHAND_MEASURE_FEED     the feed's https address
//   STILLHAND_MEASURE_KEY      the publisher's public key
//   STILLHAND_MEASURE_FETCHER  the fetch child (updater_e2e_test) ...
//   STILLHAND_MEASURE_CA       ... and the authority it trusts
//   STILLHAND_MEASURE_INSTALL  seconds after a check that offers an update to install it
// Each new updater message is printed as a line "updater: MESSAGE".
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppMain.h"
#include "platform/MainQueue.h"
#include "platform/Processes.h"
#include "platform/RunningApp.h"
#include "platform/linux/network/ChildHttpClient.h"
#include "updater/Updater.h"
#include "updater/Version.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

namespace stillhand {

Updater& Updater::shared() {
  static auto* const http = new platform::ChildHttpClient(
      env("STILLHAND_MEASURE_FETCHER"), {"--test-ca", env("STILLHAND_MEASURE_CA")});
  static Updater* const updater = [] {
    auto* u =
        new Updater(UpdaterServices{*http, platform::mainQueue(), platform::processes(),
                                    platform::runningApp()},
                    UpdaterSettings{env("STILLHAND_MEASURE_FEED"), env("STILLHAND_MEASURE_KEY"),
                                    std::string(runningVersion())});
    static std::string said;
    static bool installing = false;
    static auto subscription = u->subscribe([u] {
      // Told before the change: look once it is made.
      platform::mainQueue().async([u] {
        const std::string now = u->message().value_or("");
        if (now == said) return;
        said = now;
        std::printf("updater: %s\n", now.c_str());
        std::fflush(stdout);
        const std::string delay = env("STILLHAND_MEASURE_INSTALL");
        if (!delay.empty() && !installing && u->isNewer()) {
          installing = true;
          QTimer::singleShot(std::atoi(delay.c_str()) * 1000, [u] { u->install(*u->latest()); });
        }
      });
    });
    return u;
  }();
  return *updater;
}

}  // namespace stillhand

int main(int argc, char** argv) {
  return stillhand::app::run(argc, argv);
}
