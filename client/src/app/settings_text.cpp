/*
 * Turns the settings into TOML text and back. Writing is done by hand, which fixes the order of
 * the keys and the quoting style; reading leaves the syntax to toml++ and then walks the parsed
 * tables, starting from default records and overwriting the fields whose keys it knows. The first
 * value of a wrong type ends the reading with an error that carries its line and column. What
 * toml_key, toml_text and toml_float write has to be valid TOML, since the next start reads it
 * back.
 */
#include "client/src/app/settings_text.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <toml++/toml.h>

namespace tarvi_client::app {
namespace {

// Bytes from 128 up are not counted, so the parts of a UTF-8 character pass through unescaped.
bool is_control(unsigned char c) {
  return c < 32 || c == 127;
}

// True for empty text, which is why toml_key tests for an empty key separately.
bool all_of(std::string_view text, bool (*allowed)(unsigned char)) {
  for (unsigned char c : text)
    if (!allowed(c))
      return false;
  return true;
}

// The characters TOML allows in a key without quotes. A dot is not among them: unquoted, it would
// split the key into nested tables.
bool is_bare_key_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_plain_text_char(unsigned char c) {
  return is_bare_key_char(c) || c == ' ' || c == '.' || c == '/' || c == ':';
}

bool has(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// Callers allow the tab because TOML lets it stand raw inside a quoted string, unlike the other
// control characters.
bool has_control(std::string_view text, bool tab_allowed) {
  for (unsigned char c : text)
    if (is_control(c) && !(tab_allowed && c == '\t'))
      return true;
  return false;
}

// A TOML basic string: double quotes, every control character escaped.
std::string basic_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (is_control(c))
        out += fmt::format("\\u{:04X}", c);
      else
        out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// A literal string has no escapes at all, so the caller must have made sure that the text holds no
// single quote and no control character but a tab.
std::string literal_string(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// The key is quoted here if it needs it, but the value is copied as it is and must already be
// valid TOML.
void line(std::string& out, std::string_view key, std::string_view value) {
  out += toml_key(key);
  out += " = ";
  out += value;
  out += '\n';
}

// --- reading ---

std::string describe(const toml::node& node) {
  switch (node.type()) {
  case toml::node_type::string:
    return fmt::format("string \"{}\"", node.as_string()->get());
  case toml::node_type::integer:
    return fmt::format("integer `{}`", node.as_integer()->get());
  case toml::node_type::floating_point:
    return fmt::format("floating point `{}`", node.as_floating_point()->get());
  case toml::node_type::boolean:
    return fmt::format("boolean `{}`", node.as_boolean()->get());
  case toml::node_type::table:
    return "table";
  case toml::node_type::array:
    return "array";
  default:
    return "date or time";
  }
}

// For name = 30 the message starts: invalid type: integer `30`, expected a string for key `name`.
// The position is that of the value in the file, so the user can find it.
tarvi::Error wrong_type(const toml::node& node, std::string_view expected, std::string_view key) {
  auto where = node.source().begin;
  return tarvi::Error(
      fmt::format("invalid type: {}, expected {} for key `{}` at line {}, column {}",
                  describe(node), expected, key, where.line, where.column));
}

tarvi::Result<std::string> read_string(const toml::node& node, std::string_view key) {
  if (auto* s = node.as_string())
    return s->get();
  return std::unexpected(wrong_type(node, "a string", key));
}

tarvi::Result<bool> read_bool(const toml::node& node, std::string_view key) {
  if (auto* b = node.as_boolean())
    return b->get();
  return std::unexpected(wrong_type(node, "a boolean", key));
}

tarvi::Result<uint32_t> read_u32(const toml::node& node, std::string_view key) {
  auto* i = node.as_integer();
  if (!i)
    return std::unexpected(wrong_type(node, "u32", key));
  // TOML integers are signed 64-bit, so the range is checked before the cast, which would
  // otherwise wrap: 4294967295 passes, while 4294967296 and -1 are errors.
  int64_t value = i->get();
  if (value < 0 || value > int64_t(std::numeric_limits<uint32_t>::max())) {
    auto where = node.source().begin;
    return tarvi::fail(fmt::format("invalid value: integer `{}`, expected u32 for key `{}` at "
                                   "line {}, column {}",
                                   value, key, where.line, where.column));
  }
  return static_cast<uint32_t>(value);
}

// Integers are taken too, so that a hand-written volume = 1 means 1.0 and is not a type error.
tarvi::Result<float> read_f32(const toml::node& node, std::string_view key) {
  if (auto* i = node.as_integer())
    return static_cast<float>(i->get());
  if (auto* f = node.as_floating_point())
    return static_cast<float>(f->get());
  return std::unexpected(wrong_type(node, "f32", key));
}

// The pointer leads into the parsed document and is valid only while that document lives.
tarvi::Result<const toml::table*> read_table(const toml::node& node, std::string_view expected,
                                             std::string_view key) {
  if (auto* t = node.as_table())
    return t;
  return std::unexpected(wrong_type(node, expected, key));
}

// Starts from the defaults, so a key that is absent keeps its default and an unknown one is passed
// over. TRY leaves the function at the first error, and the half-filled record is dropped.
tarvi::Result<Audio> read_audio(const toml::table& table) {
  Audio audio;
  for (const auto& [key, node] : table) {
    if (key == "microphone") {
      TRY(value, read_string(node, "audio.microphone"));
      audio.microphone = std::move(value);
    } else if (key == "speakers") {
      TRY(value, read_string(node, "audio.speakers"));
      audio.speakers = std::move(value);
    } else if (key == "keep_noise") {
      TRY(value, read_bool(node, "audio.keep_noise"));
      audio.keep_noise = value;
    }
  }
  return audio;
}

tarvi::Result<ScreenSettings> read_screen(const toml::table& table) {
  ScreenSettings screen;
  for (const auto& [key, node] : table) {
    if (key == "fps") {
      TRY(value, read_u32(node, "screen.fps"));
      screen.fps = value;
    } else if (key == "mbps") {
      TRY(value, read_u32(node, "screen.mbps"));
      screen.mbps = value;
    } else if (key == "sound") {
      TRY(value, read_bool(node, "screen.sound"));
      screen.sound = value;
    } else if (key == "volume") {
      TRY(value, read_f32(node, "screen.volume"));
      screen.volume = value;
    }
  }
  return screen;
}

// Copies all it needs out of the tables, so the result doesn't depend on the parsed document. A
// table that is absent leaves its whole record at the defaults.
tarvi::Result<Settings> read_settings(const toml::table& top) {
  Settings settings;
  for (const auto& [key, node] : top) {
    if (key == "address") {
      TRY(value, read_string(node, "address"));
      settings.address = std::move(value);
    } else if (key == "name") {
      TRY(value, read_string(node, "name"));
      settings.name = std::move(value);
    } else if (key == "audio") {
      TRY(table, read_table(node, "struct Audio", "audio"));
      TRY(audio, read_audio(*table));
      settings.audio = std::move(audio);
    } else if (key == "screen") {
      TRY(table, read_table(node, "struct ScreenSettings", "screen"));
      TRY(screen, read_screen(*table));
      settings.screen = screen;
    } else if (key == "servers") {
      TRY(table, read_table(node, "a map", "servers"));
      for (const auto& [address, value] : *table) {
        // Each entry is reported under the key servers, not under its address; the line and column
        // in the message tell which one it is.
        TRY(fingerprint, read_string(value, "servers"));
        settings.servers[std::string(address.str())] = std::move(fingerprint);
      }
    }
  }
  return settings;
}

} // namespace

std::string toml_key(std::string_view key) {
  if (!key.empty() && all_of(key, is_bare_key_char))
    return std::string(key);
  if ((has(key, '"') || has(key, '\\')) && !has(key, '\'') && !has_control(key, true))
    return literal_string(key);
  return basic_string(key);
}

// Text is always quoted, as TOML has no bare strings. Double quotes are preferred: it's becomes
// "it's". With a backslash or double quote inside, single quotes avoid the escapes, so a\b becomes
// 'a\b'; if the text also holds a single quote or a control character other than a tab, only the
// escaped form is left.
std::string toml_text(std::string_view text) {
  if (all_of(text, is_plain_text_char))
    return "\"" + std::string(text) + "\"";
  if (!has(text, '"') && !has(text, '\\') && !has_control(text, true))
    return basic_string(text); // only a tab is escaped
  if (!has(text, '\'') && !has_control(text, true))
    return literal_string(text);
  return basic_string(text);
}

std::string toml_float(float value) {
  // Not-a-number and infinity are handled first, as they have no digits or exponent for the steps
  // below to take apart.
  if (std::isnan(value))
    return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  // The fewest significant digits that read back as the same float, then written out
  // without an exponent: 3e10 becomes 30000000000.0, not its exact 30000001024.0.
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc())
    return "0.0";
  std::string_view scientific(buffer, size_t(end - buffer));
  auto e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  // The exponent comes with its sign, as in 3e+10 or 5e-02, and stoi accepts both signs.
  int exponent = std::stoi(std::string(scientific.substr(e + 1)));
  std::string sign;
  if (mantissa.starts_with('-')) {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.')
      digits += c;
  // The decimal point stands after `point` digits of `digits`.
  int point = exponent + 1;
  std::string whole, fraction;
  // Three places for the point. 0.05 has digits 5 and point -1, so one zero goes in front: 0.05.
  // 3e10 has digit 3 and point 11, so ten zeros follow. 1.5 has digits 15 and point 1, so the
  // digits are split.
  if (point <= 0) {
    whole = "0";
    fraction = std::string(size_t(-point), '0') + digits;
  } else if (size_t(point) >= digits.size()) {
    whole = digits + std::string(size_t(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, size_t(point));
    fraction = digits.substr(size_t(point));
  }
  // A fraction is always written, as TOML would read a number without one as an integer.
  return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

std::string settings_text(const Settings& settings) {
  std::string out;
  // These two must come before the first table header, since TOML counts every key after a header
  // as part of that table.
  line(out, "address", toml_text(settings.address));
  line(out, "name", toml_text(settings.name));

  out += "\n[audio]\n";
  // A device that isn't set gets no line at all, and reading the file back then leaves the field
  // at its default.
  if (settings.audio.microphone)
    line(out, "microphone", toml_text(*settings.audio.microphone));
  if (settings.audio.speakers)
    line(out, "speakers", toml_text(*settings.audio.speakers));
  line(out, "keep_noise", settings.audio.keep_noise ? "true" : "false");

  out += "\n[screen]\n";
  line(out, "fps", std::to_string(settings.screen.fps));
  line(out, "mbps", std::to_string(settings.screen.mbps));
  line(out, "sound", settings.screen.sound ? "true" : "false");
  line(out, "volume", toml_float(settings.screen.volume));

  out += "\n[servers]\n";
  for (const auto& [address, fingerprint] : settings.servers)
    line(out, address, toml_text(fingerprint));
  return out;
}

// The parser reports bad syntax by throwing, and this turns it into the same kind of error result
// that a wrong type gives, so callers have one way to fail to handle.
tarvi::Result<Settings> read_settings_text(std::string_view text) {
  try {
    auto document = toml::parse(text);
    return read_settings(document);
  } catch (const toml::parse_error& error) {
    auto where = error.source().begin;
    return tarvi::fail(
        fmt::format("{} at line {}, column {}", error.description(), where.line, where.column));
  }
}

} // namespace tarvi_client::app
