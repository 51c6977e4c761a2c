/*
 * Turns JSON text into typed C++ values and reports failures with the dotted path of the offending
 * member. parseStrictJSON accepts exactly one value and yields the tree; readObject walks an
 * object's members and passes each non-null one, with its path, to the read function of the
 * matching field. The readJson overloads convert single values and write the destination only on
 * success. For all these readers null counts as absent: it succeeds and leaves the destination as
 * it was.
 */
#include "base/json_read.h"

#include "base/text.h"

namespace kelvra {

const ErrorIdentity errTrailingJSON{"Лишние данные после JSON"};

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first JSON value of the text ends, found by bracket depth outside strings. For a
// malformed value the guess may be wrong; the strict parse of that prefix then fails.
std::size_t endOfFirstValue(std::string_view text) {
  // For {"a":"}"} x the brace inside the string is not counted, so the result is 9 and the x is
  // left for the caller to judge.
  std::size_t i = 0;
  while (i < text.size() && isJsonSpace(text[i])) ++i;
  if (i == text.size()) return i;
  if (text[i] == '"') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return text.size();
  }
  // A stray closing bracket, comma or colon stops this scan at once; the prefix then holds no
  // value and fails to parse.
  if (text[i] != '{' && text[i] != '[') {
    // A scalar runs until white space or a structural character.
    while (i < text.size() && !isJsonSpace(text[i]) && text[i] != '{' && text[i] != '[' &&
           text[i] != '"' && text[i] != '}' && text[i] != ']' && text[i] != ',' && text[i] != ':') {
      ++i;
    }
    return i;
  }
  // Both bracket kinds share one counter, so [} counts as closed here and is rejected by the
  // parser.
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

std::string describe(const std::string& path) {
  return path.empty() ? "документ" : "\"" + path + "\"";
}

}  // namespace

Error jsonTypeError(const std::string& path, std::string_view expected) {
  return Error("Неверный тип значения JSON " + describe(path) + ": ожидается " +
               std::string(expected));
}

Result<Json> parseStrictJSON(std::string_view bytes) {
  // The byte order mark has to go first, or endOfFirstValue would take it for the start of a
  // scalar and cut the text before the opening bracket.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::size_t end = endOfFirstValue(bytes);
  // With exceptions off, a syntax error comes back as a discarded value.
  Json value = Json::parse(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end),
                           /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("Некорректный JSON");
  // Only white space may follow: "1 2" parses as 1, then the 2 gives errTrailingJSON, which is
  // distinct from the malformed case.
  for (std::size_t i = end; i < bytes.size(); ++i) {
    if (!isJsonSpace(bytes[i])) return fail(errTrailingJSON);
  }
  return value;
}

// Stops at the first failure, so fields read before it keep their new values.
Status readObject(const Json& value, const std::string& path,
                  std::initializer_list<JsonField> fields) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(jsonTypeError(path, "объект"));
  for (const auto& [key, member] : value.items()) {
    const JsonField* match = nullptr;
    for (const JsonField& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    // Without an exact field, a key that differs only in letter case fills it.
    if (match == nullptr) {
      for (const JsonField& f : fields) {
        if (equalsIgnoreAsciiCase(f.key, key)) {
          match = &f;
          break;
        }
      }
    }
    const std::string memberPath = path.empty() ? key : path + "." + key;
    if (match == nullptr) return fail("Неизвестный ключ JSON " + describe(memberPath));
    // Checked after the lookup, so an unknown key is refused even when its value is null.
    if (member.is_null()) continue;
    if (auto ok = match->read(member, memberPath); !ok) return ok;
  }
  return {};
}

Status readJson(const Json& value, const std::string& path, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return fail(jsonTypeError(path, "строка"));
  out = value.get_ref<const std::string&>();
  return {};
}

Status readJson(const Json& value, const std::string& path, std::int64_t& out) {
  if (value.is_null()) return {};
  // The parser stores non-negative integers as unsigned, so this branch takes the negative ones.
  // Numbers written as 1.0 or 1e3 are floating point and fail.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<std::int64_t>();
    return {};
  }
  // The bound keeps the cast from overflowing: 9223372036854775807 fits, one more is a type error.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return {};
  }
  return fail(jsonTypeError(path, "целое число"));
}

Status readJson(const Json& value, const std::string& path, std::int32_t& out) {
  std::int64_t wide = 0;
  // Null must be caught before the 64-bit read, which would succeed with wide still 0 and
  // overwrite out.
  if (value.is_null()) return {};
  if (!readJson(value, path, wide) || wide < INT32_MIN || wide > INT32_MAX) {
    return fail(jsonTypeError(path, "целое число"));
  }
  out = static_cast<std::int32_t>(wide);
  return {};
}

Status readJson(const Json& value, const std::string& path, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return fail(jsonTypeError(path, "true или false"));
  out = value.get<bool>();
  return {};
}

Status readJson(const Json& value, const std::string& path, Rfc3339Time& out) {
  std::optional<Rfc3339Time> read;
  // Going through an optional tells null, which keeps out, from a time that was read.
  if (auto ok = readJson(value, path, read); !ok) return ok;
  if (read) out = *read;
  return {};
}

Status readJson(const Json& value, const std::string& path, std::optional<Rfc3339Time>& out) {
  if (value.is_null()) return {};
  std::string text;
  if (auto ok = readJson(value, path, text); !ok) return ok;
  auto parsed = parseRfc3339(text);
  if (!parsed) return fail("Некорректное время \"" + path + "\": " + text);
  out = *parsed;
  return {};
}

}  // namespace kelvra
