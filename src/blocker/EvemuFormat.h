// The evemu recording format, as evemu-record writes it and evemu-play reads it:
//   # comments
//   N: name          I: bus vendor product version (hex)
//   P: property bytes (hex, 8 a line)
//   B: type, then code bytes (hex, 8 a line, repeated per type)
//   A: code min max fuzz flat resolution (older versions: no resolution)
//   E: sec.usec type code value
// Parsing never throws: errors come back as text naming the file and line.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <linux/input.h>

#include "blocker/EvdevDevice.h"

namespace stillhand::evemu {

struct ParseError {
  std::string file;
  std::size_t line = 0;  // 0: the file as a whole
  std::string message;

  std::string toString() const;
};

struct Recording {
  EvdevDevice device;
  std::vector<input_event> events;
};

// Reads a header (and any events after it). `name` is used in error messages.
// On failure `error` is filled and nothing is returned.
std::optional<Recording> parse(std::istream& in, std::string_view name, ParseError& error);

// Reads events only, for a recording whose header is in a separate file.
std::optional<std::vector<input_event>> parseEvents(std::istream& in, std::string_view name,
                                                    ParseError& error);

void writeHeader(std::ostream& out, const EvdevDevice& device);
void writeEvent(std::ostream& out, const input_event& event);

}  // namespace stillhand::evemu
