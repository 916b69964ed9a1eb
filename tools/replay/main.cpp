// stillhand-replay: runs an evemu recording through the swipe filter as if blocking were
// on and writes what the clone would receive, as a recording evemu-play can replay.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "LibinputRecord.h"
#include "Replay.h"
#include "blocker/EvemuFormat.h"

namespace {

constexpr const char* kUsage =
    "Usage: stillhand-replay [--summary] [--desc DESCRIPTION] [--quirks FOLDER]\n"
    "                        [LIBINPUT OPTIONS] RECORDING\n"
    "\n"
    "Runs a recording (evemu-record's output, or the YAML of `libinput record`) through\n"
    "Stillhand's swipe filter as if blocking were on, and writes the forwarded events to\n"
    "standard output as an evemu recording, header first, ready for evemu-play.\n"
    "\n"
    "  --desc FILE   the device description is in FILE; RECORDING holds only events\n"
    "  --summary     print frames per verdict and the multi-finger scroll travel (mm)\n"
    "                before and after, instead of the events\n"
    "  --quirks FOLDER  libinput's quirks from FOLDER/*.quirks (default: the system's,\n"
    "                /usr/share/libinput then /etc/libinput/local-overrides.quirks)\n"
    "\n"
    "libinput's options, as libinput debug-events takes them (default: libinput's for the\n"
    "device, or what a \"# stillhand: libinput-options ...\" line of the recording names):\n"
    "  --set-scroll-method=twofinger|edge|button|none   (also --scroll-method NAME)\n"
    "  --set-click-method=none|clickfinger|buttonareas\n"
    "  --enable-tap, --disable-tap, --enable-drag, --disable-drag,\n"
    "  --enable-drag-lock, --disable-drag-lock\n"
    "A method the device does not offer leaves libinput's default, as in libinput.\n"
    "  --help        show this text\n"
    "\n"
    "Exit status: 0 on success, 2 on bad usage or a recording that cannot be read.\n";

int usageError(const char* message) {
  std::fprintf(stderr, "stillhand-replay: %s\n%s", message, kUsage);
  return 2;
}

// Leaves out the usage text, since the command line was fine and only the input was not; the
// status is still 2.
int readError(const stillhand::evemu::ParseError& error) {
  std::fprintf(stderr, "stillhand-replay: %s\n", error.toString().c_str());
  return 2;
}

}  // namespace

