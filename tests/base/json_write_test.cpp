#include "base/json_write.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(JsonString, EscapesWhatMustNotAppearRaw) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"drive root backslash", "E:\\", R"("E:\\")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"html-sensitive characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"control characters", std::string("\n\t\x01\x1f", 4), R"("\n\t\u0001\u001f")"},
      {"DEL and cyrillic stay raw",
       "\x7f"
       "Прибор",
       "\"\x7f"
       "Прибор\""},
      {"line separators are escaped", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"invalid bytes become U+FFFD",
       "a\xFF"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"encoded surrogate is invalid", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    appendJsonString(out, c.input);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(JsonWriter, CompactAndIndentedKeepKeyOrder) {
  const auto write = [](JsonWriter json) {
    json.beginObject();
    json.key("schema").value(std::int64_t{2});
    json.key("entries").beginArray();
    json.beginObject().key("pid").value("0801").key("ok").value(true).endObject();
    json.endArray();
    json.key("empty").beginArray().endArray();
    json.key("none").null();
    json.endObject();
    return json.text();
  };
  EXPECT_EQ(write(JsonWriter()),
            R"({"schema":2,"entries":[{"pid":"0801","ok":true}],"empty":[],"none":null})");
  EXPECT_EQ(write(JsonWriter(2)), R"({
  "schema": 2,
  "entries": [
    {
      "pid": "0801",
      "ok": true
    }
  ],
  "empty": [],
  "none": null
})");
}

}  // namespace
}  // namespace kelvra
