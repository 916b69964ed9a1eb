/*
 * Both accessors return one object, so the values a test sets reach runningApp() callers.
 */
#include "platform/fake/FakeRunningApp.h"

namespace stillhand::platform::fake {

FakeRunningApp& fakeRunningApp() {
  static FakeRunningApp app;
  return app;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
RunningApp& runningApp() {
  return fake::fakeRunningApp();
}
}  // namespace stillhand::platform
