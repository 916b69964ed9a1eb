// A model on fresh fakes and a manual clock, one per test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "model/Bug.h"
#include "model/Model.h"
#include "platform/fake/FakeAppActivity.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeJournal.h"
#include "platform/fake/FakeKeyMonitor.h"
#include "platform/fake/FakeKeyValueStore.h"
#include "platform/fake/FakeKeyboardLayout.h"
#include "platform/fake/ManualMainQueue.h"

namespace stillhand::testing {

namespace fake = platform::fake;
using platform::Duration;
using platform::KeyDown;

// These are the flags a key press carries. A Shortcut stores a separate mask form, in which
// Ctrl+Alt+Super is 0x1900, so the two sets can't be swapped.
inline constexpr std::uint32_t kCtrl = platform::kEventFlagControl;
inline constexpr std::uint32_t kOpt = platform::kEventFlagOption;
inline constexpr std::uint32_t kShift = platform::kEventFlagShift;
inline constexpr std::uint32_t kCmd = platform::kEventFlagCommand;
inline constexpr std::uint32_t kCapsLockFlag = 0x10000;
inline constexpr std::uint32_t kDefaultMask = kControlKey | kOptionKey | kCommandKey;

// Public: table rows and the random run drive the fakes from outside the test body.
class ModelFixture : public ::testing::Test {
 public:
  // The journal outlives a single test, so it is emptied here. The bug count is only remembered,
  // since TearDown compares the difference.
  void SetUp() override {
    fake::journal().clear();
    bugsAtStart_ = reportedBugs();
  }
  void TearDown() override {
    EXPECT_EQ(reportedBugs(), bugsAtStart_) << "the model reported a bug";
  }

  // Start-up sees whatever a test has set on the fakes before this call. Subscribing comes after
  // construction, so notifications leaves start-up out. Call destroy() before a second make(), or
  // the new model is built on the same fakes while the old one is still alive.
  Model& make() {
    model_ = std::make_unique<Model>(ModelServices{access, blocker, queue, store, hotKeys, monitor,
                                                   layout, activity, [this] { ++updateChecks; }});
    subscription_ = model_->subscribe([this] { ++notifications; });
    return *model_;
  }
  Model& model() { return *model_; }
  // The subscription goes first, while the model it was taken from still exists.
  void destroy() {
    subscription_.reset();
    model_.reset();
  }

  // The user presses the current global shortcut.
  bool pressShortcut() {
    const Shortcut& s = *model_->shortcut();
    return hotKeys.press(s.keyCode, s.modifiers);
  }
  // Gives nullopt both for a missing key and for a value that isn't bytes, such as Text.
  std::optional<std::string> stored() {
    const auto it = store.values.find(std::string(kShortcutKey));
    if (it == store.values.end()) return std::nullopt;
    if (const auto* bytes = std::get_if<std::string>(&it->second)) return *bytes;
    return std::nullopt;
  }

  fake::FakeInputAccess access;
  fake::FakeEventTapService tap;
  SwipeBlocker blocker{tap};
  fake::ManualMainQueue queue;
  fake::FakeKeyValueStore store;
  fake::FakeHotKeyService hotKeys;
  fake::FakeKeyMonitor monitor;
  fake::FakeKeyboardLayout layout;
  fake::FakeAppActivity activity;
  int updateChecks = 0;
  int notifications = 0;

 private:
  // Declared after the fakes so that it is destroyed before them; subscription_ follows it and so
  // goes earlier still.
  std::unique_ptr<Model> model_;
  ObservableObject::Subscription subscription_;
  int bugsAtStart_ = 0;
};

}  // namespace stillhand::testing
