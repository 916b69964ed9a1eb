// The swipe decision: a pure function of an event's type and its six scroll fields.
// Nothing here touches a device, a clock or the heap, so every platform's tap can share it.
#pragma once

#include <cmath>
#include <cstdint>

namespace stillhand {

// Event types the decision tells apart (the reference platform's numbering, kept so the
// rules read the same everywhere).
inline constexpr std::uint32_t kScrollWheelEvent = 22;
inline constexpr std::uint32_t kSwipeEvent = 31;
inline constexpr std::uint32_t kTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t kTapDisabledByUserInput = 0xFFFFFFFF;

// Axis 1 is upright (vertical), axis 2 sideways (horizontal).
struct ScrollFields {
  std::int64_t deltaAxis1 = 0;
  std::int64_t deltaAxis2 = 0;
  std::int64_t pointDeltaAxis1 = 0;
  std::int64_t pointDeltaAxis2 = 0;
  double fixedPtDeltaAxis1 = 0.0;
  double fixedPtDeltaAxis2 = 0.0;
};

enum class TapVerdict : std::uint8_t {
  pass,           // the event goes on unchanged
  drop,           // the event is removed from the stream
  stripSideways,  // the sideways fields become zero, then the event goes on
  reenableTap,    // the tap is switched on again, then the event goes on unchanged
};

constexpr const char* toString(TapVerdict v) {
  switch (v) {
    case TapVerdict::pass:
      return "pass";
    case TapVerdict::drop:
      return "drop";
    case TapVerdict::stripSideways:
      return "strip";
    case TapVerdict::reenableTap:
      return "reenable";
  }
  return "?";
}

// The measure of one axis: (|d| + |p|) + |f|, unscaled, summed in that order.
inline double axisMeasure(std::int64_t delta, std::int64_t pointDelta, double fixedPtDelta) {
  return (std::fabs(static_cast<double>(delta)) + std::fabs(static_cast<double>(pointDelta))) +
         std::fabs(fixedPtDelta);
}

inline double sideways(const ScrollFields& f) {
  return axisMeasure(f.deltaAxis2, f.pointDeltaAxis2, f.fixedPtDeltaAxis2);
}

inline double upright(const ScrollFields& f) {
  return axisMeasure(f.deltaAxis1, f.pointDeltaAxis1, f.fixedPtDeltaAxis1);
}

// `fields` is only looked at for scroll events. A NaN measure compares false, so it never drops.
inline TapVerdict swipeVerdict(std::uint32_t type, const ScrollFields& fields) {
  if (type == kTapDisabledByTimeout || type == kTapDisabledByUserInput) {
    return TapVerdict::reenableTap;
  }
  if (type != kScrollWheelEvent) return type == kSwipeEvent ? TapVerdict::drop : TapVerdict::pass;
  const double across = sideways(fields);
  const double along = upright(fields);
  return across > along ? TapVerdict::drop : TapVerdict::stripSideways;
}

// What a tap asks for each event it intercepts. A plain function pointer: the hot path
// must not allocate or type-erase.
using TapCallback = TapVerdict (*)(std::uint32_t type, const ScrollFields& fields);

}  // namespace stillhand
