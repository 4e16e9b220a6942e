#pragma once
// One callback of the window: at most one handler; invoking it without one does nothing
// and yields a default value (false for the bool callbacks).
#include <functional>
#include <type_traits>
#include <utility>

namespace tarvi_client::app {

template <typename Signature> class Callback;

template <typename R, typename... Args> class Callback<R(Args...)> {
public:
  // Replaces the handler installed before, if any.
  void install(std::function<R(Args...)> handler) { handler_ = std::move(handler); }
  bool installed() const { return static_cast<bool>(handler_); }

  R operator()(Args... args) const {
    if (!handler_) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    // A copy, so that a handler that installs another one does not destroy itself mid-call.
    auto handler = handler_;
    return handler(std::forward<Args>(args)...);
  }

private:
  std::function<R(Args...)> handler_;
};

} // namespace tarvi_client::app
