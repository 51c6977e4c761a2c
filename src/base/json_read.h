// Strict JSON reading into records: a byte-order mark is skipped, keys match exactly or else
// without regard to case, an unknown key at any depth or a value of the wrong type is an
// error, and nothing but white space may follow the value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace kelvra {

extern const ErrorIdentity errTrailingJSON;  // "Лишние данные после JSON"

// Document order is kept, so a key given twice (in two spellings) ends with the later value.
using Json = nlohmann::ordered_json;

// One key of a record and how its value is read. A JSON null leaves the field as it was.
struct JsonField {
  std::string_view key;
  std::function<Status(const Json&, const std::string& path)> read;
};

// Reads an object into the fields; `path` names the object in error texts.
[[nodiscard]] Status readObject(const Json& value, const std::string& path,
                                std::initializer_list<JsonField> fields);

[[nodiscard]] Status readJson(const Json& value, const std::string& path, std::string& out);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, std::int32_t& out);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, std::int64_t& out);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, bool& out);
// An RFC 3339 time written as a string.
[[nodiscard]] Status readJson(const Json& value, const std::string& path, Rfc3339Time& out);
[[nodiscard]] Status readJson(const Json& value, const std::string& path,
                              std::optional<Rfc3339Time>& out);

// A list; an empty optional tells a missing or null list from an empty one.
template <typename T>
[[nodiscard]] Status readJson(const Json& value, const std::string& path,
                              std::optional<std::vector<T>>& out);

// A field bound to `target` with readJson.
template <typename T>
JsonField field(std::string_view key, T& target) {
  return {key, [&target](const Json& value, const std::string& path) {
            return readJson(value, path, target);
          }};
}

// Parses the bytes (after an optional byte-order mark) as exactly one JSON value.
[[nodiscard]] Result<Json> parseStrictJSON(std::string_view bytes);

// parseStrictJSON, then the record's own readJson.
template <typename Record>
[[nodiscard]] Status decodeJSON(std::string_view bytes, Record& record) {
  auto parsed = parseStrictJSON(bytes);
  if (!parsed) return fail(parsed.error());
  return readJson(*parsed, std::string(), record);
}

[[nodiscard]] Error jsonTypeError(const std::string& path, std::string_view expected);

template <typename T>
Status readJson(const Json& value, const std::string& path, std::optional<std::vector<T>>& out) {
  if (value.is_null()) return {};
  if (!value.is_array()) return fail(jsonTypeError(path, "список"));
  std::vector<T> items;
  items.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    T item{};
    if (auto ok = readJson(value[i], path + "[" + std::to_string(i) + "]", item); !ok) return ok;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

}  // namespace kelvra
