#pragma once
// Rows of the message list: one MessageItem per chat message, made with the message before it.
#include "client/src/window/row_items.h"
#include "common/src/wire/messages.h"

#include <cstdint>
#include <map>

namespace tarvi_client::rooms {

// Messages by the same author closer together than this continue one block.
inline constexpr int64_t BLOCK_PAUSE_MS = 300'000;

MessageItem build_message_row(const tarvi_common::wire::ChatMessage& message,
                              const tarvi_common::wire::ChatMessage* previous);

// Every message of a room, oldest first, as rows.
std::vector<MessageItem>
build_rows(const std::map<int64_t, tarvi_common::wire::ChatMessage>& by_id);

// The row of the newest message of a room that holds at least one.
MessageItem append_message_row(const std::map<int64_t, tarvi_common::wire::ChatMessage>& by_id);

} // namespace tarvi_client::rooms
