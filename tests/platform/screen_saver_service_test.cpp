// Inhibitions from the screen saver service of a private session bus, whose service is a peer
// of the test's own: what it is asked, with which cookie, and what a missing or unwilling
// service gives.
#include "platform/src/awake/screen_saver_service.h"
#include "tests/support/session_bus.h"

#include <gtest/gtest.h>

namespace tarvi_platform::awake {
namespace {

using tarvi_test::ScreenSaverPeer;
using tarvi_test::SessionBus;

class ScreenSaverServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    bus_ = SessionBus::start();
    if (!bus_)
      GTEST_SKIP() << "no dbus-daemon";
  }
  tarvi::Result<ScreenSaverInhibition> inhibit() {
    return ScreenSaverInhibition::inhibit(bus_->address(), "tarvi", "Sharing a screen");
  }
  std::unique_ptr<SessionBus> bus_;
};

TEST_F(ScreenSaverServiceTest, InhibitsAndReleasesWithTheSameCookieAtEitherPath) {
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    SCOPED_TRACE(path);
    auto peer = ScreenSaverPeer::start(*bus_, path);
    ASSERT_TRUE(peer);
    auto held = inhibit();
    ASSERT_TRUE(held) << held.error().text();
    auto calls = peer->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "Inhibit");
    EXPECT_EQ(calls[0].application, "tarvi");
    EXPECT_EQ(calls[0].reason, "Sharing a screen");
    EXPECT_EQ(held->cookie(), calls[0].cookie);
    // The service drops the inhibitions of a caller that left the bus: the caller stays.
    EXPECT_TRUE(bus_->has_owner(calls[0].sender));

    ASSERT_TRUE(held->release());
    calls = peer->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, "UnInhibit");
    EXPECT_EQ(calls[1].cookie, calls[0].cookie);
    EXPECT_EQ(calls[1].sender, calls[0].sender);
    // Released once: a second release, and the end of the object, ask nothing more.
    ASSERT_TRUE(held->release());
    held = tarvi::fail("gone");
    EXPECT_EQ(peer->calls().size(), 2u);
  }
}

TEST_F(ScreenSaverServiceTest, AnInhibitionDroppedUnreleasedIsReleased) {
  auto peer = ScreenSaverPeer::start(*bus_, "/org/freedesktop/ScreenSaver");
  ASSERT_TRUE(peer);
  {
    auto held = inhibit();
    ASSERT_TRUE(held) << held.error().text();
    ScreenSaverInhibition moved = std::move(*held); // the moved-from one asks nothing
  }
  const auto calls = peer->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "UnInhibit");
  EXPECT_EQ(calls[1].cookie, calls[0].cookie);
}

TEST_F(ScreenSaverServiceTest, AMissingOrUnwillingServiceIsAnError) {
  auto nobody = inhibit();
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().text(), "the session bus has no screen saver service");

  auto unwilling = ScreenSaverPeer::start(*bus_, "/org/freedesktop/ScreenSaver", true);
  ASSERT_TRUE(unwilling);
  auto refused = inhibit();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the screen saver service refused: not now");
  EXPECT_EQ(unwilling->calls().size(), 1u); // asked once; nothing to release
  unwilling.reset();

  // A service elsewhere than at either path.
  auto elsewhere = ScreenSaverPeer::start(*bus_, "/somewhere/else");
  ASSERT_TRUE(elsewhere);
  auto missing = inhibit();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the screen saver service doesn't take inhibitions");
  EXPECT_TRUE(elsewhere->calls().empty());
}

TEST_F(ScreenSaverServiceTest, NoBusIsAnError) {
  // A socket that nobody made, and one whose daemon has gone.
  auto missing = ScreenSaverInhibition::inhibit("unix:path=/nonexistent/tarvi-bus", "tarvi", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "there is no session bus");
  const std::string address = bus_->address();
  bus_.reset();
  auto gone = ScreenSaverInhibition::inhibit(address, "tarvi", "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "there is no session bus");
}

} // namespace
} // namespace tarvi_platform::awake
