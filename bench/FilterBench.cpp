// Hot-path costs: the decision per event, the frame filter per frame, and heap allocations
// per frame (counted by replacing the global allocator in this binary).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "TestInput.h"
#include "blocker/EvdevFrameFilter.h"
#include "blocker/Verdict.h"
#include "blocker/libinput/LibinputQuirks.h"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}  // namespace

// GCC flags free() on memory from a replaced operator new; here both sides are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace stillhand {
namespace {

using testing::ev;

EvdevDevice clickpad() {
  EvdevDevice d = testing::clickpad("Stillhand Bench Clickpad");
  d.enable(EV_KEY, BTN_TOOL_TRIPLETAP);
  d.enable(EV_MSC, MSC_TIMESTAMP);
  return d;
}

EvdevDevice wheelMouse() {
  return testing::wheelMouse("Stillhand Bench Wheel Mouse");
}

void BM_SwipeVerdict(benchmark::State& state) {
  std::vector<ScrollFields> events;
  for (int i = 0; i < 256; ++i) {
    events.push_back(
        {i % 7 - 3, i % 5 - 2, (i * 3) % 11 - 5, i % 13 - 6, (i % 9) * 0.25, (i % 4) * -0.5});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(swipeVerdict(kScrollWheelEvent, events[i++ & 255]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwipeVerdict);

// Pushes one frame per iteration, cycling through a prepared stream, and reports the
// allocations seen while doing it.
void runFrames(benchmark::State& state, const EvdevDevice& device,
               const std::vector<input_event>& landing,
               const std::vector<std::vector<input_event>>& cycle,
               std::optional<ScrollMethod> method = {}, const DeviceQuirks& quirks = {}) {
  auto filter =
      std::make_unique<EvdevFrameFilter>(device, &swipeVerdict, EvdevStartState{}, method, quirks);
  for (const input_event& e : landing)
    filter->push(e);
  std::size_t forwarded = 0, i = 0;
  const std::uint64_t before = gAllocations.load();
  for (auto _ : state) {
    for (const input_event& e : cycle[i])
      forwarded += filter->push(e).size();
    if (++i == cycle.size()) i = 0;
  }
  const std::uint64_t allocations = gAllocations.load() - before;
  benchmark::DoNotOptimize(forwarded);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// Two fingers go round a square: sideways (dropped), down with a wobble (stripped), back
// and up again, so the stream repeats without drifting.
void BM_FilterTwoFingerFrame(benchmark::State& state) {
  std::int32_t x = 1000, y = 900;
  const std::vector<input_event> landing = {
      ev(EV_ABS, ABS_MT_TRACKING_ID, 1), ev(EV_ABS, ABS_MT_POSITION_X, x),
      ev(EV_ABS, ABS_MT_POSITION_Y, y),  ev(EV_ABS, ABS_MT_SLOT, 1),
      ev(EV_ABS, ABS_MT_TRACKING_ID, 2), ev(EV_ABS, ABS_MT_POSITION_X, x + 400),
      ev(EV_ABS, ABS_MT_POSITION_Y, y),  ev(EV_KEY, BTN_TOUCH, 1),
      ev(EV_KEY, BTN_TOOL_DOUBLETAP, 1), ev(EV_SYN, SYN_REPORT, 0)};
  std::vector<std::vector<input_event>> cycle;
  const std::int32_t steps[4][2] = {{9, 0}, {0, 7}, {-9, 0}, {0, -7}};
  for (int leg = 0; leg < 4; ++leg) {
    for (int n = 0; n < 64; ++n) {
      const std::int32_t wobble = n % 2 ? 1 : -1;
      x += steps[leg][0] + (steps[leg][0] ? 0 : wobble);
      y += steps[leg][1] + (steps[leg][1] ? 0 : wobble);
      cycle.push_back({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_POSITION_X, x),
                       ev(EV_ABS, ABS_MT_POSITION_Y, y), ev(EV_ABS, ABS_MT_SLOT, 1),
                       ev(EV_ABS, ABS_MT_POSITION_X, x + 400), ev(EV_ABS, ABS_MT_POSITION_Y, y),
                       ev(EV_ABS, ABS_X, x), ev(EV_ABS, ABS_Y, y),
                       ev(EV_MSC, MSC_TIMESTAMP, n * 8000), ev(EV_SYN, SYN_REPORT, 0)});
    }
  }
  runFrames(state, clickpad(), landing, cycle);
}
BENCHMARK(BM_FilterTwoFingerFrame);

// The same square on a pad whose quirks count touches by size (as a Magic Trackpad 2's):
// each contact reports its size and pressure too.
void BM_FilterTwoFingerFrameTouchSize(benchmark::State& state) {
  EvdevDevice pad = clickpad();
  for (unsigned code : {ABS_MT_TOUCH_MAJOR, ABS_MT_TOUCH_MINOR, ABS_MT_PRESSURE}) {
    pad.enable(EV_ABS, code);
    pad.abs[code] = {0, 0, 1020, 0, 0, 0};
  }
  DeviceQuirks quirks;
  quirks.touchSizeRange = QuirkRange{20, 10};
  quirks.palmSizeThreshold = 900;
  quirks.thumbSizeThreshold = 800;
  quirks.sections = {"bench"};
  std::int32_t x = 1000, y = 900;
  std::vector<input_event> landing = {
      ev(EV_ABS, ABS_MT_TRACKING_ID, 1),   ev(EV_ABS, ABS_MT_POSITION_X, x),
      ev(EV_ABS, ABS_MT_POSITION_Y, y),    ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 300),
      ev(EV_ABS, ABS_MT_TOUCH_MINOR, 250), ev(EV_ABS, ABS_MT_SLOT, 1),
      ev(EV_ABS, ABS_MT_TRACKING_ID, 2),   ev(EV_ABS, ABS_MT_POSITION_X, x + 400),
      ev(EV_ABS, ABS_MT_POSITION_Y, y),    ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 300),
      ev(EV_ABS, ABS_MT_TOUCH_MINOR, 250), ev(EV_KEY, BTN_TOUCH, 1),
      ev(EV_KEY, BTN_TOOL_DOUBLETAP, 1),   ev(EV_SYN, SYN_REPORT, 0)};
  std::vector<std::vector<input_event>> cycle;
  const std::int32_t steps[4][2] = {{9, 0}, {0, 7}, {-9, 0}, {0, -7}};
  for (int leg = 0; leg < 4; ++leg) {
    for (int n = 0; n < 64; ++n) {
      const std::int32_t wobble = n % 2 ? 1 : -1;
      x += steps[leg][0] + (steps[leg][0] ? 0 : wobble);
      y += steps[leg][1] + (steps[leg][1] ? 0 : wobble);
      cycle.push_back({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_POSITION_X, x),
                       ev(EV_ABS, ABS_MT_POSITION_Y, y),
                       ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 300 + wobble), ev(EV_ABS, ABS_MT_SLOT, 1),
                       ev(EV_ABS, ABS_MT_POSITION_X, x + 400), ev(EV_ABS, ABS_MT_POSITION_Y, y),
                       ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 300 - wobble), ev(EV_ABS, ABS_X, x),
                       ev(EV_ABS, ABS_Y, y), ev(EV_MSC, MSC_TIMESTAMP, n * 8000),
                       ev(EV_SYN, SYN_REPORT, 0)});
    }
  }
  runFrames(state, pad, landing, cycle, std::nullopt, quirks);
}
BENCHMARK(BM_FilterTwoFingerFrameTouchSize);

