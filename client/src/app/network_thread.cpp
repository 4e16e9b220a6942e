/*
 * Runs one asynchronous task on a thread of its own and joins it to the UI thread by two queues:
 * commands go in, events come out. start_network makes the queues and the runtime and hands the
 * far ends to run_network, which drives the task to its end, destroys the runtime and then raises
 * a shared flag. shut_down polls that flag, since the thread is detached and not joined.
 */
#include "client/src/app/network_thread.h"

#include "platform/src/log.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <pthread.h>

namespace tarvi_client::app {
namespace {

void run_network(std::unique_ptr<asio::io_context> io, NetworkTask task, CommandReceiver commands,
                 EventSender events, std::shared_ptr<std::atomic<bool>> finished) {
  pthread_setname_np(pthread_self(), "network");
  auto log = tarvi::log::target("tarvi_client::app");
  try {
    // The runtime drives this one task; when it returns, the tasks still on the runtime end
    // with it.
    asio::co_spawn(*io, task(std::move(commands), std::move(events)),
                   [&io = *io, log](std::exception_ptr failure) {
                     if (failure) {
                       try {
                         std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                         log->error("the network task failed: {}", e.what());
                       } catch (...) {
                         log->error("the network task failed");
                       }
                     }
                     // Without the stop, run would go on for as long as another coroutine on the
                     // runtime had work pending.
                     io.stop();
                   });
    io->run();
  } catch (const std::exception& e) {
    log->error("the network thread failed: {}", e.what());
  }
  // Destroys the coroutines still suspended on the runtime. This comes before the flag, so whoever
  // sees the flag set knows they are gone.
  io.reset();
  finished->store(true);
}

} // namespace

NetworkThread::NetworkThread(CommandSender c, EventReceiver e, std::thread thread,
                             std::shared_ptr<std::atomic<bool>> finished)
    : commands(std::move(c)), events_(std::move(e)), thread_(std::move(thread)),
      finished_(std::move(finished)) {}

NetworkThread::~NetworkThread() {
  // A moved-from object has no thread, and detach would throw on it. A thread left joinable would
  // terminate the process when its std::thread is destroyed.
  if (thread_.joinable())
    thread_.detach();
}

void NetworkThread::shut_down(std::chrono::milliseconds limit) {
  commands.send(Command::LogOut{});
  commands.send(Command::Quit{});
  auto deadline = std::chrono::steady_clock::now() + limit;
  // With a limit of zero both commands are still sent, but nothing is waited for.
  while (!finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

tarvi::Result<NetworkThread> start_network(NetworkTask task) {
  auto [command_sender, command_receiver] = make_queue<Command>();
  auto [event_sender, event_receiver] = make_queue<Event>();
  std::unique_ptr<asio::io_context> io;
  try {
    io = std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    return tarvi::fail(std::string("can't build the network runtime: ") + e.what());
  }
  // Shared, as the detached thread may outlive the NetworkThread and must still be able to set the
  // flag.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread(run_network, std::move(io), std::move(task), std::move(command_receiver),
                         std::move(event_sender), finished);
  } catch (const std::exception& e) {
    return tarvi::fail(std::string("can't start the thread \"network\": ") + e.what());
  }
  return NetworkThread(std::move(command_sender), std::move(event_receiver), std::move(thread),
                       std::move(finished));
}

} // namespace tarvi_client::app