// Reads the options, loads the recording, matches the quirks, runs the filter, then prints either
// the summary or the forwarded events. Nothing but the result, or the help text, goes to standard
// output.
int main(int argc, char** argv) {
  bool summary = false;
  std::optional<std::string> desc;
  std::optional<std::string> recording;
  stillhand::LibinputOptions options;
  std::optional<std::string> quirksFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string optionError;
    // libinput's options are tried first, with the next argument or null at the end of the line.
    // In this switch continue moves on to the next argument, while break leaves only the switch
    // and lets the tests below look at the same one.
    switch (stillhand::readLibinputOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, options,
                                          optionError)) {
      case stillhand::OptionResult::taken:
        continue;
      case stillhand::OptionResult::takenWithNext:
        // The option also used up the argument after it, which must not be read again.
        ++i;
        continue;
      case stillhand::OptionResult::bad:
        return usageError(optionError.c_str());
      case stillhand::OptionResult::notOurs:
        break;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--summary") {
      summary = true;
    } else if (arg == "--desc") {
      // The next argument is taken whole, even if it starts with "--".
      if (++i >= argc) return usageError("--desc needs a file");
      desc = argv[i];
    } else if (arg == "--quirks") {
      if (++i >= argc) return usageError("--quirks needs a folder");
      quirksFolder = argv[i];
    } else if (arg.rfind("--", 0) == 0) {
      return usageError(("unknown option " + arg).c_str());
    } else if (recording) {
      // Only a leading "--" marks an option, so a second bare word, or something like "-x", ends
      // up here once a recording is named.
      return usageError("one recording at a time");
    } else {
      recording = arg;
    }
  }
  if (!recording) return usageError("no recording given");

  stillhand::evemu::ParseError error;
  std::optional<stillhand::evemu::Recording> rec;
  std::ifstream in(*recording);
  if (!in) {
    std::fprintf(stderr, "stillhand-replay: %s: %s\n", recording->c_str(), std::strerror(errno));
    return 2;
  }
  // The description file supplies the device and must hold no events; the recording is then read
  // as events alone and joined to it. This path takes evemu's format only.
  if (desc) {
    std::ifstream descIn(*desc);
    if (!descIn) {
      std::fprintf(stderr, "stillhand-replay: %s: %s\n", desc->c_str(), std::strerror(errno));
      return 2;
    }
    rec = stillhand::evemu::parse(descIn, *desc, error);
    if (!rec) return readError(error);
    if (!rec->events.empty()) {
      return readError({*desc, 0, "holds events; with --desc they belong in the recording"});
    }
    auto events = stillhand::evemu::parseEvents(in, *recording, error);
    if (!events) return readError(error);
    rec->events = std::move(*events);
  } else {
    // evemu's text, or libinput's YAML: told apart by the first line that is no comment.
    std::stringstream text;
    // The text is held in memory because it is gone through more than once: for the options, for
    // the format and for the parse itself. A pipe could not be rewound for that.
    text << in.rdbuf();
    // The recording's own options, under those given here.
    stillhand::LibinputOptions named;
    std::string optionError;
    if (!stillhand::readRecordingOptions(text.str(), named, optionError)) {
      return readError({*recording, 0, optionError});
    }
    named.override(options);
    options = named;
    std::string line;
    bool yaml = false;
    // Blank lines, including those holding only a carriage return, and comments are skipped. If
    // nothing else is found yaml stays false and the evemu parser gets the text.
    while (std::getline(text, line)) {
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      yaml = stillhand::replay::isLibinputRecord(line);
      break;
    }
    // clear has to come before seekg: reading to the end of a short file sets the fail bit, and
    // seekg does nothing while that is set.
    text.clear();
    text.seekg(0);
    // Both parsers return the same type and fill the same error, so the rest of the program does
    // not depend on the format.
    rec = yaml ? stillhand::replay::parseLibinputRecord(text, *recording, error)
               : stillhand::evemu::parse(text, *recording, error);
    if (!rec) return readError(error);
  }

  // libinput's quirks for the device, read as libinput reads them.
  const auto logQuirks = [](const std::string& line) {
    // Goes to standard error, because standard output may be piped to evemu-play.
    std::fprintf(stderr, "stillhand-replay: quirks: %s\n", line.c_str());
  };
  // With --quirks neither of the system's two paths is handed to load, while the facts about the
  // machine come from the running system either way.
  const stillhand::LibinputQuirks quirks =
      quirksFolder
          ? stillhand::LibinputQuirks::load(*quirksFolder, "",
                                            stillhand::QuirksMachine::fromSystem(), logQuirks)
          : stillhand::LibinputQuirks::load(std::string(stillhand::LibinputQuirks::kDataDir),
                                            std::string(stillhand::LibinputQuirks::kOverrideFile),
                                            stillhand::QuirksMachine::fromSystem(), logQuirks);
  const stillhand::EvdevDevice& d = rec->device;
  // Matching uses the name, the four ids and the device types. A recording carries no udev data,
  // so the types are worked out from the description.
  const stillhand::DeviceQuirks deviceQuirks = quirks.match(
      {d.name, d.bustype, d.vendor, d.product, d.version, stillhand::guessUdevTypes(d)});
  // The description and the events are passed as read; run decides whether the device is filtered
  // at all.
  const stillhand::replay::Result result =
      stillhand::replay::run(rec->device, rec->events, options, deviceQuirks);
  if (summary) {
    const auto& s = result.summary;
    // Only a notice: the figures below are still printed, with each frame counted as passed.
    if (!s.filtered) {
      std::printf(
          "device: not filtered (neither a touchpad, a sideways wheel nor a pointer that scrolls "
          "by a button)\n");
    }
    const std::string_view methodName = stillhand::toString(s.method);
    // A string_view need not end in NUL, so its length is given as the precision, which printf
    // expects as an int.
    std::printf("scroll method: %.*s\n", static_cast<int>(methodName.size()), methodName.data());
    const std::string_view clickName = stillhand::toString(s.clickMethod);
    std::printf("click method: %.*s\n", static_cast<int>(clickName.size()), clickName.data());
    std::printf("tapping: %s, drag %s, drag lock %s\n", s.tap.tap ? "on" : "off",
                s.tap.drag ? "on" : "off", s.tap.dragLock ? "on" : "off");
    for (const std::string& q : s.quirks)
      std::printf("quirks: %s\n", q.c_str());
    // The total is the sum of the three verdicts, for instance 90 + 8 + 2 = 100. The casts match
    // %llu whatever type uint64_t is on the platform.
    std::printf("frames: %llu (pass %llu, strip %llu, drop %llu)\n",
                static_cast<unsigned long long>(s.pass + s.strip + s.drop),
                static_cast<unsigned long long>(s.pass), static_cast<unsigned long long>(s.strip),
                static_cast<unsigned long long>(s.drop));
    std::printf("multi-finger travel before: sideways %.2f mm, upright %.2f mm\n", s.sidewaysBefore,
                s.uprightBefore);
    std::printf("multi-finger travel after: sideways %.2f mm, upright %.2f mm\n", s.sidewaysAfter,
                s.uprightAfter);
    // Under any other method these sums stay 0, so they are left out. They are whole device units,
    // hence no decimals.
    if (s.method == stillhand::ScrollMethod::button) {
      std::printf("button-scroll travel before: sideways %.0f, upright %.0f (device units)\n",
                  s.buttonSidewaysBefore, s.buttonUprightBefore);
      std::printf("button-scroll travel after: sideways %.0f, upright %.0f (device units)\n",
                  s.buttonSidewaysAfter, s.buttonUprightAfter);
    }
    return 0;
  }
  // The header describes the recorded device as it was read, even when the filter has taken events
  // away, so a replay creates the same kind of device.
  stillhand::evemu::writeHeader(std::cout, rec->device);
  for (const input_event& e : result.forwarded)
    stillhand::evemu::writeEvent(std::cout, e);
  // Flushing first makes a late write error visible in the stream's state. This is the only way to
  // end with status 1; input and usage errors give 2.
  std::cout.flush();
  return std::cout ? 0 : 1;
}
