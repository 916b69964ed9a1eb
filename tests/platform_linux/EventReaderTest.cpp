// The tap's reader in libevdev's place: for each stream, the events it hands out, the sync
// after a SYN_DROPPED and the state libevdev is left with are what libevdev's own reading
// gives, across batches. Two pipes stand in for one device (FakeEvdev.h).
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "FakeEvdev.h"
#include "TestInput.h"
#include "platform/linux/evdev/EventReader.h"
#include "platform/linux/evdev/LibevdevDevice.h"

namespace stillhand::platform::evdev {
namespace {

constexpr int kSlots = 5;  // as the test clickpad has

using testing::ev;

EvdevDevice padWithWheel() {
  EvdevDevice d = testing::clickpad("Reader Clickpad");
  d.bustype = BUS_I2C;
  for (unsigned rel : {REL_WHEEL, REL_WHEEL_HI_RES})
    d.enable(EV_REL, rel);
  return d;
}
const input_event syn = ev(EV_SYN, SYN_REPORT, 0);
const input_event dropped = ev(EV_SYN, SYN_DROPPED, 0);

using Events = std::vector<std::tuple<int, int, int>>;

// What a reading gave: the events, the sync after each SYN_DROPPED, and libevdev's state.
struct Reading {
  Events events, synced, state;
};

Events stateOf(const libevdev* dev) {
  Events s;
  s.emplace_back(EV_ABS, ABS_MT_SLOT, libevdev_get_current_slot(dev));
  for (unsigned code : {ABS_X, ABS_Y})
    s.emplace_back(EV_ABS, code, libevdev_get_event_value(dev, EV_ABS, code));
  for (unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP})
    s.emplace_back(EV_KEY, key, libevdev_get_event_value(dev, EV_KEY, key));
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    for (unsigned code : {ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y})
      s.emplace_back(slot, code, libevdev_get_slot_value(dev, slot, code));
  }
  return s;
}

// Reads `stream` from a pipe standing for the device, by the reader or by libevdev itself,
// syncing through libevdev after a SYN_DROPPED as the tap does.
Reading read(std::size_t pipe, const std::vector<input_event>& stream, bool byReader) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  testing::gFakeEvdevFds[pipe] = fds[0];
  libevdev* dev = nullptr;
  EXPECT_EQ(libevdev_new_from_fd(fds[0], &dev), 0);
  EventReader reader(fds[0]);
  const auto next = [&](input_event& e) {
    return byReader ? reader.next(dev, e) : libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &e);
  };
  Reading r;
  if (!dev) return r;
  input_event e{};
  // Nothing queued yet: from here on the reader reads directly.
  EXPECT_EQ(next(e), -EAGAIN);
  EXPECT_EQ(::write(fds[1], stream.data(), stream.size() * sizeof(input_event)),
            static_cast<ssize_t>(stream.size() * sizeof(input_event)));
  for (int rc; (rc = next(e)) != -EAGAIN;) {
    if (rc < 0) break;
    r.events.emplace_back(e.type, e.code, e.value);
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      while (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_SYNC, &e) == LIBEVDEV_READ_STATUS_SYNC)
        r.synced.emplace_back(e.type, e.code, e.value);
    }
  }
  // Read out: nothing more comes, not even what was read before a drop.
  EXPECT_EQ(next(e), -EAGAIN);
  r.state = stateOf(dev);
  libevdev_free(dev);
  ::close(fds[0]);
  ::close(fds[1]);
  testing::gFakeEvdevFds[pipe] = -1;
  return r;
}

std::vector<input_event> touchDown(int slot, int id, int x, int y) {
  return {ev(EV_ABS, ABS_MT_SLOT, slot), ev(EV_ABS, ABS_MT_TRACKING_ID, id),
          ev(EV_ABS, ABS_MT_POSITION_X, x), ev(EV_ABS, ABS_MT_POSITION_Y, y)};
}

std::vector<input_event> operator+(std::vector<input_event> a, const std::vector<input_event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Frames of one finger moving: enough events for several of the reader's batches.
std::vector<input_event> moving(int frames) {
  std::vector<input_event> out;
  for (int i = 1; i <= frames; ++i) {
    out = out + std::vector<input_event>{ev(EV_ABS, ABS_MT_POSITION_Y, 100 + 7 * i),
                                         ev(EV_ABS, ABS_Y, 100 + 7 * i), syn};
  }
  return out;
}

TEST(EventReader, GivesWhatLibevdevGivesAndLeavesItsStateAsItWouldBe) {
  testing::gFakeEvdev = padWithWheel();
  const auto oneDown =
      touchDown(0, 7, 1000, 100) +
      std::vector<input_event>{ev(EV_KEY, BTN_TOUCH, 1), ev(EV_KEY, BTN_TOOL_FINGER, 1), syn};
  const struct {
    std::string name;
    std::vector<input_event> stream;
  } cases[] = {
      {"wheel notches over batches",
       [] {
         std::vector<input_event> out;
         for (int i = 0; i < 70; ++i)
           out = out + std::vector<input_event>{ev(EV_REL, REL_WHEEL, 1),
                                                ev(EV_REL, REL_WHEEL_HI_RES, 120), syn};
         return out;
       }()},
      {"two fingers down, moving over batches, up",
       oneDown + touchDown(1, 8, 2000, 500) +
           std::vector<input_event>{ev(EV_KEY, BTN_TOOL_FINGER, 0),
                                    ev(EV_KEY, BTN_TOOL_DOUBLETAP, 1), syn} +
           std::vector<input_event>{ev(EV_ABS, ABS_MT_SLOT, 0)} + moving(40) +
           std::vector<input_event>{ev(EV_ABS, ABS_MT_TRACKING_ID, -1), ev(EV_ABS, ABS_MT_SLOT, 1),
                                    ev(EV_ABS, ABS_MT_TRACKING_ID, -1), ev(EV_KEY, BTN_TOUCH, 0),
                                    ev(EV_KEY, BTN_TOOL_DOUBLETAP, 0), syn}},
      {"a second tracking id for a busy slot is dropped",
       oneDown + std::vector<input_event>{ev(EV_ABS, ABS_MT_TRACKING_ID, 9), syn}},
      {"a slot past the last is the last", touchDown(kSlots + 3, 4, 10, 20) + std::vector{syn}},
      {"a button pressed and released",
       std::vector<input_event>{ev(EV_KEY, BTN_LEFT, 1), syn, ev(EV_KEY, BTN_LEFT, 0), syn}},
      {"events dropped in the middle of a touch and the button",
       oneDown + std::vector<input_event>{ev(EV_KEY, BTN_LEFT, 1), syn} + moving(3) +
           std::vector<input_event>{dropped} + moving(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading expected = read(0, c.stream, false);
    const Reading got = read(1, c.stream, true);
    EXPECT_FALSE(expected.events.empty());
    EXPECT_EQ(got.events, expected.events);
    EXPECT_EQ(got.synced, expected.synced);
    EXPECT_EQ(got.state, expected.state);
  }
}

}  // namespace
}  // namespace stillhand::platform::evdev
