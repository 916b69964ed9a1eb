// libinput's configuration options as `libinput debug-events` spells them, read the same way
// by every tool, so that libinput and the filter are told the same: --enable-tap,
// --disable-tap, --enable-drag, --disable-drag, --enable-drag-lock, --disable-drag-lock,
// --set-click-method=none|clickfinger|buttonareas,
// --set-scroll-method=none|twofinger|edge|button (also "--scroll-method NAME", the older
// spelling). A recording may name them in a "# stillhand: libinput-options ..." line, and its
// scroll method in "# stillhand: scroll-method NAME"; options given to the tool win.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocker/EvdevFrameFilter.h"
#include "blocker/libinput/ActiveTouches.h"
#include "blocker/libinput/ScrollMethod.h"

namespace stillhand {

struct LibinputOptions {
  std::optional<ScrollMethod> scrollMethod;
  std::optional<ClickMethod> clickMethod;
  TapSettings tap;

  // Each option set in `other` replaces this one's.
  void override(const LibinputOptions& other);
  // The options as libinput debug-events takes them.
  std::vector<std::string> arguments() const;
};

enum class OptionResult : std::uint8_t { notOurs, taken, takenWithNext, bad };

// Reads args[0] (and args[1] where the option takes its value apart). Unknown options are
// notOurs; a known one with a bad value is bad, with `error` saying why.
OptionResult readLibinputOption(std::string_view arg, const char* next, LibinputOptions& options,
                                std::string& error);

// Reads every word of `words` from `first` on as libinput's options. False, with `error`, for
// an unknown option or a bad value.
bool readLibinputOptions(const std::vector<std::string>& words, std::size_t first,
                         LibinputOptions& options, std::string& error);

// The options the "# stillhand:" lines of a recording's text name. False, with `error`, for a
// line that names an unknown option or value.
bool readRecordingOptions(std::string_view text, LibinputOptions& options, std::string& error);

}  // namespace stillhand
