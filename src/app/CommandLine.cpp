#include "app/CommandLine.h"

#include <array>
#include <utility>

namespace stillhand::app {

Command parseCommandLine(const std::vector<std::string_view>& args) {
  static constexpr std::array<std::pair<std::string_view, CommandKind>, 9> kOptions{{
      {"--toggle", CommandKind::toggle},
      {"--on", CommandKind::on},
      {"--off", CommandKind::off},
      {"--status", CommandKind::status},
      {"--check-updates", CommandKind::checkUpdates},
      {"--version", CommandKind::version},
      {"--help", CommandKind::help},
      {"-h", CommandKind::help},
      {kLoginOption, CommandKind::login},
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

int switchExitStatus(CommandKind kind, std::string_view status) {
  if (status == statusText(BlockingState::waiting)) return kExitWaitingForAccess;
  const bool on = status == statusText(BlockingState::on);
  const bool off = status == statusText(BlockingState::off);
  switch (kind) {
    case CommandKind::on:
      return on ? kExitAsAsked : kExitFailed;
    case CommandKind::off:
      return off ? kExitAsAsked : kExitFailed;
    case CommandKind::toggle:
      return on || off ? kExitAsAsked : kExitFailed;
    case CommandKind::run:
    case CommandKind::login:
    case CommandKind::status:
    case CommandKind::checkUpdates:
    case CommandKind::version:
    case CommandKind::help:
    case CommandKind::usageError:
      break;
  }
  return kExitFailed;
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
         "The three switches print the status they end in, as --status would.\n"
         "\n"
         "  --check-updates  check for a newer version once and print the outcome\n"
         "  --version        print the version and exit\n"
         "  -h, --help       show this help and exit\n"
         "  --login          start as at login (the autostart entry passes it): wait for\n"
         "                   the tray instead of opening the panel as a window\n"
         "\n"
         "Exit status:\n"
         "  0  done: blocking is on or off as asked (for --status: it runs)\n"
         "  1  Stillhand is not running (it prints \"not running\"), it did not answer, or\n"
         "     an update check found no server\n"
         "  2  a wrong option\n"
         "  3  --on or --toggle left blocking \"waiting for input access\"\n"
         "\n"
         "On desktops where Stillhand can't set its own shortcut, bind \"stillhand --toggle\"\n"
         "to a key in the desktop's keyboard settings.\n";
}

}  // namespace stillhand::app
