/*
 * Reads the printed lines of libinput debug-events and turns them into figures that tests can
 * check. A line goes through parse, which splits it into device, type and detail, and scrollOf
 * then reads the two axes of a scroll event. From there totals adds up one run for direct
 * assertions, while figures keeps a fuller record of a run: comparable event texts, distances,
 * buttons, pinch scales, messages and an outline. The difference functions take two such records
 * and answer in sentences, where an empty list means agreement. Nothing is kept between calls.
 */
#include "LibinputLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace stillhand::libinputlog {
namespace {

// The result is a view into the caller's text and lives only as long as that text. A carriage
// return is stripped at the end only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Takes the next word off the front of s and leaves s at the blank behind it, so repeated calls
// walk through a line. An empty result means that nothing but blanks was left.
std::string_view word(std::string_view& s) {
  s = trim(s);
  std::size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t')
    ++end;
  std::string_view w = s.substr(0, end);
  s.remove_prefix(end);
  return w;
}

// Tells event lines from log messages: in "event5  - Some Pad: ..." the word after the node is
// "-", which fails here, so parse refuses the line. Digits and small letters fail too.
bool isUpperWord(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

// "14.02/0.0*" → value 14.02, v120 0.0, marked.
bool axisValue(std::string_view text, double& value, double& v120, bool& marked) {
  marked = !text.empty() && text.back() == '*';
  if (marked) text.remove_suffix(1);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // strtod needs text that ends in a null character, which a view does not promise, hence the
  // copies.
  const std::string a(text.substr(0, slash)), b(text.substr(slash + 1));
  char* end = nullptr;
  value = std::strtod(a.c_str(), &end);
  // strtod leaves end at the start when it read no number. Text after a number is accepted.
  if (end == a.c_str()) return false;
  v120 = std::strtod(b.c_str(), &end);
  return end != b.c_str();
}

}  // namespace

// A line that is no event gives nullopt, and figures relies on this to collect such lines as
// messages.
std::optional<Event> parse(std::string_view line) {
  // "-event1   POINTER_SCROLL_FINGER   +0.038s\tvert ..." ('-' marks a new device).
  std::string_view rest = line;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == ' ')) rest.remove_prefix(1);
  std::string_view device = word(rest);
  if (device.rfind("event", 0) != 0) return std::nullopt;
  std::string_view type = word(rest);
  if (!isUpperWord(type)) return std::nullopt;
  Event e{std::string(device), std::string(type), {}};
  std::string_view after = trim(rest);
  if (!after.empty() && after.front() == '+') {
    // a time stamp, "+1.234s"
    std::string_view copy = after;
    std::string_view stamp = word(copy);
    // The stamp goes only if its word ends in "s": "+0.038s vert 2.00/0.0" leaves "vert 2.00/0.0".
    // Other text that starts with a plus stays in the detail.
    if (!stamp.empty() && stamp.back() == 's') after = trim(copy);
  }
  e.detail = std::string(after);
  return e;
}

