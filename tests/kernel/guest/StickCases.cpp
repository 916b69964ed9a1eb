// Scroll methods in the real service: a pointing stick is taken and scrolls by its button, and
// a pad's edge scrolling follows the method its holder hands over, also when the holder holds
// again with another one.
#include <cstdio>
#include <map>

#include <systemd/sd-bus.h>

#include "Guest.h"
#include "LibinputLog.h"
#include "blocker/SwipeBlocker.h"
#include "inputd/Protocol.h"
#include "platform/linux/inputd/Client.h"

namespace stillhand::guest {
namespace {

namespace inputd = platform::inputd;
namespace li = libinputlog;
constexpr Ms kPadFrame{12};

EvdevDevice pointingStick() {
  EvdevDevice d;
  d.name = "Stillhand Test Pointing Stick";
  d.bustype = BUS_I8042;
  d.vendor = 0x0002;
  d.product = 0x000a;
  d.properties.set(INPUT_PROP_POINTER);
  d.properties.set(INPUT_PROP_POINTING_STICK);
  d.types.set(EV_SYN);
  for (unsigned key : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    d.enable(EV_KEY, key);
  d.enable(EV_REL, REL_X);
  d.enable(EV_REL, REL_Y);
  return d;
}

// A pad that is no clickpad (no button area, no thumb rules): five slots, so two-finger
// scrolling by default.
EvdevDevice plainPad() {
  EvdevDevice d = clickpad("Stillhand Test Edge Pad");
  d.properties.reset(INPUT_PROP_BUTTONPAD);
  d.enable(EV_KEY, BTN_RIGHT);
  d.product = 0x0005;
  return d;
}

std::string reportedMethod(const std::string& name, std::string* kind = nullptr) {
  std::string error;
  for (const auto& d :
       inputd::serviceDevices(error).value_or(std::vector<inputd::DeviceReport>{})) {
    if (d.name != name || d.state != "taken") continue;
    if (kind) *kind = d.kind;
    return d.method;
  }
  return "";
}

// A caller of its own on the system bus, holding with the methods it hands over.
class Holder {
 public:
  Holder() { sd_bus_open_system(&bus_); }
  ~Holder() { sd_bus_flush_close_unref(bus_); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool hold(const std::string& device, const std::string& method, std::string& error) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int rc =
        sd_bus_call_method(bus_, inputd::kBusName, inputd::kObjectPath, inputd::kInterface, "Hold",
                           &e, nullptr, "a{ss}", 1, device.c_str(), method.c_str());
    if (rc < 0) error = e.message ? e.message : "Hold failed";
    sd_bus_error_free(&e);
    return rc >= 0;
  }
  void release() {
    sd_bus_call_method(bus_, inputd::kBusName, inputd::kObjectPath, inputd::kInterface, "Release",
                       nullptr, nullptr, "");
  }

 private:
  sd_bus* bus_ = nullptr;
};

// One finger along the bottom edge (40 mm right), then one down the right edge (24 mm).
li::Totals edgeStrokes(VirtualDevice& pad, const std::string& clone) {
  Hand hand;
  std::vector<Frame> frames = drag(hand, {{900, 1950}}, 30, 40, 0);
  const std::vector<Frame> down = drag(hand, {{2950, 300}}, 30, 0, 24);
  frames.insert(frames.end(), down.begin(), down.end());
  Libinput libinput;
  std::string error;
  if (!libinput.start({clone}, {"--set-scroll-method=edge"}, 1, error)) {
    note("libinput: %s", error.c_str());
    return {};
  }
  play(pad, frames, kPadFrame);
  return li::totals(libinput.finish());
}

}  // namespace

void stickTaken(Rig&) {
  Case c("stick-taken-as-button-scroller");
  VirtualDevice stick;
  std::string error;
  if (!c.check(stick.create(pointingStick(), error), "a pointing stick: %s", error.c_str())) return;
  settleUdev();
  if (c.check(startBlocking({&stick}), "blocking takes it, with a clone")) {
    std::string kind;
    const std::string method = reportedMethod(stick.name(), &kind);
    c.check(kind == "pointing stick" && method == "button",
            "reported as a %s scrolling by %s (want pointing stick, button)", kind.c_str(),
            method.c_str());
    // A push sideways, half a second into a hold of the middle button: libinput on the clone
    // neither scrolls sideways nor clicks.
    Libinput libinput;
    if (c.check(libinput.start({cloneOf(stick)}, {}, 1, error), "libinput on the clone: %s",
                error.c_str())) {
      std::vector<Frame> frames = {{{EV_KEY, BTN_MIDDLE, 1}}};
      play(stick, frames, Ms(500));
      frames.clear();
      for (int i = 0; i < 30; ++i)
        frames.push_back({{EV_REL, REL_X, 4}});
      play(stick, frames, Ms(10));
      play(stick, {{{EV_KEY, BTN_MIDDLE, 0}}}, Ms(10));
      const li::Totals t = li::totals(libinput.finish());
      c.check(t.horizontal == 0 && t.buttonsPressed == 0,
              "no sideways scroll and no middle click: %s, %d buttons pressed",
              li::summary(t).c_str(), t.buttonsPressed);
    }
  }
  stopBlocking();
}

void edgeMethodFollowsHold(Rig&) {
  Case c("edge-method-follows-hold");
  VirtualDevice pad;
  std::string error;
  if (!c.check(pad.create(plainPad(), error), "a pad: %s", error.c_str())) return;
  settleUdev();
  {
    Holder holder;
    const bool held = holder.hold(pad.name(), "two-finger", error) &&
                      pumpUntil([&] { return clonesOf(pad.name()).size() == 1; }, Ms(10000));
    if (!c.check(held, "a caller holds with two-finger scrolling for the pad: %s", error.c_str())) {
      return;
    }
    settleUdev();
    c.check(reportedMethod(pad.name()) == "two-finger", "reported: %s",
            reportedMethod(pad.name()).c_str());
    // libinput scrolls by the edges, the filter by two fingers: one finger passes untouched.
    const li::Totals before = edgeStrokes(pad, cloneOf(pad));
    c.check(before.horizontal > 10 && before.vertical > 10,
            "under two-finger the edges scroll both ways: %s", li::summary(before).c_str());
    // The same caller holds again, now with edge scrolling: the running filter follows.
    c.check(holder.hold(pad.name(), "edge", error), "holds again with edge: %s", error.c_str());
    c.check(pumpUntil([&] { return reportedMethod(pad.name()) == "edge"; }, Ms(5000)),
            "reported: %s", reportedMethod(pad.name()).c_str());
    const li::Totals after = edgeStrokes(pad, cloneOf(pad));
    c.check(after.horizontal == 0 && after.vertical >= 0.95 * before.vertical,
            "under edge no sideways scroll, %.1f%% of the upright: %s",
            before.vertical > 0 ? 100.0 * after.vertical / before.vertical : 0.0,
            li::summary(after).c_str());
    holder.release();
  }
  c.check(pumpUntil([&] { return clonesOf(pad.name()).empty(); }, Ms(5000)),
          "released: the clone goes");
}

}  // namespace stillhand::guest
