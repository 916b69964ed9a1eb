// The model's start-up: its order, the stored shortcut, the deferred update check.
#include <vector>

#include "ModelFixture.h"

namespace stillhand::testing {
namespace {

using Startup = ModelFixture;

// The exact text the model writes, compared byte for byte, so member order and spacing matter. The
// modifiers are 0x1900, that is 4096 + 2048 + 256 = 6400.
const std::string kDefaultJson = R"({"keyCode":37,"modifiers":6400,"label":"Ctrl+Alt+Super+L"})";

TEST_F(Startup, RunsItsStepsInOrder) {
  make();
  // The whole journal is compared, so an extra, missing or moved step fails. The second
  // registration first releases the first, which leaves one in place at the end.
  const std::vector<std::string> expected = {
      "hotkey.install",                                      // the hot key with its handler
      "store.read shortcut.v1",                              // the stored shortcut …
      "store.write shortcut.v1",                             // … assigned, so saved
      "hotkey.register 37 6400",                             // … and registered
      "hotkey.unregister",       "hotkey.register 37 6400",  // the second registration
      "activity.subscribe",                                  // the resign-active handler
  };
  EXPECT_EQ(fake::journal(), expected);
  EXPECT_EQ(access.checks, 1) << "trusted is read once, before everything else";
  EXPECT_EQ(hotKeys.registered().size(), 1u);
  EXPECT_EQ(queue.scheduledCount(), 1u) << "the deferred update check";
}

TEST_F(Startup, BlockingStaysOffAndNothingPrompts) {
  for (const bool granted : {false, true}) {
    SCOPED_TRACE(granted);
    // Replacing the whole fake also resets its counters, so the prompt count below belongs to this
    // round alone.
    access = {};
    access.granted = granted;
    make();
    EXPECT_EQ(model().trusted(), granted);
    EXPECT_FALSE(model().enabled());
    EXPECT_FALSE(model().needsPermission());
    EXPECT_FALSE(model().recording());
    EXPECT_FALSE(model().error());
    // Ten seconds pass the deferred update check as well, which shows that elapsed time alone
    // neither switches blocking on nor asks for permission.
    queue.advance(Duration(10'000));
    EXPECT_FALSE(model().enabled());
    EXPECT_EQ(access.prompts, 0);
    EXPECT_EQ(tap.created, 0);
    destroy();
  }
}

TEST_F(Startup, ChecksForUpdatesOnceThreeSecondsLaterWhateverTheState) {
  access.granted = true;
  make();
  model().setEnabled(true);
  // Stops one millisecond short of the 3000 ms, and the next advance reaches it exactly. The
  // further minute shows that the check doesn't repeat.
  queue.advance(Duration(2999));
  EXPECT_EQ(updateChecks, 0);
  queue.advance(Duration(1));
  EXPECT_EQ(updateChecks, 1);
  queue.advance(Duration(60'000));
  EXPECT_EQ(updateChecks, 1);
}

TEST_F(Startup, EmptyStoreGetsTheDefaultStoredAndRegistered) {
  make();
  EXPECT_EQ(model().shortcut(), defaultShortcut());
  EXPECT_EQ(stored(), kDefaultJson);
  EXPECT_EQ(hotKeys.registered(), (std::vector<fake::FakeHotKeyService::Combination>{{37, 6400}}));
  EXPECT_FALSE(model().error());
}

TEST_F(Startup, LoadsWhatIsStoredOrFallsBackToTheDefault) {
  struct Row {
    const char* name;
    // The type held matters as well as the content: a std::string counts as bytes and is decoded,
    // while Text is rejected even with valid JSON in it.
    fake::FakeKeyValueStore::Value stored;
    Shortcut expected;
    // Start-up saves whatever it ends up with, so a valid value comes back in the model's own
    // member order and an unusable one is overwritten by the default.
    std::string storedAfter;
  };
  // The recorder would write "Super+K" for this key. A stored label is kept as it was read and not
  // worked out again from the key and mask.
  const Shortcut cmdK{40, kCommandKey, "⌘K"};
  const std::string cmdKJson = R"({"keyCode":40,"modifiers":256,"label":"⌘K"})";
  // Every member must be present with a fitting type, or the whole value gives way to the default;
  // nothing is repaired singly. The garbage row passes its length, 1 + 1 + 8 = 10, because a
  // string built from the literal alone would end at the leading zero byte.
  const Row rows[] = {
      {"valid", cmdKJson, cmdK, cmdKJson},
      {"members in another order", R"({"label":"⌘K","modifiers":256,"keyCode":40})", cmdK,
       cmdKJson},
      {"extra member is dropped on re-save",
       R"({"version":2,"keyCode":40,"modifiers":256,"label":"⌘K"})", cmdK, cmdKJson},
      {"label that doesn't match is kept", R"({"keyCode":40,"modifiers":256,"label":"nope"})",
       Shortcut{40, 256, "nope"}, R"({"keyCode":40,"modifiers":256,"label":"nope"})"},
      {"label missing", R"({"keyCode":40,"modifiers":256})", defaultShortcut(), kDefaultJson},
      {"keyCode as text", R"({"keyCode":"40","modifiers":256,"label":"⌘K"})", defaultShortcut(),
       kDefaultJson},
      {"keyCode negative", R"({"keyCode":-1,"modifiers":256,"label":"⌘K"})", defaultShortcut(),
       kDefaultJson},
      {"not JSON", std::string("\x00\xff garbage", 10), defaultShortcut(), kDefaultJson},
      {"a text value, not bytes", fake::FakeKeyValueStore::Text{cmdKJson}, defaultShortcut(),
       kDefaultJson},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Assigning the whole map removes what the row before saved.
    store.values = {{std::string(kShortcutKey), row.stored}};
    make();
    EXPECT_EQ(model().shortcut(), row.expected);
    EXPECT_EQ(stored(), row.storedAfter);
    const std::vector<fake::FakeHotKeyService::Combination> combination{
        {row.expected.keyCode, row.expected.modifiers}};
    EXPECT_EQ(hotKeys.registered(), combination);
    destroy();
  }
}

TEST_F(Startup, RefusedStoredShortcutIsKeptAndReported) {
  store.values = {{std::string(kShortcutKey), R"({"keyCode":40,"modifiers":256,"label":"⌘K"})"}};
  hotKeys.takenByOthers = {{40, 256}};
  make();
  // A refusal is no reason to fall back to the default: that is only for stored values that can't
  // be decoded.
  EXPECT_EQ(model().shortcut()->label, "⌘K");
  EXPECT_EQ(model().error(), std::string(kRefusedShortcutText));
  EXPECT_TRUE(hotKeys.registered().empty());
}

TEST_F(Startup, DesktopWithoutShortcutServiceSaysSo) {
  hotKeys.noService = true;
  make();
  EXPECT_EQ(model().error(), std::string(kNoShortcutServiceText));
  // Start-up saves before it registers, so a failed registration can't keep the shortcut out of
  // the store.
  EXPECT_EQ(stored(), kDefaultJson) << "the shortcut is stored all the same";
}

TEST_F(Startup, LosingFocusOutsideARecordingChangesNothing) {
  make();
  const auto entries = fake::journal().size();
  notifications = 0;
  // The handler is installed from start-up on, so it must check for a running recording. Otherwise
  // each loss of focus would register the hot key again.
  activity.resignActive();
  EXPECT_EQ(fake::journal().size(), entries);
  EXPECT_EQ(notifications, 0);
}

}  // namespace
}  // namespace stillhand::testing
