/*
 * Decodes UTF-8 into code points, asks ICU about them or has it map their case, and encodes the
 * result again. to_scalars and to_utf8 are the two ends of that path: trimming works on the code
 * points directly, while map_case goes one step further to the UTF-16 that ICU's string functions
 * take.
 */
#include "client/src/rooms/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <vector>

namespace tarvi_client::rooms {
namespace {

// Runs an ICU case mapping over UTF-16, growing the buffer once when it is too small.
template <typename Map> std::string map_case(std::string_view utf8, Map map) {
  // Decoding first replaces malformed bytes with U+FFFD, so ICU receives well-formed UTF-16.
  std::u32string scalars = to_scalars(utf8);
  std::u16string in;
  for (char32_t c : scalars) {
    if (c > 0xFFFF) {
      // 0xD7C0 is 0xD800 less 0x40, which takes the 0x10000 offset off after the shift. U+1F600
      // gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
      in.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      in.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      in.push_back(static_cast<char16_t>(c));
    }
  }
  // Room for three units per input unit; the extra 4 keep the buffer non-empty for empty text.
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = map(out.data(), static_cast<int32_t>(out.size()), in.data(),
                       static_cast<int32_t>(in.size()), &status);
  // On overflow ICU returns the length it needs. The status must be reset, since ICU functions do
  // nothing when called with a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = map(out.data(), static_cast<int32_t>(out.size()), in.data(),
                 static_cast<int32_t>(in.size()), &status);
  }
  // Any other failure hands back the input unchanged.
  if (U_FAILURE(status))
    return std::string(utf8);
  out.resize(static_cast<std::size_t>(length));
  std::u32string mapped;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char32_t c = out[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < out.size()) {
      // Joins a surrogate pair again: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (out[i + 1] - 0xDC00);
      ++i;
    }
    mapped.push_back(c);
  }
  return to_utf8(mapped);
}

} // namespace

std::u32string to_scalars(std::string_view utf8) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT advances i itself, past malformed bytes too, and reports those with a negative c.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Values that UTF-8 cannot encode, surrogates and those above U+10FFFF, are left out of the
// result.
std::string to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (error)
      continue;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return out;
}

// Counts code points and not bytes: "ß" is 1 although it takes two bytes.
std::size_t count_scalars(std::string_view utf8) {
  return to_scalars(utf8).size();
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// For text of nothing but white space the first loop runs up to last, the second does not start,
// and the result is empty.
std::string trim_white_space(std::string_view utf8) {
  std::u32string scalars = to_scalars(utf8);
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && is_white_space(scalars[first]))
    ++first;
  while (last > first && is_white_space(scalars[last - 1]))
    --last;
  return to_utf8(std::u32string_view(scalars).substr(first, last - first));
}

// ICU gets the whole text because lower-casing depends on context: a capital sigma at the end of a
// word becomes "ς", elsewhere "σ".
std::string to_lower(std::string_view utf8) {
  return map_case(
      utf8, [](UChar* out, int32_t capacity, const UChar* in, int32_t length, UErrorCode* status) {
        return u_strToLower(out, capacity, in, length, "", status);
      });
}

std::string to_upper(std::string_view utf8) {
  return map_case(
      utf8, [](UChar* out, int32_t capacity, const UChar* in, int32_t length, UErrorCode* status) {
        return u_strToUpper(out, capacity, in, length, "", status);
      });
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Wider than the digits 0 to 9: "Ⅷ" and "½" count as numbers too.
bool is_number(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

} // namespace tarvi_client::rooms
