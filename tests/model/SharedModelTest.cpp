// Model::shared() over the process-wide fakes.
#include <gtest/gtest.h>

#include "model/Model.h"
#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/ManualMainQueue.h"

namespace stillhand {
namespace {

namespace fake = platform::fake;

// First, so no shared model exists yet in the child that dies.
TEST(SharedModelDeathTest, RefusesToStartWithoutTheUpdateCheckWired) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Model::shared(), "before Model::configure");
}

TEST(SharedModel, IsOneModelOverTheLinkedServicesWithTheConfiguredUpdateCheck) {
  static int checks = 0;  // the shared model outlives the test
  Model::configure([] { ++checks; });
  Model& model = Model::shared();
  EXPECT_EQ(&model, &Model::shared());
  EXPECT_EQ(fake::fakeHotKeyService().registered().size(), 1u);
  fake::manualMainQueue().advance(platform::Duration(3000));
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(fake::fakeHotKeyService().press(37, 0x1900));
  EXPECT_TRUE(model.needsPermission()) << "the press reached the shared model";
}

}  // namespace
}  // namespace stillhand
