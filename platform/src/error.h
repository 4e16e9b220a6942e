#pragma once
// Errors as values: std::expected<T, Error> with a message and the context it passed through.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tarvi {

class Error {
public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Puts what the caller was doing in front of the cause: "can't open the microphone: ...".
  Error context(std::string what) && {
    contexts_.push_back(std::move(what));
    return std::move(*this);
  }
  Error context(std::string what) const& {
    Error copy = *this;
    copy.contexts_.push_back(std::move(what));
    return copy;
  }

  // The innermost cause alone.
  const std::string& message() const { return message_; }

  // The whole chain, outermost first, joined by ": ".
  std::string text() const {
    std::string out;
    for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
      out += *it;
      out += ": ";
    }
    out += message_;
    return out;
  }

private:
  std::string message_;
  std::vector<std::string> contexts_;  // innermost first
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace tarvi

// Keeps call chains flat: TRY(x, expr) declares x from a Result or returns its error.
#define TARVI_CONCAT_(a, b) a##b
#define TARVI_CONCAT(a, b) TARVI_CONCAT_(a, b)
#define TRY(var, expr)                                                                             \
  auto TARVI_CONCAT(try_, __LINE__) = (expr);                                                      \
  if (!TARVI_CONCAT(try_, __LINE__))                                                               \
    return std::unexpected(std::move(TARVI_CONCAT(try_, __LINE__)).error());                       \
  auto var = std::move(*TARVI_CONCAT(try_, __LINE__))
// TRY_VOID(expr): for results without a value.
#define TRY_VOID(expr)                                                                             \
  do {                                                                                             \
    auto try_void_ = (expr);                                                                       \
    if (!try_void_)                                                                                \
      return std::unexpected(std::move(try_void_).error());                                        \
  } while (0)