std::string normalized(const Event& event) {
  std::string out = event.type;
  out += ' ';
  // Collapse runs of blanks so that column padding does not matter.
  bool blank = false;
  for (char c : event.detail) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // The blank is written only once another character follows, so trailing blanks vanish, and the
    // one already put after the type is not doubled.
    if (blank && out.back() != ' ') out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Words other than the two axis names are skipped. Both axes must be present and readable, else
// the whole event counts as no scroll.
std::optional<Scroll> scrollOf(const Event& event) {
  if (event.type.rfind("POINTER_SCROLL_", 0) != 0 && event.type != "POINTER_AXIS") {
    return std::nullopt;
  }
  std::string_view rest = event.detail;
  Scroll s;
  // The star tells an axis that is present at zero from one that took no part: "vert 0.00/0.0*
  // horiz 0.00/0.0" is a stop, the same line without the star is not. One marked zero is enough,
  // whatever the other axis holds.
  bool vertMarked = false, horizMarked = false, sawVert = false, sawHoriz = false;
  while (!rest.empty()) {
    std::string_view w = word(rest);
    if (w.empty()) break;
    if (w == "vert" || w == "horiz") {
      std::string_view v = word(rest);
      double value = 0, v120 = 0;
      bool marked = false;
      if (!axisValue(v, value, v120, marked)) return std::nullopt;
      if (w == "vert") {
        s.vertical = value;
        s.vertical120 = v120;
        vertMarked = marked;
        sawVert = true;
      } else {
        s.horizontal = value;
        s.horizontal120 = v120;
        horizMarked = marked;
        sawHoriz = true;
      }
    }
  }
  if (!sawVert || !sawHoriz) return std::nullopt;
  // The end of a scroll sequence: an axis marked as present with nothing on it.
  s.stop = (vertMarked && s.vertical == 0.0) || (horizMarked && s.horizontal == 0.0);
  return s;
}

// An empty device name counts the events of all devices.
Totals totals(const std::vector<std::string>& lines, std::string_view device) {
  Totals t;
  for (const std::string& line : lines) {
    const auto e = parse(line);
    if (!e || (!device.empty() && e->device != device)) continue;
    if (const auto s = scrollOf(*e)) {
      ++t.scrollEvents;
      // Distances add up without sign, so 3 down and 3 up make 6. The two plain v120 sums keep the
      // sign: 120 and -120 make 0 there, but 240 in vertical120Travel.
      t.horizontal += std::fabs(s->horizontal);
      t.vertical += std::fabs(s->vertical);
      t.horizontal120 += s->horizontal120;
      t.vertical120 += s->vertical120;
      t.vertical120Travel += std::fabs(s->vertical120);
      // Other scroll types, such as the wheel's, leave scrollOpen as it was. After the last line
      // it tells whether the latest finger or continuous scroll still lacks its stop.
      if (e->type == "POINTER_SCROLL_FINGER" || e->type == "POINTER_SCROLL_CONTINUOUS") {
        t.scrollOpen = !s->stop;
      }
      continue;
    }
    if (e->type.rfind("GESTURE_", 0) == 0) {
      // Each gesture line counts here, but a gesture itself only by its BEGIN: a swipe of one
      // begin, two updates and one end gives 4 gestureEvents, 4 swipeEvents and 1 swipe.
      ++t.gestureEvents;
      if (e->type.rfind("GESTURE_SWIPE_", 0) == 0) ++t.swipeEvents;
      if (e->type == "GESTURE_SWIPE_BEGIN") ++t.swipes;
      if (e->type == "GESTURE_PINCH_BEGIN") ++t.pinches;
      if (e->type == "GESTURE_HOLD_BEGIN") ++t.holds;
      continue;
    }
    if (e->type == "POINTER_MOTION") {
      ++t.motions;
      continue;
    }
    if (e->type == "POINTER_BUTTON") {
      if (e->detail.find("released") != std::string::npos) {
        ++t.buttonsReleased;
      } else if (e->detail.find("pressed") != std::string::npos) {
        ++t.buttonsPressed;
      }
      const auto at = e->detail.find("seat count: ");
      // 12 is the length of "seat count: ". The last button line that has a count wins.
      if (at != std::string::npos) t.lastSeatCount = std::atoi(e->detail.c_str() + at + 12);
    }
  }
  return t;
}

std::map<std::string, std::string> devicesAdded(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines) {
    const auto e = parse(line);
    if (!e || e->type != "DEVICE_ADDED") continue;
    // The name runs up to the seat column, two or more blanks later.
    const auto end = e->detail.find("  ");
    // Without a double blank find gives npos, and the whole detail becomes the name. This needs
    // the detail as parse left it, since normalized would collapse the column gap.
    out[e->device] = e->detail.substr(0, end);
  }
  return out;
}

std::string summary(const Totals& t) {
  char text[200];
  std::snprintf(text, sizeof text,
                "horizontal scroll %.2f, vertical scroll %.2f, gestures %d (swipe %d, pinch %d, "
                "hold %d)",
                t.horizontal, t.vertical, t.swipes + t.pinches + t.holds, t.swipes, t.pinches,
                t.holds);
  return text;
}

