// Absolute URLs: parsing, writing in normalised form, and resolving a file name against one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

struct Url {
  std::string scheme;  // lower case
  bool hasUserInfo = false;
  std::string host;       // as written; IPv6 literals keep their brackets
  std::string port;       // empty when absent
  std::string path;       // decoded
  bool hasQuery = false;  // also true for a bare "?"
  std::string query;      // as written
  bool hasFragment = false;
  std::string fragment;  // as written

  // host and optional ":port"
  [[nodiscard]] std::string authority() const;
  // The path percent-encoded where a path needs it, then "?query".
  [[nodiscard]] std::string requestTarget() const;
  // scheme://host[:port]/path[?query][#fragment], without user information.
  [[nodiscard]] std::string toString() const;
};

// "scheme://authority/path?query#fragment". Control characters, spaces in the authority and
// malformed percent escapes are refused.
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

// The number of a port as parseUrl keeps it (digits only); nullopt when empty, zero or above
// 65535.
[[nodiscard]] std::optional<std::uint16_t> portNumber(std::string_view port);

// Text with its percent escapes decoded; nullopt when a "%" is not followed by two hex digits.
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

// A path segment percent-encoded: letters, digits and -._~!$&'()*+,;=:@ stay as they are.
[[nodiscard]] std::string escapePathSegment(std::string_view segment);

// The URL with the last segment of its path replaced by `file` (a relative reference that is
// one path segment), without query or fragment.
[[nodiscard]] Url resolveFile(const Url& base, std::string_view file);

}  // namespace kelvra
