#pragma once

namespace scrivana::reports::detail {

// One visitor from several lambdas, for std::visit over an element's body.
template <class... T> struct TOverloaded : T... { using T::operator()...; };
// clang before 17 does not deduce an aggregate's template arguments without this guide.
template <class... T> TOverloaded(T...) -> TOverloaded<T...>;

} // namespace scrivana::reports::detail
