#pragma once
// Unicode properties and case mappings of UTF-8 text, through ICU.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvi_client::rooms {

// The text as Unicode scalar values; a malformed UTF-8 sequence reads as U+FFFD.
std::u32string to_scalars(std::string_view utf8);
std::string to_utf8(std::u32string_view scalars);
std::size_t count_scalars(std::string_view utf8);

// The White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, ...).
bool is_white_space(char32_t c);
// Drops White_Space characters at both ends.
std::string trim_white_space(std::string_view utf8);

// Full case mappings of the root locale: one character can map to several ("ß" → "SS").
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// The Alphabetic property, and the general categories Nd, Nl and No.
bool is_alphabetic(char32_t c);
bool is_number(char32_t c);

} // namespace tarvi_client::rooms