namespace {

// libinput's complaints about its own timing: they depend on how fast the guest runs, not on
// what the device sent.
bool timingComplaint(std::string_view message) {
  for (std::string_view s : {"lagging", "in the past", "timer", "delayed", "event processing"}) {
    if (message.find(s) != std::string_view::npos) return true;
  }
  return false;
}

// The message without the device's node: the raw device and the clone have different nodes.
// "event5  - Stillhand Test Clickpad: kernel bug: ..." → "Stillhand Test Clickpad: kernel bug:
// ...". Without --verbose, debug-events leaves logging to libinput's own handler, which puts
// the priority first: "libinput error: event5  - ..." → "libinput error: Stillhand ...".
std::string messageText(std::string_view line) {
  std::string_view rest = trim(line);
  std::string_view priority;
  // The priority is set aside so that the node comes to the front, and is put back before the
  // cleaned text.
  if (rest.starts_with("libinput ")) {
    const auto colon = rest.find(": ");
    if (colon != std::string_view::npos) {
      priority = rest.substr(0, colon + 2);
      rest = rest.substr(colon + 2);
    }
  }
  if (rest.starts_with("event")) {
    std::size_t i = 5;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
      ++i;
    // Both a number and "- " are required, so a message that merely begins with "event processing"
    // keeps its words.
    const bool numbered = i > 5;
    while (i < rest.size() && rest[i] == ' ')
      ++i;
    if (numbered && rest.substr(i).starts_with("- ")) rest = rest.substr(i + 2);
  }
  return std::string(priority) + std::string(trim(rest));
}

// An event as it compares between runs: pointer acceleration reads the time between events,
// which differs by microseconds from run to run, so motion compares by its unaccelerated
// delta (the part in brackets) only.
std::string unaccelerated(const Event& e) {
  const std::string all = normalized(e);
  const bool motion = e.type == "POINTER_MOTION";
  const bool gesture = e.type.rfind("GESTURE_", 0) == 0 && e.type.size() > 7 &&
                       e.type.compare(e.type.size() - 7, 7, "_UPDATE") == 0;
  if (!motion && !gesture) return all;
  const auto open = all.find('(');
  // With no bracket there is nothing to single out, so the full text is compared.
  if (open == std::string::npos) return all;
  std::string out = e.type;
  if (gesture) {
    // "GESTURE_SWIPE_UPDATE 3 1.00/ 0.00 ( ...": the finger count stays.
    const auto count = all.find(' ', e.type.size() + 1);
    out += all.substr(e.type.size(), count - e.type.size());
  }
  // "GESTURE_SWIPE_UPDATE 3 1.00/ 0.00 ( 1.50/ 0.00 unaccelerated)" becomes "GESTURE_SWIPE_UPDATE
  // 3 ( 1.50/ 0.00 unaccelerated)". A pinch's scale and angle stand behind the bracket and so stay
  // in the comparison.
  return out + " " + all.substr(open);
}

// The unaccelerated delta in brackets: "( 1.50/ 0.00 unaccelerated)" or "(+3.00/+0.00)".
bool bracketed(const std::string& detail, double& x, double& y) {
  // Without a bracket x and y keep the caller's values; figures starts them at 0, so such an event
  // adds no distance.
  const auto open = detail.find('(');
  return open != std::string::npos && std::sscanf(detail.c_str() + open, "(%lf/%lf", &x, &y) == 2;
}

// Consecutive events of one kind make one outline line: their count and what they add up to.
class OutlineRun {
 public:
  // The vector is held by reference and must outlive the run. There is no flush on destruction:
  // the owner has to call it after the last event.
  explicit OutlineRun(std::vector<std::string>& out) : out_(out) {}
  // The format must take exactly two doubles, in the order a, b, and its pointer is kept until the
  // flush, so callers pass literals. Sums are signed: three scrolls of 2.00 down give "x3 vert
  // 6.00", but 3 down and 3 up give "vert 0.00".
  void add(const std::string& kind, double a, double b, const char* format) {
    if (kind != kind_) flush();
    kind_ = kind;
    format_ = format;
    ++count_;
    a_ += a;
    b_ += b;
  }
  void flush() {
    // Makes a flush with nothing gathered harmless, so callers need not check first.
    if (count_ == 0) return;
    char text[160];
    std::snprintf(text, sizeof text, format_, a_, b_);
    out_.push_back(kind_ + " x" + std::to_string(count_) + " " + text);
    kind_.clear();
    count_ = 0;
    a_ = b_ = 0;
  }

 private:
  std::vector<std::string>& out_;
  std::string kind_;
  const char* format_ = "";
  int count_ = 0;
  double a_ = 0, b_ = 0;
};

}  // namespace