// What the service does when it takes a device: read every quirks file of the installed
// libinput and match the device (once per device, never per frame).
void BM_QuirksAtArrival(benchmark::State& state) {
  const QuirksMachine machine = QuirksMachine::fromSystem();
  const QuirksDevice mt2{
      "Apple Inc. Magic Trackpad 2", BUS_BLUETOOTH, 0x004c, 0x0265, 1, kUdevTouchpad};
  std::size_t sections = 0;
  for (auto _ : state) {
    const LibinputQuirks q =
        LibinputQuirks::load(std::string(LibinputQuirks::kDataDir),
                             std::string(LibinputQuirks::kOverrideFile), machine, nullptr);
    sections += q.match(mt2).sections.size();
  }
  benchmark::DoNotOptimize(sections);
}
BENCHMARK(BM_QuirksAtArrival)->Unit(benchmark::kMillisecond);

void BM_FilterWheelFrame(benchmark::State& state) {
  const std::vector<std::vector<input_event>> cycle = {
      {ev(EV_REL, REL_X, 2), ev(EV_REL, REL_HWHEEL, 1), ev(EV_REL, REL_HWHEEL_HI_RES, 120),
       ev(EV_SYN, SYN_REPORT, 0)},
      {ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120),
       ev(EV_REL, REL_HWHEEL_HI_RES, 15), ev(EV_SYN, SYN_REPORT, 0)},
      {ev(EV_REL, REL_WHEEL_HI_RES, -30), ev(EV_SYN, SYN_REPORT, 0)}};
  runFrames(state, wheelMouse(), {}, cycle);
}
BENCHMARK(BM_FilterWheelFrame);

