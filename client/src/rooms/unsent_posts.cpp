/*
 * Tracks posts that still await the server's answer and keeps those left over, grouped by server
 * and account. Posts taken out of UnansweredPosts can be filed with keep_unsent; first_unsent_room
 * then names a room that has some, and take_unsent hands back the texts for the rooms the caller
 * wants.
 */
#include "client/src/rooms/unsent_posts.h"

#include <algorithm>

namespace tarvi_client::rooms {

// Removes at most one post. With "a" and "b" held for a room, an answer "b" removes "b"; an answer
// "c" matches neither and removes "a", the first held for that room.
void UnansweredPosts::answered(int64_t room, const std::string& text) {
  auto same = std::find_if(posts_.begin(), posts_.end(), [&](const wire::ClientMessage::Post& p) {
    return p.room == room && p.text == text;
  });
  if (same == posts_.end())
    same = std::find_if(posts_.begin(), posts_.end(),
                        [&](const wire::ClientMessage::Post& p) { return p.room == room; });
  if (same != posts_.end())
    posts_.erase(same);
}

std::vector<wire::ClientMessage::Post> UnansweredPosts::take() {
  std::vector<wire::ClientMessage::Post> out(std::make_move_iterator(posts_.begin()),
                                             std::make_move_iterator(posts_.end()));
  posts_.clear();
  return out;
}

void keep_unsent(std::vector<UnsentPosts>& kept, UnsentPosts posts) {
  if (posts.posts.empty())
    return;
  // Joins an existing entry for the same server and account, behind its earlier posts, so their
  // order is kept.
  for (UnsentPosts& k : kept)
    if (k.server == posts.server && k.account == posts.account) {
      std::move(posts.posts.begin(), posts.posts.end(), std::back_inserter(k.posts));
      return;
    }
  kept.push_back(std::move(posts));
}

std::optional<int64_t> first_unsent_room(const std::vector<UnsentPosts>& kept,
                                         const std::string& server, int64_t account) {
  for (const UnsentPosts& k : kept)
    if (k.server == server && k.account == account && !k.posts.empty())
      return k.posts.front().room;
  return std::nullopt;
}

std::vector<std::string> take_unsent(std::vector<UnsentPosts>& kept, const std::string& server,
                                     int64_t account, const std::function<bool(int64_t)>& wanted) {
  std::vector<std::string> texts;
  for (UnsentPosts& k : kept) {
    if (k.server != server || k.account != account)
      continue;
    // Texts are moved out in the order they were kept; posts for unwanted rooms stay for a later
    // call.
    std::erase_if(k.posts, [&](wire::ClientMessage::Post& p) {
      if (!wanted(p.room))
        return false;
      texts.push_back(std::move(p.text));
      return true;
    });
  }
  // Drops entries that have just run empty, so that none without posts is kept.
  std::erase_if(kept, [](const UnsentPosts& k) { return k.posts.empty(); });
  return texts;
}

} // namespace tarvi_client::rooms
