// What the panel shows, computed afresh from the model and the updater at every rebuild.
// Kept apart from the widgets so the rules can be checked without a screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/KeyMonitor.h"
#include "shortcut/Shortcut.h"
#include "updater/Update.h"

namespace stillhand {
class Model;
class Updater;
}  // namespace stillhand

namespace stillhand::app {

// The fixed texts. They go through the translation lookup as written.
namespace text {
inline constexpr std::string_view kLeftMark = "\u2039";   // ‹
inline constexpr std::string_view kRightMark = "\u203A";  // ›
inline constexpr std::string_view kName = "Stillhand";
inline constexpr std::string_view kOnTitle = "Locked in";
inline constexpr std::string_view kOffTitle = "Off";
inline constexpr std::string_view kOnSubtitle = "Left and right swipes are blocked";
inline constexpr std::string_view kOffSubtitle = "Swipes work normally";
inline constexpr std::string_view kShortcut = "Shortcut";
inline constexpr std::string_view kUpdating = "Updating\u2026";
inline constexpr std::string_view kUpdateTo = "Update to %1";  // %1: the version
inline constexpr std::string_view kNotice =
    "Stillhand can't reach your touchpad and mouse yet. Allow input access (one password "
    "prompt); it locks in by itself once you do.";
inline constexpr std::string_view kSettings = "How to allow input access";
inline constexpr std::string_view kChecking = "Checking\u2026";
inline constexpr std::string_view kCheck = "Check for Updates";
inline constexpr std::string_view kQuit = "Quit Stillhand";
}  // namespace text

// Shortcut button titles. Shown verbatim, never translated.
inline constexpr std::string_view kRecordingPrompt = "Press keys\u2026 (esc cancels)";
inline constexpr std::string_view kRecordTitle = "Record";

// The values the panel is a function of.
struct PanelInputs {
  bool enabled = false;
  bool recording = false;
  std::optional<std::string> shortcutLabel;  // absent: no shortcut set
  std::optional<std::string> error;
  bool needsPermission = false;
  bool trusted = true;
  std::optional<Update> latest;
  bool isNewer = false;
  bool busy = false;
  bool checking = false;
  std::optional<std::string> message;

  static PanelInputs from(const Model& model, const Updater& updater);
};

struct PanelContent {
  bool switchOn = false;
  std::string_view switchTitle;
  std::string_view switchSubtitle;
  std::string shortcutTitle;
  std::optional<std::string> error;
  // The release the update button offers, when the button is shown; its click installs
  // exactly this one.
  std::optional<Update> update;
  bool updateBusy = false;  // title "Updating…" and disabled
  std::optional<std::string> message;
  bool permissionNotice = false;
  std::string_view checkTitle;
  bool checkEnabled = true;
  // The quit key (Ctrl+Q) quits, except while recording: then it is a key to record.
  bool quitKeyActive = true;
};

PanelContent panelContent(const PanelInputs& in);

// Whether a key press is the shortcut's combination: its key with exactly its modifiers
// (Control, Option, Shift and Command; other flags don't count).
bool pressesShortcut(const platform::KeyDown& key, const Shortcut& shortcut);

}  // namespace stillhand::app
