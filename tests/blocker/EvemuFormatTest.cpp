// Reading and writing evemu recordings: round trips, and clear errors for what is not one.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "blocker/EvemuFormat.h"

namespace stillhand::evemu {
namespace {

// Every text parsed through here gets the fixed name rec.evemu, which the rejection test expects
// back in error.file.
std::optional<Recording> parseText(const std::string& text, ParseError& error) {
  std::istringstream in(text);
  return parse(in, "rec.evemu", error);
}

// The P: byte 05 sets bits 0 and 2, the pointer and buttonpad properties checked below. In the 03
// mask each byte holds eight codes, lowest bit first: byte 6 is 60, so bits 53 and 54 are set, and
// 53 is 0x35, ABS_MT_POSITION_X. Adding or removing a line here shifts the line numbers the
// rejection rows expect.
const char* const kHeader =
    "# EVEMU 1.3\n"
    "N: Test Pad\n"
    "I: 0018 06cb cdef 0100\n"
    "P: 05 00 00 00 00 00 00 00\n"
    "B: 00 0b 00 00 00 00 00 00 00\n"
    "B: 03 03 00 00 00 00 80 60 02\n"
    "A: 00 0 3000 0 0 30\n";

TEST(EvemuFormat, ReadsAHeaderAndEvents) {
  ParseError error;
  auto rec = parseText(std::string(kHeader) +
                           "E: 1.000100 0003 0035 1000\t# EV_ABS / ABS_MT_POSITION_X   1000\n"
                           "E: 1.000100 0003 0039 -001\n"
                           "E: 1.000200 0000 0000 0000\n",
                       error);
  // Stops the test on failure, since the lines below dereference the optional.
  ASSERT_TRUE(rec) << error.toString();
  EXPECT_EQ(rec->device.name, "Test Pad");
  EXPECT_EQ(rec->device.bustype, 0x18);
  EXPECT_EQ(rec->device.product, 0xcdef);
  EXPECT_TRUE(rec->device.properties.test(INPUT_PROP_POINTER));
  EXPECT_TRUE(rec->device.properties.test(INPUT_PROP_BUTTONPAD));
  EXPECT_TRUE(rec->device.has(EV_ABS, ABS_MT_POSITION_X));
  EXPECT_EQ(rec->device.abs[ABS_X].maximum, 3000);
  EXPECT_EQ(rec->device.abs[ABS_X].resolution, 30);
  ASSERT_EQ(rec->events.size(), 3u);
  EXPECT_EQ(rec->events[0].input_event_usec, 100u);
  EXPECT_EQ(rec->events[0].code, ABS_MT_POSITION_X);
  // Types and codes are hexadecimal, but values are signed decimal, zero padded: -001 reads as -1.
  EXPECT_EQ(rec->events[1].value, -1);
}

// The written text is compared with a second writing, not with the file on disk, whose comments
// and spacing need not survive.
TEST(EvemuFormat, WritesWhatItReads) {
  for (const char* name : {"clickpad", "two-slot-touchpad", "wheel-mouse"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(STILLHAND_TEST_DATA) + "/devices/" + name + ".evemu");
    ParseError error;
    auto first = parse(in, name, error);
    ASSERT_TRUE(first) << error.toString();
    std::ostringstream out;
    // Only the device is written, so the second parse also shows that a header without events is
    // accepted.
    writeHeader(out, first->device);
    std::istringstream again(out.str());
    auto second = parse(again, name, error);
    ASSERT_TRUE(second) << error.toString() << "\n" << out.str();
    std::ostringstream out2;
    writeHeader(out2, second->device);
    EXPECT_EQ(out.str(), out2.str());
    // If writeHeader dropped a code, both texts would lack it and still match, so the parsed
    // devices are compared too.
    EXPECT_EQ(first->device.codes, second->device.codes);
    EXPECT_EQ(first->device.properties, second->device.properties);
  }
}

TEST(EvemuFormat, RejectsWhatIsNotARecordingWithFileAndLine) {
  struct Row {
    const char* name;
    // A std::string, because the binary row contains a NUL byte and has to pass its length of 8
    // explicitly.
    std::string text;
    std::size_t line;
    // A fragment the message must contain, so the rest of its wording can change freely.
    const char* says;
  };
  const std::string h = kHeader;  // 7 lines
  // Several rows sit just past a limit: type 0020 follows EV_MAX (0x1f), key code 0300 follows
  // KEY_MAX (0x2ff), and 1.1000000 has a fraction of 1000000, one more than the largest
  // microsecond count.
  const Row rows[] = {
      {"empty file", "", 0, "not an evemu recording"},
      {"comments only", "# nothing\n# here\n", 0, "not an evemu recording"},
      {"plain text", "hello world\n", 1, "not an evemu recording"},
      {"json", "{\"version\": 1}\n", 1, "not an evemu recording"},
      {"binary", std::string("N: x\n\0\x01\x02", 8), 2, "binary"},
      {"no device lines", "N: Only A Name\nI: 0003 0001 0002 0003\n", 0, "describes no device"},
      {"events before header", "E: 0.000000 0000 0000 0000\n", 1, "before a device"},
      {"bad id", "N: x\nI: 0003 zz 0002 0003\n", 2, "bad id"},
      {"short id", "N: x\nI: 0003 0001\n", 2, "I: line"},
      {"mask with 7 bytes", "N: x\nI: 0003 0001 0002 0003\nB: 01 00 00 00 00 00 00 00\n", 3,
       "8 hex bytes"},
      {"mask type out of range", "N: x\nI: 0003 0001 0002 0003\nB: 40 00 00 00 00 00 00 00 00\n", 3,
       "bad event type"},
      {"abs code out of range", h + "A: 40 0 1 0 0 0\n", 8, "A: line"},
      {"abs missing flat", h + "A: 01 0 1 0\n", 8, "A: line"},
      {"bad time", h + "E: 1.5x 0000 0000 0000\n", 8, "bad time"},
      {"microseconds too large", h + "E: 1.1000000 0000 0000 0000\n", 8, "bad time"},
      {"type out of range", h + "E: 1.000000 0020 0000 0000\n", 8, "bad event type"},
      {"code out of range", h + "E: 1.000000 0001 0300 0000\n", 8, "bad event code"},
      {"value not a number", h + "E: 1.000000 0001 0110 one\n", 8, "bad event value"},
      {"value overflows", h + "E: 1.000000 0001 0110 99999999999\n", 8, "bad event value"},
      {"event missing a field", h + "E: 1.000000 0001 0110\n", 8, "event line"},
      {"header after events", h + "E: 1.000000 0000 0000 0000\nN: again\n", 9, "header line"},
      {"second device", h + "N: another\n", 8, "second N:"},
      {"unknown line", h + "X: what\n", 8, "unknown line"},
      {"overlong line", h + "E: 1.0 " + std::string(5000, '0') + "\n", 8, "longer than"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh error for each row, so nothing left by an earlier row can satisfy the checks.
    ParseError error;
    EXPECT_FALSE(parseText(row.text, error));
    EXPECT_EQ(error.file, "rec.evemu");
    EXPECT_EQ(error.line, row.line) << error.toString();
    EXPECT_NE(error.message.find(row.says), std::string::npos) << error.toString();
  }
}

// What older evemu-record versions wrote: no resolution on A: lines, values unpadded.
TEST(EvemuFormat, ReadsOlderVersions) {
  // A: lines here end after the flat value. The six B: 01 lines together form one key mask, each
  // carrying the next eight bytes.
  const std::string text =
      "# EVEMU 1.0\n"
      "N: Old Synaptics TouchPad\n"
      "I: 0011 0002 0007 01b1\n"
      "P: 09 00 00 00 00 00 00 00\n"
      "B: 00 0b 00 00 00 00 00 00 00\n"
      "B: 01 00 00 00 00 00 00 00 00\n"
      "B: 01 00 00 00 00 00 00 00 00\n"
      "B: 01 00 00 00 00 00 00 00 00\n"
      "B: 01 00 00 00 00 00 00 00 00\n"
      "B: 01 00 00 01 00 00 00 00 00\n"
      "B: 01 20 e5 00 00 00 00 00 00\n"
      "B: 03 03 00 00 01 00 80 60 06\n"
      "A: 00 1472 5472 8 0\n"
      "A: 01 1408 4448 8 0\n"
      "A: 18 0 255 0 0\n"
      "A: 2f 0 1 0 0\n"
      "A: 35 1472 5472 8 0\n"
      "A: 36 1408 4448 8 0\n"
      "A: 39 0 65535 0 0\n"
      "E: 1.5 0003 0039 12\n"
      "E: 1.5 3 35 2000\n"
      "E: 1.000010 0000 0000 0000\n";
  ParseError error;
  const auto rec = parseText(text, error);
  ASSERT_TRUE(rec) << error.toString();
  EXPECT_EQ(rec->device.abs[ABS_X].minimum, 1472);
  // The 8 before it is the fuzz, so 0 here shows the columns are not shifted when the last one is
  // absent.
  EXPECT_EQ(rec->device.abs[ABS_X].flat, 0);
  EXPECT_EQ(rec->device.abs[ABS_X].resolution, 0);
  ASSERT_EQ(rec->events.size(), 3u);
  EXPECT_EQ(rec->events[0].value, 12);
  EXPECT_EQ(rec->events[1].code, ABS_MT_POSITION_X);
  EXPECT_EQ(rec->events[1].value, 2000);
  // The digits after the point are a count of microseconds, not a decimal fraction: 1.5 is 1
  // second and 5 microseconds, which keeps it ahead of 1.000010.
  EXPECT_EQ(rec->events[1].input_event_usec, 5);
}

TEST(EvemuFormat, EventListsForASeparateDescription) {
  ParseError error;
  // The comment and the blank line are skipped, leaving two events.
  std::istringstream good("# recorded\nE: 0.000001 0002 0008 0001\n\nE: 0.000001 0000 0000 0000\n");
  auto events = parseEvents(good, "events", error);
  ASSERT_TRUE(events) << error.toString();
  EXPECT_EQ(events->size(), 2u);

  std::istringstream withHeader(kHeader);
  EXPECT_FALSE(parseEvents(withHeader, "events", error));
  EXPECT_EQ(error.line, 2u);
}

}  // namespace
}  // namespace stillhand::evemu
