// The app's rules: the command line, what the panel shows for each state, the shortcut's
// combination, and where the panel opens.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/PanelContent.h"
#include "app/Placement.h"

namespace stillhand::app {
namespace {

// `args` leaves out the program's name, so an empty list is a plain start. An argument has to
// match an option whole and in the same case: "--tog", "--STATUS" and "toggle" are refused
// although each comes close to one. Two arguments are refused even when both are valid alone, so
// there is no precedence between options to keep.
TEST(CommandLine, ReadsOneOptionAndRefusesTheRest) {
  struct Row {
    const char* name;
    std::vector<std::string_view> args;
    CommandKind kind;
  };
  const Row rows[] = {
      {"nothing starts the app", {}, CommandKind::run},
      {"toggle", {"--toggle"}, CommandKind::toggle},
      {"on", {"--on"}, CommandKind::on},
      {"off", {"--off"}, CommandKind::off},
      {"status", {"--status"}, CommandKind::status},
      {"check", {"--check-updates"}, CommandKind::checkUpdates},
      {"devices", {"--devices"}, CommandKind::devices},
      {"version", {"--version"}, CommandKind::version},
      {"help", {"--help"}, CommandKind::help},
      {"short help", {"-h"}, CommandKind::help},
      {"unknown", {"--frobnicate"}, CommandKind::usageError},
      {"a prefix is not the option", {"--tog"}, CommandKind::usageError},
      {"case matters", {"--STATUS"}, CommandKind::usageError},
      {"a bare word", {"toggle"}, CommandKind::usageError},
      {"empty argument", {""}, CommandKind::usageError},
      {"two options", {"--on", "--off"}, CommandKind::usageError},
      {"an option with a value", {"--status", "now"}, CommandKind::usageError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Command command = parseCommandLine(row.args);
    EXPECT_EQ(command.kind, row.kind);
    // Ties the two fields together: a usage error must carry a text, and a command that parsed
    // must carry none.
    EXPECT_EQ(command.error.empty(), row.kind != CommandKind::usageError) << command.error;
  }
  EXPECT_NE(parseCommandLine({"--bogus"}).error.find("--bogus"), std::string::npos)
      << "the error names what was wrong";
}

// The exit status depends on what was asked as well as on the state reached. "off" gives 1 after
// `on`, but 0 after `off` or `toggle`, since a toggle may rightly end either way. The waiting text
// gives 3 for both `on` and `toggle`. An empty status names no state and gives 1 even for a
// toggle.
TEST(CommandLine, SwitchExitStatus) {
  struct Row {
    CommandKind kind;
    std::string_view status;
    int exit;
  };
  const Row rows[] = {
      {CommandKind::on, "on", 0},      {CommandKind::on, "waiting for input access", 3},
      {CommandKind::on, "off", 1},     {CommandKind::off, "off", 0},
      {CommandKind::off, "on", 1},     {CommandKind::toggle, "on", 0},
      {CommandKind::toggle, "off", 0}, {CommandKind::toggle, "waiting for input access", 3},
      {CommandKind::toggle, "", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(switchExitStatus(row.kind, row.status), row.exit)
        << static_cast<int>(row.kind) << " ending in '" << row.status << "'";
  }
  const std::string usage = usageText();
  // The two spaces on both sides make the search find a code that stands apart as in a table
  // column, not a digit inside other text. Changing that spacing in the usage text fails this
  // check.
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "--login"}) {
    EXPECT_NE(usage.find(code), std::string::npos) << code;
  }
}

TEST(CommandLine, StatusLines) {
  // switchExitStatus is tested with these same words above, so rewording a state means changing
  // both tests.
  EXPECT_EQ(statusText(BlockingState::on), "on");
  EXPECT_EQ(statusText(BlockingState::off), "off");
  EXPECT_EQ(statusText(BlockingState::waiting), "waiting for input access");
  const std::string usage = usageText();
  // This list is kept by hand: a new option is not looked for in the usage text until it is added
  // here.
  for (const char* option : {"--toggle", "--on", "--off", "--status", "--check-updates",
                             "--devices", "--version", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// What a bug report shows: one line per node, in columns, every value there or "-".
TEST(CommandLine, DevicesTable) {
  // The first and third devices leave their trailing fields unset or empty, and both must print as
  // "-". The second name holds a tab and an escape character, neither of which may reach the
  // output as it is. The nodes are deliberately out of numeric order: the table keeps the order it
  // was given.
  const std::vector<DeviceLine> devices = {
      {"/dev/input/event4", "Receiver Consumer Control", "sideways wheel",
       "can't be opened: Permission denied", "", "default"},
      {"/dev/input/event10", "Synaptics Touch\tPad\x1b", "touchpad", "taken", "/dev/input/event12",
       "two-finger", "clickfinger", "on", "on", "off"},
      {"/dev/input/event2", "Clavier français", "keyboard", "not a candidate", "", ""},
  };
  const std::string text = devicesText(devices);
  // A column is as wide as its longest cell or heading, plus two spaces: "/dev/input/event10" has
  // 18 characters, so NAME starts after 20. Padding counts characters, not bytes. "Clavier
  // français" is 16 characters but 17 bytes in UTF-8, and it gets 11 spaces to fill the 27 of its
  // column. The last column gets no padding, so lines have no trailing blanks.
  EXPECT_EQ(
      text,
      "NODE                NAME                       KIND            STATE                   "
      "            CLONE               SCROLL METHOD  CLICK METHOD  TAPPING  TAP-AND-DRAG  "
      "DRAG LOCK\n"
      "/dev/input/event4   Receiver Consumer Control  sideways wheel  can't be opened: "
      "Permission denied  -                   default        -             -        -     "
      "        -\n"
      "/dev/input/event10  Synaptics Touch Pad        touchpad        taken                   "
      "            /dev/input/event12  two-finger     clickfinger   on       on            off\n"
      "/dev/input/event2   Clavier français           keyboard        not a candidate         "
      "            -                   -              -             -        -             -\n");
  // With no devices the headings alone set the widths, and the heading line is still printed.
  EXPECT_EQ(devicesText({}),
            "NODE  NAME  KIND  STATE  CLONE  SCROLL METHOD  CLICK METHOD  TAPPING  TAP-AND-DRAG  "
            "DRAG LOCK\n");
}

// Whether this counts as newer is decided by the `isNewer` input in the rows below, not by
// comparing its version.
const Update kNewer{"9.1", "https://example.org/Stillhand-9.1.zip"};

// Each row changes a few inputs from a common start and checks the elements they affect. Text
// elements are optional, and an empty optional is not equal to "", so the row with an empty error
// fails if the panel treats that text as no error.
TEST(PanelContentRules, EveryElementFollowsItsInputs) {
  struct Row {
    const char* name;
    PanelInputs in;
    std::function<void(const PanelContent&)> check;
  };
  // Only the label and the trust are set; the rest stays at the defaults of PanelInputs, which the
  // "off" row therefore tests too. Trust has to be on here, or the permission notice would show in
  // that row.
  const auto base = [] {
    PanelInputs in;
    in.shortcutLabel = "\u2303\u2325\u2318L";
    in.trusted = true;
    return in;
  };
  // Every call starts from a new base, so a change made for one row can't leak into another.
  const auto with = [&](auto change) {
    PanelInputs in = base();
    change(in);
    return in;
  };
  const Row rows[] = {
      {"off", base(),
       [](const PanelContent& c) {
         EXPECT_FALSE(c.switchOn);
         EXPECT_EQ(c.switchTitle, "Off");
         EXPECT_EQ(c.switchSubtitle, "Swipes work normally");
         EXPECT_EQ(c.shortcutTitle, "\u2303\u2325\u2318L");
         EXPECT_FALSE(c.error);
         EXPECT_FALSE(c.update);
         EXPECT_FALSE(c.message);
         EXPECT_FALSE(c.permissionNotice) << "trusted and no request";
         EXPECT_EQ(c.checkTitle, "Check for Updates");
         EXPECT_TRUE(c.checkEnabled);
         EXPECT_TRUE(c.quitKeyActive);
       }},
      {"on", with([](PanelInputs& in) { in.enabled = true; }),
       [](const PanelContent& c) {
         EXPECT_TRUE(c.switchOn);
         EXPECT_EQ(c.switchTitle, "Locked in");
         EXPECT_EQ(c.switchSubtitle, "Left and right swipes are blocked");
       }},
      {"recording", with([](PanelInputs& in) { in.recording = true; }),
       [](const PanelContent& c) {
         EXPECT_EQ(c.shortcutTitle, "Press keys\u2026 (esc cancels)");
         EXPECT_FALSE(c.quitKeyActive) << "Ctrl+Q is a key to record then";
       }},
      {"recording without a shortcut", with([](PanelInputs& in) {
         // Recording decides the title before the label is looked at; otherwise a missing label
         // would give "Record" here.
         in.recording = true;
         in.shortcutLabel.reset();
       }),
       [](const PanelContent& c) { EXPECT_EQ(c.shortcutTitle, "Press keys\u2026 (esc cancels)"); }},
      {"no shortcut", with([](PanelInputs& in) { in.shortcutLabel.reset(); }),
       [](const PanelContent& c) { EXPECT_EQ(c.shortcutTitle, "Record"); }},
      {"a label is shown as it is", with([](PanelInputs& in) { in.shortcutLabel = "\u2303&"; }),
       [](const PanelContent& c) { EXPECT_EQ(c.shortcutTitle, "\u2303&"); }},
      {"error", with([](PanelInputs& in) { in.error = "Nope."; }),
       [](const PanelContent& c) { EXPECT_EQ(c.error, "Nope."); }},
      {"empty error text is still an error", with([](PanelInputs& in) { in.error = ""; }),
       [](const PanelContent& c) { EXPECT_EQ(c.error, ""); }},
      {"message", with([](PanelInputs& in) { in.message = "Stillhand is up to date."; }),
       [](const PanelContent& c) { EXPECT_EQ(c.message, "Stillhand is up to date."); }},
      {"untrusted shows the notice", with([](PanelInputs& in) { in.trusted = false; }),
       [](const PanelContent& c) { EXPECT_TRUE(c.permissionNotice); }},
      {"a pending request shows the notice though trusted",
       with([](PanelInputs& in) { in.needsPermission = true; }),
       [](const PanelContent& c) { EXPECT_TRUE(c.permissionNotice); }},
      {"newer release", with([](PanelInputs& in) {
         // Both inputs are needed for the update to show; the two rows after this one set one each
         // and expect none.
         in.latest = kNewer;
         in.isNewer = true;
       }),
       [](const PanelContent& c) {
         EXPECT_EQ(c.update, kNewer);
         EXPECT_FALSE(c.updateBusy);
         EXPECT_TRUE(c.checkEnabled);
       }},
      {"a release that is not newer", with([](PanelInputs& in) { in.latest = kNewer; }),
       [](const PanelContent& c) { EXPECT_FALSE(c.update); }},
      {"newer without a release", with([](PanelInputs& in) { in.isNewer = true; }),
       [](const PanelContent& c) { EXPECT_FALSE(c.update); }},
      {"installing", with([](PanelInputs& in) {
         in.latest = kNewer;
         in.isNewer = true;
         // Installing keeps the release on show and blocks a check without changing the button's
         // title, whereas a running check changes both title and state.
         in.busy = true;
       }),
       [](const PanelContent& c) {
         EXPECT_EQ(c.update, kNewer);
         EXPECT_TRUE(c.updateBusy);
         EXPECT_EQ(c.checkTitle, "Check for Updates");
         EXPECT_FALSE(c.checkEnabled) << "no check while installing";
       }},
      {"checking", with([](PanelInputs& in) { in.checking = true; }),
       [](const PanelContent& c) {
         EXPECT_EQ(c.checkTitle, "Checking\u2026");
         EXPECT_FALSE(c.checkEnabled);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(panelContent(row.in));
  }
}

TEST(PanelKeys, OnlyTheExactCombinationIsTheShortcut) {
  // The shortcut's modifiers use the kControlKey family of constants, while the key events below
  // use the kEventFlag family; keep each on its own side when adding rows.
  const Shortcut defaultShortcut{37, kControlKey | kOptionKey | kCommandKey, "Ctrl+Alt+Super+L"};
  using namespace platform;
  // This bit is set in a row that must still match, while an extra Shift must not. Comparing the
  // whole flags value would therefore fail: only the modifiers that can belong to a shortcut may
  // count.
  constexpr std::uint32_t kCapsLock = 0x10000;
  struct Row {
    const char* name;
    KeyDown key;
    bool expected;
  };
  const Row rows[] = {
      {"exact", {37, kEventFlagControl | kEventFlagOption | kEventFlagCommand}, true},
      {"caps lock doesn't count",
       {37, kEventFlagControl | kEventFlagOption | kEventFlagCommand | kCapsLock},
       true},
      {"Shift extra",
       {37, kEventFlagControl | kEventFlagOption | kEventFlagCommand | kEventFlagShift},
       false},
      {"one modifier short", {37, kEventFlagControl | kEventFlagCommand}, false},
      {"another key", {40, kEventFlagControl | kEventFlagOption | kEventFlagCommand}, false},
      {"no modifiers", {37, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(pressesShortcut(row.key, defaultShortcut), row.expected);
  }
}

TEST(Placement, UnderTheIconCentredAndOnScreen) {
  // The right edge of this screen allows a panel of width 280 to start at 1640 at most, and the
  // bottom edge allows a height of 400 to start at 680 at most.
  const QRect screen(0, 0, 1920, 1080);
  const QSize panel(280, 400);
  struct Row {
    const char* name;
    QRect screen;
    QRect anchor;
    QSize panel;
    QPoint expected;
  };
  // The panel is centred on the anchor with a gap of 4: for the first row x is 950 + 12 - 140 =
  // 822 and y is 0 + 24 + 4 = 28. A half is rounded up, so the clicked point's 860.5 becomes 861.
  // At the bottom, 1056 + 24 + 4 + 400 passes 1080, so the panel goes above, at 1056 - 4 - 400 =
  // 652. With no room on either side it is pushed up to fit, 500 - 400 = 100. When the panel is
  // larger than the screen, the top or left edge wins and the far side is cut off.
  const Row rows[] = {
      {"top panel, middle", screen, {950, 0, 24, 24}, panel, {822, 28}},
      {"top panel, right edge", screen, {1890, 0, 24, 24}, panel, {1640, 28}},
      {"top panel, left edge", screen, {2, 0, 24, 24}, panel, {0, 28}},
      {"bottom panel opens above", screen, {950, 1056, 24, 24}, panel, {822, 652}},
      {"bottom right corner", screen, {1896, 1056, 24, 24}, panel, {1640, 652}},
      {"a clicked point", screen, {1000, 10, 1, 1}, panel, {861, 15}},
      {"second screen to the right", {1920, 0, 1280, 1024}, {3180, 0, 24, 24}, panel, {2920, 28}},
      {"screen area below a top panel", {0, 30, 1920, 1050}, {950, 3, 24, 24}, panel, {822, 31}},
      {"no room either way keeps the top on screen",
       {0, 0, 800, 500},
       {300, 200, 24, 24},
       panel,
       {172, 100}},
      {"taller than the screen", {0, 0, 800, 300}, {300, 0, 24, 24}, panel, {172, 0}},
      {"wider than the screen", {0, 0, 200, 600}, {100, 0, 24, 24}, panel, {0, 28}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The position is in the same coordinates as the screen's rectangle, not relative to it: on
    // the second screen the right limit is 1920 + 1280 - 280 = 2920.
    EXPECT_EQ(panelPosition(row.anchor, row.panel, row.screen), row.expected);
  }
}

}  // namespace
}  // namespace stillhand::app
