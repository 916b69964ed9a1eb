// The tray app with the event tap and the access check replaced by their fakes, the access
// granted: a machine without input devices can see it switch on.
#include "app/AppMain.h"
#include "platform/fake/FakeInputAccess.h"

int main(int argc, char** argv) {
  stillhand::platform::fake::fakeInputAccess().granted = true;
  return stillhand::app::run(argc, argv);
}
