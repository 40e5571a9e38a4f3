/*
 * Checks two tick-driven timers and the second-instance rule without a real clock, by calling Tick
 * directly and counting the calls.
 */
#include "engine/EngineTimers.h"

#include <gtest/gtest.h>

namespace lorvex {
namespace {

TEST(AvtStop, RunsOutOnThe301stTickAndStopsItself) {
  TAvtStop t;
  EXPECT_FALSE(t.Tick());  // disabled: nothing counts
  t.Enable();
  for (int i = 1; i <= 300; ++i) ASSERT_FALSE(t.Tick()) << i;
  EXPECT_TRUE(t.Tick());
  // Running out also disables the timer, so it needs Enable before it counts again.
  EXPECT_FALSE(t.Enabled());
  // Enabled again, it counts a full window from the start.
  t.Enable();
  for (int i = 1; i <= 300; ++i) ASSERT_FALSE(t.Tick()) << i;
  EXPECT_TRUE(t.Tick());
}

TEST(DelayedSave, SavesOnTheFourthTickAfterTheRequest) {
  TDelayedSave d;
  EXPECT_FALSE(d.Tick(false));
  // The request is passed on this tick only; the count goes on without it and gives true once.
  EXPECT_FALSE(d.Tick(true));   // first tick that sees the request
  EXPECT_FALSE(d.Tick(false));
  EXPECT_FALSE(d.Tick(false));
  EXPECT_TRUE(d.Tick(false));   // fourth
  EXPECT_FALSE(d.Tick(false));
  EXPECT_FALSE(d.Counting());
}

TEST(SecondInstance, OnlyAClosedPortOfTheStandardEditionWithoutSurGard) {
  struct Case {
    bool port, installer, manufacturer, surgard, suspected;
  } cases[] = {
      {false, false, false, false, true}, {true, false, false, false, false},
      {false, true, false, false, false}, {false, false, true, false, false},
      {false, false, false, true, false},
  };
  // All four flags false is the one suspicious row; each other row sets a single flag, which is
  // enough to clear the suspicion.
  for (const Case& c : cases)
    EXPECT_EQ(SecondInstanceSuspected(c.port, c.installer, c.manufacturer, c.surgard), c.suspected);
}

}  // namespace
}  // namespace lorvex
