#pragma once
// The one result type of the program: a value or an error. The texts are the exact ones
// that reach pages, logs and events; a kind sits beside the text for the few callers that
// must act differently on different failures, so none of them compares texts.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pexil {

enum class ErrorKind {
  failed,     // anything else
  timed_out,  // nothing came within the wait; trying again may succeed
  closed,     // the source has ended; waiting on it again returns at once
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::failed;
};

inline Error fail(std::string text) {
  return Error{std::move(text)};
}

inline Error fail(ErrorKind kind, std::string text) {
  return Error{std::move(text), kind};
}

template <class T = void>
class Result;

template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}
  // A value of a type that T is made from, as std::expected takes one: a command's answer
  // is given as the JSON value it carries.
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error> && !is_result<std::remove_cvref_t<U>> &&
           std::is_convertible_v<U&&, T>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // The result of another type whose value T is made from; an error stays the same error.
  template <class U>
  requires(!std::is_same_v<U, T> && std::is_convertible_v<U&&, T>) Result(Result<U>&& other)
      : state_(other ? std::variant<T, Error>(std::in_place_index<0>, std::move(other).value())
                     : std::variant<T, Error>(std::in_place_index<1>,
                                              std::move(other).take_error())) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  ErrorKind error_kind() const { return std::get<1>(state_).kind; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  ErrorKind error_kind() const { return error_.kind; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

// The text of an operating-system error as pages see it: "<description> (os error N)".
std::string os_error_text(int error_number);

}  // namespace pexil
