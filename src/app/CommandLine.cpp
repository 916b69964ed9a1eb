/*
 * Turns the arguments into one Command, and statuses and device reports into the text and exit
 * codes a terminal user sees. The functions keep no state and print nothing themselves; the caller
 * does the output. The status words tie several of them together: statusText defines them,
 * switchExitStatus compares the running copy's reply with them, and the usage text quotes them, so
 * a change of wording has to reach all three.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace stillhand::app {

Command parseCommandLine(const std::vector<std::string_view>& args) {
  // The size is written out and must match the list. One too large would add a pair with an empty
  // name and the kind run, which an empty argument would then match.
  static constexpr std::array<std::pair<std::string_view, CommandKind>, 10> kOptions{{
      {"--toggle", CommandKind::toggle},
      {"--on", CommandKind::on},
      {"--off", CommandKind::off},
      {"--status", CommandKind::status},
      {"--check-updates", CommandKind::checkUpdates},
      {"--devices", CommandKind::devices},
      {"--version", CommandKind::version},
      {"--help", CommandKind::help},
      {"-h", CommandKind::help},
      {kLoginOption, CommandKind::login},
  }};
  // A default Command has the kind run.
  if (args.empty()) return {};
  // Counted before any name is looked up, so "--help --on" is an error about --on, and so is a
  // repeated option.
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
  // Reached only by a value outside the enum. With no default label above, a compiler can warn
  // when a new state lacks a case.
  return "off";
}

int switchExitStatus(CommandKind kind, std::string_view status) {
  // Tested before the kind, since waiting is neither on nor off and would otherwise end as a plain
  // failure.
  if (status == statusText(BlockingState::waiting)) return kExitWaitingForAccess;
  const bool on = status == statusText(BlockingState::on);
  const bool off = status == statusText(BlockingState::off);
  switch (kind) {
    case CommandKind::on:
      // Success means the state asked for, not merely an answer: --on answered by "off" gives 1.
      return on ? kExitAsAsked : kExitFailed;
    case CommandKind::off:
      return off ? kExitAsAsked : kExitFailed;
    case CommandKind::toggle:
      // The caller doesn't know the state before the switch, so either definite state counts as
      // done. An unknown text gives 1.
      return on || off ? kExitAsAsked : kExitFailed;
    case CommandKind::run:
    case CommandKind::login:
    case CommandKind::status:
    case CommandKind::checkUpdates:
    case CommandKind::devices:
    case CommandKind::version:
    case CommandKind::help:
    case CommandKind::usageError:
      break;
  }
  return kExitFailed;
}

namespace {

// Columns are lined up by characters, not bytes: device names may be UTF-8.
std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped: é is the two bytes C3
    // A9 and counts as one.
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++width;
  }
  return width;
}

}  // namespace

std::string devicesText(const std::vector<DeviceLine>& devices) {
  using Row = std::array<std::string, 10>;
  // The heading is row 0, so it is measured and padded like the devices. Its order must match that
  // of the cells below.
  std::vector<Row> rows = {{"NODE", "NAME", "KIND", "STATE", "CLONE", "SCROLL METHOD",
                            "CLICK METHOD", "TAPPING", "TAP-AND-DRAG", "DRAG LOCK"}};
  for (const DeviceLine& d : devices) {
    Row row = {d.node,   d.name,  d.kind, d.state, d.clone,
               d.method, d.click, d.tap,  d.drag,  d.dragLock};
    for (std::string& cell : row) {
      // One line per node, whatever a device calls itself, and no control sequence of a
      // device's name reaches the terminal.
      for (char& c : cell) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // UTF-8 letter would be blanked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      }
      // The dash keeps the columns countable; an empty cell would look like part of the gap beside
      // it.
      if (cell.empty()) cell = "-";
    }
    rows.push_back(std::move(row));
  }
  std::array<std::size_t, 10> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces part the columns. NODE above /dev/input/event5 gets 17 - 4 + 2 = 15 spaces. The
      // subtraction can't wrap, because each width is the largest of its column, heading included.
      if (i + 1 < row.size()) line.append(widths[i] - displayWidth(row[i]) + 2, ' ');
    }
    // The last column gets no padding, so this takes off blanks that end its own cell.
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out += line + "\n";
  }
  return out;
}

// The exit numbers are written out here, so they must follow the kExit constants.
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
         "  --devices        ask the input service about every input node: its name, what\n"
         "                   kind of device it is, whether it is taken (or why not), its\n"
         "                   clone and the scroll method assumed for it\n"
         "  --version        print the version and exit\n"
         "  -h, --help       show this help and exit\n"
         "  --login          start as at login (the autostart entry passes it): wait for\n"
         "                   the tray instead of opening the panel as a window\n"
         "\n"
         "Exit status:\n"
         "  0  done: blocking is on or off as asked (for --status: it runs)\n"
         "  1  Stillhand is not running (it prints \"not running\"), it did not answer, an\n"
         "     update check found no server, or --devices could not reach the input service\n"
         "  2  a wrong option\n"
         "  3  --on or --toggle left blocking \"waiting for input access\"\n"
         "\n"
         "On desktops where Stillhand can't set its own shortcut, bind \"stillhand --toggle\"\n"
         "to a key in the desktop's keyboard settings.\n";
}

}  // namespace stillhand::app
