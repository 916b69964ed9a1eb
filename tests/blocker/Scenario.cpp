/*
 * Splits a scenario's text into header settings and numbered lines, and converts single lines to
 * input events and back. parse does not look inside frame lines, so a bad token only comes to
 * light when events reads that line, and is reported with the number parse stored. format uses the
 * same token table in the other direction, which gives forwarded frames the notation of the
 * expected block. Nothing is kept between calls.
 */
#include "Scenario.h"

#include <charconv>
#include <sstream>

namespace stillhand::scenario {
namespace {

std::string trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

std::optional<Scenario> parse(std::string_view text, std::string& error) {
  Scenario s;
  std::istringstream in{std::string(text)};
  std::string raw;
  int number = 0;
  // Moves forward only: the first frame line makes it 1, the blank line after the input makes it
  // 2, and the one after the expected block makes it 3, where more text is an error.
  int section = 0;  // 0 header, 1 input, 2 expected
  bool inBlock = false;
  while (std::getline(in, raw)) {
    // Counted before anything is skipped, so blank and comment lines are included and the number
    // matches the file.
    ++number;
    const auto hash = raw.find('#');
    const std::string line = trim(hash == std::string::npos ? raw : raw.substr(0, hash));
    if (line.empty()) {
      // A blank line ends a block; a comment-only line does not.
      if (trim(raw).empty() && inBlock) {
        // Only the first blank line after a block counts; further ones, and those in the header,
        // find inBlock false and change nothing.
        ++section;
        inBlock = false;
      }
      continue;
    }
    if (section == 0 && line.rfind("device ", 0) == 0) {
      s.device = trim(line.substr(7));
      continue;
    }
    if (section == 0 && line.rfind("method ", 0) == 0) {
      s.method = trim(line.substr(7));
      continue;
    }
    if (section == 0 && line.rfind("click ", 0) == 0) {
      s.click = trim(line.substr(6));
      continue;
    }
    if (section == 0 && line.rfind("tap ", 0) == 0) {
      s.tap = trim(line.substr(4));
      continue;
    }
    if (section == 0 && line.rfind("quirks ", 0) == 0) {
      s.quirks = trim(line.substr(7));
      continue;
    }
    if (section == 0 && line.rfind("start ", 0) == 0) {
      s.start.push_back({number, trim(line.substr(6))});
      continue;
    }
    // The first line that matches no header key starts the input, with or without a blank line
    // before it. A header key after this point is taken as a frame.
    if (section == 0) section = 1;
    inBlock = true;
    if (section == 1) {
      s.input.push_back({number, line});
    } else if (section == 2) {
      s.expected.push_back({number, line});
    } else {
      error = "line " + std::to_string(number) + ": text after the expected block";
      return std::nullopt;
    }
  }
  if (s.device.empty()) {
    error = "no 'device' line";
    return std::nullopt;
  }
  // Input and expected lines belong together by index, so "-" must be written for a swallowed
  // frame to keep the two in step.
  if (s.input.size() != s.expected.size()) {
    error = std::to_string(s.input.size()) + " input lines but " +
            std::to_string(s.expected.size()) + " expected lines";
    return std::nullopt;
  }
  return s;
}

std::optional<std::vector<input_event>> events(const Line& line, std::string& error) {
  std::vector<input_event> out;
  if (line.text == "-") return out;
  std::istringstream words(line.text);
  std::string word;
  while (words >> word) {
    const auto eq = word.find('=');
    const std::string name = word.substr(0, eq);
    // Timing is not an event; waitMs reads this token from the same line.
    if (name == "wait") continue;
    std::int32_t value = 0;
    const char* first = word.data() + eq + 1;
    const char* last = word.data() + word.size();
    const Token* token = nullptr;
    for (const Token& t : kTokens) {
      if (name == t.name) token = &t;
    }
    // The npos test comes first because without '=' the pointer `first` is at the start of the
    // word, not at a value. The number must reach the word's end, so "x=12a" is refused. "dropped"
    // and "neutral" fail here too, so callers must handle them beforehand.
    if (eq == std::string::npos || !token || std::from_chars(first, last, value).ptr != last) {
      error = "line " + std::to_string(line.number) + ": bad token '" + word + "'";
      return std::nullopt;
    }
    // Zeroed, so the timestamp stays 0 until the caller sets one.
    input_event e{};
    e.type = token->type;
    e.code = token->code;
    e.value = value;
    out.push_back(e);
  }
  return out;
}

int waitMs(const Line& line) {
  std::istringstream words(line.text);
  std::string word;
  int ms = 0;
  while (words >> word) {
    // Several tokens add up: "wait=20 wait=5" gives 25. The text after '=' must start with a
    // number, since std::stoi throws otherwise.
    if (word.rfind("wait=", 0) == 0) ms += std::stoi(word.substr(5));
  }
  return ms;
}

std::string format(const std::vector<input_event>& frame) {
  std::string out;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const input_event& e = frame[i];
    if (e.type == EV_SYN && e.code == SYN_REPORT) {
      // Only a SYN_REPORT with something after it is shown, so the final one leaves no trailing
      // bar. The next token adds its own space, giving "x=5 | y=6".
      if (i + 1 < frame.size()) out += " |";
      continue;
    }
    const Token* token = nullptr;
    for (const Token& t : kTokens) {
      if (t.type == e.type && t.code == e.code) token = &t;
    }
    if (!out.empty()) out += ' ';
    // An event missing from the table is still written, by type and code, as in "ev3:99=5", so an
    // unexpected one shows up in the comparison.
    out += token ? std::string(token->name)
                 : "ev" + std::to_string(e.type) + ":" + std::to_string(e.code);
    out += '=' + std::to_string(e.value);
  }
  return out.empty() ? "-" : out;
}

}  // namespace stillhand::scenario
