// Sessions give back what they take: connection, endpoint, socket, threads.
#include "tests/client/session_harness.h"

#include <filesystem>

namespace tarvi_client::net::testing {
namespace {

// A default-constructed directory_iterator is the end, so the distance is the number of entries.
size_t count_entries(const char* folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

// One whole session runs before the first count, so that whatever is set up once and kept doesn't
// pass for a leak. The 200 cycles must then return to exactly the same numbers.
TEST(SessionCycles, TwoHundredConnectAndLogOutCyclesLeaveNothingBehind) {
  TestServer server;
  TestClient client;
  ASSERT_TRUE(client.log_in(server, sign_up("alice")));
  client.send(app::Command::LogOut{});
  EXPECT_FALSE(client.next(600ms));
  const size_t fds = count_entries("/proc/self/fd");
  const size_t threads = count_entries("/proc/self/task");
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(client.log_in(server, log_in("alice"))) << "cycle " << i;
    client.send(app::Command::LogOut{});
  }
  // The last log-out gets time to finish before counting.
  EXPECT_FALSE(client.next(800ms));
  EXPECT_EQ(count_entries("/proc/self/fd"), fds);
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
}

} // namespace
} // namespace tarvi_client::net::testing
