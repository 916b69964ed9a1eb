// A desktop that answers a registration later (the portal): pending shows no error, the
// answer then counts as if it had come at once, and stale answers are ignored.
#include "ModelFixture.h"

namespace stillhand::testing {
namespace {

class PendingRegistration : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    hotKeys.answerLater = true;
  }
};

TEST_F(PendingRegistration, TheAnswerSetsTheErrorAsAnImmediateOneWould) {
  struct Case {
    platform::HotKeyStatus answer;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {platform::kHotKeyRegistered, std::nullopt},
      {platform::kHotKeyRefused, std::string(kRefusedShortcutText)},
      {platform::kHotKeyNoService, std::string(kNoShortcutServiceText)},
      {platform::kHotKeyNotGranted, std::string(kNotGrantedShortcutText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Model& m = make();
    EXPECT_FALSE(m.error()) << "pending shows no error";
    // Start-up registered twice; the first registration was replaced by the second.
    ASSERT_EQ(hotKeys.pendingCount(), 1u);
    const int before = notifications;
    ASSERT_TRUE(hotKeys.answer(c.answer));
    EXPECT_EQ(m.error(), c.error);
    EXPECT_GT(notifications, before);
    EXPECT_EQ(pressShortcut(), c.answer == platform::kHotKeyRegistered);
    destroy();
  }
}

TEST_F(PendingRegistration, AnAnswerToAReplacedOrDroppedRegistrationIsIgnored) {
  hotKeys.answerLater = false;
  hotKeys.noService = true;
  Model& m = make();
  ASSERT_EQ(m.error(), std::string(kNoShortcutServiceText));

  // The service turns up: registered then, pending, and the error goes at once.
  hotKeys.answerLater = true;
  hotKeys.appear();
  EXPECT_FALSE(m.error());
  ASSERT_EQ(hotKeys.pendingCount(), 1u);

  // A recording releases the key before the answer comes: the late answer is not ours.
  m.startRecording();
  EXPECT_EQ(hotKeys.pendingCount(), 0u);
  m.cancelRecording();
  ASSERT_EQ(hotKeys.pendingCount(), 1u);
  ASSERT_TRUE(hotKeys.answer(platform::kHotKeyRegistered));
  EXPECT_FALSE(m.error());
  EXPECT_TRUE(pressShortcut());
  EXPECT_TRUE(m.enabled() || m.needsPermission());
}

TEST_F(PendingRegistration, AServiceThatAppearsDuringARecordingWaitsForItsEnd) {
  hotKeys.noService = true;
  hotKeys.answerLater = false;
  Model& m = make();
  m.startRecording();
  const int calls = hotKeys.registerCalls;
  hotKeys.appear();
  EXPECT_EQ(hotKeys.registerCalls, calls) << "the recording keeps the key free";
  EXPECT_TRUE(m.recording());
  m.cancelRecording();
  EXPECT_FALSE(m.error());
  EXPECT_TRUE(pressShortcut());
}

}  // namespace
}  // namespace stillhand::testing
