#pragma once
// The network side as start-up keeps it: the thread "network" with its runtime, and the ends
// of the two queues that stay on the UI thread.
#include "client/src/core/command.h"
#include "client/src/core/event.h"
#include "platform/src/error.h"

#include <asio/awaitable.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace tarvi_client::app {

using NetworkTask = std::function<asio::awaitable<void>(CommandReceiver, EventSender)>;

class NetworkThread {
public:
  NetworkThread(CommandSender commands, EventReceiver events, std::thread thread,
                std::shared_ptr<std::atomic<bool>> finished);
  NetworkThread(NetworkThread&&) = default;
  NetworkThread& operator=(NetworkThread&&) = delete;
  // Lets the thread run on: it is never joined.
  ~NetworkThread();

  CommandSender commands;

  // The Event receiver, taken out once for the window set-up; the slot stays empty.
  std::optional<EventReceiver> take_events() { return std::exchange(events_, std::nullopt); }

  bool finished() const { return finished_->load(); }

  // Command::LogOut, then Command::Quit (LogOut first: a session drops Quit), then waits for
  // the thread in 5 ms steps for at most `limit`.
  void shut_down(std::chrono::milliseconds limit = std::chrono::seconds(1));

private:
  std::optional<EventReceiver> events_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// Makes the Command queue, then the Event queue, builds a single-threaded Asio runtime and
// starts the thread "network", which runs `task` on it to its end.
tarvi::Result<NetworkThread> start_network(NetworkTask task);

} // namespace tarvi_client::app