Figures figures(const std::vector<std::string>& lines) {
  Figures f;
  OutlineRun run(f.outline);
  for (const std::string& line : lines) {
    const auto e = parse(line);
    if (!e) {
      const std::string text = messageText(line);
      if (!text.empty() && !timingComplaint(text)) f.messages.push_back(text);
      continue;
    }
    if (e->type == "DEVICE_ADDED" || e->type == "DEVICE_REMOVED") continue;
    f.events.push_back(unaccelerated(*e));
    double ux = 0, uy = 0;
    if (const auto s = scrollOf(*e)) {
      f.horizontal += std::fabs(s->horizontal);
      f.vertical += std::fabs(s->vertical);
      run.add(e->type, s->vertical, s->horizontal, "vert %.2f horiz %.2f");
    } else if (e->type == "POINTER_MOTION") {
      // Length of the path, not the net move: a delta of 3/4 adds 5, and going back adds another
      // 5.
      if (bracketed(e->detail, ux, uy)) f.motion += std::sqrt(ux * ux + uy * uy);
      run.add(e->type, ux, uy, "(%+.2f/%+.2f)");
    } else if (e->type == "GESTURE_SWIPE_UPDATE" || e->type == "GESTURE_PINCH_UPDATE") {
      bracketed(e->detail, ux, uy);
      // The finger count becomes part of the outline kind, so a change from three to four fingers
      // starts a new line.
      const std::string fingers = e->detail.substr(0, e->detail.find(' '));
      if (e->type == "GESTURE_SWIPE_UPDATE") {
        ++f.swipeUpdates;
      } else {
        ++f.pinchUpdates;
        // "2  1.00/ 0.00 ( 1.00/ 0.00 unaccelerated)  1.05 @  0.00": the scale since the
        // pinch began, then the angle.
        const auto close = e->detail.find(')');
        double scale = 0;
        if (close != std::string::npos &&
            std::sscanf(e->detail.c_str() + close + 1, "%lf", &scale) == 1) {
          // Covers an update with no begin before it. Each update then overwrites the last entry,
          // so a pinch that reports 1.05 and then 1.20 leaves the single value 1.20.
          if (f.pinchScales.empty()) f.pinchScales.push_back(1.0);
          f.pinchScales.back() = scale;
        }
      }
      run.add(e->type + " " + fingers, ux, uy, "(%.2f/%.2f unaccelerated)");
    } else {
      // The gathered run has to be written before this event, or the outline would lose its order.
      run.flush();
      std::string d = normalized(*e);
      if (e->type == "POINTER_BUTTON") {
        // Without the seat count, which is the same in both runs anyway.
        const auto comma = d.find(',');
        if (comma != std::string::npos) d.resize(comma);
        f.buttons.push_back(d.substr(d.find(' ') + 1));
      }
      // libinput's scale is 1 when a pinch begins.
      if (e->type == "GESTURE_PINCH_BEGIN") f.pinchScales.push_back(1.0);
      f.outline.push_back(d);
    }
  }
  // Writes the run still open at the last line, which would otherwise be missing.
  run.flush();
  return f;
}

std::vector<std::string> outlineDiff(const Figures& raw, const Figures& filtered) {
  const std::vector<std::string>& a = raw.outline;
  const std::vector<std::string>& b = filtered.outline;
  // Longest common subsequence, from the back, so the diff reads front to back.
  std::vector<std::vector<std::size_t>> common(a.size() + 1,
                                               std::vector<std::size_t>(b.size() + 1, 0));
  // common[i][j] is the length of the longest common subsequence of a from i and b from j. The
  // extra row and column of zeros stand for a list that is used up.
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out.push_back("  " + a[i++]);
      ++j;
    } else if (j == b.size() || (i < a.size() && common[i + 1][j] >= common[i][j + 1])) {
      // On a tie the raw line goes first: x, y against x, z reads "  x", "- y", "+ z".
      out.push_back("- " + a[i++]);
    } else {
      out.push_back("+ " + b[j++]);
    }
  }
  return out;
}

// compareRuns goes on to the filtered run only if this list is empty. Messages must match in
// number and order too; figures has already dropped the complaints about timing.
std::vector<std::string> repeatDifferences(const Figures& a, const Figures& b) {
  std::vector<std::string> out;
  if (a.events != b.events) {
    std::size_t i = 0;
    while (i < a.events.size() && i < b.events.size() && a.events[i] == b.events[i])
      ++i;
    // Only the first difference is told, counted from 1. "(none)" stands for the run that ended
    // earlier.
    out.push_back("the raw runs differ at event " + std::to_string(i + 1) + ": '" +
                  (i < a.events.size() ? a.events[i] : "(none)") + "' against '" +
                  (i < b.events.size() ? b.events[i] : "(none)") + "'");
  }
  if (a.messages != b.messages) out.push_back("the raw runs log different messages");
  return out;
}

