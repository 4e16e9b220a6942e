#pragma once
// Which levels of which targets are written: a list of directives, each a level for every
// target ("info") or for the targets under a module path ("tarvi_client::voice=debug").
#include <optional>
#include <spdlog/common.h>
#include <string>
#include <string_view>
#include <vector>

namespace tarvi::log {

class Filter {
public:
  struct Directive {
    std::string target; // empty: every target
    spdlog::level::level_enum level = spdlog::level::info;
    bool operator==(const Directive&) const = default;
  };

  // No directives: nothing is written.
  Filter() = default;
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // Every target at info and above.
  static Filter info();

  // The directives of a comma-separated value; empty pieces are skipped. Nothing when any
  // piece is not a directive.
  static std::optional<Filter> parse(std::string_view text);

  // The most verbose level written for `target`: that of the directive with the longest
  // module path that holds the target (the later one among equals); off when none does.
  spdlog::level::level_enum level_for(std::string_view target) const;

  const std::vector<Directive>& directives() const { return directives_; }

private:
  std::vector<Directive> directives_;
};

} // namespace tarvi::log
