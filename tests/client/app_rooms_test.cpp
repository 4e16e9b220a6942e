// The server model through events and callbacks: rooms, history pages, posts, members,
// voice rooms, talking and refusals.
#include "tests/client/app_fixture.h"

#include <QSignalSpy>

namespace {

using namespace tarvi_test;
using History = wire::ServerMessage::History;
using Posted = wire::ServerMessage::Posted;
using FetchHistory = wire::ClientMessage::FetchHistory;

// In milliseconds: the tests add 1000 for a message one second later.
constexpr int64_t T0 = 1'772'633'100'000;

class Rooms : public AppFixture {
protected:
  // Text and voice rooms are mixed on purpose, so that rows and ids differ. Text rows 0 and 1 are
  // rooms 1 and 3, voice rows 0 and 1 are rooms 2 and 4. The window's callbacks take rows, the
  // wire messages take ids; select_room(1) therefore asks for the history of room 3.
  void log_in_with_rooms(std::vector<wire::Member> members = {}) {
    log_in(
        {text_room(1, "Lobby"), voice_room(2, "Chat"), text_room(3, "Dev"), voice_room(4, "Games")},
        std::move(members));
  }

  // The rows hold the text already turned into markup, which is why the expected strings are
  // wrapped in paragraph tags.
  QStringList texts() {
    QStringList out;
    for (const auto& row : window.messages()->rows())
      out << row.text;
    return out;
  }

