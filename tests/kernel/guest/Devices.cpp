/*
 * Builds descriptions of input devices and the event frames that fingers or a wheel would make on
 * them. The builders fill an EvdevDevice that VirtualDevice::create can turn into a uinput device.
 * Hand remembers where its fingers are, so down comes first, move shifts the stored positions and
 * up clears them. The frames carry no SYN_REPORT, because VirtualDevice::send appends it, and play
 * sends them while the main loop keeps running.
 */
#include "Devices.h"

namespace stillhand::guest {
namespace {

// Resolution is in units per mm; 0 suits axes that measure no length, such as slots and tracking
// ids.
void axis(EvdevDevice& d, unsigned code, int min, int max, int resolution) {
  d.enable(EV_ABS, code);
  d.abs[code].minimum = min;
  d.abs[code].maximum = max;
  d.abs[code].resolution = resolution;
}

}  // namespace

EvdevDevice clickpad(const std::string& name) {
  EvdevDevice d;
  d.name = name;
  d.bustype = BUS_I2C;
  d.vendor = 0x5354;
  d.product = 0x0001;
  d.version = 1;
  d.properties.set(INPUT_PROP_POINTER);
  d.properties.set(INPUT_PROP_BUTTONPAD);
  d.types.set(EV_SYN);
  for (unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP,
                       BTN_TOOL_QUADTAP}) {
    d.enable(EV_KEY, key);
  }
  // The single-touch axes share the ranges of the multitouch ones, since Hand sends its first
  // finger's coordinates on both.
  axis(d, ABS_X, 0, 3000, kPadResolution);
  axis(d, ABS_Y, 0, 2000, kPadResolution);
  axis(d, ABS_MT_SLOT, 0, 4, 0);
  axis(d, ABS_MT_TRACKING_ID, 0, 65535, 0);
  axis(d, ABS_MT_POSITION_X, 0, 3000, kPadResolution);
  axis(d, ABS_MT_POSITION_Y, 0, 2000, kPadResolution);
  return d;
}

