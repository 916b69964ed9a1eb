// Recordings made by `libinput record`, the YAML that libinput's bug reports ask for:
//   devices:
//   - node: /dev/input/event5
//     evdev:
//       name: "SynPS/2 Synaptics TouchPad"
//       id: [bus, vendor, product, version]
//       codes: {type: [code, ...]}
//       absinfo: {code: [min, max, fuzz, flat, resolution]}
//       properties: [property, ...]
//     events:
//     - evdev:
//       - [sec, usec, type, code, value]
// Of several devices the first touchpad or sideways wheel is read (else the first device).
// Parsing never throws: errors come back naming the file and line.
#pragma once

#include <istream>
#include <optional>
#include <string_view>

#include "blocker/EvemuFormat.h"

namespace stillhand::replay {

// Whether the text looks like a `libinput record` file rather than an evemu one.
bool isLibinputRecord(std::string_view firstLine);

std::optional<evemu::Recording> parseLibinputRecord(std::istream& in, std::string_view name,
                                                    evemu::ParseError& error);

}  // namespace stillhand::replay
