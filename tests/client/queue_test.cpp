// The Command and Event queues: order across threads, closing, dropping, Asio waits with
// cancellation, and the UI pump.
#include "client/src/app/pump_events.h"
#include "client/src/core/command.h"
#include "client/src/core/event.h"
#include "tests/client/qt_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tarvi_client::app;
using namespace std::chrono_literals;

// Marks each message with its sending thread and its place in that thread's run, so order can be
// checked after the runs have mixed.
struct Item {
  int sender = 0;
  int sequence = 0;
};

TEST(Queue, KeepsEachSendersOrderAcrossThreadsAndClosesAfterTheLastSender) {
  constexpr int SENDERS = 4;
  constexpr int EACH = 5000;
  auto [sender, receiver] = make_queue<Item>();
  asio::io_context io;
  std::vector<Item> received;
  bool closed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // receive() yields an empty result once the queue is closed and drained. That ends the
        // loop, so closed is set only by a real close.
        while (auto item = co_await receiver.receive())
          received.push_back(*item);
        closed = true;
      },
      asio::detached);
  std::vector<std::thread> threads;
  // Each thread owns its own copy of the sender and releases it when it finishes, so the queue
  // stays open until the slowest thread is done.
  for (int s = 0; s < SENDERS; ++s)
    threads.emplace_back([s, copy = sender] {
      for (int i = 0; i < EACH; ++i)
        ASSERT_TRUE(copy.send({s, i}));
    });
  // The original sender must go too. While it lived, the queue would stay open, the coroutine
  // would keep waiting and network.join() would never return.
  sender.reset();
  // The receiver drains on its own thread while the senders run.
  std::thread network([&] { io.run(); });
  for (auto& t : threads)
    t.join();
  // After this join nothing else touches received and closed, so they can be read without a lock.
  network.join();

  ASSERT_TRUE(closed);
  ASSERT_EQ(received.size(), size_t(SENDERS * EACH));
  // Holds the next expected number for each sender. Threads may interleave freely, as in 0:0, 2:0,
  // 0:1, but each sender's own numbers must rise by one without gaps.
  std::vector<int> next(SENDERS, 0);
  for (const auto& item : received)
    ASSERT_EQ(item.sequence, next[item.sender]++) << "sender " << item.sender;
}

TEST(Queue, DropsSendsOnceTheReceiverIsGoneAndReleasesWhatWasQueued) {
  auto [sender, receiver] = make_queue<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  ASSERT_TRUE(sender.send(queued));
  // One owner is the local variable and the other is the copy inside the queue.
  EXPECT_EQ(queued.use_count(), 2);
  // The sender is still alive here, so the queued message must be destroyed by the receiver's
  // release and not by the end of the whole queue.
  receiver.reset();
  EXPECT_EQ(queued.use_count(), 1) << "releasing the receiver releases the queued messages";
  auto late = std::make_shared<int>(2);
  EXPECT_FALSE(sender.send(late));
  // A refused send must not keep the message either, so only the local owner remains.
  EXPECT_EQ(late.use_count(), 1);

  auto [commands, command_receiver] = make_queue<Command>();
  command_receiver.reset();
  EXPECT_FALSE(commands.send(Command::LogOut{}));
  EXPECT_FALSE(commands.send(Command::Quit{}));
}

TEST(Queue, ClosesOnlyAfterTheQueuedMessagesAreTaken) {
  auto [sender, receiver] = make_queue<int>();
  auto copy = sender;
  sender.send(1);
  copy.send(2);
  sender.reset();
  EXPECT_TRUE(std::holds_alternative<int>(receiver.try_receive()));
  // The last sender goes while 2 is still queued. The message must come out first, and only the
  // next call reports Closed.
  copy.reset();
  auto second = receiver.try_receive();
  ASSERT_TRUE(std::holds_alternative<int>(second));
  EXPECT_EQ(std::get<int>(second), 2);
  EXPECT_TRUE(std::holds_alternative<Receiver<int>::Closed>(receiver.try_receive()));
}

TEST(Queue, ACancelledReceiveTakesNoMessage) {
  using namespace asio::experimental::awaitable_operators;
  auto [sender, receiver] = make_queue<int>();
  asio::io_context io;
  std::vector<int> got;
  int timeouts = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // Each turn races the queue against a short timer; the timer wins while nothing is sent.
        for (int turn = 0; turn < 3; ++turn) {
          asio::steady_timer timer(executor, 5ms);
          // The || operator cancels the side that loses and waits for it to finish. Index 0 would
          // mean the queue won and index 1 means the timer did.
          auto won = co_await (receiver.receive() || timer.async_wait(asio::use_awaitable));
          if (won.index() == 1)
            ++timeouts;
        }
        // Three receives have been cancelled by now. If one of them still had a claim on the
        // queue, it would swallow the 7 and the final comparison would fail.
        sender.send(7);
        sender.send(8);
        while (got.size() < 2)
          if (auto value = co_await receiver.receive())
            got.push_back(*value);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(timeouts, 3);
  EXPECT_EQ(got, (std::vector<int>{7, 8}));
}

