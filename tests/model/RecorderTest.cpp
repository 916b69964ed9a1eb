// Recording a new shortcut through the key monitor, its labels, and hot-key refusals.
#include "ModelFixture.h"

namespace stillhand::testing {
namespace {

using Recorder = ModelFixture;

constexpr std::uint16_t kL = 37, kK = 40, kSpace = 49, kReturn = 36, kF5 = 96, kQuote = 39,
                        kHome = 115, kEsc = 53;

// Each press goes the whole way: monitor, shortcut, store and registration. The store is kept
// between rows, so a later row starts from the shortcut the row before it saved and has to replace
// it.
TEST_F(Recorder, LabelsAndMasksFromKeyPresses) {
  struct Row {
    const char* name;
    std::uint16_t keyCode;
    std::uint32_t flags;
    std::uint32_t mask;
    const char* label;
  };
  // The expected mask is the sum of the modifier bits: 0x1000 Ctrl, 0x800 Alt, 0x200 Shift and
  // 0x100 Super, so all four give 0x1B00. The label keeps that same order however the flags are
  // combined.
  const Row rows[] = {
      {"the default combination", kL, kCtrl | kOpt | kCmd, 0x1900, "Ctrl+Alt+Super+L"},
      {"shift alone", kL, kShift, 0x200, "Shift+L"},
      {"all four in label order", kL, kCmd | kShift | kOpt | kCtrl, 0x1B00,
       "Ctrl+Alt+Shift+Super+L"},
      {"named key Space", kSpace, kCmd, 0x100, "Super+Space"},
      {"named key F5", kF5, kCtrl, 0x1000, "Ctrl+F5"},
      {"named key Return", kReturn, kOpt, 0x800, "Alt+Enter"},
      {"letter from the layout", kK, kCmd, 0x100, "Super+K"},
      {"caps lock and other flags ignored", kK, kCmd | kCapsLockFlag | 0x800000, 0x100, "Super+K"},
      {"unshifted text, not the shifted one", 18, kShift, 0x200, "Shift+1"},
      {"key without text", kHome, kCtrl, 0x1000, "Ctrl+?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    model().startRecording();
    EXPECT_FALSE(monitor.type(KeyDown{row.keyCode, row.flags})) << "the press is swallowed";
    const Shortcut expected{row.keyCode, row.mask, row.label};
    EXPECT_EQ(model().shortcut(), expected);
    EXPECT_FALSE(model().recording());
    EXPECT_EQ(monitor.installed(), 0u);
    // Decoding what was stored shows that the next start would read the same shortcut back, label
    // included.
    EXPECT_EQ(decodeShortcut(*stored()), expected) << "saved";
    const std::vector<fake::FakeHotKeyService::Combination> combination{{row.keyCode, row.mask}};
    EXPECT_EQ(hotKeys.registered(), combination);
    EXPECT_FALSE(model().error());
    destroy();
  }
}

TEST_F(Recorder, LabelsFollowTheActiveLayout) {
  // A key whose text is empty adds neither a plus sign nor a question mark, unlike the key without
  // text in the table above, which gives "Ctrl+?".
  struct Row {
    const char* name;
    std::string text;  // what the key at kQuote produces in the layout
    const char* label;
  };
  for (const Row& row :
       {Row{"German ä", "ä", "Super+Ä"}, Row{"sharp s upper-cases to SS", "ß", "Super+SS"},
        Row{"empty text leaves the words alone", "", "Super"}}) {
    SCOPED_TRACE(row.name);
    layout.keys[kQuote] = row.text;
    make();
    model().startRecording();
    monitor.type(KeyDown{kQuote, kCmd});
    EXPECT_EQ(model().shortcut()->label, row.label);
    destroy();
  }
}

TEST_F(Recorder, KeyWithoutModifierBeepsAndKeepsRecording) {
  make();
  model().startRecording();
  // Caps lock doesn't count as a modifier, so this press is refused. It is still swallowed, or the
  // letter would reach whatever has the focus.
  EXPECT_FALSE(monitor.type(KeyDown{kL, kCapsLockFlag}));
  EXPECT_EQ(activity.beeps, 1);
  EXPECT_TRUE(model().recording());
  EXPECT_EQ(monitor.installed(), 1u);
  EXPECT_EQ(model().shortcut(), defaultShortcut());

  // The same recording goes on and takes the next valid press, without another beep.
  monitor.type(KeyDown{kL, kShift});
  EXPECT_EQ(model().shortcut(), (Shortcut{kL, kShiftKey, "Shift+L"}));
  EXPECT_EQ(activity.beeps, 1);
}

TEST_F(Recorder, RecordingReleasesTheHotKeySoItsPressReachesTheRecorder) {
  make();
  model().startRecording();
  EXPECT_TRUE(hotKeys.registered().empty());
  // Nothing is registered during a recording, so the press can't switch blocking on and remains
  // free for the recorder to catch.
  EXPECT_FALSE(pressShortcut());
  EXPECT_FALSE(model().enabled());
}

TEST_F(Recorder, EveryWayOfCancellingRegistersTheOldShortcutAgain) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing: they get the fixture
    // as an argument and reach its public fakes through it.
    void (*cancel)(Recorder&);
  };
  const Row rows[] = {
      {"Escape",
       [](Recorder& t) {
         // Bare Escape has no modifier, so it must be recognised before the check that beeps; the
         // count of beeps below stays 0 for this reason.
         EXPECT_FALSE(t.monitor.type(KeyDown{kEsc, 0}));
       }},
      {"Escape with Command held",
       [](Recorder& t) {
         // With a modifier held, any ordinary key would be accepted as a shortcut. Escape has to
         // cancel here as well.
         t.monitor.type(KeyDown{kEsc, kCmd});
       }},
      {"the panel's button", [](Recorder& t) { t.model().cancelRecording(); }},
      {"losing focus", [](Recorder& t) { t.activity.resignActive(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    model().startRecording();
    row.cancel(*this);
    EXPECT_FALSE(model().recording());
    EXPECT_EQ(monitor.installed(), 0u);
    EXPECT_EQ(model().shortcut(), defaultShortcut()) << "Escape never becomes the shortcut";
    EXPECT_EQ(hotKeys.registered(),
              (std::vector<fake::FakeHotKeyService::Combination>{{37, 6400}}));
    EXPECT_EQ(activity.beeps, 0);
    destroy();
  }
}

TEST_F(Recorder, StartingTwiceOrCancellingWhileIdleDoesNothing) {
  make();
  model().cancelRecording();
  EXPECT_EQ(hotKeys.registered().size(), 1u);
  auto entries = fake::journal().size();
  model().startRecording();
  // The first start rightly writes to the journal, so the baseline is taken after it. Only the
  // second start must leave no trace.
  entries = fake::journal().size();
  notifications = 0;
  model().startRecording();
  EXPECT_EQ(fake::journal().size(), entries);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(monitor.installed(), 1u);
}

TEST_F(Recorder, NoMonitorTokenLeavesARecordingThatCanStillBeCancelled) {
  monitor.refuse = true;
  make();
  model().startRecording();
  EXPECT_TRUE(model().recording());
  // True means the press was not swallowed, the opposite of what an installed monitor returns
  // while recording.
  EXPECT_TRUE(monitor.type(KeyDown{kK, kCmd})) << "no monitor: the press goes on as usual";
  model().cancelRecording();
  EXPECT_FALSE(model().recording());
  // No token was handed out, so cancelling must not try to give one back.
  EXPECT_EQ(monitor.unknownRemovals, 0);
  EXPECT_EQ(hotKeys.registered().size(), 1u);
}

TEST_F(Recorder, RefusalIsShownThenClearedByARetryThatWorks) {
  // The other program holds Ctrl+Alt+K only. The default shortcut registers normally at start-up,
  // and the refusal comes with the recording.
  hotKeys.takenByOthers = {{kK, kControlKey | kOptionKey}};
  make();
  model().startRecording();
  monitor.type(KeyDown{kK, kCtrl | kOpt});
  EXPECT_EQ(model().shortcut()->label, "Ctrl+Alt+K") << "a refused shortcut is still shown";
  EXPECT_EQ(decodeShortcut(*stored())->label, "Ctrl+Alt+K") << "and stored";
  EXPECT_EQ(model().error(), std::string(kRefusedShortcutText));
  EXPECT_TRUE(hotKeys.registered().empty()) << "not even the old combination stays";
  EXPECT_FALSE(pressShortcut());

  // A cancelled recording tries the same combination again.
  model().startRecording();
  // Cancelling registers the current shortcut again, which is the refused one, so the error comes
  // back while the combination is still taken.
  model().cancelRecording();
  EXPECT_EQ(model().error(), std::string(kRefusedShortcutText));

  hotKeys.takenByOthers.clear();  // the other program let go
  model().startRecording();
  // Losing focus cancels the recording and so retries the registration. This time it works and
  // clears the error.
  activity.resignActive();
  EXPECT_FALSE(model().error());
  EXPECT_TRUE(pressShortcut());

  // Refused again, then a different combination is accepted and clears the message.
  hotKeys.takenByOthers = {{kK, kCommandKey}};
  model().startRecording();
  // Super+K is refused, so the model holds an error again when the next recording starts.
  monitor.type(KeyDown{kK, kCmd});
  EXPECT_TRUE(model().error());
  model().startRecording();
  monitor.type(KeyDown{kL, kShift});
  EXPECT_FALSE(model().error());
  EXPECT_EQ(hotKeys.registered(),
            (std::vector<fake::FakeHotKeyService::Combination>{{kL, kShiftKey}}));
}

TEST_F(Recorder, SuccessfulRegistrationNotifiesEvenWhenErrorWasAbsent) {
  make();
  model().startRecording();
  // Reset after the start, so that the 2 below counts the cancellation alone.
  notifications = 0;
  model().cancelRecording();
  EXPECT_EQ(notifications, 2);  // recording, then error assigned absent again
}

TEST_F(Recorder, RecordingTheCurrentShortcutAgainSavesAndRegistersAgain) {
  make();
  const int writes = store.writes;
  const int registers = hotKeys.registerCalls;
  model().startRecording();
  // The press equals the default already in use. The model must not skip it as unchanged: the
  // recording released the hot key, and without a new registration it would stay dead.
  monitor.type(KeyDown{kL, kCtrl | kOpt | kCmd});
  EXPECT_EQ(store.writes, writes + 1);
  EXPECT_EQ(hotKeys.registerCalls, registers + 1);
  EXPECT_EQ(model().shortcut(), defaultShortcut());
}

}  // namespace
}  // namespace stillhand::testing
