// Ordered JSON output: keys appear in the order they are written, compact or indented.
// "<", ">" and "&" are written as \u003c, \u003e and \u0026 so the text is safe inside HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// Quoted and escaped; invalid UTF-8 bytes become U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  // indent 0: one line; otherwise that many spaces per level and a line per member.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(bool flag);
  JsonWriter& null();

  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline();

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
  int indent_;
};

}  // namespace kelvra
