// The shared model over the linked platform services. Kept apart from Model.cpp so a test
// that builds its own models on fakes does not pull in the process-wide accessors.
#include <cstdlib>

#include "model/Bug.h"
#include "model/Model.h"

namespace stillhand {
namespace {

struct SharedConfig {
  bool configured = false;
  bool built = false;
  std::function<void()> checkForUpdates;
};

SharedConfig& config() {
  static SharedConfig c;
  return c;
}

}  // namespace

void Model::configure(std::function<void()> checkForUpdates) {
  if (config().built) {
    reportBug("Model::configure after Model::shared: the model already runs without it");
    return;
  }
  config().configured = true;
  config().checkForUpdates = std::move(checkForUpdates);
}

Model& Model::shared() {
  // Never destroyed: nothing is torn down at exit.
  static Model* const instance = [] {
    if (!config().configured) {
      reportBug("Model::shared before Model::configure: no update check is wired");
      std::abort();
    }
    config().built = true;
    return new Model(ModelServices{
        platform::inputAccess(), SwipeBlocker::shared(), platform::mainQueue(),
        platform::keyValueStore(), platform::hotKeyService(), platform::keyMonitor(),
        platform::keyboardLayout(), platform::appActivity(), config().checkForUpdates});
  }();
  return *instance;
}

}  // namespace stillhand
