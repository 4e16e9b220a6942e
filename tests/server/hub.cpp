/*
 * Turns each decoded client message into a list of actions and sends nothing itself; the caller
 * carries them out in order. on_message leads a connection through hello until welcome marks it
 * logged in, and through request from then on. All steps share the one clients_ map, so a changed
 * member or share shows up in the next Welcome, broadcast or peer lookup. on_closed has to be
 * called when a connection goes, since it removes the entry that fills a place in the capacity and
 * keeps a peer id taken.
 */
#include "tests/server/hub.h"

#include "common/src/wire/overloaded.h"
#include "tests/server/text_checks.h"

#include <algorithm>
#include <cctype>

namespace tarvi_test_server {
namespace {

using namespace tarvi_common::wire;

template <class... F> struct Overload : F... { using F::operator()...; };

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // No early exit on the first differing byte, so timing tells nothing about the prefix.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  // The length test above matters when a is a prefix of b: "letme" against "letmein" differs in no
  // byte this loop visits. The loop runs over a, so b is padded with zeros when it is the shorter
  // one.
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return difference == 0;
}

// A frame whose body names no server message.
std::vector<uint8_t> garbage_frame() {
  // The first four bytes are the body length, 3, low byte first; the three body bytes follow.
  return {3, 0, 0, 0, 0xEE, 0xEE, 0xEE};
}

// A frame one byte longer than a client accepts: 1,048,577 body bytes.
std::vector<uint8_t> oversized_frame() {
  constexpr uint32_t length = 1'048'577;
  std::vector<uint8_t> frame(4 + length, 0);
  // Writes the length prefix low byte first: 1,048,577 is 0x100001, which gives 01 00 10 00.
  for (int i = 0; i < 4; ++i)
    frame[i] = static_cast<uint8_t>(length >> (8 * i));
  frame[4] = 3; // a Posted index, so only the length is wrong
  return frame;
}

} // namespace

Hub::Hub(HubConfig config, AccountStore accounts)
    : config_(std::move(config)), accounts_(std::move(accounts)) {}

void Hub::note(ConnectionId from, const std::string& what) const {
  // An empty std::function throws when called, so a hub without a note has to skip it.
  if (config_.note)
    config_.note("connection " + std::to_string(from) + " " + what);
}

std::vector<Action> Hub::on_message(ConnectionId from, const ClientMessage& m,
                                    Clock::time_point now, int64_t now_ms) {
  // The first message of a connection creates its entry here, not yet logged in. The reference
  // stays valid while the message is handled, as std::map does not move its elements.
  Client& client = clients_[from];
  if (!client.logged_in)
    return hello(from, client, m, now);
  return request(from, client, m, now_ms);
}

