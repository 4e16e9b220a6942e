#pragma once
// The messages of every text room, kept in memory, read back in pages from the newest.
#include "common/src/wire/messages.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_test_server {

class ChatHistory {
public:
  // How many messages one FetchHistory answer holds at most.
  static constexpr size_t PAGE = 50;

  struct Page {
    std::vector<tarvi_common::wire::ChatMessage> messages; // oldest first
    bool more = false;                                     // still older ones exist
  };

  // Stores a message under the next id (ids grow across all rooms).
  const tarvi_common::wire::ChatMessage& add(int64_t room, tarvi_common::wire::Account author,
                                             int64_t time, std::string text);

  // The newest PAGE messages of room older than before (all when before is absent).
  Page page(int64_t room, std::optional<int64_t> before) const;

private:
  int64_t next_id_ = 1;
  std::map<int64_t, std::vector<tarvi_common::wire::ChatMessage>> rooms_; // each by id
};

} // namespace tarvi_test_server
