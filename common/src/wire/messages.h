#pragma once
// The messages of the session stream and the records they carry. Every type is a plain value;
// the variants of each message set stand in wire order, so a variant's index is its tag.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvi_common::wire {

// A value that the variant type V can be made from: one of its alternatives, or V itself.
template <typename T, typename V>
concept OneVariantOf = std::is_constructible_v<V, T&&>;

struct Account {
  int64_t id = 0;
  std::string name;
  bool operator==(const Account&) const = default;
};

enum class RoomKind : uint8_t { Text = 0, Voice = 1 };

struct Room {
  int64_t id = 0;
  std::string name;
  RoomKind kind = RoomKind::Text;
  bool operator==(const Room&) const = default;
};

struct ShareInfo {
  std::string title;
  bool sound = false;
  bool operator==(const ShareInfo&) const = default;
};

struct Member {
  uint16_t peer = 0;
  Account account;
  int64_t room = 0; // the voice room the member is in
  bool muted = false;
  bool deafened = false;
  std::optional<ShareInfo> share; // present while the member shares
  bool operator==(const Member&) const = default;
};

struct ChatMessage {
  int64_t id = 0;
  int64_t room = 0;
  Account author;
  int64_t time = 0; // milliseconds since the Unix epoch, UTC
  std::string text; // Markdown
  bool operator==(const ChatMessage&) const = default;
};

// 0 in `lines` or `fps` means as captured, 0 in `kbps` means no cap.
struct Quality {
  uint16_t lines = 0;
  uint16_t fps = 0;
  uint32_t kbps = 0;
  bool operator==(const Quality&) const = default;
};

enum class Refusal : uint8_t {
  BadName = 0,
  BadPassword = 1,
  WrongSignUpPassword = 2,
  NoNewAccounts = 3,
  NameTaken = 4,
  WrongLogIn = 5,
  TooManyAttempts = 6,
  BadMessage = 7,
  NoSuchChannel = 8,
  ServerFull = 9,
  ServerError = 10,
};

// The highest refusal code; any code above it is invalid on the wire.
inline constexpr uint32_t REFUSAL_LAST = 10;

// The text shown to the user for a refusal, with the server's limits filled in.
std::string display_text(Refusal refusal);

// The variants of ClientMessage, in wire order.
namespace client_message {

struct SignUp {
  std::string name;
  std::string password;
  std::string sign_up_password;
  bool operator==(const SignUp&) const = default;
};
struct LogIn {
  std::string name;
  std::string password;
  bool operator==(const LogIn&) const = default;
};
struct Post {
  int64_t room = 0;
  std::string text;
  bool operator==(const Post&) const = default;
};
struct FetchHistory {
  int64_t room = 0;
  std::optional<int64_t> before; // the oldest message held; absent for the newest batch
  bool operator==(const FetchHistory&) const = default;
};
struct JoinVoice {
  int64_t room = 0;
  bool muted = false;
  bool deafened = false;
  bool operator==(const JoinVoice&) const = default;
};
struct VoiceState {
  bool muted = false;
  bool deafened = false;
  bool operator==(const VoiceState&) const = default;
};
struct LeaveVoice {
  bool operator==(const LeaveVoice&) const = default;
};
struct StartSharing {
  std::string title;
  bool sound = false;
  bool operator==(const StartSharing&) const = default;
};
struct StopSharing {
  bool operator==(const StopSharing&) const = default;
};
struct Watch {
  uint16_t sharer = 0;
  Quality quality;
  bool sound = false;
  bool operator==(const Watch&) const = default;
};
struct StopWatching {
  bool operator==(const StopWatching&) const = default;
};
struct Serve {
  uint16_t viewer = 0;
  uint8_t layer = 0;
  bool operator==(const Serve&) const = default;
};

} // namespace client_message

// Client to server.
struct ClientMessage {
  using SignUp = client_message::SignUp;
  using LogIn = client_message::LogIn;
  using Post = client_message::Post;
  using FetchHistory = client_message::FetchHistory;
  using JoinVoice = client_message::JoinVoice;
  using VoiceState = client_message::VoiceState;
  using LeaveVoice = client_message::LeaveVoice;
  using StartSharing = client_message::StartSharing;
  using StopSharing = client_message::StopSharing;
  using Watch = client_message::Watch;
  using StopWatching = client_message::StopWatching;
  using Serve = client_message::Serve;

  using Variant = std::variant<SignUp, LogIn, Post, FetchHistory, JoinVoice, VoiceState, LeaveVoice,
                               StartSharing, StopSharing, Watch, StopWatching, Serve>;
  Variant value;

  ClientMessage() = default;
  // Any variant converts implicitly, so `ClientMessage m = ClientMessage::...{...}` reads as it
  // should.
  template <OneVariantOf<Variant> T> ClientMessage(T&& v) : value(std::forward<T>(v)) {}

  bool operator==(const ClientMessage&) const = default;
};

// The variants of ServerMessage, in wire order.
namespace server_message {

struct Refused {
  Refusal refusal = Refusal::ServerError;
  bool operator==(const Refused&) const = default;
};
struct Welcome {
  Account me;
  uint16_t my_peer = 0;
  std::vector<Room> rooms;
  std::vector<Member> members;
  bool operator==(const Welcome&) const = default;
};
struct History {
  int64_t room = 0;
  std::vector<ChatMessage> messages;
  bool more = false; // still older messages exist
  bool operator==(const History&) const = default;
};
struct Posted {
  ChatMessage message;
  bool operator==(const Posted&) const = default;
};
struct PostRefused {
  int64_t room = 0;
  std::string text;
  Refusal refusal = Refusal::ServerError;
  bool operator==(const PostRefused&) const = default;
};
struct MemberUpdate {
  Member member;
  bool operator==(const MemberUpdate&) const = default;
};
struct MemberLeft {
  uint16_t peer = 0;
  bool operator==(const MemberLeft&) const = default;
};
struct Denied {
  Refusal refusal = Refusal::ServerError;
  bool operator==(const Denied&) const = default;
};
struct WatchRequest {
  uint16_t viewer = 0;
  Quality quality;
  bool sound = false;
  bool operator==(const WatchRequest&) const = default;
};
struct WatchEnded {
  uint16_t viewer = 0;
  bool operator==(const WatchEnded&) const = default;
};

} // namespace server_message

// Server to client.
struct ServerMessage {
  using Refused = server_message::Refused;
  using Welcome = server_message::Welcome;
  using History = server_message::History;
  using Posted = server_message::Posted;
  using PostRefused = server_message::PostRefused;
  using MemberUpdate = server_message::MemberUpdate;
  using MemberLeft = server_message::MemberLeft;
  using Denied = server_message::Denied;
  using WatchRequest = server_message::WatchRequest;
  using WatchEnded = server_message::WatchEnded;

  using Variant = std::variant<Refused, Welcome, History, Posted, PostRefused, MemberUpdate,
                               MemberLeft, Denied, WatchRequest, WatchEnded>;
  Variant value;

  ServerMessage() = default;
  // Any variant converts implicitly, so `ServerMessage m = ServerMessage::...{...}` reads as it
  // should.
  template <OneVariantOf<Variant> T> ServerMessage(T&& v) : value(std::forward<T>(v)) {}

  bool operator==(const ServerMessage&) const = default;
};

} // namespace tarvi_common::wire
