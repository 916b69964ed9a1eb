/*
 * Reads evemu text recordings into a device description plus input events, and writes both back as
 * text. Reading pulls one meaningful line at a time through a Reader, splits it into fields and
 * converts each with a strict number parser; the first bad line ends the parse with a message
 * naming the source and, where one applies, the line. A full recording must give its header before
 * its first event, while a bare event list holds E: lines alone. The writing half emits the same
 * line shapes, so its hex and decimal fields match what the reader expects.
 */
#include "blocker/EvemuFormat.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace stillhand::evemu {
namespace {

constexpr std::size_t kMaxLine = 4096;

// Splits on spaces and tabs; stops at a '#' comment.
std::vector<std::string_view> fields(std::string_view line) {
  // The pieces are views into the caller's text and are good only while that text is unchanged. A
  // '#' ends the line only where a field would start: "a #b" gives one field "a", but "a#b" stays
  // whole.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    if (i >= line.size() || line[i] == '#') break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
      ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Succeeds only if the entire text is one number that fits T. "12x" fails because parsing stops
// early, "0x10" fails in base 16 because it stops at the x, and 12345 in hex fails for a 16-bit id
// because it overflows.
template <class T>
bool number(std::string_view text, int base, T& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') return false;
  auto [ptr, ec] = std::from_chars(first, last, value, base);
  return ec == std::errc{} && ptr == last;
}

// State of one parse. The line buffer is overwritten by each call to next(), so views taken from
// it must be used up or copied before then.
struct Reader {
  std::istream& in;
  std::string_view name;
  ParseError& error;
  std::size_t lineNo = 0;
  std::string line;

  // Copies the name and message into the caller's error, so the error outlives the reader. It
  // returns false so that a failing check can report and leave in one statement.
  bool fail(std::string message) {
    error = ParseError{std::string(name), lineNo, std::move(message)};
    return false;
  }

  // Next line that is not blank or a whole-line comment. False at the end or on error.
  bool next(bool& ok) {
    // A false return has two meanings, told apart by ok: still true at a normal end of input,
    // false after an error. Callers must test it once their loop ends.
    ok = true;
    while (std::getline(in, line)) {
      // Blank and comment lines are counted too, so reported numbers match the file as an editor
      // shows it.
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxLine) {
        ok = fail("line is longer than " + std::to_string(kMaxLine) + " characters");
        return false;
      }
      if (line.find('\0') != std::string::npos) {
        ok = fail("binary data: not an evemu recording");
        return false;
      }
      const auto f = line.find_first_not_of(" \t");
      if (f == std::string::npos || line[f] == '#') continue;
      return true;
    }
    if (in.bad()) ok = fail("read error");
    return false;
  }

  // Appends an event only after all five fields have passed, so a bad line leaves the list as it
  // was.
  bool event(const std::vector<std::string_view>& f, std::vector<input_event>& events) {
    if (f.size() != 5) return fail("an event line needs 'E: sec.usec type code value'");
    const std::string_view time = f[1];
    const auto dot = time.find('.');
    std::uint64_t sec = 0;
    std::uint32_t usec = 0;
    // The digits after the dot are read as a whole number of microseconds, so "3.000250" is 3 s
    // and 250 us. The writer pads them to six digits for this reason.
    if (dot == std::string_view::npos || !number(time.substr(0, dot), 10, sec) ||
        !number(time.substr(dot + 1), 10, usec) || usec > 999999 ||
        sec > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail("bad time '" + std::string(time) + "'");
    }
    unsigned type = 0, code = 0;
    std::int32_t value = 0;
    if (!number(f[2], 16, type) || type >= EV_CNT) {
      return fail("bad event type '" + std::string(f[2]) + "'");
    }
    // The bound is the largest code space, that of keys, whatever the event's type.
    if (!number(f[3], 16, code) || code >= KEY_CNT) {
      return fail("bad event code '" + std::string(f[3]) + "'");
    }
    if (!number(f[4], 10, value)) return fail("bad event value '" + std::string(f[4]) + "'");
    input_event e{};
    e.input_event_sec = static_cast<decltype(e.input_event_sec)>(sec);
    e.input_event_usec = usec;
    e.type = static_cast<std::uint16_t>(type);
    e.code = static_cast<std::uint16_t>(code);
    e.value = value;
    events.push_back(e);
    return true;
  }

  // Reads bytes f[from..] as hex into `bits` starting at bit `offset`.
  template <std::size_t N>
  bool mask(const std::vector<std::string_view>& f, std::size_t from, std::size_t offset,
            std::bitset<N>& bits) {
    // Here from is the count of fields before the bytes: 1 for P: lines, 2 for B: lines, which
    // also carry the type.
    if (f.size() != from + 8) return fail("a mask line needs 8 hex bytes");
    for (std::size_t b = 0; b < 8; ++b) {
      unsigned byte = 0;
      if (!number(f[from + b], 16, byte) || byte > 0xff) {
        return fail("bad mask byte '" + std::string(f[from + b]) + "'");
      }
      for (std::size_t bit = 0; bit < 8; ++bit) {
        if (!(byte & (1u << bit))) continue;
        // Bytes run from low codes to high, and bits within a byte from the lowest up. With offset
        // 64, byte 1 holding 04 sets code 64 + 8 + 2 = 74. Only set bits are checked against N, so
        // zero padding past the end is accepted.
        const std::size_t index = offset + b * 8 + bit;
        if (index >= N) return fail("mask sets code " + std::to_string(index) + ", out of range");
        bits.set(index);
      }
    }
    return true;
  }
};

}  // namespace

