/*
 * Accepts or refuses names, passwords and posts, measuring passwords and posts in UTF-8 characters
 * but names in bytes, which comes to the same for the ASCII they may hold.
 */
#include "tests/server/text_checks.h"

#include <algorithm>

namespace tarvi_test_server {

// For "é", bytes 0xC3 0xA9, only the first is counted, which gives 1.
size_t count_characters(std::string_view utf8) {
  // Every character has exactly one byte that is not a continuation byte (10xxxxxx).
  return std::count_if(utf8.begin(), utf8.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

bool is_valid_name(std::string_view name) {
  if (name.size() < NAME_MIN || name.size() > NAME_MAX)
    return false;
  // Plain ranges do not depend on the locale, as std::isalnum would.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

bool is_valid_password(std::string_view password) {
  size_t n = count_characters(password);
  return n >= PASSWORD_MIN && n <= PASSWORD_MAX;
}

bool is_valid_post(std::string_view text) {
  size_t n = count_characters(text);
  if (n == 0 || n > POST_MAX)
    return false;
  // Testing single bytes is enough, since no byte of a multi-byte UTF-8 character equals an ASCII
  // one.
  return !std::all_of(text.begin(), text.end(),
                      [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

} // namespace tarvi_test_server
