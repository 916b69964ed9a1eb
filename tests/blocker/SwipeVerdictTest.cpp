// The swipe decision, case by case.
#include <limits>

#include <gtest/gtest.h>

#include "blocker/Verdict.h"

namespace stillhand {
namespace {

struct Row {
  const char* name;
  std::uint32_t type;
  // The fields are summed by size with no unit conversion. "units are not scaled" has 1 + 0 + 8.5
  // = 9.5 upright against 10 sideways, so it drops. In "extreme integers" the sizes are 2^63 and
  // 2^63 - 1, which are equal once rounded to double, and a tie strips.
  ScrollFields fields;
  TapVerdict expected;
};

// Ordered comparisons with NaN are false, so a test for sideways being greater fails whichever
// side holds it. Both NaN rows therefore expect stripping, never a drop.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity exceeds even the 1e300 set against it, so that row still drops.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fields: deltaAxis1, deltaAxis2, pointDeltaAxis1, pointDeltaAxis2, fixedPt1, fixedPt2.
const Row kRows[] = {
    {"swipe drops whatever the fields", kSwipeEvent, {0, 100, 0, 0, 0, 0}, TapVerdict::drop},
    {"swipe with empty fields drops", kSwipeEvent, {}, TapVerdict::drop},
    {"sideways only drops", kScrollWheelEvent, {0, 3, 0, 0, 0, 0}, TapVerdict::drop},
    {"upright outweighs sideways strips",
     kScrollWheelEvent,
     {-5, 2, 0, 0, 0, 0},
     TapVerdict::stripSideways},
    {"equal magnitudes strip, not drop",
     kScrollWheelEvent,
     {4, -4, 0, 0, 0, 0},
     TapVerdict::stripSideways},
    {"all zero strips", kScrollWheelEvent, {}, TapVerdict::stripSideways},
    {"units are not scaled", kScrollWheelEvent, {1, 0, 0, 10, 8.5, 0}, TapVerdict::drop},
    {"signs never matter", kScrollWheelEvent, {6, -7, 0, 0, 0, 0}, TapVerdict::drop},
    {"negative fixed point counts by size",
     kScrollWheelEvent,
     {0, 0, 0, 0, -2.0, 1.5},
     TapVerdict::stripSideways},
    {"fixed-point sideways outweighs",
     kScrollWheelEvent,
     {0, 0, 0, 0, 0.25, -0.5},
     TapVerdict::drop},
    {"NaN sideways never drops",
     kScrollWheelEvent,
     {0, 0, 0, 0, 0, kNaN},
     TapVerdict::stripSideways},
    {"NaN upright never drops",
     kScrollWheelEvent,
     {0, 5, 0, 0, kNaN, 0},
     TapVerdict::stripSideways},
    {"infinite sideways drops", kScrollWheelEvent, {0, 0, 0, 0, 1e300, kInf}, TapVerdict::drop},
    {"extreme integers do not overflow",
     kScrollWheelEvent,
     {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, 0, 0,
      0},
     TapVerdict::stripSideways},
    {"tap disabled by time-out re-enables",
     kTapDisabledByTimeout,
     {0, 9, 0, 0, 0, 0},
     TapVerdict::reenableTap},
    {"tap disabled by user input re-enables", kTapDisabledByUserInput, {}, TapVerdict::reenableTap},
    {"other types pass", 1, {0, 9, 0, 0, 0, 0}, TapVerdict::pass},
    {"type 0 passes", 0, {}, TapVerdict::pass},
    {"type next to scroll passes", 23, {0, 9, 0, 0, 0, 0}, TapVerdict::pass},
};

TEST(SwipeVerdict, DecidesEveryEdgeCase) {
  for (const Row& row : kRows) {
    // Names the row in a failure, as all rows share one loop and one EXPECT.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(swipeVerdict(row.type, row.fields), row.expected)
        << "got " << toString(swipeVerdict(row.type, row.fields));
  }
}

TEST(SwipeVerdict, MeasuresSumMagnitudesPerAxis) {
  // Axis 1 and axis 2 values alternate, and each axis mixes signs: a plain sum of axis 1 would
  // give 2.5 instead of 12.5, so a forgotten absolute value is caught.
  const ScrollFields f{-5, 2, 7, -3, 0.5, -1.25};
  EXPECT_DOUBLE_EQ(upright(f), 5 + 7 + 0.5);
  EXPECT_DOUBLE_EQ(sideways(f), 2 + 3 + 1.25);
}

}  // namespace
}  // namespace stillhand
