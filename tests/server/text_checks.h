#pragma once
// What the server accepts as names, passwords and chat messages. Lengths count characters
// (code points of the UTF-8 text), as the client's refusal texts state them.
#include <cstddef>
#include <string_view>

namespace tarvi_test_server {

inline constexpr size_t NAME_MIN = 2, NAME_MAX = 32;
inline constexpr size_t PASSWORD_MIN = 8, PASSWORD_MAX = 256;
inline constexpr size_t POST_MAX = 4000;

size_t count_characters(std::string_view utf8);

// 2 to 32 ASCII letters, digits, dots, dashes or underscores.
bool is_valid_name(std::string_view name);
bool is_valid_password(std::string_view password);
// 1 to 4000 characters, not only white space.
bool is_valid_post(std::string_view text);

} // namespace tarvi_test_server
