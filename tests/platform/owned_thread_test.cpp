// Threads with an owner: the owner's end stops and joins them, and a body that hangs is let go
// after the bounded wait instead of holding its owner.
#include "platform/src/thread/owned_thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;
using tarvi::platform::OwnedThread;
using tarvi::platform::OwnedThreads;

TEST(OwnedThread, TheEndStopsTheBodyAndWaitsForIt) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    auto thread = OwnedThread::start("stops", 5s, [ended](std::stop_token stop) {
      while (!stop.stop_requested())
        std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms); // closing what it holds
      ended->store(true);
    });
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->finished());
  }
  EXPECT_TRUE(ended->load()); // joined, not let go
}

TEST(OwnedThread, ABodyThatHangsIsLetGoAfterTheLimit) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto thread = OwnedThread::start("hangs", 100ms, [release](std::stop_token) {
    while (!release->load()) // deaf to the stop, as a library call that hangs
      std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(thread);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread->stop_and_join());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s);
  EXPECT_FALSE(thread->running());
  release->store(true); // the let-go thread ends with what it holds
}

TEST(OwnedThreads, FinishedOnesAreJoinedAsNewOnesComeAndTheRestShareOneLimit) {
  OwnedThreads threads;
  auto quick = OwnedThread::start("quick", 1s, [](std::stop_token) {});
  ASSERT_TRUE(quick);
  while (!quick->finished())
    std::this_thread::sleep_for(1ms);
  threads.add(std::move(*quick));
  auto release = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < 3; ++i) {
    auto hanging = OwnedThread::start("hangs", 10s, [release](std::stop_token) {
      while (!release->load())
        std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(hanging);
    threads.add(std::move(*hanging));
  }
  EXPECT_EQ(threads.size(), 3u); // the finished one went
  const auto start = std::chrono::steady_clock::now();
  threads.stop_and_join_all(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s); // one limit for all three
  EXPECT_EQ(threads.size(), 0u);
  release->store(true);
}

} // namespace