std::vector<Action> Hub::hello(ConnectionId from, Client& client, const ClientMessage& m,
                               Clock::time_point now) {
  auto refuse = [&](Refusal r) {
    note(from, "refused " + std::to_string(static_cast<int>(r)));
    return std::vector<Action>{SendMessage{from, ServerMessage::Refused{r}}};
  };
  const auto* sign_up = std::get_if<ClientMessage::SignUp>(&m.value);
  const auto* log_in = std::get_if<ClientMessage::LogIn>(&m.value);
  // The connection stays open and not logged in after this refusal, so a later SignUp or LogIn on
  // it is still handled.
  if (!sign_up && !log_in) {
    note(from, "sent a message before logging in");
    return refuse(Refusal::ServerError);
  }
  note(from, sign_up ? "sent SignUp" : "sent LogIn");

  // These two modes act before the capacity and the password are looked at. Close, Garbage and
  // Oversized pass through here, because they take effect in welcome, after a successful log-in.
  switch (config_.misbehaviour.kind) {
  case Misbehaviour::Kind::Stall:
    return {};
  case Misbehaviour::Kind::Refuse:
    return refuse(config_.misbehaviour.refusal);
  default:
    break;
  }

  // Counts logged-in clients only, and the caller is not one yet. With capacity 1 the first log-in
  // counts 0 and passes, the second counts 1 and gets ServerFull.
  size_t logged_in = std::count_if(clients_.begin(), clients_.end(),
                                   [](const auto& entry) { return entry.second.logged_in; });
  if (logged_in >= config_.capacity)
    return refuse(Refusal::ServerFull);

  // The sign-up password comes before the checks of the name, so a sender without it is never told
  // BadName or NameTaken.
  if (sign_up) {
    if (!config_.sign_up_password)
      return refuse(Refusal::NoNewAccounts);
    if (!same_secret(sign_up->sign_up_password, *config_.sign_up_password))
      return refuse(Refusal::WrongSignUpPassword);
    if (!is_valid_name(sign_up->name))
      return refuse(Refusal::BadName);
    if (!is_valid_password(sign_up->password))
      return refuse(Refusal::BadPassword);
    auto account = accounts_.create(sign_up->name, sign_up->password);
    if (!account)
      return refuse(account.error());
    return welcome(from, client, std::move(*account));
  }

  // Failures are counted under the lower-case name, so that "Alice" and "ALICE" share one count,
  // just as they share one account.
  std::string key = lower(log_in->name);
  // Asked before the password is checked, so a locked name is refused even with the right one.
  // This refusal records no failure, so trying again does not prolong the lock.
  if (too_many_attempts(key, now))
    return refuse(Refusal::TooManyAttempts);
  auto account = accounts_.check(log_in->name, log_in->password);
  if (!account) {
    failures_[key].push_back(now);
    return refuse(account.error());
  }
  failures_.erase(key);
  return welcome(from, client, std::move(*account));
}

bool Hub::too_many_attempts(const std::string& name, Clock::time_point now) {
  auto found = failures_.find(name);
  if (found == failures_.end())
    return false;
  auto& times = found->second;
  // Drops failures that have reached the window's full age. Five failures at minute 0 lock the
  // name at minute 4, and at minute 5 they are gone. This pruning also keeps the list of a name
  // that is tried often from growing.
  std::erase_if(times, [&](Clock::time_point t) { return now - t >= ATTEMPT_WINDOW; });
  return times.size() >= ATTEMPT_LIMIT;
}

uint16_t Hub::next_peer() {
  // Peer ids are never 0 and never two live connections' at once.
  for (;;) {
    // The cast wraps 65535 round to 0, which is skipped, so 1 comes next. Counting on from the
    // last id, not from 1, delays the reuse of an id just given up. The loop ends only if some id
    // is free, so capacity must stay below 65535.
    last_peer_ = static_cast<uint16_t>(last_peer_ + 1);
    if (last_peer_ == 0)
      continue;
    if (!connection_of(last_peer_))
      return last_peer_;
  }
}

std::vector<Action> Hub::welcome(ConnectionId from, Client& client, Account account) {
  client.logged_in = true;
  client.account = account;
  client.peer = next_peer();
  note(from, "logged in as peer " + std::to_string(client.peer));
  ServerMessage::Welcome w;
  // client.account already holds its copy, so the parameter can be given away here.
  w.me = std::move(account);
  w.my_peer = client.peer;
  w.rooms = config_.rooms;
  // The new client has no member yet, so the list holds only those who were in voice before it.
  for (const auto& [id, other] : clients_)
    if (other.member)
      w.members.push_back(*other.member);
  std::vector<Action> out{SendMessage{from, std::move(w)}};

  const Misbehaviour& bad = config_.misbehaviour;
  // The Welcome is already in the list, so the client is properly logged in before it meets the
  // fault.
  switch (bad.kind) {
  case Misbehaviour::Kind::Close:
    out.push_back(CloseConnection{from, 1, bad.reason});
    break;
  case Misbehaviour::Kind::Garbage:
    out.push_back(SendBytes{from, garbage_frame()});
    break;
  case Misbehaviour::Kind::Oversized:
    out.push_back(SendBytes{from, oversized_frame()});
    break;
  default:
    break;
  }
  return out;
}

