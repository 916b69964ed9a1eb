#include "app/CommandLine.h"

#include <array>
#include <utility>

namespace stillhand::app {

Command parseCommandLine(const std::vector<std::string_view>& args) {
  static constexpr std::array<std::pair<std::string_view, CommandKind>, 8> kOptions{{
      {"--toggle", CommandKind::toggle},
      {"--on", CommandKind::on},
      {"--off", CommandKind::off},
      {"--status", CommandKind::status},
      {"--check-updates", CommandKind::checkUpdates},
      {"--version", CommandKind::version},
      {"--help", CommandKind::help},
      {"-h", CommandKind::help},
  }};
  if (args.empty()) return {};
  if (args.size() > 1) {
    return {CommandKind::usageError, "one option at a time, not '" + std::string(args[1]) + "'"};
  }
  for (const auto& [name, kind] : kOptions) {
    if (args[0] == name) return {kind, {}};
  }
  return {CommandKind::usageError, "unrecognised option '" + std::string(args[0]) + "'"};
}

std::string_view statusText(BlockingState state) {
  switch (state) {
    case BlockingState::on:
      return "on";
    case BlockingState::off:
      return "off";
    case BlockingState::waiting:
      return "waiting for input access";
  }
  return "off";
}

std::string usageText() {
  return "Usage: stillhand [OPTION]\n"
         "\n"
         "Stops sideways touchpad swipes and sideways scrolling while it is on.\n"
         "Without an option, starts Stillhand in the tray; when it runs already, opens its\n"
         "panel.\n"
         "\n"
         "The options below talk to the running Stillhand:\n"
         "  --toggle         switch blocking on when it is off, off when it is on\n"
         "  --on             switch blocking on\n"
         "  --off            switch blocking off\n"
         "  --status         print \"on\", \"off\" or \"waiting for input access\"\n"
         "\n"
         "  --check-updates  check for a newer version once and print the outcome\n"
         "  --version        print the version and exit\n"
         "  -h, --help       show this help and exit\n"
         "\n"
         "Exit status: 0 on success; 1 when Stillhand is not running (it prints \"not\n"
         "running\") or an update check found no server; 2 for a wrong option.\n"
         "\n"
         "On desktops where Stillhand can't set its own shortcut, bind \"stillhand --toggle\"\n"
         "to a key in the desktop's keyboard settings.\n";
}

}  // namespace stillhand::app
