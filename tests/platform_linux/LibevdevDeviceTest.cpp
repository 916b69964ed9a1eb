// The description survives the way into libevdev and back (what the guest's virtual devices
// and the clones are made from), and "at rest" sees every contact and key.
#include <gtest/gtest.h>

#include "platform/linux/evdev/LibevdevDevice.h"

namespace stillhand::platform::evdev {
namespace {

// Both tests build their device from this one description, so it holds what each needs: two
// properties, keys, axes with distinct numbers and a slot range for several contacts.
EvdevDevice clickpad() {
  EvdevDevice d;
  d.name = "Round Trip Clickpad";
  d.bustype = BUS_I2C;
  d.vendor = 0x1234;
  d.product = 0x5678;
  d.version = 0x0111;
  d.properties.set(INPUT_PROP_POINTER);
  d.properties.set(INPUT_PROP_BUTTONPAD);
  d.types.set(EV_SYN);
  for (unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP}) {
    d.enable(EV_KEY, key);
  }
  // X and Y differ in range (3000 and 2000) and in their last number (30 and 31), and ABS_X
  // differs from ABS_MT_POSITION_X in its fourth, so axes mixed up on the way do not compare
  // equal. ABS_MT_SLOT runs from 0 to 4, which is why the at-rest test can use slot 3.
  const struct {
    unsigned code;
    AbsAxis axis;
  } axes[] = {{ABS_X, {0, 0, 3000, 4, 0, 30}},
              {ABS_Y, {0, 0, 2000, 4, 0, 31}},
              {ABS_MT_SLOT, {0, 0, 4, 0, 0, 0}},
              {ABS_MT_TRACKING_ID, {0, 0, 65535, 0, 0, 0}},
              {ABS_MT_POSITION_X, {0, 0, 3000, 0, 0, 30}},
              {ABS_MT_POSITION_Y, {0, 0, 2000, 0, 0, 31}}};
  for (const auto& a : axes) {
    d.enable(EV_ABS, a.code);
    d.abs[a.code] = a.axis;
  }
  d.enable(EV_MSC, MSC_TIMESTAMP);
  return d;
}

TEST(LibevdevDevice, DescriptionRoundTrips) {
  const EvdevDevice in = clickpad();
  const LibevdevPtr dev = makeLibevdev(in);
  ASSERT_TRUE(dev);
  const EvdevDevice out = describe(dev.get());
  EXPECT_EQ(out.name, in.name);
  EXPECT_EQ(out.bustype, in.bustype);
  EXPECT_EQ(out.vendor, in.vendor);
  EXPECT_EQ(out.product, in.product);
  EXPECT_EQ(out.version, in.version);
  EXPECT_EQ(out.properties, in.properties);
  // The codes of a type are compared as a whole set, so a code that was added on the way fails as
  // well as one that was lost.
  for (unsigned type : {EV_KEY, EV_ABS, EV_MSC}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(out.types.test(type));
    EXPECT_EQ(out.codes[type], in.codes[type]);
  }
  for (unsigned code : {ABS_X, ABS_Y, ABS_MT_POSITION_X, ABS_MT_POSITION_Y}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(out.abs[code].maximum, in.abs[code].maximum);
    EXPECT_EQ(out.abs[code].fuzz, in.abs[code].fuzz);
    EXPECT_EQ(out.abs[code].resolution, in.abs[code].resolution);
  }
  EXPECT_TRUE(out.isTouchpad());
}

TEST(LibevdevDevice, AtRestOnlyWithNoContactAndNoKeyDown) {
  const LibevdevPtr dev = makeLibevdev(clickpad());
  ASSERT_TRUE(dev);
  EXPECT_TRUE(atRest(dev.get()));
  libevdev_set_event_value(dev.get(), EV_KEY, BTN_LEFT, 1);
  EXPECT_FALSE(atRest(dev.get()));
  libevdev_set_event_value(dev.get(), EV_KEY, BTN_LEFT, 0);
  EXPECT_TRUE(atRest(dev.get()));
  // The button is up again here, so only the contact can end the rest. It sits in slot 3 while the
  // slots before it are empty: looking at the first slot alone would miss it.
  libevdev_set_slot_value(dev.get(), 3, ABS_MT_TRACKING_ID, 17);
  EXPECT_FALSE(atRest(dev.get()));
  // The start state keeps the slots apart: 17 shows up in slot 3 only, and slot 0 reads -1, the
  // evdev value for no contact.
  const EvdevStartState start = startState(dev.get());
  EXPECT_EQ(start.slots[3].trackingId, 17);
  EXPECT_EQ(start.slots[0].trackingId, -1);
}

}  // namespace
}  // namespace stillhand::platform::evdev
