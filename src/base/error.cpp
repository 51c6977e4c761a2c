#include "base/error.h"

namespace kelvra {

std::string Error::message() const {
  if (!cause_) return text_;
  switch (causeShown_) {
    case CauseShown::inlined:
      return text_ + cause_->message();
    case CauseShown::hidden:
      return text_;
    case CauseShown::leading:
      return cause_->message() + text_;
    case CauseShown::parenthesised:
      break;
  }
  return text_ + " (" + cause_->message() + ")";
}

Error wrap(std::string text, Error cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error wrap(const ErrorIdentity& identity, Error cause) {
  Error e(identity);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error prefixed(std::string prefix, Error cause) {
  Error e = wrap(std::move(prefix), std::move(cause));
  e.causeShown_ = Error::CauseShown::inlined;
  return e;
}

Error summarised(std::string text, Error cause) {
  Error e = wrap(std::move(text), std::move(cause));
  e.causeShown_ = Error::CauseShown::hidden;
  return e;
}

Error summarised(const ErrorIdentity& identity, Error cause) {
  Error e = wrap(identity, std::move(cause));
  e.causeShown_ = Error::CauseShown::hidden;
  return e;
}

Error withNote(Error error, std::string note) {
  Error e = wrap(std::move(note), std::move(error));
  e.causeShown_ = Error::CauseShown::leading;
  return e;
}

Error systemError(SystemErrorKind kind, long code, std::string text) {
  Error e(std::move(text));
  e.kind_ = kind;
  e.code_ = code;
  return e;
}

bool is(const Error& error, const ErrorIdentity& identity) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    // Compared by address, not by text, so two identities with the same words stay distinct, and
    // an identity must outlive the errors that point to it.
    if (e->identity() == &identity) return true;
  }
  return false;
}

}  // namespace kelvra
