/*
 * Both accessors return one object, so what a test sets there is what inputAccess() callers see.
 */
#include "platform/fake/FakeInputAccess.h"

namespace stillhand::platform::fake {

FakeInputAccess& fakeInputAccess() {
  static FakeInputAccess access;
  return access;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
InputAccess& inputAccess() {
  return fake::fakeInputAccess();
}
}  // namespace stillhand::platform
