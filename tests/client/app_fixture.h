#pragma once
// A window object with the real App and handlers behind it, a command queue whose receiving
// end the test reads, and a settings writer that records what it was given.
#include "client/src/app/event_applier.h"
#include "client/src/app/window_wiring.h"
#include "tests/client/qt_app.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tarvi_test {

namespace app = tarvi_client::app;
namespace wire = tarvi_common::wire;
using app::Command;
using app::Event;

class AppFixture : public ::testing::Test {
protected:
  explicit AppFixture(app::Settings settings = {}) {
    qt_app();
    auto [sender, receiver] = app::make_queue<Command>();
    commands_.emplace(std::move(receiver));
    app::StartSettings start{
        std::move(settings), std::nullopt, "/nowhere/client.toml",
        [this](const std::filesystem::path&, const app::Settings& s) -> tarvi::Result<> {
          saved.push_back(s);
          if (fail_saves)
            return tarvi::fail("the disk is full");
          return {};
        }};
    cell = app::wire_window(window, std::move(sender), std::move(start));
  }

  void apply(Event event) { app::apply_net_event(*cell->borrow(), std::move(event)); }
  void server(wire::ServerMessage message) { apply(Event::Server{std::move(message)}); }

  // Every command queued since the last call, in order.
  std::vector<Command> commands() {
    std::vector<Command> out;
    for (;;) {
      auto polled = commands_->try_receive();
      auto* command = std::get_if<0>(&polled);
      if (!command)
        return out;
      out.push_back(std::move(*command));
    }
  }

  // The client messages among the queued commands.
  std::vector<wire::ClientMessage> sent() {
    std::vector<wire::ClientMessage> out;
    for (Command& command : commands())
      if (auto* send = std::get_if<Command::Send>(&command.value))
        out.push_back(send->message);
    return out;
  }

  // Closes the command queue as a network side that has gone away would.
  void drop_network() { commands_.reset(); }

  app::App& state() { return *cell->borrow(); }

  // Logs in to "host" as ada (peer 1) with the welcome's rooms and members.
  void log_in(std::vector<wire::Room> rooms, std::vector<wire::Member> members = {}) {
    window.write_server_address("host");
    window.write_user_name("ada");
    window.connect(false);
    server(wire::ServerMessage::Welcome{{10, "ada"}, 1, std::move(rooms), std::move(members)});
    watch_models();
  }

  // Every model the window shows from now on runs under the model tester.
  void watch_models() {
    testers_.clear();
    for (QAbstractItemModel* model :
         {window.channels_model(), window.voice_channels_model(), window.messages_model()})
      testers_.push_back(std::make_unique<QAbstractItemModelTester>(
          model, QAbstractItemModelTester::FailureReportingMode::Fatal));
    for (const auto& room : window.voice_channels()->rows())
      testers_.push_back(std::make_unique<QAbstractItemModelTester>(
          room.members.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
  }

  app::WindowState window;
  std::shared_ptr<app::AppCell> cell;
  std::vector<app::Settings> saved;
  bool fail_saves = false;

private:
  std::optional<app::CommandReceiver> commands_;
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
};

inline wire::Room text_room(int64_t id, std::string name) {
  return {id, std::move(name), wire::RoomKind::Text};
}
inline wire::Room voice_room(int64_t id, std::string name) {
  return {id, std::move(name), wire::RoomKind::Voice};
}
inline wire::Member member(uint16_t peer, std::string name, int64_t room) {
  return {.peer = peer, .account = {peer * 10LL, std::move(name)}, .room = room};
}
inline wire::ChatMessage chat(int64_t id, int64_t room, int64_t time, std::string text,
                              wire::Account author = {10, "ada"}) {
  return {id, room, std::move(author), time, std::move(text)};
}

} // namespace tarvi_test