TEST(Queue, EveryPendingWaitWakesAndTheQueueKeepsTheMessage) {
  auto [sender, receiver] = make_queue<int>();
  asio::io_context io;
  int woken = 0;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // async_wait only reports that there is something to take and removes nothing, so a
          // single message can wake both coroutines and still be there afterwards.
          co_await receiver.async_wait(asio::use_awaitable);
          ++woken;
        },
        asio::detached);
  // poll() runs what is ready without blocking, which lets both coroutines reach their wait before
  // the send.
  io.poll(); // both wait now
  sender.send(5);
  io.run();
  EXPECT_EQ(woken, 2);
  auto left = receiver.try_receive();
  ASSERT_TRUE(std::holds_alternative<int>(left));
  EXPECT_EQ(std::get<int>(left), 5);
}

TEST(Queue, AWaitingReceiveWakesForASendFromAnotherThread) {
  auto [sender, receiver] = make_queue<Command>();
  asio::io_context io;
  // A value no command index is expected to have, so a coroutine that never got its command makes
  // the final check fail.
  size_t index = 99;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        if (auto command = co_await receiver.receive())
          index = command->value.index();
      },
      asio::detached);
  std::thread late([s = sender] {
    // Gives the coroutine time to start waiting, so that the send has to wake it rather than find
    // it not yet started.
    std::this_thread::sleep_for(20ms);
    s.send(Command::Quit{});
  });
  io.run(); // returns only when the coroutine has its command: the wait counts as work
  late.join();
  // Relies on Quit being the last alternative of Command::Variant; adding one after it breaks this
  // check.
  EXPECT_EQ(index, std::variant_size_v<Command::Variant> - 1);
}

// Runs the Qt event loop until `done` or a generous deadline.
template <typename F> void process_until(F done) {
  QElapsedTimer clock;
  clock.start();
  // Running out of time is not reported here, so callers check their condition again afterwards.
  while (!done() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(PumpEvents, AppliesEverythingQueuedInOnePassAndEndsWhenTheQueueCloses) {
  tarvi_test::qt_app();
  auto [sender, receiver] = make_queue<Event>();
  for (uint16_t peer = 0; peer < 10; ++peer)
    sender.send(Event::Talking{peer, true});

  std::vector<uint16_t> applied;
  // The only strong reference moves into the applier below. The weak pointer therefore expires
  // exactly when the applier is destroyed.
  auto app_share = std::make_shared<int>(0); // stands for the App the applier holds
  std::weak_ptr<int> app_alive = app_share;
  // Events other than Talking are recorded as 0xffff, which none of the ten peers uses, so the
  // later Ended event still adds one entry.
  pump_events(std::move(receiver), [&applied, share = std::move(app_share)](Event event) {
    auto* talking = std::get_if<Event::Talking>(&event.value);
    applied.push_back(talking ? talking->peer : uint16_t(0xffff));
  });
  // One delivery of posted calls applies all ten.
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(applied.size(), 10u);
  for (uint16_t i = 0; i < 10; ++i)
    EXPECT_EQ(applied[i], i);

  // A send from another thread wakes the pump without any other input.
  std::thread([s = sender] { s.send(Event::Ended{"gone"}); }).join();
  process_until([&] { return applied.size() == 11; });
  EXPECT_EQ(applied.size(), 11u);

  // The pump learns of the close through the event loop, so the applier's release has to be
  // awaited by processing events.
  sender.reset();
  process_until([&] { return app_alive.expired(); });
  EXPECT_TRUE(app_alive.expired()) << "a closed queue releases the applier and what it holds";
}

TEST(PumpEvents, EndsWithItsLifetimeWhileTheQueueIsStillOpen) {
  tarvi_test::qt_app();
  auto [sender, receiver] = make_queue<Event>();
  auto app_share = std::make_shared<int>(0);
  std::weak_ptr<int> app_alive = app_share;
  auto lifetime = std::make_unique<QObject>();
  pump_events(
      std::move(receiver), [share = std::move(app_share)](Event) {}, lifetime.get());
  sender.send(Event::Talking{1, true}); // a pass is posted and never run
  // Destroying the lifetime object must release the applier at once, since no events are processed
  // before the next check.
  lifetime.reset();
  EXPECT_TRUE(app_alive.expired()) << "the run ended: nothing may keep the applier alive";
  // The queue outlived its pump. This send and the pass posted earlier must do no harm when posted
  // events are delivered.
  sender.send(Event::Talking{2, true});
  QCoreApplication::sendPostedEvents();
}

} // namespace
