// stillhand: the program's entry.
#include "app/AppMain.h"
#include "platform/linux/network/FetchMode.h"

int main(int argc, char** argv) {
  // The updater's network child, before anything of the tray app is set up.
  if (const auto status = stillhand::platform::fetchIfAsked(argc, argv)) return *status;
  return stillhand::app::run(argc, argv);
}
