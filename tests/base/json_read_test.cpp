#include "base/json_read.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::IsOk;

struct Inner {
  std::string name;
  std::int32_t size = 0;
};

struct Outer {
  std::int64_t schema = 0;
  bool flag = false;
  std::optional<std::vector<Inner>> items;
};

Status readJson(const Json& value, const std::string& path, Inner& r) {
  return readObject(value, path, {field("name", r.name), field("size", r.size)});
}

Status readJson(const Json& value, const std::string& path, Outer& r) {
  return readObject(value, path,
                    {field("schema", r.schema), field("flag", r.flag), field("items", r.items)});
}

TEST(DecodeJSON, AcceptsWhatIsWellFormed) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t schema;
    std::size_t items;
  } cases[] = {
      {"plain", R"({"schema":2,"items":[{"name":"a","size":5}]})", 2, 1},
      {"byte-order mark", "\xEF\xBB\xBF{\"schema\":3}", 3, 0},
      {"white space after the value", "{\"schema\":4} \r\n\t ", 4, 0},
      {"keys in another letter case", R"({"Schema":5,"ITEMS":[{"Name":"x"}]})", 5, 1},
      {"null leaves a field as it was", R"({"schema":null,"items":null})", 0, 0},
      {"braces inside strings", R"({"items":[{"name":"}{]["}],"schema":6})", 6, 1},
      {"the later of two spellings wins", R"({"schema":1,"SCHEMA":7})", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outer out;
    ASSERT_THAT(decodeJSON(c.text, out), IsOk());
    EXPECT_EQ(out.schema, c.schema);
    EXPECT_EQ(out.items ? out.items->size() : 0u, c.items);
  }
}

TEST(DecodeJSON, RefusesWhatIsNot) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // nullptr: any reader error other than trailing data
  } cases[] = {
      {"second object", R"({"schema":1}{"schema":2})", "Лишние данные после JSON"},
      {"stray character", R"({"schema":1} x)", "Лишние данные после JSON"},
      {"second scalar", "{} 1", "Лишние данные после JSON"},
      {"unknown key at the top", R"({"schema":1,"extra":true})", nullptr},
      {"unknown key in a list entry", R"({"items":[{"name":"a","colour":"red"}]})", nullptr},
      {"string where a number is wanted", R"({"schema":"2"})", nullptr},
      {"float where an integer is wanted", R"({"schema":2.0})", nullptr},
      {"exponent where an integer is wanted", R"({"schema":1e2})", nullptr},
      {"32-bit overflow", R"({"items":[{"size":2147483648}]})", nullptr},
      {"64-bit overflow", R"({"schema":9223372036854775808})", nullptr},
      {"object where a list is wanted", R"({"items":{}})", nullptr},
      {"number where a flag is wanted", R"({"flag":1})", nullptr},
      {"list at the top", R"([1,2])", nullptr},
      {"not JSON", "schema: 2", nullptr},
      {"truncated", R"({"schema":2)", nullptr},
      {"empty input", "", nullptr},
      {"byte-order mark alone", "\xEF\xBB\xBF", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outer out;
    const Status got = decodeJSON(c.text, out);
    ASSERT_FALSE(got.has_value());
    if (c.message != nullptr) {
      EXPECT_THAT(got, HasError(errTrailingJSON));
    } else {
      EXPECT_FALSE(is(got.error(), errTrailingJSON)) << got.error().message();
    }
  }
}

struct Stamped {
  Rfc3339Time at;
  std::optional<Rfc3339Time> until;
};

Status readJson(const Json& value, const std::string& path, Stamped& r) {
  return readObject(value, path, {field("at", r.at), field("until", r.until)});
}

TEST(DecodeJSON, TimesAreRfc3339Strings) {
  const Rfc3339Time noon = *parseRfc3339("2030-05-01T12:00:00+03:00");
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* message;  // of a refusal; nullptr: any refusal
    bool set;             // both times read as noon; otherwise both left as they were
  } cases[] = {
      {"both", R"({"at":"2030-05-01T12:00:00+03:00","until":"2030-05-01T12:00:00+03:00"})", true,
       nullptr, true},
      {"null leaves them unset", R"({"at":null,"until":null})", true, nullptr, false},
      {"not a time", R"({"at":"2030-05-01 12:00"})", false,
       "Некорректное время \"at\": 2030-05-01 12:00", false},
      {"not a string", R"({"until":1})", false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stamped out;
    const Status got = decodeJSON(c.text, out);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value());
      if (c.message != nullptr) {
        EXPECT_EQ(got.error().message(), c.message);
      }
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(out.until.has_value(), c.set);
    EXPECT_EQ(out.at, c.set ? noon : Rfc3339Time{});
    if (c.set) {
      EXPECT_EQ(*out.until, noon);
    }
  }
}

TEST(DecodeJSON, ErrorsNameThePlace) {
  Outer out;
  const Status got = decodeJSON(R"({"items":[{},{"colour":1}]})", out);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("items[1].colour"), std::string::npos)
      << got.error().message();
}

}  // namespace
}  // namespace kelvra
