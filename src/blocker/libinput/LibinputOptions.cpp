/*
 * Turns libinput's command-line options into a LibinputOptions and back into arguments.
 * readLibinputOption reads one option and reports whether it also used up the next word;
 * readLibinputOptions runs it over a word list, and readRecordingOptions cuts a recording's tagged
 * lines into such lists. The readers write into the caller's options as they go, so a later option
 * replaces an earlier one and those read before an error stay set. To let one source win over
 * another, read each into its own object and merge them with override.
 */
#include "blocker/libinput/LibinputOptions.h"

namespace stillhand {
namespace {

// libinput spells two-finger scrolling "twofinger"; "two-finger" is the protocol's name.
std::optional<ScrollMethod> scrollMethodOption(std::string_view name) {
  // The protocol's spelling is turned away before the shared parser is asked, so it is refused
  // whatever that parser accepts.
  if (name == "two-finger") return std::nullopt;
  return parseScrollMethod(name);
}

std::optional<ClickMethod> clickMethodOption(std::string_view name) {
  // parseClickMethod also reads GNOME's "areas" and "fingers"; this check keeps them out of the
  // options.
  if (name != "none" && name != "clickfinger" && name != "buttonareas") return std::nullopt;
  return parseClickMethod(name);
}

}  // namespace

// A field left unset in `other` says nothing, so the value here survives. A tap.tap of false is a
// set value and does replace a true one.
void LibinputOptions::override(const LibinputOptions& other) {
  if (other.scrollMethod) scrollMethod = other.scrollMethod;
  if (other.clickMethod) clickMethod = other.clickMethod;
  if (other.tap.tap) tap.tap = other.tap.tap;
  if (other.tap.drag) tap.drag = other.tap.drag;
  if (other.tap.dragLock) tap.dragLock = other.tap.dragLock;
}

std::vector<std::string> LibinputOptions::arguments() const {
  std::vector<std::string> args;
  auto flag = [&](const std::optional<bool>& on, const char* name) {
    // An unset option yields no argument at all, which leaves the choice to libinput's own
    // default.
    if (on) args.push_back(std::string(*on ? "--enable-" : "--disable-") + name);
  };
  flag(tap.tap, "tap");
  flag(tap.drag, "drag");
  flag(tap.dragLock, "drag-lock");
  if (clickMethod) args.push_back("--set-click-method=" + std::string(toString(*clickMethod)));
  if (scrollMethod) {
    // This name has to be one that scrollMethodOption takes back, and that function refuses
    // "two-finger".
    const std::string_view name =
        *scrollMethod == ScrollMethod::twoFinger ? "twofinger" : toString(*scrollMethod);
    args.push_back("--set-scroll-method=" + std::string(name));
  }
  return args;
}

// `next` is null when `arg` is the last word. `options` changes only when the result is taken or
// takenWithNext, and `error` is written only when it is bad.
OptionResult readLibinputOption(std::string_view arg, const char* next, LibinputOptions& options,
                                std::string& error) {
  struct Flag {
    std::string_view name;
    std::optional<bool> TapSettings::*field;
    bool on;
  };
  static constexpr Flag kFlags[] = {
      {"--enable-tap", &TapSettings::tap, true},
      {"--disable-tap", &TapSettings::tap, false},
      {"--enable-drag", &TapSettings::drag, true},
      {"--disable-drag", &TapSettings::drag, false},
      {"--enable-drag-lock", &TapSettings::dragLock, true},
      {"--disable-drag-lock", &TapSettings::dragLock, false},
  };
  for (const Flag& f : kFlags) {
    if (arg == f.name) {
      options.tap.*f.field = f.on;
      return OptionResult::taken;
    }
  }
  // "--name=value", or "--name value".
  auto valueOf = [&](std::string_view name, std::string_view& value, bool& withNext) {
    withNext = false;
    // The character after the name must be '=', so a longer option that merely begins with the
    // same text is not mistaken for this one. "--set-click-method=" gives an empty value, which is
    // then refused as unknown.
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
      return true;
    }
    if (arg == name && next != nullptr) {
      value = next;
      withNext = true;
      return true;
    }
    return false;
  };
  std::string_view value;
  bool withNext = false;
  if (valueOf("--set-click-method", value, withNext)) {
    const auto m = clickMethodOption(value);
    if (!m) {
      error = "unknown click method " + std::string(value) + " (none, clickfinger, buttonareas)";
      return OptionResult::bad;
    }
    options.clickMethod = m;
    return withNext ? OptionResult::takenWithNext : OptionResult::taken;
  }
  if (valueOf("--set-scroll-method", value, withNext) ||
      valueOf("--scroll-method", value, withNext)) {
    const auto m = scrollMethodOption(value);
    if (!m) {
      error = "unknown scroll method " + std::string(value) + " (none, twofinger, edge, button)";
      return OptionResult::bad;
    }
    options.scrollMethod = m;
    return withNext ? OptionResult::takenWithNext : OptionResult::taken;
  }
  // Reached with one of these names only when no word follows, since valueOf accepts the bare name
  // whenever there is a next word.
  if (arg == "--set-click-method" || arg == "--set-scroll-method" || arg == "--scroll-method") {
    error = std::string(arg) + " needs a value";
    return OptionResult::bad;
  }
  return OptionResult::notOurs;
}

bool readRecordingOptions(std::string_view text, LibinputOptions& options, std::string& error) {
  constexpr std::string_view kTag = "# stillhand:";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    // The last line may lack its newline: substr then runs to the end of the text and `at` is set
    // to the size, which ends the loop.
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.starts_with(kTag)) continue;
    line.remove_prefix(kTag.size());
    std::vector<std::string> words;
    std::size_t w = 0;
    while (w < line.size()) {
      const std::size_t start = line.find_first_not_of(" \t\r", w);
      if (start == std::string_view::npos) break;
      // find_first_of gives npos for the last word of a line; std::min turns that into the line's
      // end.
      const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
      words.emplace_back(line.substr(start, end - start));
      w = end;
    }
    if (words.empty()) continue;
    if (words[0] == "scroll-method") {
      if (words.size() != 2 || !scrollMethodOption(words[1])) {
        error = "a scroll-method line needs one of none, twofinger, edge, button";
        return false;
      }
      options.scrollMethod = scrollMethodOption(words[1]);
      continue;
    }
    // Other tagged lines are skipped without an error, unlike an unknown option inside a
    // libinput-options line.
    if (words[0] != "libinput-options") continue;
    if (!readLibinputOptions(words, 1, options, error)) return false;
  }
  return true;
}

// With the words "libinput-options", "--scroll-method", "edge", "--enable-tap" and `first` 1, the
// second word takes "edge" along, `i` skips over it, and "--enable-tap" is read next.
bool readLibinputOptions(const std::vector<std::string>& words, std::size_t first,
                         LibinputOptions& options, std::string& error) {
  for (std::size_t i = first; i < words.size(); ++i) {
    const char* next = i + 1 < words.size() ? words[i + 1].c_str() : nullptr;
    switch (readLibinputOption(words[i], next, options, error)) {
      case OptionResult::taken:
        break;
      case OptionResult::takenWithNext:
        ++i;
        break;
      case OptionResult::notOurs:
        error = "unknown libinput option " + words[i];
        return false;
      // readLibinputOption has already put the reason in `error`.
      case OptionResult::bad:
        return false;
    }
  }
  return true;
}

}  // namespace stillhand