std::string ParseError::toString() const {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
}

std::optional<Recording> parse(std::istream& in, std::string_view name, ParseError& error) {
  Reader r{in, name, error, 0, {}};
  Recording rec;
  bool haveName = false, haveId = false;
  // Mask lines carry no position of their own: each continues where the previous one of its kind
  // stopped, 8 bytes or 64 codes further on. B: lines are tracked per event type, so types may be
  // interleaved.
  std::size_t propBytes = 0;
  std::array<std::size_t, EV_CNT> maskBytes{};
  bool ok = true;
  while (r.next(ok)) {
    const std::string_view line = r.line;
    const std::vector<std::string_view> f = fields(line);
    const std::string_view tag = f.empty() ? std::string_view{} : f[0];
    if (tag == "E:") {
      if (!haveName || !haveId) {
        r.fail("events before a device description (N: and I: lines)");
        return std::nullopt;
      }
      if (!r.event(f, rec.events)) return std::nullopt;
      continue;
    }
    // The first event closes the header; from here on the device description can't change.
    if (!rec.events.empty()) {
      r.fail("a header line after the events");
      return std::nullopt;
    }
    if (tag == "N:") {
      if (haveName) {
        r.fail("a second N: line; one recording describes one device");
        return std::nullopt;
      }
      // The name is taken from the raw line rather than the fields, so spaces and '#' inside it
      // survive.
      const auto start = line.find("N:") + 2;
      const auto first = line.find_first_not_of(" \t", start);
      rec.device.name = first == std::string_view::npos ? "" : std::string(line.substr(first));
      haveName = true;
    } else if (tag == "I:") {
      std::array<std::uint16_t, 4> id{};
      if (f.size() != 5) {
        r.fail("an I: line needs bus, vendor, product and version");
        return std::nullopt;
      }
      for (std::size_t i = 0; i < 4; ++i) {
        if (!number(f[i + 1], 16, id[i])) {
          r.fail("bad id '" + std::string(f[i + 1]) + "'");
          return std::nullopt;
        }
      }
      rec.device.bustype = id[0];
      rec.device.vendor = id[1];
      rec.device.product = id[2];
      rec.device.version = id[3];
      haveId = true;
    } else if (tag == "P:") {
      if (!r.mask(f, 1, propBytes * 8, rec.device.properties)) return std::nullopt;
      propBytes += 8;
    } else if (tag == "B:") {
      unsigned type = 0;
      if (f.size() < 2 || !number(f[1], 16, type) || type >= EV_CNT) {
        r.fail("bad event type in B: line");
        return std::nullopt;
      }
      std::bitset<KEY_CNT>& codes = rec.device.codes[type];
      if (!r.mask(f, 2, maskBytes[type] * 8, codes)) return std::nullopt;
      maskBytes[type] += 8;
      // An all-zero mask does not announce its type, except for EV_SYN, which counts even without
      // codes.
      if (codes.any() || type == EV_SYN) rec.device.types.set(type);
    } else if (tag == "A:") {
      unsigned code = 0;
      // The field count is tested first, so the indexing after it stays in bounds.
      AbsAxis a;
      // Before evemu 1.1 (format 1.1) the resolution was not written: it is 0 then.
      if ((f.size() != 7 && f.size() != 6) || !number(f[1], 16, code) || code >= ABS_CNT ||
          !number(f[2], 10, a.minimum) || !number(f[3], 10, a.maximum) ||
          !number(f[4], 10, a.fuzz) || !number(f[5], 10, a.flat) ||
          (f.size() == 7 && !number(f[6], 10, a.resolution))) {
        r.fail("an A: line needs 'code min max fuzz flat [resolution]'");
        return std::nullopt;
      }
      rec.device.abs[code] = a;
      rec.device.enable(EV_ABS, code);
    } else if (tag == "L:" || tag == "S:") {
      // LED and switch states: nothing the filter uses.
    } else {
      r.fail(haveName ? "unknown line '" + std::string(line.substr(0, 40)) + "'"
                      : "not an evemu recording (expected 'N: name')");
      return std::nullopt;
    }
  }
  // The loop also ends on a read error or an unusable line; the error is already filled in then.
  if (!ok) return std::nullopt;
  if (!haveName && !haveId) {
    // Must be read before the line number is cleared below: zero here means not even a blank line
    // was read.
    const bool empty = r.lineNo == 0;
    r.lineNo = 0;
    r.fail(empty ? "empty file: not an evemu recording" : "not an evemu recording: no N: line");
    return std::nullopt;
  }
  // EV_SYN alone does not count as a device, since it can be set by a mask with no codes.
  if (!haveName || !haveId || rec.device.types.none() ||
      (rec.device.types.count() == 1 && rec.device.types.test(EV_SYN))) {
    r.lineNo = 0;
    r.fail("the header describes no device (needs N:, I: and B: lines with some events)");
    return std::nullopt;
  }
  return rec;
}

