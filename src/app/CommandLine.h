// The command line: what a start of `stillhand` was asked to do, and the texts it prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/Model.h"

namespace stillhand::app {

enum class CommandKind {
  run,           // no option: start the tray app, or open the running copy's panel
  login,         // --login: as run, started by the autostart entry at login
  toggle,        // --toggle
  on,            // --on
  off,           // --off
  status,        // --status
  checkUpdates,  // --check-updates
  devices,       // --devices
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

// The exit statuses of --on, --off and --toggle.
inline constexpr int kExitAsAsked = 0;
inline constexpr int kExitFailed = 1;  // no copy runs, or it did not answer
inline constexpr int kExitWaitingForAccess = 3;

// The exit status of --on, --off or --toggle, given the status line the running copy ends
// in: done as asked, still waiting for input access, or neither.
int switchExitStatus(CommandKind kind, std::string_view status);

// One input node as the input service reports it, for `--devices`.
struct DeviceLine {
  std::string node, name, kind, state, clone, method;
  // While taken: click method, tapping, tap-and-drag, drag lock.
  std::string click{}, tap{}, drag{}, dragLock{};
};
// The table `--devices` prints: a heading, then one line per node, in columns; an empty
// value shows as "-".
std::string devicesText(const std::vector<DeviceLine>& devices);

// The argument the autostart entry passes.
inline constexpr std::string_view kLoginOption = "--login";

std::string usageText();

}  // namespace stillhand::app