EvdevDevice hiResMouse(const std::string& name) {
  EvdevDevice d;
  d.name = name;
  d.bustype = BUS_USB;
  d.vendor = 0x5354;
  d.product = 0x0002;
  d.version = 1;
  d.properties.set(INPUT_PROP_POINTER);
  d.types.set(EV_SYN);
  for (unsigned key : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    d.enable(EV_KEY, key);
  for (unsigned rel : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
    d.enable(EV_REL, rel);
  }
  return d;
}

EvdevDevice plainMouse() {
  EvdevDevice d;
  d.name = "Stillhand Test Plain Mouse";
  d.bustype = BUS_USB;
  d.vendor = 0x5354;
  d.product = 0x0003;
  d.types.set(EV_SYN);
  for (unsigned key : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    d.enable(EV_KEY, key);
  for (unsigned rel : {REL_X, REL_Y, REL_WHEEL})
    d.enable(EV_REL, rel);
  return d;
}

EvdevDevice keyboard() {
  EvdevDevice d;
  d.name = "Stillhand Test Keyboard";
  d.bustype = BUS_USB;
  d.vendor = 0x5354;
  d.product = 0x0004;
  d.types.set(EV_SYN);
  // The key codes from KEY_ESC to KEY_KPDOT are contiguous, so a plain loop covers the block.
  for (unsigned key = KEY_ESC; key <= KEY_KPDOT; ++key)
    d.enable(EV_KEY, key);
  return d;
}

void Hand::tool(Frame& f, int count, int value) const {
  static constexpr unsigned kTools[] = {BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP,
                                        BTN_TOOL_QUADTAP};
  // A count of 3 picks index 2, BTN_TOOL_TRIPLETAP. A count of 0 or 5 adds nothing, as no tool key
  // is listed for it.
  if (count >= 1 && count <= 4) {
    f.push_back({EV_KEY, static_cast<std::uint16_t>(kTools[count - 1]), value});
  }
}

// Needs at least one position, because the first one also drives ABS_X and ABS_Y.
Frame Hand::down(const std::vector<std::pair<int, int>>& at) {
  at_ = at;
  Frame f;
  for (std::size_t i = 0; i < at_.size(); ++i) {
    f.push_back({EV_ABS, ABS_MT_SLOT, static_cast<std::int32_t>(i)});
    // Ids run on across touches, so each landing is a new contact: two fingers get 100 and 101,
    // the next touch starts at 102.
    f.push_back({EV_ABS, ABS_MT_TRACKING_ID, nextId_++});
    f.push_back({EV_ABS, ABS_MT_POSITION_X, at_[i].first});
    f.push_back({EV_ABS, ABS_MT_POSITION_Y, at_[i].second});
  }
  f.push_back({EV_KEY, BTN_TOUCH, 1});
  tool(f, fingers(), 1);
  f.push_back({EV_ABS, ABS_X, at_[0].first});
  f.push_back({EV_ABS, ABS_Y, at_[0].second});
  return f;
}

// Only changed axes are sent: from (500, 900), move(0, -10) stores and sends Y 890 and no X.
// Nothing clamps to the pad's range, so callers must choose steps that stay inside it.
Frame Hand::move(int dx, int dy) {
  Frame f;
  for (std::size_t i = 0; i < at_.size(); ++i) {
    at_[i].first += dx;
    at_[i].second += dy;
    f.push_back({EV_ABS, ABS_MT_SLOT, static_cast<std::int32_t>(i)});
    if (dx != 0) f.push_back({EV_ABS, ABS_MT_POSITION_X, at_[i].first});
    if (dy != 0) f.push_back({EV_ABS, ABS_MT_POSITION_Y, at_[i].second});
  }
  if (!at_.empty()) {
    if (dx != 0) f.push_back({EV_ABS, ABS_X, at_[0].first});
    if (dy != 0) f.push_back({EV_ABS, ABS_Y, at_[0].second});
  }
  return f;
}

Frame Hand::up() {
  Frame f;
  for (std::size_t i = 0; i < at_.size(); ++i) {
    f.push_back({EV_ABS, ABS_MT_SLOT, static_cast<std::int32_t>(i)});
    // A tracking id of -1 ends the contact in the current slot.
    f.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
  }
  f.push_back({EV_KEY, BTN_TOUCH, 0});
  tool(f, fingers(), 0);
  // Cleared last, since the loop and fingers() above still need the count that landed.
  at_.clear();
  return f;
}

Frame Hand::button(bool pressed) {
  return {{EV_KEY, BTN_LEFT, pressed ? 1 : 0}};
}

// Gives steps + 2 frames: 10 steps make 12, and 0 steps a mere touch and lift.
std::vector<Frame> drag(Hand& hand, const std::vector<std::pair<int, int>>& at, int steps, int dx,
                        int dy) {
  std::vector<Frame> frames;
  frames.push_back(hand.down(at));
  for (int i = 0; i < steps; ++i)
    frames.push_back(hand.move(dx, dy));
  frames.push_back(hand.up());
  return frames;
}

// wheel(-2, 0) gives REL_WHEEL -2 and REL_WHEEL_HI_RES -240. With both at zero the frame is empty
// and goes out as a bare SYN_REPORT.
Frame wheel(int vertical, int horizontal) {
  Frame f;
  if (vertical != 0) {
    f.push_back({EV_REL, REL_WHEEL, vertical});
    f.push_back({EV_REL, REL_WHEEL_HI_RES, vertical * 120});
  }
  if (horizontal != 0) {
    f.push_back({EV_REL, REL_HWHEEL, horizontal});
    f.push_back({EV_REL, REL_HWHEEL_HI_RES, horizontal * 120});
  }
  return f;
}

// Sends no whole-notch event, so a value of 30 is a quarter notch seen only on the high-resolution
// axis.
Frame wheelHiRes(int vertical120, int horizontal120) {
  Frame f;
  if (vertical120 != 0) f.push_back({EV_REL, REL_WHEEL_HI_RES, vertical120});
  if (horizontal120 != 0) f.push_back({EV_REL, REL_HWHEEL_HI_RES, horizontal120});
  return f;
}

void play(VirtualDevice& device, const std::vector<Frame>& frames, Ms interval) {
  for (const Frame& f : frames) {
    device.send(f);
    pump(interval);
  }
}

}  // namespace stillhand::guest