std::vector<std::string> filterDifferences(const Figures& raw, const Figures& filtered) {
  std::vector<std::string> out;
  char text[256];
  if (raw.horizontal > 0 && filtered.horizontal > 0) {
    std::snprintf(text, sizeof text, "horizontal scroll left: %.2f (raw %.2f)", filtered.horizontal,
                  raw.horizontal);
    out.push_back(text);
  }
  if (filtered.swipeUpdates > 0) {
    out.push_back("swipe updates left: " + std::to_string(filtered.swipeUpdates));
  }
  // An upright stroke: more vertical than horizontal scroll without the filter.
  if (raw.vertical > raw.horizontal && filtered.vertical < 0.95 * raw.vertical) {
    // A raw stroke of 100 upright and 10 sideways fails at 94 and passes at 96. Strokes that are
    // mainly sideways are not held to this.
    std::snprintf(text, sizeof text, "vertical scroll %.2f is below 95%% of raw %.2f",
                  filtered.vertical, raw.vertical);
    out.push_back(text);
  }
  // Where libinput neither scrolls sideways nor swipes, the filter has nothing to take: the
  // pointer must move exactly as far (unaccelerated motion does not depend on timing).
  const bool nothingToTake = raw.horizontal == 0 && raw.swipeUpdates == 0;
  // For a raw motion of 100 this allows 2.5 either way, and the stricter test below 0.15. The
  // fixed part leaves room for rounding when there is little or no motion.
  if (std::fabs(filtered.motion - raw.motion) > 0.02 * raw.motion + 0.5) {
    std::snprintf(text, sizeof text, "pointer motion %.2f differs from raw %.2f by more than 2%%",
                  filtered.motion, raw.motion);
    out.push_back(text);
  } else if (nothingToTake && std::fabs(filtered.motion - raw.motion) > 0.001 * raw.motion + 0.05) {
    std::snprintf(text, sizeof text,
                  "pointer motion %.2f differs from raw %.2f where nothing was to be taken",
                  filtered.motion, raw.motion);
    out.push_back(text);
  }
  if (filtered.buttons != raw.buttons) {
    std::size_t i = 0;
    while (i < raw.buttons.size() && i < filtered.buttons.size() &&
           raw.buttons[i] == filtered.buttons[i])
      ++i;
    out.push_back("button events differ: " + std::to_string(filtered.buttons.size()) +
                  " against raw " + std::to_string(raw.buttons.size()) + "; button event " +
                  std::to_string(i + 1) + " is '" +
                  (i < filtered.buttons.size() ? filtered.buttons[i] : "(none)") +
                  "' where raw has '" + (i < raw.buttons.size() ? raw.buttons[i] : "(none)") + "'");
  }
  if (filtered.pinchUpdates != raw.pinchUpdates) {
    out.push_back("pinch updates differ: " + std::to_string(filtered.pinchUpdates) +
                  " against raw " + std::to_string(raw.pinchUpdates));
  }
  if (filtered.pinchScales.size() != raw.pinchScales.size()) {
    // (Told above already where the updates differ too.)
    if (filtered.pinchUpdates == raw.pinchUpdates)
      out.push_back("pinches differ: " + std::to_string(filtered.pinchScales.size()) +
                    " against raw " + std::to_string(raw.pinchScales.size()));
  } else {
    for (std::size_t i = 0; i < raw.pinchScales.size(); ++i) {
      // Pinches are paired by position, which is sound only because the counts are equal here.
      // Against a raw 2.00, a filtered 2.08 passes and 2.15 is told as 7.5% off.
      const double r = raw.pinchScales[i], f = filtered.pinchScales[i];
      if (std::fabs(f - r) <= 0.05 * r) continue;
      std::snprintf(text, sizeof text,
                    "pinch %zu ends at scale %.2f against raw %.2f: %.1f%% off, more than 5%%",
                    i + 1, f, r, 100.0 * std::fabs(f - r) / r);
      out.push_back(text);
    }
  }
  // Checked in one direction and without counting: a message only the raw run logs is no
  // difference, nor is one that merely comes more often.
  for (const std::string& m : filtered.messages) {
    bool known = false;
    for (const std::string& r : raw.messages)
      known = known || r == m;
    if (!known) out.push_back("a message the raw run does not log: " + m);
  }
  return out;
}

}  // namespace stillhand::libinputlog