std::optional<std::vector<input_event>> parseEvents(std::istream& in, std::string_view name,
                                                    ParseError& error) {
  Reader r{in, name, error, 0, {}};
  std::vector<input_event> events;
  bool ok = true;
  while (r.next(ok)) {
    const std::vector<std::string_view> f = fields(r.line);
    if (f.empty() || f[0] != "E:") {
      r.fail(events.empty() && r.lineNo == 1 ? "not an evemu event list (expected 'E: ...')"
                                             : "only E: lines belong here; the header is in "
                                               "the description file");
      return std::nullopt;
    }
    if (!r.event(f, events)) return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return events;
}

void writeHeader(std::ostream& out, const EvdevDevice& d) {
  char buf[128];
  out << "# EVEMU 1.3\n";
  out << "N: " << d.name << "\n";
  std::snprintf(buf, sizeof buf, "I: %04x %04x %04x %04x\n", d.bustype, d.vendor, d.product,
                d.version);
  out << buf;
  // A negative type leaves the type field out, as P: lines need.
  auto writeMask = [&](const char* prefix, int type, const auto& bits, std::size_t count) {
    std::size_t last = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (bits.test(i)) {
        last = i;
        any = true;
      }
    }
    // Writes up to the last set bit and at least one line: a highest code of 74 gives 74 / 64 + 1
    // = 2 lines. All-zero lines in between are kept, because the reader places bytes by their
    // order.
    const std::size_t lines = any ? last / 64 + 1 : 1;
    for (std::size_t l = 0; l < lines; ++l) {
      out << prefix;
      if (type >= 0) {
        std::snprintf(buf, sizeof buf, " %02x", type);
        out << buf;
      }
      for (std::size_t b = 0; b < 8; ++b) {
        unsigned byte = 0;
        for (std::size_t bit = 0; bit < 8; ++bit) {
          const std::size_t i = l * 64 + b * 8 + bit;
          // The bound matters when count is not a multiple of 64: the last line is still filled to
          // 8 bytes, and testing a bit past the bitset's end would throw.
          if (i < count && bits.test(i)) byte |= 1u << bit;
        }
        std::snprintf(buf, sizeof buf, " %02x", byte);
        out << buf;
      }
      out << "\n";
    }
  };
  writeMask("P:", -1, d.properties, d.properties.size());
  for (int type = 0; type < EV_CNT; ++type) {
    if (d.types.test(static_cast<std::size_t>(type))) {
      writeMask("B:", type, d.codes[static_cast<std::size_t>(type)], KEY_CNT);
    }
  }
  for (unsigned code = 0; code < ABS_CNT; ++code) {
    if (!d.has(EV_ABS, code)) continue;
    const AbsAxis& a = d.abs[code];
    std::snprintf(buf, sizeof buf, "A: %02x %d %d %d %d %d\n", code, a.minimum, a.maximum, a.fuzz,
                  a.flat, a.resolution);
    out << buf;
  }
}

void writeEvent(std::ostream& out, const input_event& e) {
  char buf[96];
  // Type and code are hex without a prefix, the value is decimal. Zero padding does no harm on
  // reading: -1 is written as -001 and parses back to -1.
  std::snprintf(buf, sizeof buf, "E: %lu.%06u %04x %04x %04d\n",
                static_cast<unsigned long>(e.input_event_sec),
                static_cast<unsigned>(e.input_event_usec), e.type, e.code, e.value);
  out << buf;
}

}  // namespace stillhand::evemu
