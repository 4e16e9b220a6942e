/*
 * Keeps the chat of each room and hands it out backwards in pages. One counter numbers the
 * messages of all rooms, so each list is sorted by id, as the binary search in page requires.
 */
#include "tests/server/chat_history.h"

#include <algorithm>

namespace tarvi_test_server {

using tarvi_common::wire::Account;
using tarvi_common::wire::ChatMessage;

const ChatMessage& ChatHistory::add(int64_t room, Account author, int64_t time, std::string text) {
  auto& list = rooms_[room];
  list.push_back({next_id_++, room, std::move(author), time, std::move(text)});
  return list.back();
}

ChatHistory::Page ChatHistory::page(int64_t room, std::optional<int64_t> before) const {
  Page page;
  auto found = rooms_.find(room);
  if (found == rooms_.end())
    return page;
  const auto& list = found->second;
  auto end = list.end();
  if (before)
    end = std::lower_bound(list.begin(), list.end(), *before,
                           [](const ChatMessage& m, int64_t id) { return m.id < id; });
  // With ids 1 to 120 and before 71, end stands at id 71 and begin at 21, so more is true.
  auto begin = end - std::min<std::ptrdiff_t>(end - list.begin(), PAGE);
  page.messages.assign(begin, end);
  page.more = begin != list.begin();
  return page;
}

} // namespace tarvi_test_server
