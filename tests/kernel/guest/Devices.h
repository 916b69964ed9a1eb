// The virtual devices of the guest tests, and scripts of what a hand does on them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "GuestSupport.h"
#include "blocker/EvdevDevice.h"

namespace stillhand::guest {

// A clickpad as an I2C touchpad reports itself: five slots, 100 x 66 mm at 30 units/mm,
// one button under the pad.
EvdevDevice clickpad(const std::string& name = "Stillhand Test Clickpad");
// A USB mouse with a tilting wheel in high resolution (120 per notch).
EvdevDevice hiResMouse(const std::string& name = "Stillhand Test Hi-Res Mouse");
// A mouse with a plain vertical wheel: not a candidate.
EvdevDevice plainMouse();
// A keyboard: not a candidate.
EvdevDevice keyboard();

inline constexpr int kPadResolution = 30;  // units per mm

// Frames of fingers on a multitouch pad, with correct slots, tracking ids and tool keys.
class Hand {
 public:
  // Fingers land together at the given positions (pad units).
  Frame down(const std::vector<std::pair<int, int>>& at);
  // Every finger moves by (dx, dy).
  Frame move(int dx, int dy);
  // Every finger lifts.
  Frame up();
  // A click of the pad's button, with the fingers where they are.
  Frame button(bool pressed);
  int fingers() const { return static_cast<int>(at_.size()); }

 private:
  void tool(Frame& f, int count, int value) const;
  std::vector<std::pair<int, int>> at_;
  int nextId_ = 100;
};

// A drag: fingers land, move `steps` times by (dx, dy), lift.
std::vector<Frame> drag(Hand& hand, const std::vector<std::pair<int, int>>& at, int steps, int dx,
                        int dy);

// Wheel frames: notches in whole detents, 120 high-resolution units each.
Frame wheel(int vertical, int horizontal);
Frame wheelHiRes(int vertical120, int horizontal120);

// Sends the frames with a pause between them, running the main loop meanwhile.
void play(VirtualDevice& device, const std::vector<Frame>& frames, Ms interval);

}  // namespace stillhand::guest
