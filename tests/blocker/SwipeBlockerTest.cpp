// The blocker's contract over a fake event tap.
#include <gtest/gtest.h>

#include "blocker/SwipeBlocker.h"
#include "platform/fake/FakeEventTap.h"

namespace stillhand {
namespace {

using platform::fake::fakeEventTapService;

// The blocker and the fake tap service are both shared by the whole process, so each test resets
// them before and after itself and leaves nothing for the next.
class SwipeBlockerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // Has to come first: stopping a running blocker records a disable call, which the clear below
    // then removes. The live count is not reset here but falls through this stop.
    SwipeBlocker::shared().stop();
    auto& tap = fakeEventTapService();
    tap.refuse = false;
    tap.created = 0;
    tap.enableCalls.clear();
  }
  SwipeBlocker& blocker = SwipeBlocker::shared();
  platform::fake::FakeEventTapService& tap = fakeEventTapService();
};

TEST_F(SwipeBlockerTest, StartsOnceAndStopsCleanly) {
  EXPECT_FALSE(blocker.running());
  EXPECT_TRUE(blocker.start());
  EXPECT_TRUE(blocker.running());
  EXPECT_TRUE(blocker.start()) << "a second start reports running";
  EXPECT_EQ(tap.created, 1) << "and makes no second tap";
  EXPECT_EQ(tap.enableCalls, (std::vector<bool>{true})) << "nor re-enables the first";
  blocker.stop();
  EXPECT_FALSE(blocker.running());
  EXPECT_EQ(tap.live, 0);
  EXPECT_EQ(tap.enableCalls, (std::vector<bool>{true, false}));
  blocker.stop();  // stopping a stopped blocker does nothing
  EXPECT_EQ(tap.enableCalls.size(), 2u);
}

TEST_F(SwipeBlockerTest, RefusedTapLeavesItStoppedAndALaterStartTriesAgain) {
  tap.refuse = true;
  EXPECT_FALSE(blocker.start());
  EXPECT_FALSE(blocker.running());
  EXPECT_TRUE(tap.enableCalls.empty());
  tap.refuse = false;
  EXPECT_TRUE(blocker.start());
  // The refused attempt is not counted, so the later start accounts for the only tap.
  EXPECT_EQ(tap.created, 1);
}

TEST_F(SwipeBlockerTest, StopThenStartMakesANewTap) {
  ASSERT_TRUE(blocker.start());
  blocker.stop();
  ASSERT_TRUE(blocker.start());
  // created counts taps over the whole test, while live counts those that exist now; two and one
  // show that the first tap was given up.
  EXPECT_EQ(tap.created, 2);
  EXPECT_EQ(tap.live, 1);
}

TEST_F(SwipeBlockerTest, CallbackCarriesOutTheDecision) {
  ASSERT_TRUE(blocker.start());
  EXPECT_EQ(tap.deliver(kSwipeEvent), TapVerdict::drop);
  EXPECT_EQ(tap.deliver(kScrollWheelEvent, {-5, 2, 0, 0, 0, 0}), TapVerdict::stripSideways);
  EXPECT_EQ(tap.deliver(kScrollWheelEvent, {0, 3, 0, 0, 0, 0}), TapVerdict::drop);
  EXPECT_EQ(tap.deliver(1), TapVerdict::pass);
}

TEST_F(SwipeBlockerTest, DisabledTapIsSwitchedOnAgainEveryTime) {
  ASSERT_TRUE(blocker.start());
  for (std::uint32_t type :
       {kTapDisabledByTimeout, kTapDisabledByUserInput, kTapDisabledByTimeout}) {
    EXPECT_EQ(tap.deliver(type), TapVerdict::reenableTap);
  }
  // The first entry comes from start, the other three from one notice each, the repeated time-out
  // included.
  EXPECT_EQ(tap.enableCalls, (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(blocker.running());
}

TEST_F(SwipeBlockerTest, DisabledNoticeWhileStoppedSwitchesNothingOn) {
  // Called directly, as no tap exists to deliver through. The verdict is the same as when running,
  // but it must not be acted on while stopped.
  EXPECT_EQ(SwipeBlocker::swipeTapCallback(kTapDisabledByTimeout, {}), TapVerdict::reenableTap);
  EXPECT_TRUE(tap.enableCalls.empty());
  EXPECT_EQ(tap.created, 0);
  EXPECT_FALSE(blocker.running());
}

}  // namespace
}  // namespace stillhand
