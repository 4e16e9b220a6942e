/*
 * Turns a filter text into directives and picks the one that decides a target's level. parse()
 * cuts the text at commas and hands each trimmed piece to parse_directive; level_for() later goes
 * through the stored list, using holds() to match module paths.
 */
#include "platform/src/log_filter.h"

#include <cctype>

namespace tarvi::log {
namespace {

std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// Case does not matter, but only these six words count: "WARN" is a level, "warning" is not.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace")
    return spdlog::level::trace;
  if (lower == "debug")
    return spdlog::level::debug;
  if (lower == "info")
    return spdlog::level::info;
  if (lower == "warn")
    return spdlog::level::warn;
  if (lower == "error")
    return spdlog::level::err;
  if (lower == "off")
    return spdlog::level::off;
  return std::nullopt;
}

// A module path: identifiers of letters, digits and "_" joined by "::".
bool is_module_path(std::string_view text) {
  if (text.empty())
    return false;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("::", start);
    auto part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Catches a leading, trailing or doubled separator: "a::" leaves an empty part after the last
    // "::". A single colon, as in "a:b", fails the character test below.
    if (part.empty())
      return false;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        return false;
    if (end == std::string_view::npos)
      return true;
    start = end + 2;
  }
}

std::optional<Filter::Directive> parse_directive(std::string_view piece) {
  auto equals = piece.find('=');
  if (equals == std::string_view::npos) {
    // A level alone sets every target; a module path alone lets everything of it through.
    if (auto level = parse_level(piece))
      return Filter::Directive{"", *level};
    if (is_module_path(piece))
      return Filter::Directive{std::string(piece), spdlog::level::trace};
    return std::nullopt;
  }
  // Only the first "=" splits, so "a=b=debug" fails on the level "b=debug". "=debug" fails too,
  // because an empty target is no module path.
  auto target = trim(piece.substr(0, equals));
  auto level = parse_level(trim(piece.substr(equals + 1)));
  if (!level || !is_module_path(target))
    return std::nullopt;
  return Filter::Directive{std::string(target), *level};
}

bool holds(std::string_view path, std::string_view target) {
  if (path.empty())
    return true;
  if (!target.starts_with(path))
    return false;
  // The path must end at a "::" boundary: "tarvi" holds "tarvi::gpu" but not "tarvi_client".
  return target.size() == path.size() || target.substr(path.size()).starts_with("::");
}

} // namespace

Filter Filter::info() {
  return Filter({Directive{"", spdlog::level::info}});
}

std::optional<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(',', start);
    auto piece = trim(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) {
      auto directive = parse_directive(piece);
      if (!directive)
        return std::nullopt;
      directives.push_back(std::move(*directive));
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  // An empty text ends here with no directives, a valid filter that turns every target off.
  return Filter(std::move(directives));
}

// With "info,tarvi_client=warn,tarvi_client::voice=debug", the target "tarvi_client::voice"
// matches paths of length 0, 12 and 19, and the longest gives debug. The >= lets a later directive
// replace an equal one.
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_)
    if (holds(directive.target, target) &&
        (!best || directive.target.size() >= best->target.size()))
      best = &directive;
  return best ? best->level : spdlog::level::off;
}

} // namespace tarvi::log