const Room* Hub::room(int64_t id) const {
  // The pointer leads into config_.rooms and holds as long as that vector is not changed.
  auto it = std::find_if(config_.rooms.begin(), config_.rooms.end(),
                         [&](const Room& r) { return r.id == id; });
  return it == config_.rooms.end() ? nullptr : &*it;
}

void Hub::to_everyone(std::vector<Action>& out, const ServerMessage& m) const {
  for (const auto& [id, client] : clients_)
    if (client.logged_in)
      out.push_back(SendMessage{id, m});
}

std::vector<Action> Hub::request(ConnectionId from, Client& client, const ClientMessage& m,
                                 int64_t now_ms) {
  std::vector<Action> out;
  // Dereferences client.member, so it may only be called while the client is in a voice room.
  auto member_changed = [&] { to_everyone(out, ServerMessage::MemberUpdate{*client.member}); };
  auto reply = [&](ServerMessage message) { out.push_back(SendMessage{from, std::move(message)}); };

  std::visit(
      Overloaded{
          [&](const ClientMessage::SignUp&) { note(from, "sent SignUp again"); },
          [&](const ClientMessage::LogIn&) { note(from, "sent LogIn again"); },
          [&](const ClientMessage::Post& p) {
            note(from, "sent Post room=" + std::to_string(p.room));
            const Room* r = room(p.room);
            if (!r || r->kind != RoomKind::Text)
              return reply(ServerMessage::PostRefused{p.room, p.text, Refusal::NoSuchChannel});
            if (!is_valid_post(p.text))
              return reply(ServerMessage::PostRefused{p.room, p.text, Refusal::BadMessage});
            // add returns a reference into the room's list, copied into Posted before another add
            // can move it. The author is among the receivers and so learns the id and time of its
            // own post.
            to_everyone(
                out, ServerMessage::Posted{history_.add(p.room, client.account, now_ms, p.text)});
          },
          [&](const ClientMessage::FetchHistory& f) {
            note(from, "sent FetchHistory room=" + std::to_string(f.room));
            // The room is not looked up here: an id without messages gives an empty page and no
            // refusal.
            auto page = history_.page(f.room, f.before);
            reply(ServerMessage::History{f.room, std::move(page.messages), page.more});
          },
          [&](const ClientMessage::JoinVoice& j) {
            note(from, "sent JoinVoice room=" + std::to_string(j.room));
            const Room* r = room(j.room);
            if (!r || r->kind != RoomKind::Voice)
              return reply(ServerMessage::Denied{Refusal::NoSuchChannel});
            // Only a client outside voice gets a new Member. One that is already in voice has its
            // room and flags changed in place, so a running share is kept when it moves.
            if (!client.member)
              client.member = Member{client.peer, client.account, j.room, false, false, {}};
            client.member->room = j.room;
            client.member->muted = j.muted;
            client.member->deafened = j.deafened;
            member_changed();
          },
          [&](const ClientMessage::VoiceState& v) {
            note(from, "sent VoiceState");
            if (!client.member)
              return;
            client.member->muted = v.muted;
            client.member->deafened = v.deafened;
            member_changed();
          },
          [&](const ClientMessage::LeaveVoice&) {
            note(from, "sent LeaveVoice");
            if (!client.member)
              return;
            // Has to come before the reset below, which discards the share along with the member.
            if (client.member->share)
              end_watches_of(client);
            client.member.reset();
            to_everyone(out, ServerMessage::MemberLeft{client.peer});
          },
          [&](const ClientMessage::StartSharing& s) {
            note(from, "sent StartSharing");
            if (!client.member)
              return reply(ServerMessage::Denied{Refusal::NoSuchChannel});
            client.member->share = ShareInfo{s.title, s.sound};
            member_changed();
          },
          [&](const ClientMessage::StopSharing&) {
            note(from, "sent StopSharing");
            if (!client.member || !client.member->share)
              return;
            client.member->share.reset();
            end_watches_of(client);
            member_changed();
          },
          [&](const ClientMessage::Watch& w) {
            note(from, "sent Watch sharer=" + std::to_string(w.sharer));
            auto sharer = connection_of(w.sharer);
            // The old sharer is told while client.watching still names it. A repeated Watch of the
            // same sharer skips this and only sends a new WatchRequest, for example with another
            // quality.
            if (client.watching && *client.watching != w.sharer)
              if (auto old = connection_of(*client.watching))
                out.push_back(SendMessage{*old, ServerMessage::WatchEnded{client.peer}});
            if (client.watching && *client.watching != w.sharer)
              stop_watching(client);
            client.watching = w.sharer;
            client.watch_sound = w.sound;
            if (sharer)
              out.push_back(SendMessage{
                  *sharer, ServerMessage::WatchRequest{client.peer, w.quality, w.sound}});
          },
          [&](const ClientMessage::StopWatching&) {
            note(from, "sent StopWatching");
            if (!client.watching)
              return;
            if (auto sharer = connection_of(*client.watching))
              out.push_back(SendMessage{*sharer, ServerMessage::WatchEnded{client.peer}});
            stop_watching(client);
          },
          [&](const ClientMessage::Serve& s) {
            note(from, "sent Serve viewer=" + std::to_string(s.viewer) +
                           " layer=" + std::to_string(s.layer));
            // Only a viewer that watches this sharer's running share can be served.
            auto viewer = connection_of(s.viewer);
            if (!client.member || !client.member->share || !viewer)
              return;
            // at cannot throw here, since connection_of took the id from this same map.
            const Client& watcher = clients_.at(*viewer);
            // An empty watching compares unequal to every peer id, so a viewer that watches
            // nothing is not served. A later Serve for the same viewer replaces its layer.
            if (watcher.watching == client.peer)
              client.served[s.viewer] = s.layer;
          },
      },
      m.value);
  return out;
}

