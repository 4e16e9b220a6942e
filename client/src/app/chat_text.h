#pragma once
// What the composer may send, and which clicked texts may open in the web browser.
#include <optional>
#include <string>
#include <string_view>

namespace tarvi_client::app {

inline constexpr std::size_t CHAT_TEXT_MAX = 4000;

// Drops control characters but tab and line feed, trims white space, and accepts 1 to 4000
// characters; nullopt when the text is refused.
std::optional<std::string> clean_chat_text(std::string_view typed);

// Only web links: the lower-cased text starts with "https://" or "http://".
bool is_link(std::string_view text);

} // namespace tarvi_client::app
