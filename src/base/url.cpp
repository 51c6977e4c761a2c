/*
 * Splits an absolute address into the fields of Url and writes them back as text. parseUrl cuts
 * off the scheme, the fragment and the query, then parts authority from path, and words each
 * refusal through badUrl. The path alone is kept decoded; host, query and fragment are only
 * checked and stay as written. So requestTarget, on which toString relies, escapes the path again
 * but appends the query untouched.
 */
#include "base/url.h"

#include "base/text.h"

namespace kelvra {

namespace {

// The address as written, less any user information: it may hold a password.
Error badUrl(std::string_view text) {
  std::string shown(text);
  if (const std::size_t start = shown.find("://"); start != std::string::npos) {
    const std::size_t end = shown.find_first_of("/?#", start + 3);
    const std::size_t at = shown.rfind('@', end == std::string::npos ? end : end - 1);
    if (at != std::string::npos && at > start) shown.erase(start + 3, at + 1 - (start + 3));
  }
  return Error("Некорректный адрес " + shown);
}

// On false, `out` still holds what was decoded before the bad escape, so callers must drop it.
// "%2F" gives 2 * 16 + 15 = 47, a "/".
bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return false;
    const int hi = hexDigitValue(text[i + 1]);
    const int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool validPercentEscapes(std::string_view text) {
  std::string ignored;
  return unescape(text, ignored);
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  if (!unescape(text, out)) return std::nullopt;
  return out;
}

std::optional<std::uint16_t> portNumber(std::string_view port) {
  if (port.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked at every digit, so a long run of digits cannot wrap around.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string escapePathSegment(std::string_view segment) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up still index `digits` within 0 to 15: 0xD0 becomes "%D0".
  // A "%" is not kept either and goes out as "%25".
  for (unsigned char c : segment) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xF]);
    }
  }
  return out;
}

Result<Url> parseUrl(std::string_view text) {
  if (hasControl(text)) return fail(badUrl(text));
  Url url;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail(badUrl(text));
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return fail(badUrl(text));
    }
  }
  url.scheme = std::string(text.substr(0, colon));
  url.scheme = asciiLower(url.scheme);
  std::string_view rest = text.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return fail(badUrl(text));
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view rawPath =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // The last "@" ends the user information, so "a@b@h" leaves the host "h"; only the flag records
  // that there was any.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.hasUserInfo = true;
    authority = authority.substr(at + 1);
  }
  if (authority.find(' ') != std::string_view::npos) return fail(badUrl(text));
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(badUrl(text));
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(badUrl(text));
      url.port = std::string(after.substr(1));
    }
  } else if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
    // Only a bracketed IPv6 literal may hold a colon: "h:1:443" names no one host and port,
    // and written out again it would read as another address.
    host = authority.substr(0, c);
    url.port = std::string(authority.substr(c + 1));
  }
  // Refuses "h:1:443", whose port was cut as "1:443". The range is left to portNumber, so "99999"
  // passes here; "h:" leaves the port empty, as if none were given.
  for (char c : url.port) {
    if (c < '0' || c > '9') return fail(badUrl(text));
  }
  if (!validPercentEscapes(host) || !validPercentEscapes(url.query) ||
      !validPercentEscapes(url.fragment)) {
    return fail(badUrl(text));
  }
  url.host = std::string(host);
  if (!unescape(rawPath, url.path)) return fail(badUrl(text));
  return url;
}

std::string Url::authority() const { return port.empty() ? host : host + ":" + port; }

std::string Url::requestTarget() const {
  std::string out;
  std::size_t start = 0;
  // Segments are escaped one by one so that the slashes between them survive: "/a b/" splits into
  // "", "a b" and "" and gives "/a%20b/".
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = std::string_view(path).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    out += escapePathSegment(segment);
    if (end == std::string::npos) break;
    out.push_back('/');
    start = end + 1;
  }
  if (out.empty()) out = "/";
  if (hasQuery) out += "?" + query;
  return out;
}

std::string Url::toString() const {
  std::string out = scheme + "://" + authority();
  // An empty path stays empty here, where requestTarget would make it "/". Cutting at the first
  // "?" removes just the query, because a "?" inside the path is written "%3F".
  if (!path.empty()) out += requestTarget().substr(0, requestTarget().find('?'));
  if (hasQuery) out += "?" + query;
  if (hasFragment) out += "#" + fragment;
  return out;
}

Url resolveFile(const Url& base, std::string_view file) {
  Url out = base;
  out.hasQuery = false;
  out.query.clear();
  out.hasFragment = false;
  out.fragment.clear();
  // "/fw/list.txt" with "a.bin" gives "/fw/a.bin"; an empty path gives "/a.bin". The path is held
  // decoded, so `file` must be too: a "%20" in it would be written out as "%2520".
  const std::size_t slash = out.path.rfind('/');
  out.path = (slash == std::string::npos ? std::string("/") : out.path.substr(0, slash + 1)) +
             std::string(file);
  return out;
}

}  // namespace kelvra
