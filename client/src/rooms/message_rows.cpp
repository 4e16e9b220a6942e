/*
 * Turns chat messages into list rows, each worked out from the message and the one before it in id
 * order. That neighbour decides whether the row shows the day and the author header, so a row must
 * be rebuilt when its predecessor changes.
 */
#include "client/src/rooms/message_rows.h"

#include "client/src/rooms/avatar.h"
#include "client/src/rooms/markdown.h"
#include "client/src/rooms/message_time.h"

#include <iterator>

namespace tarvi_client::rooms {

using tarvi_common::wire::ChatMessage;

MessageItem build_message_row(const ChatMessage& message, const ChatMessage* previous) {
  const MessageTime time = format_message_time(message.time);
  bool show_day = true;
  bool header = true;
  if (previous) {
    // Compares local calendar days, apart from the header rule: messages by one author at 23:59
    // and 00:01 show a new day yet stay in one block.
    show_day = format_message_time(previous->time).day != time.day;
    // Subtract in a wider type: hostile times must not overflow.
    const __int128 gap = static_cast<__int128>(message.time) - previous->time;
    // A gap of 299,999 ms continues the block, 300,000 starts a new one. A negative gap, from a
    // higher id with an earlier time, also continues it.
    header = previous->author.id != message.author.id || gap >= BLOCK_PAUSE_MS;
  }
  const Avatar avatar = initial_upper(message.author);
  return {
      .author = QString::fromStdString(message.author.name),
      .day = show_day ? QString::fromStdString(time.day) : QString(),
      .initial = avatar.initial,
      .text = QString::fromStdString(markdown_to_styled_text(message.text)),
      .time = QString::fromStdString(time.clock),
      .author_color = avatar.colour,
      .header = header,
  };
}

std::vector<MessageItem> build_rows(const std::map<int64_t, ChatMessage>& by_id) {
  std::vector<MessageItem> rows;
  rows.reserve(by_id.size());
  const ChatMessage* previous = nullptr;
  for (const auto& [id, message] : by_id) {
    rows.push_back(build_message_row(message, previous));
    // Points at the element in the map, not at a copy; the map is not changed while the rows are
    // built.
    previous = &message;
  }
  return rows;
}

MessageItem append_message_row(const std::map<int64_t, ChatMessage>& by_id) {
  auto last = std::prev(by_id.end());
  const ChatMessage* previous = last == by_id.begin() ? nullptr : &std::prev(last)->second;
  return build_message_row(last->second, previous);
}

} // namespace tarvi_client::rooms
