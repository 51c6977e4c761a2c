#include "base/url.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::IsOk;

// Url's fields with defaults, so each row names only what it expects to be set.
struct Parts {
  std::string scheme{};
  bool hasUserInfo = false;
  std::string host{};
  std::string port{};
  std::string path{};
  bool hasQuery = false;
  std::string query{};
  bool hasFragment = false;
  std::string fragment{};
};

TEST(ParseUrl, SplitsTheParts) {
  struct Case {
    const char* name;
    const char* text;
    Parts expected;
  } cases[] = {
      {"plain https address",
       "https://example.org/a/b.json",
       {.scheme = "https", .host = "example.org", .path = "/a/b.json"}},
      {"scheme is lower-cased, host kept as written",
       "HTTPS://Example.ORG:8443/x",
       {.scheme = "https", .host = "Example.ORG", .port = "8443", .path = "/x"}},
      {"no path at all", "https://example.org", {.scheme = "https", .host = "example.org"}},
      {"percent escapes in the path are decoded",
       "https://h/a%20b/%D0%96%2b",
       {.scheme = "https", .host = "h", .path = "/a b/Ж+"}},
      {"query and fragment kept as written",
       "https://h/p?x=%D0%96&y#top",
       {.scheme = "https",
        .host = "h",
        .path = "/p",
        .hasQuery = true,
        .query = "x=%D0%96&y",
        .hasFragment = true,
        .fragment = "top"}},
      {"a bare question mark is an empty query",
       "https://h/p?",
       {.scheme = "https", .host = "h", .path = "/p", .hasQuery = true}},
      {"query right after the host",
       "https://h?x=1",
       {.scheme = "https", .host = "h", .hasQuery = true, .query = "x=1"}},
      {"IPv6 literal keeps its brackets",
       "https://[::1]:8443/x",
       {.scheme = "https", .host = "[::1]", .port = "8443", .path = "/x"}},
      {"user information is noted, not kept",
       "https://user:pw@h:1/x",
       {.scheme = "https", .hasUserInfo = true, .host = "h", .port = "1", .path = "/x"}},
      {"an @ in the path is not user information",
       "https://h/a@b",
       {.scheme = "https", .host = "h", .path = "/a@b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.text);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(url->scheme, c.expected.scheme);
    EXPECT_EQ(url->hasUserInfo, c.expected.hasUserInfo);
    EXPECT_EQ(url->host, c.expected.host);
    EXPECT_EQ(url->port, c.expected.port);
    EXPECT_EQ(url->path, c.expected.path);
    EXPECT_EQ(url->hasQuery, c.expected.hasQuery);
    EXPECT_EQ(url->query, c.expected.query);
    EXPECT_EQ(url->hasFragment, c.expected.hasFragment);
    EXPECT_EQ(url->fragment, c.expected.fragment);
  }
}

TEST(ParseUrl, RefusesMalformedAddresses) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no scheme", "example.org/x"},
      {"empty scheme", "://example.org/x"},
      {"scheme starting with a digit", "1https://example.org/"},
      {"scheme with a bad character", "ht_tp://example.org/"},
      {"no authority", "https:/example.org/x"},
      {"space in the host", "https://exa mple.org/"},
      {"line break in the path", "https://h/a\nb"},
      {"NUL in the path", std::string("https://h/a\0b", 12)},
      {"DEL in the query", "https://h/?a\x7f"},
      {"bad percent escape in the path", "https://h/%zz"},
      {"percent escape cut short", "https://h/a%4"},
      {"bad percent escape in the query", "https://h/?q=%G0"},
      {"bad percent escape in the fragment", "https://h/#%"},
      {"letters in the port", "https://h:80a/"},
      {"IPv6 literal not closed", "https://[::1/x"},
      {"junk after the IPv6 literal", "https://[::1]x/"},
      {"a colon in a host that is not bracketed", "https://h:1:443/"},
      {"a colon in a host before an empty port", "h://:h$:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.text);
    ASSERT_FALSE(url) << url->toString();
    EXPECT_TRUE(url.error().message().starts_with("Некорректный адрес")) << url.error().message();
  }
}

TEST(ParseUrl, ErrorTextNeverShowsThePassword) {
  for (const char* text : {"https://user:Sekret-7@h/a b%zz", "https://user:Sekret-7@exa mple.org/",
                           "https://user:Sekret-7@h:80a/"}) {
    SCOPED_TRACE(text);
    auto url = parseUrl(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message().find("Sekret-7"), std::string::npos) << url.error().message();
  }
}

TEST(Url, ToStringIsNormalised) {
  struct Case {
    const char* name;
    const char* text;
    const char* normalised;
  } cases[] = {
      {"already normal", "https://example.org/a/b.json", "https://example.org/a/b.json"},
      {"scheme lower-cased", "HTTPS://example.org/x", "https://example.org/x"},
      {"port kept", "https://h:8443/x", "https://h:8443/x"},
      {"user information dropped", "https://user:pw@h/x", "https://h/x"},
      {"space in the path encoded", "https://h/a b", "https://h/a%20b"},
      {"raw UTF-8 in the path encoded", "https://h/Ж", "https://h/%D0%96"},
      {"needless escapes decoded", "https://h/%41%7e", "https://h/A~"},
      {"lower-case escapes upper-cased", "https://h/%d0%96", "https://h/%D0%96"},
      {"query and fragment kept as written", "https://h/p?a=%d0 #f", "https://h/p?a=%d0 #f"},
      {"no path stays without one", "https://h", "https://h"},
      {"empty query kept", "https://h/?", "https://h/?"},
      {"trailing slash kept", "https://h/dir/", "https://h/dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.text);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(url->toString(), c.normalised);
  }
}

TEST(Url, RequestTargetAndAuthority) {
  auto url = parseUrl("https://h:8443/a b/c?x=1#frag");
  ASSERT_THAT(url, IsOk());
  EXPECT_EQ(url->authority(), "h:8443");
  EXPECT_EQ(url->requestTarget(), "/a%20b/c?x=1");
  auto bare = parseUrl("https://h");
  ASSERT_THAT(bare, IsOk());
  EXPECT_EQ(bare->authority(), "h");
  EXPECT_EQ(bare->requestTarget(), "/");
}

TEST(PortNumber, TakesOnlyPortsThatExist) {
  struct Case {
    const char* name;
    const char* port;
    std::optional<std::uint16_t> number;
  } cases[] = {
      {"lowest port", "1", 1},
      {"highest port", "65535", 65535},
      {"leading zeros are the same port", "08443", 8443},
      {"absent port has no number", "", std::nullopt},
      {"port zero is no destination", "0", std::nullopt},
      {"one above the highest", "65536", std::nullopt},
      {"digits enough to wrap a 32-bit counter back into range", "4294967297", std::nullopt},
      {"sign is not a digit", "+80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(portNumber(c.port), c.number);
  }
}

TEST(ResolveFile, ReplacesTheLastSegment) {
  struct Case {
    const char* name;
    const char* base;
    const char* file;
    const char* resolved;
  } cases[] = {
      {"next to the catalog", "https://h/fw/catalog.json", "gw-1.2.bin", "https://h/fw/gw-1.2.bin"},
      {"query and fragment of the base dropped", "https://h/fw/index.json?x=1#top", "a.bin",
       "https://h/fw/a.bin"},
      {"spaces encoded", "https://h/fw/index.json", "fw 1.0 final.bin",
       "https://h/fw/fw%201.0%20final.bin"},
      {"Cyrillic encoded", "https://h/fw/index.json", "Прошивка.bin",
       "https://h/fw/%D0%9F%D1%80%D0%BE%D1%88%D0%B8%D0%B2%D0%BA%D0%B0.bin"},
      {"? # and % in a name stay part of it", "https://h/fw/index.json", "a?b#c%d.bin",
       "https://h/fw/a%3Fb%23c%25d.bin"},
      {"base folder ending in a slash", "https://h/fw/", "a.bin", "https://h/fw/a.bin"},
      {"base without a path", "https://h:8443", "a.bin", "https://h:8443/a.bin"},
      {"base folder with an encoded space", "https://h/my%20fw/index.json", "a.bin",
       "https://h/my%20fw/a.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = parseUrl(c.base);
    ASSERT_THAT(base, IsOk());
    const Url resolved = resolveFile(*base, c.file);
    EXPECT_EQ(resolved.toString(), c.resolved);
    EXPECT_FALSE(resolved.hasQuery);
    EXPECT_FALSE(resolved.hasFragment);
    // What goes on the wire reads back as the same file name.
    auto again = parseUrl(resolved.toString());
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->path, resolved.path);
  }
}

TEST(EscapePathSegment, EncodesAllButTheSegmentCharacters) {
  struct Case {
    const char* name;
    std::string segment;
    const char* escaped;
  } cases[] = {
      {"empty", "", ""},
      {"letters, digits and unreserved marks stay", "azAZ09-._~", "azAZ09-._~"},
      {"sub-delimiters, colon and @ stay", "!$&'()*+,;=:@", "!$&'()*+,;=:@"},
      {"space", " ", "%20"},
      {"slash would start a new segment", "a/b", "a%2Fb"},
      {"question mark would start the query", "?", "%3F"},
      {"hash would start the fragment", "#", "%23"},
      {"percent would start an escape", "%41", "%2541"},
      {"backslash and quotes", "\\\"<>", "%5C%22%3C%3E"},
      {"UTF-8 bytes each escaped in upper case", "Жё", "%D0%96%D1%91"},
      {"control characters", std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
      {"high byte that is not UTF-8", "\xff", "%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapePathSegment(c.segment), c.escaped);
  }
}

}  // namespace
}  // namespace kelvra
