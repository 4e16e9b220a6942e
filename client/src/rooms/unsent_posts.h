#pragma once
// Posts the server has not answered yet, and those a lost connection left unanswered, kept for
// the next log-in to the same server so that no typed text is lost.
#include "common/src/wire/messages.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_client::rooms {

namespace wire = tarvi_common::wire;

// Posts on their way, oldest first. The server answers each post, in order, with the message
// as posted (to every member, the author among them) or with a refusal.
class UnansweredPosts {
public:
  void sent(wire::ClientMessage::Post post) { posts_.push_back(std::move(post)); }
  // The server's answer to one post in `room`: an own message posted there, or a refusal of
  // `text`. The oldest post of the room with that text goes; failing that, the room's oldest
  // (the server may have cleaned the text).
  void answered(int64_t room, const std::string& text);
  bool empty() const { return posts_.empty(); }
  std::size_t size() const { return posts_.size(); }
  std::vector<wire::ClientMessage::Post> take();

private:
  std::deque<wire::ClientMessage::Post> posts_;
};

// What one account of one server never had answered when its connection was lost.
struct UnsentPosts {
  std::string server; // the address as the log-in form cleaned it
  int64_t account = 0;
  std::vector<wire::ClientMessage::Post> posts;
};

// Adds `posts` to what is kept, after the earlier ones of the same server and account.
void keep_unsent(std::vector<UnsentPosts>& kept, UnsentPosts posts);

// The first kept post's room for that server and account, if any.
std::optional<int64_t> first_unsent_room(const std::vector<UnsentPosts>& kept,
                                         const std::string& server, int64_t account);

// Takes out the kept texts of that server and account whose room `wanted` accepts, oldest first.
std::vector<std::string> take_unsent(std::vector<UnsentPosts>& kept, const std::string& server,
                                     int64_t account, const std::function<bool(int64_t)>& wanted);

} // namespace tarvi_client::rooms