  // The argument is a row of the voice list, not a room id: 0 is Chat, whose id is 2.
  std::vector<std::string> voice_members(std::size_t room) {
    std::vector<std::string> out;
    for (const auto& row : window.voice_channels()->row(room).members->rows())
      out.push_back(row.name.toStdString());
    return out;
  }
};

TEST_F(Rooms, WelcomeSplitsRoomsSelectsTheFirstAndAsksForItsNewestMessages) {
  log_in_with_rooms();
  ASSERT_EQ(window.channels()->count(), 2u);
  EXPECT_EQ(window.channels()->row(0).name, "Lobby");
  EXPECT_EQ(window.channels()->row(1).name, "Dev");
  ASSERT_EQ(window.voice_channels()->count(), 2u);
  EXPECT_EQ(window.voice_channels()->row(0).name, "Chat");
  EXPECT_EQ(window.selected_channel(), 0);
  EXPECT_FALSE(window.messages_loaded());
  // No message id is given to start before, which asks for the newest page.
  EXPECT_EQ(sent(), (std::vector<wire::ClientMessage>{FetchHistory{1, std::nullopt}}));
}

// A binding that raises a callback while the window is being written to (here: choosing a
// room as soon as the user is logged in) runs once the current event is applied.
TEST_F(Rooms, ACallbackRaisedWhileAppIsInUseRunsRightAfter) {
  QObject::connect(&window, &app::WindowState::logged_in_changed, [this] {
    // The signal also fires when the flag goes back to false, where there is no room to choose.
    if (window.logged_in())
      window.select_room(1);
  });
  log_in_with_rooms();
  // Still the first room: the callback came while the welcome was being applied and has been put
  // off until the event loop runs.
  EXPECT_EQ(window.selected_channel(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.selected_channel(), 1);
  // Lobby's page is asked for although the user moves on to Dev, because the welcome is applied in
  // full before the postponed choice runs.
  EXPECT_EQ(sent(), (std::vector<wire::ClientMessage>{FetchHistory{1, std::nullopt},
                                                      FetchHistory{3, std::nullopt}}));
}

TEST_F(Rooms, WelcomeWithoutTextRoomsSelectsNothing) {
  log_in({voice_room(2, "Chat")});
  EXPECT_TRUE(sent().empty());
  // There is no row 0 without text rooms. The call must be ignored, and posting has no room to go
  // to.
  window.select_room(0);
  EXPECT_FALSE(window.post_message("hello"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Rooms, HistoryComesInPages) {
  log_in_with_rooms();
  // Drops the fetch that the welcome queued, so that later checks see only what the paging asks
  // for.
  sent();
  window.write_stick_to_bottom(false);
  server(History{1, {chat(20, 1, T0, "twenty"), chat(21, 1, T0 + 1000, "twenty-one")}, true});
  EXPECT_TRUE(window.messages_loaded());
  EXPECT_TRUE(window.has_older_messages());
  EXPECT_TRUE(window.stick_to_bottom()); // the first page shows its newest message
  EXPECT_EQ(texts(), (QStringList{"<p>twenty</p>", "<p>twenty-one</p>"}));

  // One request at a time, for what lies before the oldest message held.
  window.fetch_older_messages();
  window.fetch_older_messages();
  // Two calls, one request: the second finds the first still unanswered. 20 is the id of the
  // oldest message held.
  EXPECT_EQ(sent(), (std::vector<wire::ClientMessage>{FetchHistory{1, 20}}));

  // The user reads at the top: the view moves down by the added rows.
  window.write_stick_to_bottom(false);
  window.write_message_list_height(200); // two rows of 100
  window.write_message_list_offset(-10);
  QSignalSpy reveal(&window, &app::WindowState::scroll_row_into_view_requested);
  server(
      History{1, {chat(18, 1, T0 - 2000, "eighteen"), chat(19, 1, T0 - 1000, "nineteen")}, false});
  EXPECT_EQ(texts(), (QStringList{"<p>eighteen</p>", "<p>nineteen</p>", "<p>twenty</p>",
                                  "<p>twenty-one</p>"}));
  EXPECT_FALSE(window.has_older_messages());
  EXPECT_FALSE(window.messages()->row(2).header); // same author, a second later
  EXPECT_DOUBLE_EQ(window.message_list_offset(), -300);
  // The view is asked to show row 2: "twenty" was row 0 and has been pushed down by the two older
  // messages.
  ASSERT_EQ(reveal.count(), 1);
  EXPECT_EQ(reveal.at(0).at(0).toInt(), 2);

  // Complete: nothing more is asked for.
  window.fetch_older_messages();
  EXPECT_TRUE(sent().empty());
}

TEST_F(Rooms, OlderPageWhileReadingFurtherDownLeavesTheViewAlone) {
  log_in_with_rooms();
  server(History{1, {chat(20, 1, T0, "a"), chat(21, 1, T0, "b")}, true});
  window.fetch_older_messages();
  window.write_stick_to_bottom(false);
  window.write_message_list_height(200);
  // With 100 per row, 150 down is past the first row. The reader is not at the top, so neither the
  // offset nor a scroll request may follow, though the row is still added.
  window.write_message_list_offset(-150);
  QSignalSpy reveal(&window, &app::WindowState::scroll_row_into_view_requested);
  server(History{1, {chat(19, 1, T0, "c")}, true});
  EXPECT_DOUBLE_EQ(window.message_list_offset(), -150);
  EXPECT_EQ(reveal.count(), 0);
  EXPECT_EQ(window.messages()->count(), 3u);
}

TEST_F(Rooms, HistoryOfAnotherRoomOnlyFillsItsStore) {
  log_in_with_rooms();
  // Room 3 is not the selected one, so its page must not appear in the open list.
  server(History{3, {chat(5, 3, T0, "dev talk")}, false});
  EXPECT_EQ(window.messages()->count(), 0u);
  window.select_room(1);
  EXPECT_EQ(texts(), QStringList{"<p>dev talk</p>"});
  EXPECT_EQ(window.selected_channel(), 1);
  // Loaded straight away, since the page came before the room was opened.
  EXPECT_TRUE(window.messages_loaded());
}

// The model's signals tell the ways of updating apart: a message newer than all others inserts one
// row, one that belongs in between resets the list, and a known id does neither.
TEST_F(Rooms, PostedMessagesAppendRebuildReplaceOrMarkUnread) {
  log_in_with_rooms();
  // Id 11 is left out to make a gap for a late message. The spies are attached after this page, so
  // its own changes are not counted.
  server(History{1, {chat(10, 1, T0, "ten"), chat(12, 1, T0, "twelve")}, false});
  QSignalSpy resets(window.messages_model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(window.messages_model(), &QAbstractItemModel::rowsInserted);

  server(Posted{chat(13, 1, T0 + 1000, "thirteen")});
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(resets.count(), 0);
  server(Posted{chat(11, 1, T0, "eleven")});
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(texts(),
            (QStringList{"<p>ten</p>", "<p>eleven</p>", "<p>twelve</p>", "<p>thirteen</p>"}));
  // The same id again: counts stay at one reset and one insert, so the row is neither doubled nor
  // the list rebuilt.
  server(Posted{chat(11, 1, T0, "eleven again")});
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(inserts.count(), 1);

  server(Posted{chat(1, 3, T0, "in dev")});
  EXPECT_TRUE(window.channels()->row(1).unread);
  EXPECT_FALSE(window.channels()->row(0).unread);
  // Posts for a voice room or an unknown room are ignored; the open list keeps its four messages,
  // 10 to 13.
  server(Posted{chat(2, 2, T0, "to a voice room")});
  server(Posted{chat(3, 99, T0, "to no room")});
  EXPECT_EQ(window.messages()->count(), 4u);

  // Opening the room clears its mark and shows the post that was kept for it, although no history
  // page for room 3 has arrived.
  window.select_room(1);
  EXPECT_FALSE(window.channels()->row(1).unread);
  EXPECT_EQ(texts(), QStringList{"<p>in dev</p>"});
}

TEST_F(Rooms, MembersMoveJoinAndLeave) {
  log_in_with_rooms({member(2, "bob", 2), member(3, "cy", 2)});
  EXPECT_EQ(voice_members(0), (std::vector<std::string>{"bob", "cy"}));
  EXPECT_FALSE(window.voice_channels()->row(0).joined);
  // Kept to compare addresses later: moves must change the list a view already holds, not replace
  // it with a new one.
  const auto* bob_list = window.voice_channels()->row(0).members.get();

  // bob mutes: he keeps his place; then he moves to Games and goes to the end of its list.
  auto bob = member(2, "bob", 2);
  bob.muted = true;
  server(wire::ServerMessage::MemberUpdate{bob});
  EXPECT_EQ(voice_members(0), (std::vector<std::string>{"bob", "cy"}));
  EXPECT_TRUE(window.voice_channels()->row(0).members->row(0).muted);
  // Someone has to be in Games before bob, or his going to the end of its list could not be seen.
  server(wire::ServerMessage::MemberUpdate{member(4, "dee", 4)});
  bob.room = 4;
  server(wire::ServerMessage::MemberUpdate{bob});
  EXPECT_EQ(voice_members(0), std::vector<std::string>{"cy"});
  EXPECT_EQ(voice_members(1), (std::vector<std::string>{"dee", "bob"}));
  EXPECT_EQ(window.voice_channels()->row(0).members.get(), bob_list); // updated in place

  // The user joins Chat, then leaves every voice room.
  server(wire::ServerMessage::MemberUpdate{member(1, "ada", 2)});
  EXPECT_EQ(window.voice_channel_name(), "Chat");
  EXPECT_TRUE(window.voice_channels()->row(0).joined);
  // Raised while the user is in a voice room, so that leaving can be seen to clear it.
  apply(Event::SoundProblem{"the speakers are gone"});
  // Peer 1 is the user's own, as the welcome said. This ends the stay in the voice room, not the
  // session.
  server(wire::ServerMessage::MemberLeft{1});
  EXPECT_EQ(window.voice_channel_name(), "");
  EXPECT_EQ(window.sound_problem(), "");
  EXPECT_FALSE(window.voice_channels()->row(0).joined);
  server(wire::ServerMessage::MemberLeft{4});
  EXPECT_EQ(voice_members(1), std::vector<std::string>{"bob"});
}

TEST_F(Rooms, TalkingShowsOnlyForUnmutedMembers) {
  auto bob = member(2, "bob", 2);
  bob.muted = true;
  log_in_with_rooms({bob, member(3, "cy", 2)});
  // Counts the rows reported as changed, to show that an event without visible effect leaves the
  // model alone.
  QSignalSpy changes(window.voice_channels()->row(0).members.get(),
                     &QAbstractItemModel::dataChanged);
  apply(Event::Talking{2, true});
  EXPECT_FALSE(window.voice_channels()->row(0).members->row(0).talking);
  EXPECT_EQ(changes.count(), 0); // nothing changed, nothing rewritten
  bob.muted = false;
  server(wire::ServerMessage::MemberUpdate{bob});
  // No new Talking event has come: the one received while bob was muted was remembered and shows
  // once he is unmuted.
  EXPECT_TRUE(window.voice_channels()->row(0).members->row(0).talking);
  EXPECT_FALSE(window.voice_channels()->row(0).members->row(1).talking);
  apply(Event::Talking{2, false});
  EXPECT_FALSE(window.voice_channels()->row(0).members->row(0).talking);
}

TEST_F(Rooms, JoinVoiceAndTheVoiceFlags) {
  // The user starts out in Chat, voice row 0, which makes join_voice(0) a request for the room
  // already joined.
  log_in_with_rooms({member(1, "ada", 2)});
  sent();
  window.join_voice(0); // already there
  window.join_voice(2); // no such row
  window.join_voice(-1);
  EXPECT_TRUE(sent().empty());
  // Deafening mutes as well, and one message reports both flags.
  window.toggle_deafen();
  EXPECT_TRUE(window.muted());
  EXPECT_TRUE(window.deafened());
  window.join_voice(1);
  window.leave_voice();
  // In both messages the muted flag comes before the deafened one. Joining carries the current
  // flags, so the server has them from the start. The ignored joins above left nothing in the
  // queue.
  EXPECT_EQ(sent(), (std::vector<wire::ClientMessage>{wire::ClientMessage::VoiceState{true, true},
                                                      wire::ClientMessage::JoinVoice{4, true, true},
                                                      wire::ClientMessage::LeaveVoice{}}));

  // Un-deafening through the microphone button leaves the user unmuted and hearing.
  window.toggle_mute();
  EXPECT_FALSE(state().muted);
  EXPECT_FALSE(state().deafened);
  EXPECT_FALSE(window.muted());
  window.toggle_mute();
  EXPECT_TRUE(window.muted());
  // This time the user was muted before deafening, unlike above, where the mute came only from
  // deafening.
  window.toggle_deafen();
  window.toggle_deafen();
  EXPECT_TRUE(state().muted); // the earlier mute comes back
  // Only the last message counts here; the earlier toggles queued theirs too.
  EXPECT_EQ(sent().back(), wire::ClientMessage(wire::ClientMessage::VoiceState{true, false}));
}

TEST_F(Rooms, RefusalsShowInTheNotice) {
  log_in_with_rooms();
  server(wire::ServerMessage::Denied{wire::Refusal::NoSuchChannel});
  EXPECT_EQ(window.composer_notice(), "You can't join. That channel doesn't exist.");

  // The refused text comes back into the composer, so the user need not type it again.
  server(wire::ServerMessage::PostRefused{1, "first try", wire::Refusal::BadMessage});
  EXPECT_EQ(window.composer_notice(),
            "Your message wasn't sent. Messages have 1 to 4000 characters.");
  EXPECT_EQ(window.composer_text(), "first try");

  // Typed on meanwhile: both texts stay, the refused one first.
  window.write_composer_text("second");
  // The two texts are joined by a line break, and the notice is replaced by the one for the new
  // reason.
  server(wire::ServerMessage::PostRefused{1, "first try", wire::Refusal::ServerError});
  EXPECT_EQ(window.composer_notice(),
            "Your message wasn't sent. Something went wrong on the server.");
  EXPECT_EQ(window.composer_text(), "first try\nsecond");
}

TEST_F(Rooms, PostMessageCleansAndAnswers) {
  log_in_with_rooms();
  sent();
  struct Case {
    const char* typed;
    bool answer;
    const char* notice;
  };
  // Surrounding blanks and line ends are cut off. Input that is nothing but those is turned down
  // silently, while a lone control character is turned down with a notice. Only the first case is
  // sent.
  const Case cases[] = {
      {" hello\r\n", true, ""},
      {" \n ", false, ""},
      {"\x1b", false, "Messages have 1 to 4000 characters."},
      {"\r", false, ""},
  };
  for (const Case& c : cases) {
    // A text left over from before shows that each call sets the notice anew, even when the new
    // one is empty.
    window.write_composer_notice("before");
    EXPECT_EQ(window.post_message(c.typed), c.answer) << c.typed;
    EXPECT_EQ(window.composer_notice(), c.notice) << c.typed;
  }
  EXPECT_EQ(sent(), (std::vector<wire::ClientMessage>{wire::ClientMessage::Post{1, "hello"}}));

  // Nothing to hand it to: the answer is false and the composer keeps the text.
  drop_network();
  EXPECT_FALSE(window.post_message("hello"));
}

} // namespace
