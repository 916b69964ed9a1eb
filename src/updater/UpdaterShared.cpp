#include "updater/Updater.h"

namespace stillhand {

Updater& Updater::shared() {
  // Lives until the process ends; the network's completions may still point at it.
  static Updater* const updater =
      new Updater(UpdaterServices{platform::httpClient(), platform::mainQueue(),
                                  platform::processes(), platform::runningApp()},
                  UpdaterSettings::fromBuild());
  return *updater;
}

}  // namespace stillhand
