// Result<T, E>: a value or a failure, the one error-as-value type of the
// codebase (std::expected needs C++23).
//
//   Result<int, std::string> parse(std::string_view s);
//   auto r = parse("7");
//   if (!r) return fail(r.error());
//   use(*r);
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace wyn {

// Marks an error so that Result picks its failure constructor, even where T and E are the same
// type.
template <class E>
struct Failure {
  E error;
};

// Decays the argument's type, so fail("text") gives a Failure<const char*>, which any Result whose
// E builds from it accepts.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Takes a Failure of any error type that E can be built from, moving its error into the second
  // alternative.
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  // Index 0 is the value (or monostate), index 1 the error.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading value or error on the wrong alternative makes std::get throw std::bad_variant_access,
  // so ok() is checked first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // Holds std::monostate, so `return {};` reports success.
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<std::monostate, E> v_;
};

}  // namespace wyn
