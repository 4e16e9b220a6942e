// A share the server would refuse, or does refuse, is never shown as running, and the notice
// says why: outside a voice room none is started; a refusal that comes before the own member's
// record shows the share stops it; a refusal after that is a voice room's, as before.
#include "client/src/app/share_sources.h"
#include "tests/client/app_fixture.h"

namespace tarvi_test {
namespace {

using Kind = tarvi_screen::capture::CaptureSource::Kind;

class ShareRefusal : public AppFixture {
protected:
  // The dialog lists one window and the user picks it.
  void pick_a_window() {
    window.refresh_share_sources();
    app::show_source_list(state(), {{{Kind::Window, 7}, "notes.txt", "Editor"}});
    window.write_chosen_source(0);
    commands();
  }
  std::vector<Command> shares(const std::vector<Command>& commands) {
    std::vector<Command> out;
    for (const Command& c : commands)
      if (std::holds_alternative<Command::Share>(c.value))
        out.push_back(c);
    return out;
  }
};

TEST_F(ShareRefusal, OutsideAVoiceRoomNothingIsShared) {
  log_in({voice_room(2, "Chat")}, {member(2, "bob", 2)});
  pick_a_window();
  window.start_share();
  EXPECT_TRUE(shares(commands()).empty());
  EXPECT_FALSE(window.share_dialog_open());
  EXPECT_FALSE(window.sharing());
  EXPECT_EQ(window.share_title(), "");
  EXPECT_EQ(window.composer_notice(),
            "Your screen can't be shared: you aren't in a voice channel.");
}

TEST_F(ShareRefusal, ARefusalBeforeTheServerShowsTheShareStopsIt) {
  wire::Member ada = member(1, "ada", 2);
  log_in({voice_room(2, "Chat")}, {ada});
  pick_a_window();
  window.start_share();
  EXPECT_EQ(shares(commands()).size(), 1u);
  EXPECT_TRUE(window.sharing());
  EXPECT_EQ(window.share_title(), "Editor");

  // The user left meanwhile, as the server saw it: it refuses the share.
  server(wire::ServerMessage::Denied{wire::Refusal::NoSuchChannel});
  EXPECT_FALSE(state().sharing);
  EXPECT_FALSE(window.sharing());
  EXPECT_EQ(window.share_title(), "");
  EXPECT_EQ(window.composer_notice(), "Your screen can't be shared. That channel doesn't exist.");
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Command::StopSharing>(sent[0].value));

  // A share the server has shown is not ended by a later refusal, which is a voice room's.
  window.write_composer_notice({});
  pick_a_window();
  window.start_share();
  ada.share = wire::ShareInfo{"Editor", false};
  server(wire::ServerMessage::MemberUpdate{ada});
  EXPECT_TRUE(state().sharing && state().sharing->confirmed);
  server(wire::ServerMessage::Denied{wire::Refusal::ServerFull});
  EXPECT_TRUE(window.sharing());
  EXPECT_EQ(window.share_title(), "Editor");
  EXPECT_EQ(window.composer_notice(), "You can't join. The server is full.");
}

} // namespace
} // namespace tarvi_test
