// The hot key over the hot-key service.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/FakeHotKeys.h"
#include "shortcut/HotKey.h"

namespace stillhand {
namespace {

using platform::fake::FakeHotKeyService;
using Combinations = std::vector<FakeHotKeyService::Combination>;

// registerKey replaces rather than adds: the same combination again, or a different one, ends with
// one entry in the service. The whole list is compared each time, so a duplicate or a left-over 37
// would show.
TEST(HotKey, RegisteringTwiceLeavesOneRegistration) {
  FakeHotKeyService service;
  HotKey hotKey(service);
  EXPECT_EQ(hotKey.registerKey(37, 0x1900), 0);
  EXPECT_EQ(hotKey.registerKey(37, 0x1900), 0);
  EXPECT_EQ(service.registered(), (Combinations{{37, 0x1900}}));
  EXPECT_EQ(hotKey.registerKey(40, 0x100), 0);
  EXPECT_EQ(service.registered(), (Combinations{{40, 0x100}}));
}

TEST(HotKey, RefusalLeavesNothingRegisteredNotEvenThePrevious) {
  FakeHotKeyService service;
  // Marks the combination as held by another program, so the second registerKey below is refused.
  // By then the first one has already been given up, and a caller who wants it back must register
  // it again.
  service.takenByOthers = {{40, 0x100}};
  HotKey hotKey(service);
  ASSERT_EQ(hotKey.registerKey(37, 0x1900), 0);
  EXPECT_NE(hotKey.registerKey(40, 0x100), 0);
  EXPECT_FALSE(hotKey.registered());
  EXPECT_TRUE(service.registered().empty());
  hotKey.unregister();  // with nothing registered
  // The service counts unregister calls for registrations it does not know. Zero here means
  // unregister() after a refusal did not reach the service with a stale one.
  EXPECT_EQ(service.unknownUnregisters, 0);
}

TEST(HotKey, PressesCallOnPressAndNothingWhenAbsent) {
  FakeHotKeyService service;
  HotKey hotKey(service);
  ASSERT_EQ(hotKey.registerKey(37, 0x1900), 0);
  EXPECT_TRUE(service.press(37, 0x1900)) << "no onPress: nothing happens, no crash";
  int presses = 0;
  hotKey.onPress = [&] { ++presses; };
  service.press(37, 0x1900);
  EXPECT_FALSE(service.press(37, 0x100)) << "another combination";
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(HotKey::hotKeyCallback(nullptr), 0) << "absent user data: success, nothing done";
  // Calls the callback as the service would, with the HotKey as user data. The count goes from 1
  // to 2: one press came through the service, and the press of 0x100 added nothing.
  EXPECT_EQ(HotKey::hotKeyCallback(&hotKey), 0);
  EXPECT_EQ(presses, 2);
}

TEST(HotKey, ReplacingOnPressReleasesTheOldOneEvenFromInsideIt) {
  FakeHotKeyService service;
  HotKey hotKey(service);
  ASSERT_EQ(hotKey.registerKey(37, 0x1900), 0);
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  // The closure copies the shared pointer, so after owned.reset() below it holds the last share,
  // and the weak pointer tells when the closure itself is destroyed. The assignment inside is its
  // last statement, so no capture is touched after the replacement.
  hotKey.onPress = [&hotKey, owned] {
    ++*owned;
    hotKey.onPress = [] {};  // replaces the running callback
  };
  owned.reset();
  service.press(37, 0x1900);
  EXPECT_TRUE(watch.expired());
}

TEST(HotKey, OnlyTheAnswerToTheCurrentRegistrationIsPassedOn) {
  FakeHotKeyService service;
  service.answerLater = true;
  HotKey hotKey(service);
  std::vector<platform::HotKeyStatus> answers;
  hotKey.onAnswer = [&](platform::HotKeyStatus status) { answers.push_back(status); };
  ASSERT_EQ(hotKey.registerKey(37, 0x1900), platform::kHotKeyPending);
  EXPECT_TRUE(hotKey.registered()) << "pending counts as held";
  // This registration gets ref 2, which makes an answer carrying ref 1 stale: it must neither
  // reach onAnswer nor drop the new registration.
  ASSERT_EQ(hotKey.registerKey(40, 0x100), platform::kHotKeyPending);

  // A late answer to the replaced registration (refs count up from 1).
  HotKey::answerCallback(&hotKey, 1, platform::kHotKeyRefused);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(hotKey.registered());
  // Ref 2 is the current one, so the missing user data is the only reason this answer goes
  // nowhere.
  HotKey::answerCallback(nullptr, 2, platform::kHotKeyRefused);
  EXPECT_TRUE(answers.empty()) << "absent user data: nothing done";

  ASSERT_TRUE(service.answer(platform::kHotKeyRefused));
  EXPECT_EQ(answers, std::vector<platform::HotKeyStatus>{platform::kHotKeyRefused});
  EXPECT_FALSE(hotKey.registered()) << "a refusal drops it";
  // Ref 2 was the latest registration, but the refusal has already dropped it, so even a matching
  // number is ignored and the count stays at 1.
  HotKey::answerCallback(&hotKey, 2, platform::kHotKeyRegistered);
  EXPECT_EQ(answers.size(), 1u) << "nothing held, nothing to answer";

  ASSERT_EQ(hotKey.registerKey(37, 0x1900), platform::kHotKeyPending);
  hotKey.unregister();
  // Unregistering before the answer comes withdraws the waiting request, and the service
  // recognises it as one of its own.
  EXPECT_EQ(service.pendingCount(), 0u);
  EXPECT_EQ(service.unknownUnregisters, 0);
}

TEST(HotKey, DestructionReleasesRegistrationAndHandler) {
  FakeHotKeyService service;
  {
    // The handler is installed by construction, before any key is registered. The service is
    // declared outside the block, so it outlives the hot key that refers to it and can be
    // inspected afterwards.
    HotKey hotKey(service);
    EXPECT_TRUE(service.handlerInstalled());
    ASSERT_EQ(hotKey.registerKey(37, 0x1900), 0);
  }
  EXPECT_FALSE(service.handlerInstalled());
  EXPECT_TRUE(service.registered().empty());
}

}  // namespace
}  // namespace stillhand
