// The program's entry, shared by the real program and its test build: reads the command
// line and runs the tray app, a call to the running copy, or a one-off command.
#pragma once

namespace stillhand::app {

int run(int argc, char** argv);

}  // namespace stillhand::app
