/*
 * Cleans and limits composer text by Unicode scalar, and tells web links by their prefix.
 */
#include "client/src/app/chat_text.h"

#include "client/src/rooms/unicode_text.h"

namespace tarvi_client::app {
namespace {

// Delete and the C1 controls fall between the ranges; carriage return goes too, so CR LF becomes
// LF.
bool kept(char32_t c) {
  return c == U'\t' || c == U'\n' || (c >= 0x20 && c <= 0x7E) || c >= 0xA0;
}

} // namespace

std::optional<std::string> clean_chat_text(std::string_view typed) {
  std::u32string scalars = rooms::to_scalars(typed);
  std::erase_if(scalars, [](char32_t c) { return !kept(c); });
  std::string text = rooms::trim_white_space(rooms::to_utf8(scalars));
  // Counted after trimming, so outer white space uses up none of the limit.
  const std::size_t length = rooms::count_scalars(text);
  if (length == 0 || length > CHAT_TEXT_MAX)
    return std::nullopt;
  return text;
}

bool is_link(std::string_view text) {
  const std::string lower = rooms::to_lower(text);
  return lower.starts_with("https://") || lower.starts_with("http://");
}

} // namespace tarvi_client::app