std::vector<Action> Hub::on_closed(ConnectionId id) {
  std::vector<Action> out;
  auto found = clients_.find(id);
  if (found == clients_.end())
    return out;
  // The client is moved out and erased first, so that the lookups and broadcasts below no longer
  // find it and no action is addressed to the closed connection.
  Client gone = std::move(found->second);
  clients_.erase(found);
  note(id, "closed");
  if (gone.watching)
    if (auto sharer = connection_of(*gone.watching))
      out.push_back(SendMessage{*sharer, ServerMessage::WatchEnded{gone.peer}});
  stop_watching(gone);
  // A connection that never logged in still has peer 0 and no viewers to release.
  if (gone.logged_in)
    end_watches_of(gone);
  if (gone.member)
    to_everyone(out, ServerMessage::MemberLeft{gone.peer});
  return out;
}

std::vector<ConnectionId> Hub::voice_room_peers(ConnectionId id) const {
  std::vector<ConnectionId> out;
  auto found = clients_.find(id);
  if (found == clients_.end() || !found->second.member)
    return out;
  for (const auto& [other_id, other] : clients_)
    if (other_id != id && other.member && other.member->room == found->second.member->room)
      out.push_back(other_id);
  return out;
}

std::optional<ConnectionId> Hub::connection_of(uint16_t peer) const {
  // The logged_in test keeps peer 0 from matching the connections that have not been given an id
  // yet.
  for (const auto& [id, client] : clients_)
    if (client.logged_in && client.peer == peer)
      return id;
  return std::nullopt;
}

std::optional<uint16_t> Hub::peer_of(ConnectionId id) const {
  auto found = clients_.find(id);
  if (found == clients_.end() || !found->second.logged_in)
    return std::nullopt;
  return found->second.peer;
}

} // namespace tarvi_test_server
