#pragma once

namespace tarvi_common::wire {

// Builds one visitor from several lambdas, one per variant.
template <typename... F> struct Overloaded : F... { using F::operator()...; };
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace tarvi_common::wire
