// The command line: what a start of `stillhand` was asked to do, and the texts it prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/Model.h"

namespace stillhand::app {

enum class CommandKind {
  run,           // no option: start the tray app, or open the running copy's panel
  toggle,        // --toggle
  on,            // --on
  off,           // --off
  status,        // --status
  checkUpdates,  // --check-updates
  version,       // --version
  help,          // --help, -h
  usageError,    // anything else
};

struct Command {
  CommandKind kind = CommandKind::run;
  std::string error;  // for usageError: what was wrong, for the user
};

// Reads the arguments after the program's name. One option at most.
Command parseCommandLine(const std::vector<std::string_view>& args);

// What `--status` prints for a blocking state.
std::string_view statusText(BlockingState state);

inline constexpr std::string_view kNotRunningText = "not running";

std::string usageText();

}  // namespace stillhand::app
