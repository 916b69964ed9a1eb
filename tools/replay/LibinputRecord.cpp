/*
 * Turns the YAML of `libinput record` into an evemu::Recording, a device description with a flat
 * list of events. parseLibinputRecord loads the whole document, then deviceOf and eventsOf read
 * one device after another until one is a candidate for filtering. They fetch values through need
 * and number, which throw Bad at the first one out of place. parseLibinputRecord catches that and
 * yaml-cpp's own exceptions and turns them into the caller's ParseError.
 */
#include "LibinputRecord.h"

#include <string>

#include <yaml-cpp/yaml.h>

namespace stillhand::replay {
namespace {

// A YAML error or a value that is not what libinput writes, with the line it is on.
struct Bad {
  // Counted from 1; 0 means that no line is known.
  std::size_t line;
  std::string message;
};

// yaml-cpp counts lines from 0 and marks an unknown place with -1, so 11 becomes 12 and -1 becomes
// 0.
std::size_t lineOf(const YAML::Node& node) {
  const int line = node.Mark().line;
  return line >= 0 ? static_cast<std::size_t>(line) + 1 : 0;
}

// Reads into a long long and checks the range before narrowing: 65536 given as a bus would
// otherwise become 0 in 16 bits. The bounds passed in must fit T, as the cast checks nothing.
template <class T>
T number(const YAML::Node& node, long long low, long long high, const char* what) {
  long long v = 0;
  if (!node.IsScalar() || !YAML::convert<long long>::decode(node, v) || v < low || v > high) {
    throw Bad{lineOf(node), std::string("bad ") + what};
  }
  return static_cast<T>(v);
}

// The test for a missing node has to come first, because Type() throws on one. The error names the
// parent's line, since a missing key has none.
const YAML::Node need(const YAML::Node& parent, const char* key, YAML::NodeType::value type) {
  const YAML::Node n = parent[key];
  if (!n || n.Type() != type) {
    throw Bad{lineOf(parent), std::string("'") + key + "' is missing or of the wrong kind"};
  }
  return n;
}

EvdevDevice deviceOf(const YAML::Node& evdev) {
  EvdevDevice d;
  const YAML::Node name = need(evdev, "name", YAML::NodeType::Scalar);
  d.name = name.as<std::string>();
  const YAML::Node id = need(evdev, "id", YAML::NodeType::Sequence);
  if (id.size() != 4) throw Bad{lineOf(id), "'id' needs bus, vendor, product and version"};
  d.bustype = number<std::uint16_t>(id[0], 0, 0xffff, "bus");
  d.vendor = number<std::uint16_t>(id[1], 0, 0xffff, "vendor");
  d.product = number<std::uint16_t>(id[2], 0, 0xffff, "product");
  d.version = number<std::uint16_t>(id[3], 0, 0xffff, "version");
  for (const auto& entry : need(evdev, "codes", YAML::NodeType::Map)) {
    const auto type = number<unsigned>(entry.first, 0, EV_CNT - 1, "event type");
    if (!entry.second.IsSequence()) throw Bad{lineOf(entry.second), "codes need a list"};
    // Set outside the inner loop, so a type listed with no codes still counts as present.
    d.types.set(type);
    for (const YAML::Node& code : entry.second) {
      // One bound serves all event types because key codes have the widest range.
      d.enable(type, number<unsigned>(code, 0, KEY_CNT - 1, "event code"));
    }
  }
  // Optional: a device without axes has no such map, and anything but a map is passed over.
  if (const YAML::Node abs = evdev["absinfo"]; abs && abs.IsMap()) {
    for (const auto& entry : abs) {
      const auto code = number<unsigned>(entry.first, 0, ABS_CNT - 1, "axis");
      const YAML::Node& v = entry.second;
      // Four values are accepted as well as five; the resolution is then 0.
      if (!v.IsSequence() || v.size() < 4 || v.size() > 5) {
        throw Bad{lineOf(v), "absinfo needs min, max, fuzz, flat and resolution"};
      }
      AbsAxis& a = d.abs[code];
      a.minimum = number<std::int32_t>(v[0], INT32_MIN, INT32_MAX, "minimum");
      a.maximum = number<std::int32_t>(v[1], INT32_MIN, INT32_MAX, "maximum");
      a.fuzz = number<std::int32_t>(v[2], INT32_MIN, INT32_MAX, "fuzz");
      a.flat = number<std::int32_t>(v[3], INT32_MIN, INT32_MAX, "flat");
      a.resolution =
          v.size() == 5 ? number<std::int32_t>(v[4], INT32_MIN, INT32_MAX, "resolution") : 0;
      // An axis described here is enabled even if the codes list leaves it out.
      d.enable(EV_ABS, code);
    }
  }
  if (const YAML::Node props = evdev["properties"]; props && props.IsSequence()) {
    for (const YAML::Node& p : props)
      d.properties.set(number<std::size_t>(p, 0, INPUT_PROP_CNT - 1, "property"));
  }
  return d;
}

// A missing "events" key, or one with nothing after it, gives an empty list rather than an error.
// Frames are not kept apart: the SYN_REPORT events inside the list mark where each one ends.
std::vector<input_event> eventsOf(const YAML::Node& events) {
  std::vector<input_event> out;
  if (!events || events.IsNull()) return out;
  if (!events.IsSequence()) throw Bad{lineOf(events), "'events' needs a list"};
  for (const YAML::Node& frame : events) {
    const YAML::Node evdev = frame["evdev"];
    if (!evdev) continue;  // libinput's own events, with --with-libinput
    if (!evdev.IsSequence()) throw Bad{lineOf(evdev), "'evdev' needs a list of events"};
    for (const YAML::Node& e : evdev) {
      if (!e.IsSequence() || e.size() != 5) {
        throw Bad{lineOf(e), "an event needs [sec, usec, type, code, value]"};
      }
      input_event ev{};
      // These macros name the time fields in either layout the kernel header may give input_event.
      ev.input_event_sec = number<long>(e[0], 0, INT32_MAX, "seconds");
      ev.input_event_usec = number<long>(e[1], 0, 999999, "microseconds");
      ev.type = number<std::uint16_t>(e[2], 0, EV_CNT - 1, "event type");
      ev.code = number<std::uint16_t>(e[3], 0, KEY_CNT - 1, "event code");
      ev.value = number<std::int32_t>(e[4], INT32_MIN, INT32_MAX, "event value");
      out.push_back(ev);
    }
  }
  return out;
}

}  // namespace

// Each test matches only at the very start, so the caller has to pass the first line that is
// neither blank nor a comment.
bool isLibinputRecord(std::string_view firstLine) {
  return firstLine.rfind("version:", 0) == 0 || firstLine.rfind("ndevices:", 0) == 0 ||
         firstLine.rfind("libinput:", 0) == 0;
}

std::optional<evemu::Recording> parseLibinputRecord(std::istream& in, std::string_view name,
                                                    evemu::ParseError& error) {
  try {
    const YAML::Node root = YAML::Load(in);
    if (!root.IsMap()) throw Bad{0, "not a libinput recording"};
    const YAML::Node devices = need(root, "devices", YAML::NodeType::Sequence);
    if (devices.size() == 0) throw Bad{lineOf(devices), "the recording holds no device"};
    std::optional<evemu::Recording> first;
    for (const YAML::Node& device : devices) {
      evemu::Recording rec;
      rec.device = deviceOf(need(device, "evdev", YAML::NodeType::Map));
      rec.events = eventsOf(device["events"]);
      // Devices after the first candidate are never examined, so a bad value in them does not fail
      // the parse.
      if (rec.device.isCandidate()) return rec;
      // Kept in case no device is a candidate. The list was checked to be non-empty, so first is
      // set by the time the loop ends.
      if (!first) first = std::move(rec);
    }
    return first;
  } catch (const Bad& bad) {
    error = evemu::ParseError{std::string(name), bad.line, bad.message};
  } catch (const YAML::Exception& e) {
    // This handler must stay ahead of the one for std::exception, from which YAML::Exception
    // derives, or the line would be lost.
    const std::size_t line = e.mark.line >= 0 ? static_cast<std::size_t>(e.mark.line) + 1 : 0;
    error = evemu::ParseError{std::string(name), line, "YAML: " + e.msg};
  } catch (const std::exception& e) {
    error = evemu::ParseError{std::string(name), 0, e.what()};
  }
  return std::nullopt;
}

}  // namespace stillhand::replay
