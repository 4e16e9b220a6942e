/*
 * Feeds a rate window hand-made samples and checks which it keeps and that its rates are total
 * bits divided by total time.
 */
#include "common/src/rate/rate_window.h"

#include <gtest/gtest.h>

using tarvi_common::rate::RateSample;
using tarvi_common::rate::RateWindow;

TEST(RateWindow, KeepsAboutOneSecondAndAveragesOverDuration) {
  RateWindow w;
  EXPECT_EQ(w.recent_rates(), std::make_pair(0.0, 0.0));
  w.push({.duration_us = 0, .received_bits = 5, .coded_bits = 5});
  EXPECT_EQ(w.recent_rates(), std::make_pair(0.0, 0.0)) << "no time spanned";
  for (int i = 0; i < 10; ++i)
    w.push({.duration_us = 250'000, .received_bits = 1000, .coded_bits = 2000});
  // The oldest go while the rest still span a second: four of 250 ms stay.
  EXPECT_EQ(w.samples().size(), 4u);
  EXPECT_EQ(w.recent_rates(), std::make_pair(4000.0, 8000.0));
  // The two newest: 2,000 bits over 0.5 s.
  EXPECT_EQ(w.recent_rates(2), std::make_pair(4000.0, 8000.0));
  w.push({.duration_us = 500'000, .received_bits = 0, .coded_bits = 4000});
  EXPECT_EQ(w.recent_rates(1), std::make_pair(0.0, 8000.0));
  // The sums are divided, not the two rates averaged: 0 + 1,000 and 4,000 + 2,000 bits over 0.75
  // s.
  EXPECT_EQ(w.recent_rates(2), std::make_pair(1000.0 / 0.75, 6000.0 / 0.75));
}
