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
    "Usage: stillhand-replay [--summary] [--desc DESCRIPTION] [--scroll-method METHOD] RECORDING\n"
    "\n"
    "Runs a recording (evemu-record's output, or the YAML of `libinput record`) through\n"
    "Stillhand's swipe filter as if blocking were on, and writes the forwarded events to\n"
    "standard output as an evemu recording, header first, ready for evemu-play.\n"
    "\n"
    "  --desc FILE   the device description is in FILE; RECORDING holds only events\n"
    "  --summary     print frames per verdict and the multi-finger scroll travel (mm)\n"
    "                before and after, instead of the events\n"
    "  --scroll-method twofinger|edge|button|none\n"
    "                the device's scroll method, named as libinput debug-events\n"
    "                --set-scroll-method names it; libinput's default for the device\n"
    "                when not given, and where the device does not offer it\n"
    "  --help        show this text\n"
    "\n"
    "Exit status: 0 on success, 2 on bad usage or a recording that cannot be read.\n";

int usageError(const char* message) {
  std::fprintf(stderr, "stillhand-replay: %s\n%s", message, kUsage);
  return 2;
}

int readError(const stillhand::evemu::ParseError& error) {
  std::fprintf(stderr, "stillhand-replay: %s\n", error.toString().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool summary = false;
  std::optional<std::string> desc;
  std::optional<std::string> recording;
  std::optional<stillhand::ScrollMethod> method;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--summary") {
      summary = true;
    } else if (arg == "--desc") {
      if (++i >= argc) return usageError("--desc needs a file");
      desc = argv[i];
    } else if (arg == "--scroll-method") {
      if (++i >= argc) return usageError("--scroll-method needs twofinger, edge, button or none");
      const std::string name = argv[i];
      method = stillhand::parseScrollMethod(name);
      if (!method || name == "two-finger") {
        return usageError(("unknown scroll method " + name).c_str());
      }
    } else if (arg.rfind("--", 0) == 0) {
      return usageError(("unknown option " + arg).c_str());
    } else if (recording) {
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
    text << in.rdbuf();
    std::string line;
    bool yaml = false;
    while (std::getline(text, line)) {
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      yaml = stillhand::replay::isLibinputRecord(line);
      break;
    }
    text.clear();
    text.seekg(0);
    rec = yaml ? stillhand::replay::parseLibinputRecord(text, *recording, error)
               : stillhand::evemu::parse(text, *recording, error);
    if (!rec) return readError(error);
  }

  const stillhand::replay::Result result = stillhand::replay::run(rec->device, rec->events, method);
  if (summary) {
    const auto& s = result.summary;
    if (!s.filtered) {
      std::printf(
          "device: not filtered (neither a touchpad, a sideways wheel nor a pointer that scrolls "
          "by a button)\n");
    }
    const std::string_view methodName = stillhand::toString(s.method);
    std::printf("scroll method: %.*s\n", static_cast<int>(methodName.size()), methodName.data());
    std::printf("frames: %llu (pass %llu, strip %llu, drop %llu)\n",
                static_cast<unsigned long long>(s.pass + s.strip + s.drop),
                static_cast<unsigned long long>(s.pass), static_cast<unsigned long long>(s.strip),
                static_cast<unsigned long long>(s.drop));
    std::printf("multi-finger travel before: sideways %.2f mm, upright %.2f mm\n", s.sidewaysBefore,
                s.uprightBefore);
    std::printf("multi-finger travel after: sideways %.2f mm, upright %.2f mm\n", s.sidewaysAfter,
                s.uprightAfter);
    if (s.method == stillhand::ScrollMethod::button) {
      std::printf("button-scroll travel before: sideways %.0f, upright %.0f (device units)\n",
                  s.buttonSidewaysBefore, s.buttonUprightBefore);
      std::printf("button-scroll travel after: sideways %.0f, upright %.0f (device units)\n",
                  s.buttonSidewaysAfter, s.buttonUprightAfter);
    }
    return 0;
  }
  stillhand::evemu::writeHeader(std::cout, rec->device);
  for (const input_event& e : result.forwarded)
    stillhand::evemu::writeEvent(std::cout, e);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
