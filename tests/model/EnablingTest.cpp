// Switching blocking on and off: the Off / On / Waiting machine and the permission poll.
#include <functional>
#include <vector>

#include "ModelFixture.h"

namespace stillhand::testing {
namespace {

using Enabling = ModelFixture;

// Drives the model's switch between off, waiting and on, with access, tap and time in the test's
// hands. A switch-on either starts the blocker or prompts and leaves one poll timer, whose ticks
// try again each second until it succeeds or the switch goes off. Time passes only through
// queue.advance, and a lost tap is handled only once the queue runs. make() has to come before
// model() is used, and destroy() before a second make() in the same test.
TEST_F(Enabling, SwitchOnWithAccessStartsTheBlocker) {
  access.granted = true;
  make();
  model().setEnabled(true);
  EXPECT_EQ(model().blockingState(), BlockingState::on);
  EXPECT_TRUE(model().enabled());
  EXPECT_FALSE(model().needsPermission());
  EXPECT_TRUE(blocker.running());
  EXPECT_EQ(tap.created, 1);
  EXPECT_EQ(access.prompts, 0);
  EXPECT_EQ(queue.liveTimers(), 0);
}

// While waiting, enabled stays false: it tells whether blocking is on, not what the user asked
// for. The wish shows in needsPermission and in the one live timer.
TEST_F(Enabling, SwitchOnWithoutAccessPromptsOnceAndPollsOnce) {
  make();
  model().setEnabled(true);
  EXPECT_EQ(model().blockingState(), BlockingState::waiting);
  EXPECT_FALSE(model().enabled());
  EXPECT_TRUE(model().needsPermission());
  EXPECT_FALSE(model().trusted());
  EXPECT_EQ(tap.created, 0) << "the blocker is not asked without access";
  EXPECT_EQ(access.prompts, 1);
  EXPECT_EQ(queue.liveTimers(), 1);

  model().setEnabled(true);  // again while waiting: a new prompt, no second poll
  EXPECT_EQ(access.prompts, 2);
  EXPECT_EQ(queue.liveTimers(), 1);
  EXPECT_TRUE(model().needsPermission());
}

TEST_F(Enabling, AccessGrantedWhileWaitingSwitchesOnAtTheNextTick) {
  make();
  model().setEnabled(true);
  // The ticks fall at 1000 and 2000 ms, which leaves the poll halfway to the third.
  queue.advance(Duration(2500));  // two ticks, still refused
  EXPECT_EQ(model().blockingState(), BlockingState::waiting);
  EXPECT_EQ(access.prompts, 1) << "a tick without access does not prompt";

  access.granted = true;
  // Brings the clock to 2999 ms; the single millisecond after it reaches the tick at 3000.
  queue.advance(Duration(499));
  EXPECT_FALSE(model().enabled()) << "nothing happens between ticks";
  queue.advance(Duration(1));
  EXPECT_EQ(model().blockingState(), BlockingState::on);
  EXPECT_TRUE(model().enabled());
  EXPECT_TRUE(model().trusted());
  EXPECT_FALSE(model().needsPermission());
  EXPECT_TRUE(blocker.running());
  EXPECT_EQ(queue.liveTimers(), 0);
  EXPECT_EQ(access.prompts, 1);

  queue.advance(Duration(5000));  // the poll is over
  EXPECT_TRUE(model().enabled());
  // Still the first tap after five more seconds, so no leftover tick started the blocker again.
  EXPECT_EQ(tap.created, 1);
}

TEST_F(Enabling, TapThatCannotBeMadeIsTreatedAsMissingAccessAndRetriedEachTick) {
  access.granted = true;
  tap.refuse = true;
  make();
  model().setEnabled(true);
  EXPECT_EQ(model().blockingState(), BlockingState::waiting);
  // Access is there, so waiting comes from the refused tap alone.
  EXPECT_TRUE(model().trusted());
  EXPECT_EQ(access.prompts, 1);

  queue.advance(Duration(3000));  // each tick finds access, tries, fails, prompts again
  // One prompt from the switch-on and one from each of three ticks. A tick that finds no access
  // stays silent; one that finds it and still fails prompts.
  EXPECT_EQ(access.prompts, 4);
  EXPECT_EQ(queue.liveTimers(), 1);
  EXPECT_FALSE(blocker.running());

  tap.refuse = false;
  queue.advance(Duration(1000));
  EXPECT_EQ(model().blockingState(), BlockingState::on);
  EXPECT_EQ(queue.liveTimers(), 0);
}

// The input service dropped the hold and refused it back: the switch must not stay on while
// nothing is blocked. Shown as waiting, and blocking comes back by itself once a tap can be
// made again. A loss reported for a tap that was stopped or replaced since changes nothing.
TEST_F(Enabling, ALostTapShowsAsWaitingUntilATapCanBeMadeAgain) {
  access.granted = true;
  make();
  model().setEnabled(true);
  ASSERT_TRUE(tap.lose());
  EXPECT_TRUE(model().enabled()) << "handled as a job of its own, never inside the tap";
  // The loss is only queued so far, so the old tap still counts as live until runPending.
  EXPECT_EQ(tap.live, 1);
  tap.refuse = true;  // the service still refuses
  queue.runPending();
  EXPECT_EQ(model().blockingState(), BlockingState::waiting);
  EXPECT_FALSE(model().enabled());
  EXPECT_TRUE(model().needsPermission());
  EXPECT_FALSE(blocker.running());
  EXPECT_EQ(tap.live, 0);
  // Two more ticks that are refused; the poll must outlast them for the recovery below.
  queue.advance(Duration(2000));
  EXPECT_FALSE(model().enabled());
  tap.refuse = false;
  queue.advance(Duration(1000));
  EXPECT_EQ(model().blockingState(), BlockingState::on);
  // The first tap and the one after recovery: refused attempts do not count as created.
  EXPECT_EQ(tap.created, 2);

  struct Row {
    const char* name;
    std::function<void()> meanwhile;  // between the loss and its handling
    BlockingState after;
  };
  for (const Row& row :
       {Row{"switched off", [&] { model().setEnabled(false); }, BlockingState::off},
        Row{"switched off and on: a new tap",
            [&] {
              model().setEnabled(false);
              model().setEnabled(true);
            },
            BlockingState::on}}) {
    SCOPED_TRACE(row.name);
    // The first row ends switched off, so each round switches on again before it loses a tap.
    // Where blocking is already on this changes nothing.
    model().setEnabled(true);
    // Read after the switch-on, so that only taps made from the loss onwards are counted.
    const int created = tap.created;
    ASSERT_TRUE(tap.lose());
    row.meanwhile();
    queue.runPending();
    EXPECT_EQ(model().blockingState(), row.after);
    EXPECT_EQ(blocker.running(), row.after == BlockingState::on);
    // The one new tap in the second row comes from the row's own switch-on. Were the old loss
    // applied to it, a further tap or a waiting state would follow.
    EXPECT_EQ(tap.created, created + (row.after == BlockingState::on ? 1 : 0));
  }
}

TEST_F(Enabling, SwitchOffWhileWaitingEndsThePollWithoutPromptOrAccessCheck) {
  make();
  model().setEnabled(true);
  // Taken after the switch-on, which reads access itself; the switch-off must add no check to it.
  const int checks = access.checks;
  access.granted = true;  // granted meanwhile, but not read: trusted keeps its last value
  model().setEnabled(false);
  EXPECT_EQ(model().blockingState(), BlockingState::off);
  EXPECT_FALSE(model().needsPermission());
  EXPECT_FALSE(model().trusted());
  EXPECT_EQ(access.checks, checks);
  EXPECT_EQ(access.prompts, 1);
  EXPECT_EQ(queue.liveTimers(), 0);
  queue.advance(Duration(5000));
  EXPECT_FALSE(model().enabled()) << "no tick may switch on after a switch-off";
}

TEST_F(Enabling, SwitchOffStopsTheBlockerBeforeEnabledTurnsFalse) {
  access.granted = true;
  make();
  model().setEnabled(true);
  std::vector<std::pair<bool, bool>> seen;  // (enabled as stored, blocker running) per notice
  auto watch = model().subscribe([&] { seen.emplace_back(model().enabled(), blocker.running()); });
  model().setEnabled(false);
  // Without any notice, front() below would read from an empty vector.
  ASSERT_FALSE(seen.empty());
  // The pair (true, false) can only be seen if the blocker stops first. In the other order a
  // listener could be told that blocking is off while it still runs.
  EXPECT_EQ(seen.front(), std::make_pair(true, false))
      << "the first notice of the switch-off comes after the blocker stopped";
  EXPECT_FALSE(blocker.running());
  EXPECT_EQ(tap.live, 0);
}

// Repeated switches notify every assignment, also when nothing changes.
TEST_F(Enabling, RepeatedSwitchesAreHarmlessAndStillNotify) {
  struct Row {
    const char* name;
    bool startOn;
    bool on;
    int notices;  // trusted, enabled, needsPermission as assigned
  };
  // Switching off does not read access and so leaves trusted unassigned: two notices instead of
  // three.
  for (const Row row : {Row{"off, switched off again", false, false, 2},
                        Row{"on, switched on again", true, true, 3}}) {
    SCOPED_TRACE(row.name);
    access.granted = true;
    make();
    if (row.startOn) model().setEnabled(true);
    const int created = tap.created;
    const auto enables = tap.enableCalls.size();
    // Reset after the setup, so that only the repeated switch is counted.
    notifications = 0;
    model().setEnabled(row.on);
    EXPECT_EQ(notifications, row.notices);
    EXPECT_EQ(model().enabled(), row.on);
    EXPECT_EQ(tap.created, created) << "a running blocker is not restarted";
    EXPECT_EQ(tap.enableCalls.size(), enables);
    EXPECT_EQ(access.prompts, 0);
    destroy();
    // The blocker belongs to the fixture and outlives the model, so it is stopped here to let the
    // next row start from rest.
    blocker.stop();
  }
}

// A repeated switch-on reads access again, so trusted turns false, but a running blocker is left
// alone. Going to waiting here would prompt and start a poll although blocking still works.
TEST_F(Enabling, SwitchOnWhileOnKeepsTheBlockerWhenAccessWasWithdrawn) {
  access.granted = true;
  make();
  model().setEnabled(true);
  access.granted = false;
  model().setEnabled(true);
  EXPECT_EQ(model().blockingState(), BlockingState::on);
  EXPECT_FALSE(model().trusted());
  EXPECT_TRUE(model().enabled());
  EXPECT_TRUE(blocker.running());
  EXPECT_EQ(access.prompts, 0);
  EXPECT_EQ(queue.liveTimers(), 0);
}

TEST_F(Enabling, RefreshPermissionNeverPromptsNorSwitches) {
  make();
  model().setEnabled(true);
  access.granted = true;
  const int prompts = access.prompts;
  notifications = 0;
  model().refreshPermission();
  EXPECT_TRUE(model().trusted());
  // The one notice is for trusted; enabled and needsPermission are not assigned.
  EXPECT_EQ(notifications, 1);
  EXPECT_FALSE(model().enabled());
  EXPECT_TRUE(model().needsPermission());
  EXPECT_EQ(access.prompts, prompts);
  queue.advance(Duration(1000));  // the switch-on follows from the tick
  EXPECT_TRUE(model().enabled());
}

// A press switches off only when blocking is on. Waiting counts as not on, so a press then tries
// again instead of giving up.
TEST_F(Enabling, HotKeyPressesAlternateAndRetryWhileWaiting) {
  make();
  EXPECT_TRUE(pressShortcut());
  EXPECT_EQ(model().blockingState(), BlockingState::waiting);
  EXPECT_TRUE(pressShortcut());  // a new switch-on attempt
  EXPECT_EQ(access.prompts, 2);
  EXPECT_EQ(queue.liveTimers(), 1);

  access.granted = true;
  // Switches on at once, without waiting for the poll's next tick.
  EXPECT_TRUE(pressShortcut());
  EXPECT_EQ(model().blockingState(), BlockingState::on);
  EXPECT_TRUE(pressShortcut());
  EXPECT_EQ(model().blockingState(), BlockingState::off);
  EXPECT_FALSE(blocker.running());
  EXPECT_TRUE(pressShortcut());
  EXPECT_EQ(model().blockingState(), BlockingState::on);
}

TEST_F(Enabling, GoneModelLeavesHarmlessHandlers) {
  make();
  model().setEnabled(true);
  // Access is missing, so the poll is running, and recording adds a monitor: the model goes away
  // with both still in use.
  model().startRecording();
  destroy();
  EXPECT_EQ(queue.liveTimers(), 0);
  EXPECT_EQ(monitor.installed(), 0u);
  EXPECT_FALSE(hotKeys.handlerInstalled());
  EXPECT_TRUE(hotKeys.registered().empty());
  // Sets off what the model used to listen to and lets five seconds pass; a handler still holding
  // the model would now reach a destroyed object.
  activity.resignActive();
  queue.advance(Duration(5000));
  EXPECT_EQ(updateChecks, 1) << "the update check holds nothing of the model";
}

}  // namespace
}  // namespace stillhand::testing