// A pointing stick with its middle button held, long past libinput's button-scroll timeout:
// pushed sideways (dropped), then upright with a wobble (stripped).
void BM_FilterStickFrame(benchmark::State& state) {
  EvdevDevice stick;
  stick.name = "Stillhand Bench Pointing Stick";
  stick.properties.set(INPUT_PROP_POINTER);
  stick.properties.set(INPUT_PROP_POINTING_STICK);
  for (unsigned key : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    stick.enable(EV_KEY, key);
  stick.enable(EV_REL, REL_X);
  stick.enable(EV_REL, REL_Y);
  const std::vector<input_event> landing = {ev(EV_KEY, BTN_MIDDLE, 1), ev(EV_SYN, SYN_REPORT, 0)};
  std::vector<std::vector<input_event>> cycle;
  for (int n = 0; n < 64; ++n) {
    std::vector<input_event> frame =
        n < 32 ? std::vector<input_event>{ev(EV_REL, REL_X, 3 - n % 7)}
               : std::vector<input_event>{ev(EV_REL, REL_X, n % 3 - 1), ev(EV_REL, REL_Y, -4)};
    input_event syn = ev(EV_SYN, SYN_REPORT, 0);
    syn.input_event_sec = 1;  // a second after the press
    frame.push_back(syn);
    cycle.push_back(frame);
  }
  runFrames(state, stick, landing, cycle);
}
BENCHMARK(BM_FilterStickFrame);

// One finger back and forth along the bottom edge of a pad that scrolls by its edges.
void BM_FilterEdgeFrame(benchmark::State& state) {
  std::int32_t x = 900;
  const std::int32_t y = 1950;
  const std::vector<input_event> landing = {
      ev(EV_ABS, ABS_MT_TRACKING_ID, 1), ev(EV_ABS, ABS_MT_POSITION_X, x),
      ev(EV_ABS, ABS_MT_POSITION_Y, y),  ev(EV_KEY, BTN_TOUCH, 1),
      ev(EV_KEY, BTN_TOOL_FINGER, 1),    ev(EV_SYN, SYN_REPORT, 0)};
  std::vector<std::vector<input_event>> cycle;
  for (int n = 0; n < 128; ++n) {
    x += n < 64 ? 11 : -11;
    cycle.push_back({ev(EV_ABS, ABS_MT_POSITION_X, x), ev(EV_ABS, ABS_X, x),
                     ev(EV_MSC, MSC_TIMESTAMP, n * 8000), ev(EV_SYN, SYN_REPORT, 0)});
  }
  runFrames(state, clickpad(), landing, cycle, ScrollMethod::edge);
}
BENCHMARK(BM_FilterEdgeFrame);

}  // namespace
}  // namespace stillhand

BENCHMARK_MAIN();
