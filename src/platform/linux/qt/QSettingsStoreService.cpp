// The process-wide store. Apart from the class, so a test can use the class next to the fakes.
#include "platform/linux/qt/QSettingsStore.h"

namespace stillhand::platform {

KeyValueStore& keyValueStore() {
  static QSettingsStore store;
  return store;
}

}  // namespace stillhand::platform
