// Errors are values: a user-visible text, an optional cause and an optional identity.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelvra {

// The family of an operating-system code, so that a Win32 code is never read as an errno.
enum class SystemErrorKind { none, win32, posix, curl };

// A shared error value that callers recognise through any wrapping.
struct ErrorIdentity {
  std::string_view text;
};

class Error {
 public:
  // How message() shows the cause, in the order of the enumerators: "text (cause)", "textcause",
  // not at all, "causetext".
  enum class CauseShown { parenthesised, inlined, hidden, leading };

  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  // An error that carries an identity; its text is the identity's text.
  Error(
      const ErrorIdentity& identity)  // NOLINT(google-explicit-constructor): identities are errors
      : text_(identity.text), identity_(&identity) {}

  // The whole text a user sees: this error's own words and, in parentheses, its cause's.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  [[nodiscard]] const ErrorIdentity* identity() const { return identity_; }
  [[nodiscard]] SystemErrorKind systemKind() const { return kind_; }
  [[nodiscard]] long systemCode() const { return code_; }

  friend Error wrap(std::string text, Error cause);
  friend Error prefixed(std::string prefix, Error cause);
  friend Error summarised(std::string text, Error cause);
  friend Error withNote(Error error, std::string note);
  friend Error wrap(const ErrorIdentity& identity, Error cause);
  friend Error summarised(const ErrorIdentity& identity, Error cause);
  friend Error systemError(SystemErrorKind kind, long code, std::string text);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  const ErrorIdentity* identity_ = nullptr;
  CauseShown causeShown_ = CauseShown::parenthesised;
  SystemErrorKind kind_ = SystemErrorKind::none;
  long code_ = 0;
};

// "text (cause)": the cause is kept, so `is` still finds its identity.
[[nodiscard]] Error wrap(std::string text, Error cause);
[[nodiscard]] Error wrap(const ErrorIdentity& identity, Error cause);
// "prefix" followed directly by the cause's text: prefixed("PID 0801: ", cause).
[[nodiscard]] Error prefixed(std::string prefix, Error cause);
// For the fixed sentences that a user reads without their cause: the message is `text` alone,
// and the cause stays in the chain for `is` and for whoever inspects it.
[[nodiscard]] Error summarised(std::string text, Error cause);
[[nodiscard]] Error summarised(const ErrorIdentity& identity, Error cause);
// The error's whole message followed directly by `note`: withNote(failure, ". Удалите файл").
// The error stays the cause, so `is` still finds its identity.
[[nodiscard]] Error withNote(Error error, std::string note);
[[nodiscard]] Error systemError(SystemErrorKind kind, long code, std::string text);

// True when the error or any of its causes carries the identity.
[[nodiscard]] bool is(const Error& error, const ErrorIdentity& identity);

template <typename T>
using Result = std::expected<T, Error>;

// For operations that return nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(const ErrorIdentity& identity) {
  return std::unexpected<Error>(Error(identity));
}
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace kelvra
